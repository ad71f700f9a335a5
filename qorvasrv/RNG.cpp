/*
 * Fills a caller's buffer from OpenSSL's generator, in pieces of at most INT_MAX bytes, while
 * holding the module's random lock.
 */
#include "qorvasrv/RNG.h"

#include <climits>
#include <mutex>

#include "qorvasrv/RetCode.h"
#include "qorvasrv/openssl.private.h"

namespace qorvasrv::crypto {

int GenerateRandomBytes(void *buffer, std::size_t count) {
  if (!detail::isReady()) return QORVASRV_E_FAIL;
  // Readiness is tested first, so a zero count succeeds with a null buffer but still fails before
  // the module is ready.
  if (count == 0) return QORVASRV_OK;
  if (buffer == nullptr) return QORVASRV_E_FAIL;
  std::lock_guard<std::recursive_mutex> guard(detail::cryptoData().randomLock);
  auto *bytes = static_cast<unsigned char *>(buffer);
  // RAND_bytes takes an int count; larger requests go in pieces.
  while (count > 0) {
    const int piece = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    if (openssl::RAND_bytes(bytes, piece) != 1) return QORVASRV_E_FAIL;
    bytes += piece;
    count -= static_cast<std::size_t>(piece);
  }
  return QORVASRV_OK;
}

}  // namespace qorvasrv::crypto
