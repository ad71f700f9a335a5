#include "qorvasrv/obscure.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qorvasrv/HeapUtil.h"
#include "qorvasrv/Util.h"
#include "qorvasrv/base64.h"

namespace {

// Integrity word: a multiply-and-add hash over the text. Scrambled texts
// never leave the process, so the two values need only agree between the
// encoder and the decoder.
constexpr std::uint32_t kIntegritySeed = 0x811C9DC5u;
constexpr std::uint32_t kIntegrityFactor = 31u;
// The integrity word and the four random bytes after the text.
constexpr std::size_t kWordSize = 4;
constexpr std::size_t kTrailerSize = 2 * kWordSize;

std::uint32_t integrityWord(const unsigned char *bytes, std::size_t count) {
  std::uint32_t word = kIntegritySeed;
  for (std::size_t i = 0; i < count; ++i) word = word * kIntegrityFactor + bytes[i];
  return word;
}

// XORs the bytes from textSize + 3 down to 0 with the four random bytes that
// follow them, in turn; applying it twice restores the original bytes.
void mask(unsigned char *block, std::size_t textSize) {
  const unsigned char *random = block + textSize + kWordSize;
  std::size_t k = 0;
  for (std::size_t i = textSize + kWordSize; i-- > 0; ++k) block[i] ^= random[k % kWordSize];
}

// The C library's generator, seeded by the channel start-up: the mask only
// has to differ between encodings, so its quality does not matter here.
unsigned char nonZeroRandomByte() {
  unsigned char value = 0;
  while (value == 0) value = static_cast<unsigned char>(std::rand() & 0xFF);
  return value;
}

void wipeAndFree(unsigned char *block, std::size_t size) {
  if (block == nullptr) return;
  SecureZeroMemory(block, size);
  ufree(block);
}

}  // namespace

char *EncodeCredentialData(const char *text) {
  if (text == nullptr || *text == '\0') return nullptr;
  const std::size_t length = std::strlen(text);
  const std::size_t size = length + kTrailerSize;
  auto *block = static_cast<unsigned char *>(umalloc(size));
  std::memcpy(block, text, length);
  const std::uint32_t word = integrityWord(block, length);
  for (std::size_t i = 0; i < kWordSize; ++i) {
    block[length + i] = static_cast<unsigned char>(word >> (8 * i));
    block[length + kWordSize + i] = nonZeroRandomByte();
  }
  mask(block, length);
  char *scrambled = Base64Encode(block, size, nullptr);
  wipeAndFree(block, size);
  return scrambled;
}

char *DecodeCredentialData(const char *scrambled) {
  if (scrambled == nullptr) return nullptr;
  std::size_t size = 0;
  unsigned char *block = Base64Decode(scrambled, std::strlen(scrambled), &size);
  if (block == nullptr || size < kTrailerSize) {
    wipeAndFree(block, size);
    return nullptr;
  }
  const std::size_t length = size - kTrailerSize;
  mask(block, length);
  std::uint32_t stored = 0;
  for (std::size_t i = 0; i < kWordSize; ++i)
    stored |= static_cast<std::uint32_t>(block[length + i]) << (8 * i);
  // The zeros also end the text.
  std::memset(block + length, 0, kTrailerSize);
  if (integrityWord(block, length) != stored) {
    wipeAndFree(block, size);
    return nullptr;
  }
  return reinterpret_cast<char *>(block);
}

void ScrubCredentialText(char *text) {
  if (text == nullptr) return;
  // Volatile writes so that the overwrite before a free is not dropped.
  for (volatile char *at = text; *at != '\0'; ++at) *at = static_cast<char>(0xFF);
}

void FreeCredentialDataBuffer(char *text) {
  if (text == nullptr) return;
  ScrubCredentialText(text);
  ufree(text);
}
