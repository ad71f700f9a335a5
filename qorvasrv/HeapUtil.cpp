/*
 * Wraps the C allocation functions so that a null result becomes std::bad_alloc and callers need
 * no null checks. Zero sizes are raised to one byte throughout.
 */
#include "qorvasrv/HeapUtil.h"

#include <cstdlib>
#include <cstring>
#include <new>

void *umalloc(std::size_t size) {
  // malloc(0) may return null legitimately; ask for one byte so that null
  // always means an exhausted heap.
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void *ucalloc(std::size_t count, std::size_t size) {
  void *block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// When this throws, realloc has left the old block valid and the caller still owns it.
void *urealloc(void *block, std::size_t size) {
  void *grown = std::realloc(block, size == 0 ? 1 : size);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

void ufree(void *block) {
  std::free(block);
}

char *ustrdup(const char *text) {
  // Null is copied as an empty text, giving a one-byte block.
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  char *copy = static_cast<char *>(umalloc(length + 1));
  std::memcpy(copy, text, length + 1);
  return copy;
}
