// The channel library's support layer: debug log, error texts, Base64, the
// heap and once-only helpers, strings and text helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "PathRoot.h"
#include "TestSupport.h"
#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/HeapUtil.h"
#include "qorvasrv/InitOnce.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/Util.h"
#include "qorvasrv/base64.h"
#include "qorvasrv/uSTL.h"

using vantis::test::ScopedEnv;

namespace {

// Leaves the debug log in its initial state before and after each test.
class DebugLogTest : public ::testing::Test {
 protected:
  // The log functions take no handle, so their settings are shared by the whole process and a
  // level left by one test would otherwise reach the next.
  void SetUp() override { _DebugPrintTerminate(); }
  void TearDown() override { _DebugPrintTerminate(); }
};

// Ends the log first so that the next call takes its level from the environment variable as it
// stands now, not from an earlier case.
int levelFor() {
  _DebugPrintTerminate();
  // The previous value of category 0 is the level the variable gave.
  const int level = _DebugPrintSetMaxLevel(0, 0);
  // Drops the level 0 that the line above had to set in order to read the old value.
  _DebugPrintTerminate();
  return level;
}

// A single letter counts in either case, while a whole word such as "warning" falls back to 15.
// Numbers are read from their leading digits, so "7abc" gives 7, and keep their low four bits: 20
// is 16 + 4 and gives 4.
TEST_F(DebugLogTest, LevelVariableValues) {
  struct Case {
    const char *value;
    int level;
  } cases[] = {{"w", 4},   {"W", 4},  {"e", 2},    {"T", 6},  {"i", 8},       {"S", 10},
               {"12", 12}, {"20", 4}, {"7abc", 7}, {"x", 15}, {"warning", 15}};
  for (const Case &c : cases) {
    ScopedEnv level("QORVADEBUGLEVEL", c.value);
    EXPECT_EQ(levelFor(), c.level) << c.value;
  }
  ScopedEnv level("QORVADEBUGLEVEL", "");
  // The variable is removed outright, so the last check covers the absent variable rather than one
  // with a value.
  unsetenv("QORVADEBUGLEVEL");
  EXPECT_EQ(levelFor(), 15);
}

TEST_F(DebugLogTest, OffUnlessInitialisedAndOffValuesDisable) {
  // Nothing has initialised the log yet, so even a low level such as 2 must report off.
  EXPECT_FALSE(_DebugPrintEnabled(2));
  for (const char *off : {"NULL", "none", "Nul", "/dev/null"}) {
    ScopedEnv log("QORVADEBUGLOG", off);
    // With null for the file name, the environment variable decides where the log goes, here to
    // one of the values that mean off.
    _DebugPrintInitialize(nullptr, nullptr, nullptr);
    EXPECT_FALSE(_DebugPrintEnabled(2)) << off;
    // Printing while the log is off must be harmless and, as the last check of the test shows,
    // must not create the default file.
    _DebugPrint("nothing %d\n", 1);
    _DebugPrintTerminate();
  }
  // The default file lies under the path root and is never written while off.
  EXPECT_FALSE(vantis::test::fileExists(vantis::rootedPath("/tmp/server.debug.log")));
}

TEST_F(DebugLogTest, EntriesAreStampedAndCutAt1023Characters) {
  vantis::test::TempDir dir;
  const std::string file = dir.file("debug.log");
  _DebugPrintInitialize(nullptr, file.c_str(), "Channel Test");
  ASSERT_TRUE(_DebugPrintEnabled(DEBUG_LEVEL_DETAIL));
  // The value -1 addresses the categories together: category 5, not set by itself before, reports
  // 2 as its old level further down.
  EXPECT_EQ(_DebugPrintSetMaxLevel(static_cast<unsigned>(-1), 18), 0);
  EXPECT_TRUE(_DebugPrintEnabled(DEBUG_LEVEL_ERROR));
  EXPECT_FALSE(_DebugPrintEnabled(DEBUG_LEVEL_WARNING));  // 18 keeps its low 4 bits: 2
  // The category sits above the low eight bits, so 5u << 8 names category 5. Its limit becomes 9
  // and lets level 8 through, while category 0 stays at 2 and refuses the same level.
  EXPECT_EQ(_DebugPrintSetMaxLevel(5u << 8, 9), 2);
  EXPECT_TRUE(_DebugPrintEnabled(8u | (5u << 8)));
  EXPECT_FALSE(_DebugPrintEnabled(8u));
  QDEBUG(DEBUG_LEVEL_ERROR, "Short: %s\n", "one");
  _DebugPrint("%s", std::string(2000, 'x').c_str());
  // The log is ended before the file is read, so the checks see its finished contents.
  _DebugPrintTerminate();
  const std::string text = vantis::test::readFile(file);
  EXPECT_NE(text.find(std::string(79, '-')), std::string::npos);
  EXPECT_NE(text.find("\t\tChannel Test\n"), std::string::npos);
  const auto shortLine = text.find("Short: one\n");
  // Without this stop, a missing entry would make the subtraction below start from npos.
  ASSERT_NE(shortLine, std::string::npos);
  // "yyyy/mm/dd hh:mm:ss.mmm " before the text.
  const std::string stamp = text.substr(shortLine - 24, 24);
  EXPECT_EQ(stamp[4], '/');
  EXPECT_EQ(stamp[13], ':');
  EXPECT_EQ(stamp[19], '.');
  EXPECT_EQ(stamp[23], ' ');
  // Neither the title nor the short entry contains an x, so the first one found begins the long
  // entry. The count leaves out the time stamp: 1023 is the limit for the message text alone.
  const auto xs = text.find('x');
  ASSERT_NE(xs, std::string::npos);
  EXPECT_EQ(text.find_first_not_of('x', xs) - xs, 1023u);
}

// The known codes run from 0 down to -34, so 1 and -35 test the first value beyond each end.
TEST(LibraryErrors, Texts) {
  EXPECT_STREQ(QORVASRV_GetMessage(0), "No error.");
  EXPECT_STREQ(QORVASRV_GetMessage(-1), "General failure.");
  EXPECT_STREQ(QORVASRV_GetMessage(QORVASRV_E_ACCESS_DENIED), "Access denied.");
  EXPECT_STREQ(QORVASRV_GetMessage(-24), "Public and private keys doesn't match.");
  EXPECT_STREQ(QORVASRV_GetMessage(-30), "Operation timed out.");
  EXPECT_STREQ(QORVASRV_GetMessage(-34), "End of file.");
  EXPECT_STREQ(QORVASRV_GetMessage(1), "UNKNOWN");
  EXPECT_STREQ(QORVASRV_GetMessage(-35), "UNKNOWN");
  // The most negative code has no positive counterpart (UBSan catches a negation).
  EXPECT_STREQ(QORVASRV_GetMessage(std::numeric_limits<int>::min()), "UNKNOWN");
}

// A null result becomes a visible text, so a comparison can expect it without building a string
// from a null pointer.
std::string encode(const std::string &bytes, const char *prefix = nullptr) {
  char *text = Base64Encode(bytes.data(), bytes.size(), prefix);
  std::string result = text == nullptr ? "<null>" : text;
  ufree(text);
  return result;
}

TEST(Base64, EncodeAndDecode) {
  EXPECT_EQ(encode("abc"), "YWJj");
  EXPECT_EQ(encode("a"), "YQ==");
  // No bytes means no result at all, not the prefix alone.
  EXPECT_EQ(encode("", "Basic "), "<null>");
  EXPECT_EQ(encode("abc", "Basic "), "Basic YWJj");
  // The stale 99 shows that the decoder really writes the length.
  std::size_t length = 99;
  unsigned char *bytes = Base64Decode("YQ==", 4, &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(bytes[0], 'a');
  ufree(bytes);
  // The length is given because the first byte is zero and would otherwise end the string at once.
  const std::string binary("\x00\xff\x10\x80zz", 6);
  const std::string text = encode(binary);
  bytes = Base64Decode(text.c_str(), text.size(), &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), length), binary);
  ufree(bytes);
  // In turn a character outside the alphabet, no text, an incomplete group and padding without
  // data. Each gives null and also resets the length to 0.
  for (const char *bad : {"YQ*=", "", "Y", "===="}) {
    EXPECT_EQ(Base64Decode(bad, std::strlen(bad), &length), nullptr) << bad;
    EXPECT_EQ(length, 0u) << bad;
  }
}

