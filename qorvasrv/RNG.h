#pragma once
// Random bytes from OpenSSL's generator, serialised by the module's lock.

#include <cstddef>

namespace qorvasrv::crypto {

// 0, or -1 when the module is not ready or the generator fails.
int GenerateRandomBytes(void *buffer, std::size_t count);

}  // namespace qorvasrv::crypto
