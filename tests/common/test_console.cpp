// The console: reading lines and passwords from standard input, writing
// messages, and masking credentials in web addresses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "TestSupport.h"

namespace {

// Feeds standard input from a file with the given bytes and captures what
// is written to standard output, for the life of the object.
class ConsoleRedirect {
 public:
  explicit ConsoleRedirect(const std::string &input) {
    vantis::test::writeFile(m_dir.file("in"), input);
    // An earlier case's open line ends on the real output, not in this one.
    CGlobal::endConsoleLine();
    std::fflush(stdout);
    m_savedIn = ::dup(STDIN_FILENO);
    m_savedOut = ::dup(STDOUT_FILENO);
    const int in = ::open(m_dir.file("in").c_str(), O_RDONLY);
    const int out = ::open(m_dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::close(in);
    ::close(out);
    __fpurge(stdin);  // what an earlier case left in the stream buffer
    std::clearerr(stdin);
  }
  ~ConsoleRedirect() { restore(); }
  std::string output() {
    restore();
    return vantis::test::readFile(m_dir.file("out"));
  }

 private:
  void restore() {
    if (m_savedIn < 0) return;
    std::fflush(stdout);
    ::dup2(m_savedIn, STDIN_FILENO);
    ::dup2(m_savedOut, STDOUT_FILENO);
    ::close(m_savedIn);
    ::close(m_savedOut);
    m_savedIn = m_savedOut = -1;
    __fpurge(stdin);  // what an earlier case left in the stream buffer
    std::clearerr(stdin);
  }
  vantis::test::TempDir m_dir;
  int m_savedIn = -1;
  int m_savedOut = -1;
};

// The main log goes to a file of the case, so that what reaches the log can
// be checked.
class ConsoleLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vantis::test::makeDirs(m_logFolder);
    ASSERT_EQ(::chmod(m_logFolder.c_str(), 0700), 0);
    m_logger = std::make_unique<CLogger>(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
    ASSERT_TRUE(m_logger->initialize());
    ASSERT_TRUE(m_logger->registerLogFile(QString::fromStdString(m_logPath), QStringLiteral("VANTIS Log")));
    CGlobal::gp_logger = m_logger.get();
    CGlobal::g_gLogFilepath = QString::fromStdString(m_logPath);
  }
  void TearDown() override {
    CGlobal::gp_logger = nullptr;
    m_logger.reset();
  }
  std::string log() const { return vantis::test::readFile(m_logPath); }

  const std::string m_logFolder = vantis::rootedPath(std::string("/var/tmp/vantis"));
  const std::string m_logPath = m_logFolder + "/console.log";
  std::unique_ptr<CLogger> m_logger;
};

}  // namespace

TEST(Console, LineWithBackspacesIsEditedAndEchoed) {
  ConsoleRedirect console(
      "\x7f"
      "ab\x7f"
      "c\nrest");
  EXPECT_EQ(CGlobal::getContentFromConsole("Name:", true), "ac");
  EXPECT_EQ(console.output(), "Name:\nab\b \bc\n");
}

TEST(Console, WithoutEchoNothingTypedIsShown) {
  ConsoleRedirect console(
      "ab\x7f"
      "c\n");
  EXPECT_EQ(CGlobal::getContentFromConsole("Name:", false), "ac");
  EXPECT_EQ(console.output(), "Name:\n\n");
}

TEST(Console, EndOfInputEndsTheLine) {
  ConsoleRedirect console("last");
  EXPECT_EQ(CGlobal::getContentFromConsole("Q", true), "last");
  EXPECT_EQ(CGlobal::getch(), EOF);
}

TEST(Console, BackspaceAfterAMultiByteCharacterLeavesAReplacementCharacter) {
  ConsoleRedirect console("x\xc3\xa9\x7f\n");
  EXPECT_EQ(CGlobal::getContentFromConsole("Q", false), QString::fromUtf8("x\xef\xbf\xbd"));
}

TEST(Console, PasswordIsTrimmedAndNotEchoed) {
  ConsoleRedirect console("  s3cr@t pw  \n");
  EXPECT_EQ(CGlobal::getPassword(QString()), "s3cr@t pw");
  EXPECT_EQ(console.output(), "Password: \n\n");
}

TEST(Console, PrintStopsAtNulAndAddsLineFeedOnlyWhenAsked) {
  ConsoleRedirect console("");
  CGlobal::printOnConsole(QString::fromUtf8("Größe ") + QChar(0) + "hidden", false);
  CGlobal::printOnConsole("line", true);
  EXPECT_EQ(console.output(), "Größe \nline\n");
}