TEST(Heap, WrappersRaiseInsteadOfReturningNull) {
  char *copy = ustrdup("text");
  EXPECT_STREQ(copy, "text");
  ufree(copy);
  ufree(nullptr);
  void *grown = urealloc(umalloc(4), 4096);
  ASSERT_NE(grown, nullptr);
  ufree(grown);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator aborts on impossible sizes instead
  // An impossible request exhausts the heap wrapper rather than the test.
  EXPECT_THROW(ufree(umalloc(static_cast<std::size_t>(-1) / 2)), std::bad_alloc);
  // The count times the size does not fit in size_t, so this must end in the same exception and
  // not in a smaller block.
  EXPECT_THROW(ufree(ucalloc(static_cast<std::size_t>(-1) / 4, 8)), std::bad_alloc);
#endif
}

std::atomic<int> g_onceRuns{0};
void countRun() {
  g_onceRuns.fetch_add(1);
}

// The control and the counter both live as long as the process, so the count stays 1 even when the
// test is repeated in one run. Threads that find the work done get 0 as well.
TEST(InitOnce, RunsExactlyOnceUnderRacingThreads) {
  static ONETIMEINIT control = ONETIMEINIT_INITIALIZER;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { EXPECT_EQ(OneTimeInit(&control, countRun), 0); });
  for (auto &t : threads) t.join();
  EXPECT_EQ(g_onceRuns.load(), 1);
}

