#pragma once
// The channel library's containers and strings. Standard containers stand in
// for the library's own; what is kept is the behaviour callers rely on:
// growing a byte vector fills zeros, positions that are not found are
// ustl::npos (0x7FFFFFFF), substrings and erasures past the end are cut
// instead of raising, and the strings have printf-style formatting,
// case-insensitive comparison, Replace and TrimRight.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ustl {

// The library's "not found" position.
constexpr std::size_t npos = 0x7FFFFFFF;

template <typename T>
using vector = std::vector<T>;
template <typename A, typename B>
using pair = std::pair<A, B>;
// The growable byte block of packet payloads and HTTP texts.
using memblock = std::vector<unsigned char>;

template <typename CharT>
class better_string : public std::basic_string<CharT> {
  using base = std::basic_string<CharT>;

 public:
  using size_type = typename base::size_type;
  static constexpr size_type npos = ustl::npos;

  better_string() = default;
  better_string(const CharT *text) : base(text == nullptr ? base() : base(text)) {}
  better_string(const CharT *text, size_type length) : base(text, length) {}
  better_string(const CharT *first, const CharT *last) : base(first, last) {}
  better_string(const base &other) : base(other) {}
  better_string(base &&other) : base(std::move(other)) {}
  // A substring; position and count are cut to the string's end.
  better_string(const better_string &other, size_type position, size_type count = npos)
      : base(other.substr(position, count)) {}

  base &std() { return *this; }
  const base &std() const { return *this; }

  better_string substr(size_type position = 0, size_type count = npos) const {
    if (position >= this->size()) return better_string();
    return better_string(base::substr(position, count));
  }
  better_string &erase(size_type position = 0, size_type count = npos) {
    if (position < this->size()) base::erase(position, count);
    return *this;
  }
  size_type find(CharT c, size_type start = 0) const { return fromStd(base::find(c, start)); }
  size_type find(const CharT *text, size_type start = 0) const {
    if (text == nullptr || *text == 0) return npos;
    return fromStd(base::find(text, start));
  }
  size_type find(const base &text, size_type start = 0) const {
    if (text.empty()) return npos;
    return fromStd(base::find(text, start));
  }
  size_type find_first_of(const CharT *set, size_type start = 0) const {
    return set == nullptr ? npos : fromStd(base::find_first_of(set, start));
  }
  size_type find_last_of(CharT c, size_type start = npos) const {
    return this->empty() ? npos : fromStd(base::find_last_of(c, toStd(start)));
  }
  size_type find_last_of(const CharT *set, size_type start = npos) const {
    return set == nullptr || this->empty() ? npos : fromStd(base::find_last_of(set, toStd(start)));
  }

  // Case-insensitive comparison: <0, 0 or >0; a shorter string that matches
  // the longer one's beginning sorts first.
  int comparei(const CharT *text) const;
  int comparei(const base &text) const { return comparei(text.c_str()); }

  // Replaces every occurrence, left to right, continuing after each new
  // text; returns the number of replacements.
  int Replace(const CharT *oldText, const CharT *newText);
  // Removes trailing NULs and white space.
  better_string &TrimRight();

  // printf-style formatting into this string (Format, sprintf) or after it.
  int Format(const CharT *format, ...);
  template <typename... Args>
  int sprintf(const CharT *format, Args... arguments) {
    return Format(format, arguments...);
  }
  int FormatV(const CharT *format, va_list arguments);
  int AppendFormat(const CharT *format, ...);

 private:
  static size_type fromStd(typename base::size_type position) {
    return position == base::npos || position >= npos ? npos : position;
  }
  static typename base::size_type toStd(size_type position) {
    return position >= npos ? base::npos : position;
  }
};

template <typename CharT>
using string_buffer = better_string<CharT>;
using string = better_string<char>;
using wstring = better_string<wchar_t>;

extern template class better_string<char>;
extern template class better_string<wchar_t>;

// A formatted narrow string.
string WUFormatA(const char *format, ...) __attribute__((format(printf, 1, 2)));

// 32-bit words as text of '0' and '1', least significant bit at the end of
// each word's text, and back; from_bitstring reads as many words as fit.
string convert_to_bitstring(const std::uint32_t *words, std::size_t count);
void convert_from_bitstring(const string &bits, std::uint32_t *words, std::size_t count);

// Reverses a character range in place.
template <typename CharT>
void reverse(CharT *first, CharT *last) {
  while (first < last && first < --last) std::swap(*first++, *last);
}

}  // namespace ustl
