/*
 * Wraps the mbedTLS Base64 functions so that results arrive in buffers of their own. Both
 * directions work out the size, allocate, convert, and free the buffer again if the conversion
 * fails. The caller owns what is returned.
 */
#include "qorvasrv/base64.h"

#include <mbedtls/base64.h>

#include <cstring>

#include "qorvasrv/HeapUtil.h"

char *Base64Encode(const void *data, std::size_t length, const char *prefix) {
  if (data == nullptr || length == 0) return nullptr;
  const std::size_t prefixLength = prefix == nullptr ? 0 : std::strlen(prefix);
  // Each started group of three bytes becomes four characters: 3 bytes give 4, and 4 bytes give 8.
  const std::size_t encodedLength = (length + 2) / 3 * 4;
  char *text = static_cast<char *>(umalloc(prefixLength + encodedLength + 1));
  if (prefixLength > 0) std::memcpy(text, prefix, prefixLength);
  std::size_t written = 0;
  // mbedTLS counts its closing NUL in the space it needs, hence the extra byte; written leaves
  // that NUL out.
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char *>(text + prefixLength), encodedLength + 1,
                            &written, static_cast<const unsigned char *>(data), length) != 0) {
    ufree(text);
    return nullptr;
  }
  text[prefixLength + written] = '\0';
  return text;
}

unsigned char *Base64Decode(const char *text, std::size_t length, std::size_t *decodedLength) {
  if (decodedLength != nullptr) *decodedLength = 0;
  if (text == nullptr || length == 0) return nullptr;
  const auto *source = reinterpret_cast<const unsigned char *>(text);
  // The first call only measures; it fails with "buffer too small" for
  // valid text and with "invalid character" otherwise.
  std::size_t needed = 0;
  const int probe = mbedtls_base64_decode(nullptr, 0, &needed, source, length);
  if (probe == MBEDTLS_ERR_BASE64_INVALID_CHARACTER || needed == 0) return nullptr;
  auto *bytes = static_cast<unsigned char *>(umalloc(needed));
  std::size_t written = 0;
  if (mbedtls_base64_decode(bytes, needed, &written, source, length) != 0 || written == 0) {
    ufree(bytes);
    return nullptr;
  }
  // The count is set only on success; after a failure it stays at the 0 stored on entry.
  if (decodedLength != nullptr) *decodedLength = written;
  return bytes;
}