// These strings differ from std::string on purpose-built edges: npos is 0x7FFFFFFF, a start past
// the end gives an empty string or does nothing instead of throwing, and searching for an empty
// text finds nothing instead of position 0.
TEST(Strings, SearchAndSubstringsPastTheEnd) {
  const ustl::string empty;
  EXPECT_EQ(empty.find('x'), ustl::npos);
  EXPECT_EQ(ustl::npos, 0x7FFFFFFFu);
  const ustl::string abc("abc");
  EXPECT_EQ(ustl::string(abc, 5), "");
  EXPECT_EQ(abc.substr(1, ustl::npos), "bc");
  EXPECT_EQ(abc.find(""), ustl::npos);
  EXPECT_EQ(abc.find("bc"), 1u);
  EXPECT_EQ(abc.find("c", 3), ustl::npos);
  EXPECT_EQ(abc.find_last_of('a', 100), 0u);
  EXPECT_EQ(abc.find_first_of("xc"), 2u);
  ustl::string s("abcdef");
  s.erase(10, 2);
  EXPECT_EQ(s, "abcdef");
  s.erase(1, 2);
  EXPECT_EQ(s, "adef");
}

TEST(Strings, ReplaceTrimFormatCompare) {
  ustl::string lines("a\nb\n");
  // The replacement itself contains the searched text, so the search must go on behind what was
  // inserted. The result is the number of replacements.
  EXPECT_EQ(lines.Replace("\n", "\r\n"), 2);
  EXPECT_EQ(lines, "a\r\nb\r\n");
  ustl::string trimmed("ab \t\r\n");
  // A trailing zero byte must be trimmed like a blank, or it would shield the blanks before it.
  trimmed.push_back('\0');
  EXPECT_EQ(trimmed.TrimRight(), "ab");
  ustl::string formatted;
  // 200 letters, a dash and a digit make 202, so the result must grow to fit the text.
  EXPECT_EQ(formatted.Format("%s-%d", std::string(200, 'q').c_str(), 7), 202);
  EXPECT_EQ(formatted, std::string(200, 'q') + "-7");
  formatted.AppendFormat("/%04X", 0xBEEF);
  EXPECT_EQ(formatted.substr(200), "-7/BEEF");
  EXPECT_EQ(ustl::WUFormatA("%s:%u", "n", 5u), "n:5");
  EXPECT_EQ(ustl::string("Content-Length").comparei("content-length"), 0);
  EXPECT_LT(ustl::string("Host").comparei("host-name"), 0);
  EXPECT_GT(ustl::string("b").comparei("A"), 0);
  ustl::wstring wide;
  wide.Format(L"%ls=%d", std::wstring(300, L'w').c_str(), 3);
  EXPECT_EQ(wide.size(), 302u);
  EXPECT_EQ(wide.comparei(std::wstring(300, L'W') + L"=3"), 0);
}

TEST(TextHelpers, GuidHexDumpCaseAndZeroing) {
  // The leading zeros of 0x00EF must survive, and the first two of the eight single bytes form the
  // fourth group.
  const GUID guid{0x1234ABCD, 0x00EF, 0x4A5B, {0xC6, 0xD7, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
  char buffer[64];
  EXPECT_STREQ(qorvasrv::GUIDtoStringA(guid, buffer, sizeof(buffer), true),
               "{1234abcd-00ef-4a5b-c6d7-001122334455}");
  EXPECT_EQ(qorvasrv::GUIDtoCStrA(guid, false), "1234abcd-00ef-4a5b-c6d7-001122334455");
  EXPECT_EQ(qorvasrv::GUIDtoCStrW(guid, false), ustl::wstring(L"1234abcd-00ef-4a5b-c6d7-001122334455"));

  // The hex escape ends before z, which is no hex digit, so the data is 18 bytes: one full line of
  // 16 and a line of two.
  const std::string data = "0123456789ABCDEF\x01z";
  const auto lines = qorvasrv::HexDump(data.data(), data.size(), 0x100, nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0100:  30 31 32 33 34 35 36 37-38 39 41 42 43 44 45 46  0123456789ABCDEF");
  // The 14 absent bytes are padded with three columns each to keep the text column aligned, and
  // the unprintable byte 1 shows as a dot.
  EXPECT_EQ(lines[1], "0110:  01 7A" + std::string(14 * 3, ' ') + "  .z");

  char upper[] = "abC1";
  EXPECT_STREQ(strupr(upper), "ABC1");
  EXPECT_STREQ(strlwr(upper), "abc1");
  unsigned char secret[32];
  std::memset(secret, 0xA5, sizeof(secret));
  SecureZeroMemory(secret, sizeof(secret));
  for (unsigned char b : secret) EXPECT_EQ(b, 0);
  // Each word gives 32 characters with the highest bit first, so the 5 ends in "101" at positions
  // 29 to 31. The second word checks that the top bit survives the way back.
  const std::uint32_t words[2] = {5, 0x80000000u};
  const ustl::string bits = ustl::convert_to_bitstring(words, 2);
  EXPECT_EQ(bits.substr(29, 3), "101");
  std::uint32_t back[2] = {};
  ustl::convert_from_bitstring(bits, back, 2);
  EXPECT_EQ(back[0], 5u);
  EXPECT_EQ(back[1], 0x80000000u);
  char word[] = "abcd";
  // The end pointer is one past the last letter, so the terminator stays in place.
  ustl::reverse(word, word + 4);
  EXPECT_STREQ(word, "dcba");
}

}  // namespace
