#pragma once
// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for the channel
// library. Results come from umalloc and are freed with ufree.

#include <cstddef>

// The prefix (when not null) followed by the Base64 form of the bytes, NUL
// terminated; null when length is 0, even with a prefix.
char *Base64Encode(const void *data, std::size_t length, const char *prefix);
// The decoded bytes and their number; null (nothing allocated) when the text
// is empty, holds a character outside the alphabet or decodes to no bytes.
unsigned char *Base64Decode(const char *text, std::size_t length, std::size_t *decodedLength);