// Two texts never run together, and the output can be ended with a line
// feed; a text of its own line feeds keeps them as they are.
TEST(Console, TextsStartOnALineOfTheirOwnAndTheOutputEndsALine) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, bool>> texts;  // text, line feed asked
    const char *shown;
  };
  const Case cases[] = {
      {"two texts without line feeds",
       {{"first : true", false}, {"second", false}},
       "first : true\nsecond\n"},
      {"a text after one with a line feed", {{"first", true}, {"second", true}}, "first\nsecond\n"},
      {"a text that starts with its own line feed",
       {{"first", false}, {"\nsecond\n", false}},
       "first\nsecond\n"},
      {"a text that ends with its own line feed", {{"first\n", false}, {"second", false}}, "first\nsecond\n"},
      {"an empty text", {{"first", false}, {"", false}}, "first\n"},
      {"nothing printed", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleRedirect console("");
    for (const auto &[text, newLine] : c.texts) CGlobal::printOnConsole(QString::fromUtf8(text), newLine);
    CGlobal::endConsoleLine();
    EXPECT_EQ(console.output(), c.shown);
  }
}

TEST(Console, ProgressMarksContinueTheirLine) {
  ConsoleRedirect console("");
  CGlobal::printOnConsole("Deployment in progress...", false);
  for (int i = 0; i < 3; ++i) CGlobal::printProgressOnConsole(".");
  CGlobal::printOnConsole("\n", false);
  CGlobal::printOnConsole("Done", true);
  EXPECT_EQ(console.output(), "Deployment in progress......\nDone\n");
}

TEST(Console, PromptAfterTextWithoutLineFeedStartsOnTheSameLine) {
  ConsoleRedirect console("y\n");
  CGlobal::printOnConsole("Note: ", false);
  EXPECT_EQ(CGlobal::getContentFromConsole("Continue?", true), "y");
  CGlobal::printOnConsole("Next", true);
  EXPECT_EQ(console.output(), "Note: Continue?\ny\nNext\n");
}

// A pseudo-terminal as standard input and output for the life of the
// object: what is typed at it and what it shows.
class TerminalConsole {
 public:
  TerminalConsole() {
    CGlobal::endConsoleLine();
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
    const int slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    m_savedIn = ::dup(STDIN_FILENO);
    m_savedOut = ::dup(STDOUT_FILENO);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::close(slave);
    __fpurge(stdin);
    std::clearerr(stdin);
  }
  ~TerminalConsole() {
    restore();
    if (m_master >= 0) ::close(m_master);
  }
  bool ready() const { return m_savedIn >= 0; }
  void type(const std::string &keys) const {
    ASSERT_EQ(::write(m_master, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  // What the terminal showed, up to and with `last`.
  std::string shownUpTo(const std::string &last) {
    restore();
    std::string shown;
    char buffer[256];
    while (shown.find(last) == std::string::npos) {
      const ssize_t got = ::read(m_master, buffer, sizeof buffer);
      if (got <= 0) break;
      shown.append(buffer, std::size_t(got));
    }
    return shown;
  }

 private:
  void restore() {
    if (m_savedIn < 0) return;
    CGlobal::endConsoleLine();
    ::dup2(m_savedIn, STDIN_FILENO);
    ::dup2(m_savedOut, STDOUT_FILENO);
    ::close(m_savedIn);
    ::close(m_savedOut);
    m_savedIn = m_savedOut = -1;
    __fpurge(stdin);
    std::clearerr(stdin);
    std::cin.clear();
  }
  int m_master = -1;
  int m_savedIn = -1;
  int m_savedOut = -1;
};

// An answer typed after a prompt on the same line: at the terminal its echo
// ends the line, so the next text follows without an empty line; from a
// file nothing did, so the next text starts a line of its own.
TEST(Console, TheNextTextAfterAnAnswerStartsItsOwnLineOnce) {
  {
    ConsoleRedirect console("no\n");
    CGlobal::printOnConsole("Proceed?[yes/no]:", false);
    QString answer;
    EXPECT_TRUE(CGlobal::readAnswerFromConsole(answer));
    EXPECT_EQ(answer, "no");
    CGlobal::printOnConsole("Aborted", true);
    EXPECT_EQ(console.output(), "Proceed?[yes/no]:\nAborted\n");
  }
  TerminalConsole terminal;
  ASSERT_TRUE(terminal.ready());
  CGlobal::printOnConsole("Proceed?[yes/no]:", false);
  std::fflush(stdout);
  terminal.type("no\n");
  QString answer;
  EXPECT_TRUE(CGlobal::readAnswerFromConsole(answer));
  EXPECT_EQ(answer, "no");
  CGlobal::printOnConsole("Aborted", true);
  // The terminal shows each line feed as a carriage return and a line feed.
  EXPECT_EQ(terminal.shownUpTo("Aborted\r\n"), "Proceed?[yes/no]:no\r\nAborted\r\n");
}

TEST(Masking, AddressesWithCredentialsAreMasked) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"https://admin:pw@host.example/path/b.iso", "https://<********>host.example/path/b.iso"},
      {"http://admin:pw@10.0.0.1:8080/b.iso", "http://<********>10.0.0.1:8080/b.iso"},
      {"HTTPS://Admin:PW@host/x", "https://<********>host/x"},
      {"Http://a:b@host", "http://<********>host"},
      {"https://user:p@ss@w0rd@host/x", "https://<********>host/x"},
      {"see https://u:p@host/x", "https://<********>host/x"},
      {"https://user:pass\nword@host", "https://<********>host"},
      // Left alone: no credentials, no colon before the "@", not a web address.
      {"https://host.example/path/b.iso", "https://host.example/path/b.iso"},
      {"https://user@host/x", "https://user@host/x"},
      {"ftp://user:pw@host/x", "ftp://user:pw@host/x"},
      {"", ""},
  };
  for (const auto &c : cases) {
    QString address = QString::fromUtf8(c.in);
    CGlobal::maskUsernameAndPassword(address);
    EXPECT_EQ(address.toStdString(), c.out) << c.in;
  }
}

