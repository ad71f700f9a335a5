#pragma once
// Small text helpers of the channel library: case mapping in place, secure
// zeroing of key material, GUID texts and hex dumps.

#include <cstddef>
#include <cstdint>

#include "qorvasrv/uSTL.h"

char *strupr(char *text);
char *strlwr(char *text);
wchar_t *wcsupr(wchar_t *text);
wchar_t *wcslwr(wchar_t *text);

// Writes zero to every byte in a way the compiler may not remove; for keys,
// passwords and tokens.
void SecureZeroMemory(void *buffer, std::size_t length);

// New copies of the text (ustrdup, free with ufree); no conversion.
char *ASCIItoTSTR(const char *text);
char *UTF8toTSTR(const char *text);

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

namespace qorvasrv {

ustl::wstring UTF8toCStrW(const char *text);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hex, between "{" and
// "}" when braces are asked for; cut to the buffer; returns the buffer.
char *GUIDtoStringA(const GUID &guid, char *buffer, std::size_t size, bool braces);
wchar_t *GUIDtoStringW(const GUID &guid, wchar_t *buffer, std::size_t size, bool braces);
ustl::string GUIDtoCStrA(const GUID &guid, bool braces);
ustl::wstring GUIDtoCStrW(const GUID &guid, bool braces);

// One line per 16 bytes: the prefix (linePrefixFormat applied to the line's
// address, "%04llX: " when null), the bytes in hex (a '-' before the ninth),
// padding for a short last line, two blanks and the printable characters.
ustl::vector<ustl::string> HexDump(const void *bytes, std::size_t count, unsigned long long startAddress,
                                   const char *linePrefixFormat);

}  // namespace qorvasrv
