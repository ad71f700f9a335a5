/*
 * Starts the crypto back end once per process and reports whether it is ready. Initialize runs
 * initializeOnce through the once-control, then reads the shared CryptoData state, so later
 * callers get the first attempt's outcome.
 */
#include "qorvasrv/Init.h"

#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/InitOnce.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/openssl.private.h"

namespace qorvasrv::crypto {

namespace {

ONETIMEINIT cryptoInitOnce = ONETIMEINIT_INITIALIZER;

void initializeOnce() {
  detail::CryptoData &data = detail::cryptoData();
  if (!openssl::InitializeBackEnd()) return;
  QDEBUG(DEBUG_LEVEL_INFO, "crypto::Initialize: Cryptography module ready\n");
  data.ready = true;
}

}  // namespace

namespace detail {

CryptoData &cryptoData() {
  // Constructed at first use, so Initialize also works during static initialisation.
  static CryptoData data;
  return data;
}

}  // namespace detail

int Initialize() {
  OneTimeInit(&cryptoInitOnce, initializeOnce);
  if (detail::isReady()) return QORVASRV_OK;
  QDEBUG(DEBUG_LEVEL_ERROR, "crypto::Initialize: Cryptography module initialization failed\n");
  return QORVASRV_E_FAIL;
}

const char *GetImplementationName() {
  return "openssl";
}

}  // namespace qorvasrv::crypto
