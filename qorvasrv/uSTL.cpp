/*
 * Does the string work behind better_string: comparison, replacement, trimming and printf-style
 * formatting, plus the conversion between 32-bit words and '0'/'1' text. Small char and wchar_t
 * overloads hide the differences of the C library, so the templates are written once and
 * instantiated for both at the end. Format, AppendFormat and WUFormatA go through FormatV, which
 * lets formatInto write straight into the string's own storage.
 */
#include "qorvasrv/uSTL.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace ustl {
namespace {

int compareNoCase(const char *a, const char *b, std::size_t n) {
  return strncasecmp(a, b, n);
}
int compareNoCase(const wchar_t *a, const wchar_t *b, std::size_t n) {
  return wcsncasecmp(a, b, n);
}

bool isTrailingBlank(char c) {
  return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}
bool isTrailingBlank(wchar_t c) {
  return c == L'\0' || std::iswspace(static_cast<wint_t>(c));
}

std::size_t textLength(const char *text) {
  return std::char_traits<char>::length(text);
}
std::size_t textLength(const wchar_t *text) {
  return std::char_traits<wchar_t>::length(text);
}

// Formats into the string, growing it until the whole result fits.
int formatInto(std::string &out, const char *format, va_list arguments) {
  // The first pass uses the room already there, at least 15 characters. With a capacity of 15, a
  // 40-character result returns 40, so the string grows to 40 and the second pass fits. Each pass
  // needs its own va_copy because formatting uses up the list.
  out.resize(out.capacity() > 15 ? out.capacity() : 15);
  for (;;) {
    va_list copy;
    va_copy(copy, arguments);
    const int n = std::vsnprintf(&out[0], out.size() + 1, format, copy);
    va_end(copy);
    if (n < 0) {
      out.clear();
      return n;
    }
    if (static_cast<std::size_t>(n) <= out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return n;
    }
    out.resize(static_cast<std::size_t>(n));
  }
}

int formatInto(std::wstring &out, const wchar_t *format, va_list arguments) {
  // vswprintf does not report the length it needs: grow until it fits.
  std::size_t capacity = 64;
  for (;;) {
    out.resize(capacity);
    va_list copy;
    va_copy(copy, arguments);
    const int n = std::vswprintf(&out[0], capacity + 1, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<std::size_t>(n) < capacity) {
      out.resize(static_cast<std::size_t>(n));
      return n;
    }
    // Sizes double from 64, so the last try is at 2^25 characters. An encoding error also returns
    // a negative number and therefore runs up to this limit before -1 comes back.
    if (capacity > (1u << 24)) {
      out.clear();
      return -1;
    }
    capacity *= 2;
  }
}

}  // namespace

template <typename CharT>
int better_string<CharT>::comparei(const CharT *text) const {
  if (text == nullptr) return this->empty() ? 0 : 1;
  const std::size_t otherLength = textLength(text);
  const std::size_t common = std::min(this->size(), otherLength);
  const int r = compareNoCase(this->c_str(), text, common);
  if (r != 0) return r;
  // The common part matches, so length decides: "Abc" against "abcd" compares 3 characters, then
  // gives -1.
  if (this->size() == otherLength) return 0;
  return this->size() < otherLength ? -1 : 1;
}

template <typename CharT>
int better_string<CharT>::Replace(const CharT *oldText, const CharT *newText) {
  if (oldText == nullptr || *oldText == 0) return 0;
  static const CharT kEmpty[1] = {0};
  if (newText == nullptr) newText = kEmpty;
  const std::size_t oldLength = textLength(oldText);
  const std::size_t newLength = textLength(newText);
  int count = 0;
  // Uses the base class's find, whose npos ends the loop; the class's own find returns a different
  // value. Searching resumes behind the new text, so removing "ab" from "aabb" leaves "ab" and
  // counts 1.
  for (std::size_t at = base::find(oldText, 0); at != base::npos; at = base::find(oldText, at + newLength)) {
    base::replace(at, oldLength, newText, newLength);
    ++count;
  }
  return count;
}

template <typename CharT>
better_string<CharT> &better_string<CharT>::TrimRight() {
  std::size_t end = this->size();
  while (end > 0 && isTrailingBlank((*this)[end - 1])) --end;
  this->resize(end);
  return *this;
}

template <typename CharT>
int better_string<CharT>::FormatV(const CharT *format, va_list arguments) {
  if (format == nullptr) {
    this->clear();
    return 0;
  }
  return formatInto(*this, format, arguments);
}

template <typename CharT>
int better_string<CharT>::Format(const CharT *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int n = FormatV(format, arguments);
  va_end(arguments);
  return n;
}

template <typename CharT>
int better_string<CharT>::AppendFormat(const CharT *format, ...) {
  // Formatting into a separate string lets the arguments point into this one, and leaves it
  // unchanged on failure.
  better_string piece;
  va_list arguments;
  va_start(arguments, format);
  const int n = piece.FormatV(format, arguments);
  va_end(arguments);
  if (n > 0) this->append(piece);
  return n;
}

template class better_string<char>;
template class better_string<wchar_t>;

string WUFormatA(const char *format, ...) {
  string text;
  va_list arguments;
  va_start(arguments, format);
  text.FormatV(format, arguments);
  va_end(arguments);
  return text;
}

string convert_to_bitstring(const std::uint32_t *words, std::size_t count) {
  string bits;
  if (words == nullptr) return bits;
  for (std::size_t w = 0; w < count; ++w) {
    for (int bit = 31; bit >= 0; --bit) bits.push_back((words[w] >> bit) & 1u ? '1' : '0');
  }
  return bits;
}

void convert_from_bitstring(const string &bits, std::uint32_t *words, std::size_t count) {
  if (words == nullptr) return;
  // Only whole groups of 32 are read: 40 characters with count 2 set words[0] and leave words[1]
  // as it was.
  for (std::size_t w = 0; w < count && (w + 1) * 32 <= bits.size(); ++w) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 32; ++i) value = (value << 1) | (bits[w * 32 + i] == '1' ? 1u : 0u);
    words[w] = value;
  }
}

}  // namespace ustl