TEST(Masking, CommandLinesLoseEveryPasswordAndAddressCredential) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"/stage BXOPASSWORD=s3cret BXOUSERNAME=admin", "/stage BXOPASSWORD=<********> BXOUSERNAME=admin"},
      {"-Status bxoPassword=a=b=c", "-Status bxoPassword=<********>"},
      {"/set BXOPASSWORD=", "/set BXOPASSWORD=<********>"},
      {"/set baselineuri=HTTPS://u:p@depot/b.iso mode=ondemand",
       "/set baselineuri=https://<********>depot/b.iso mode=ondemand"},
      {"http://u:p@depot/b.iso  ftp://u:p@h/x", "http://<********>depot/b.iso  ftp://<********>h/x"},
      {"uri=sftp://user:p@ss@host/dir", "uri=sftp://<********>host/dir"},
      {"/STATUS\tBXOPASSWORD=SECRET", "/STATUS\tBXOPASSWORD=<********>"},
      {"/BXOPASSWORD=secret", "/BXOPASSWORD=<********>"},
      // The line is cut at blanks only: a tab or line break is part of the password.
      {"/stage BXOPASSWORD=pa\tss simulate", "/stage BXOPASSWORD=<********> simulate"},
      {"/stage BXOPASSWORD=pa\nss", "/stage BXOPASSWORD=<********>"},
      // An address in the same piece before the password loses its credentials too.
      {"uri=https://u:p@depot/b.iso?BXOPASSWORD=s",
       "uri=https://<********>depot/b.iso?BXOPASSWORD=<********>"},
      // Left alone: no secret, blanks kept as they were.
      {"/stage  simulate BXOPASSWORDX=1", "/stage  simulate BXOPASSWORDX=1"},
      {"/set baselineuri=https://depot/b.iso", "/set baselineuri=https://depot/b.iso"},
      {"", ""},
  };
  for (const auto &[in, out] : cases) {
    QString text = QString::fromUtf8(in);
    CGlobal::maskCredentials(text);
    EXPECT_EQ(text.toStdString(), out) << in;
  }
}

TEST(Masking, NoPartOfThePasswordRemains) {
  QString address = "https://operator:Zq@9!x@depot.example/bundles/b.iso";
  CGlobal::maskUsernameAndPassword(address);
  EXPECT_FALSE(address.contains("Zq"));
  EXPECT_FALSE(address.contains("9!x"));
  EXPECT_FALSE(address.contains("operator"));
}

TEST_F(ConsoleLogTest, MaskedAddressIsLoggedWithoutItsCredentials) {
  QString address = "HTTPS://Operator:Zq@9x@depot.example/b.iso";
  CGlobal::maskUsernameAndPassword(address);
  const std::string text = log();
  EXPECT_NE(text.find("the masked uri is : https://<********>depot.example/b.iso"), std::string::npos)
      << text;
  for (const char *secret : {"Operator", "Zq", "9x"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(ConsoleLogTest, AddressWithoutCredentialsLogsNothing) {
  const std::string before = log();
  QString address = "https://depot.example/b.iso";
  CGlobal::maskUsernameAndPassword(address);
  EXPECT_EQ(log(), before);
}

TEST_F(ConsoleLogTest, HexDumpLogsEachByteInLowerCase) {
  const unsigned char bytes[] = {0x00, 0x0a, 0xff, 0x10};
  CGlobal::hexDump(bytes, 4);
  const std::string text = log();
  EXPECT_NE(text.find(":: 0 a ff 10"), std::string::npos) << text;
}
