/*
 * Converts text, GUIDs and raw bytes into other text forms, and wipes buffers. The case functions
 * change the caller's text in place, one character at a time, under the current C locale. The GUID
 * functions that return strings format into a local buffer through the functions that take one.
 * HexDump builds its lines independently, and no state is kept between calls.
 */
#include "qorvasrv/Util.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "qorvasrv/HeapUtil.h"

char *strupr(char *text) {
  // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
  // which a signed char above 0x7F would give. A null text skips the loop and comes back as null.
  for (char *p = text; p != nullptr && *p; ++p)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

char *strlwr(char *text) {
  for (char *p = text; p != nullptr && *p; ++p)
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

wchar_t *wcsupr(wchar_t *text) {
  for (wchar_t *p = text; p != nullptr && *p; ++p)
    *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
  return text;
}

wchar_t *wcslwr(wchar_t *text) {
  for (wchar_t *p = text; p != nullptr && *p; ++p)
    *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
  return text;
}

void SecureZeroMemory(void *buffer, std::size_t length) {
  // explicit_bzero is never optimised away and clears word-wise.
  if (buffer != nullptr && length > 0) explicit_bzero(buffer, length);
}

char *ASCIItoTSTR(const char *text) {
  return ustrdup(text);
}
char *UTF8toTSTR(const char *text) {
  return ustrdup(text);
}

namespace qorvasrv {
namespace {

// The outer two conversions take the braces or empty strings. The text is 36 characters long
// without braces and 38 with them.
constexpr const char *kGuidFormat = "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s";
constexpr const wchar_t *kGuidFormatW = L"%ls%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%ls";

}  // namespace

ustl::wstring UTF8toCStrW(const char *) {
  return ustl::wstring();
}

char *GUIDtoStringA(const GUID &g, char *buffer, std::size_t size, bool braces) {
  if (buffer == nullptr || size == 0) return buffer;
  std::snprintf(buffer, size, kGuidFormat, braces ? "{" : "", g.Data1, g.Data2, g.Data3, g.Data4[0],
                g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7],
                braces ? "}" : "");
  return buffer;
}

wchar_t *GUIDtoStringW(const GUID &g, wchar_t *buffer, std::size_t size, bool braces) {
  if (buffer == nullptr || size == 0) return buffer;
  // Unlike snprintf, swprintf fails when the text does not fit, so a short buffer ends up holding
  // an empty text. With braces it needs 39 wide characters, counting the NUL.
  if (std::swprintf(buffer, size, kGuidFormatW, braces ? L"{" : L"", g.Data1, g.Data2, g.Data3, g.Data4[0],
                    g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7],
                    braces ? L"}" : L"") < 0) {
    buffer[0] = L'\0';
  }
  return buffer;
}

ustl::string GUIDtoCStrA(const GUID &guid, bool braces) {
  char buffer[48];
  return ustl::string(GUIDtoStringA(guid, buffer, sizeof(buffer), braces));
}

ustl::wstring GUIDtoCStrW(const GUID &guid, bool braces) {
  wchar_t buffer[192];
  return ustl::wstring(GUIDtoStringW(guid, buffer, sizeof(buffer) / sizeof(buffer[0]), braces));
}

ustl::vector<ustl::string> HexDump(const void *bytes, std::size_t count, unsigned long long startAddress,
                                   const char *linePrefixFormat) {
  ustl::vector<ustl::string> lines;
  if (bytes == nullptr) return lines;
  const auto *data = static_cast<const unsigned char *>(bytes);
  for (std::size_t offset = 0; offset < count; offset += 16) {
    ustl::string line;
    // The address is passed as unsigned long long, so a caller's format needs one conversion of
    // that width, such as %llX.
    line.Format(linePrefixFormat != nullptr ? linePrefixFormat : "%04llX: ", startAddress + offset);
    for (std::size_t i = 0; i < 16; ++i) {
      if (offset + i < count) {
        line.AppendFormat("%c%02X", i == 8 ? '-' : ' ', data[offset + i]);
      } else {
        // A missing byte takes the same three columns as a present one, which keeps the character
        // column aligned. For 20 bytes the second line holds 4 bytes and 36 blanks of padding.
        line.append("   ");
      }
    }
    line.append("  ");
    for (std::size_t i = 0; i < 16 && offset + i < count; ++i) {
      line.push_back(std::isprint(data[offset + i]) ? static_cast<char>(data[offset + i]) : '.');
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace qorvasrv
