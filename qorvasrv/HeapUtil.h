#pragma once
// Heap wrappers of the channel library: like the C allocation functions, but
// an exhausted heap raises std::bad_alloc instead of returning null.

#include <cstddef>

void *umalloc(std::size_t size);
void *ucalloc(std::size_t count, std::size_t size);
void *urealloc(void *block, std::size_t size);
// Frees a block of the wrappers above; null is ignored.
void ufree(void *block);
// A copy of a NUL-terminated text in a block from umalloc (free with ufree).
char *ustrdup(const char *text);
