/*
 * Turns the library's zero or negative return codes into fixed English text by using the negated
 * code as an array index.
 */
#include "qorvasrv/RetCode.h"

namespace {

// Indexed by -code.
const char *const kMessages[] = {
    "No error.",
    "General failure.",
    "Invalid parameter.",
    "Invalid data format.",
    "Request is not supported.",
    "Driver is not installed.",
    "Server name is invalid.",
    "Can't connect to remote server.",
    "Access denied.",
    "Must use certificate credentials.",
    "Must use Smart Card credentials.",
    "Not connected.",
    "HTTP server returned error status.",
    "I/O error.",
    "Missing parameter.",
    "Conflicting options were specified.",
    "Invalid data.",
    "Invalid size.",
    "Buffer too small.",
    "Invalid algorithm.",
    "Invalid operation.",
    "Incorrect GCM tag.",
    "Incorrect signature.",
    "Incorrect password.",
    "Public and private keys doesn't match.",
    "Self-signed certificates can't be validated.",
    "Default certificates can't be validated.",
    "Can't validate certificate CA chain.",
    "Certificate has expired.",
    "Certificate has been revoked.",
    "Operation timed out.",
    "Canceled by user.",
    "Private key isn't available.",
    "Not found.",
    "End of file.",
};
// Taken from the array, so a message added at the end widens the accepted range by itself; the 35
// entries here cover codes 0 down to -34.
constexpr int kMessageCount = static_cast<int>(sizeof(kMessages) / sizeof(kMessages[0]));

}  // namespace

const char *QORVASRV_GetMessage(int code) {
  // Compared before negating: -INT_MIN does not exist.
  if (code > 0 || code <= -kMessageCount) return "UNKNOWN";
  // The check above leaves an index from 0 to 34: -18 gives "Buffer too small.", while -35 has
  // already returned "UNKNOWN".
  return kMessages[-code];
}
