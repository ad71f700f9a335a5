// Credential records without certificates: the scrambling of user names and
// passwords, the processing of every credential kind, the credentials file
// and the command-line switches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "qorvasrv/Credentials.h"
#include "qorvasrv/HeapUtil.h"
#include "qorvasrv/PublicKey.h"
#include "qorvasrv/base64.h"
#include "qorvasrv/obscure.h"

using vantis::test::TempDir;

namespace {

// A text from the credential functions, released the way they require.
struct CredentialTextDeleter {
  void operator()(char *text) const { FreeCredentialDataBuffer(text); }
};
using CredentialText = std::unique_ptr<char, CredentialTextDeleter>;

// A refused text comes back as "<null>", which lets a comparison report the refusal instead of
// building a string from a null pointer.
std::string decoded(const char *scrambled) {
  CredentialText plain(DecodeCredentialData(scrambled));
  return plain ? std::string(plain.get()) : std::string("<null>");
}

// The Base64 text of raw bytes, as a scrambled text would hold them.
std::string base64(const std::string &bytes) {
  // The buffer comes from the library's heap wrapper, so the pointer is given ufree as its
  // deleter. A null result turns into an empty string.
  std::unique_ptr<char, void (*)(void *)> text(Base64Encode(bytes.data(), bytes.size(), nullptr), ufree);
  return text ? std::string(text.get()) : std::string();
}
// Returns the bytes with their decoded size, since a scrambled block may contain zero bytes that
// would cut a C string short.
std::string unbase64(const char *text) {
  std::size_t size = 0;
  std::unique_ptr<unsigned char, void (*)(void *)> bytes(Base64Decode(text, std::strlen(text), &size), ufree);
  return bytes ? std::string(reinterpret_cast<const char *>(bytes.get()), size) : std::string();
}

// Compares every byte with a default-constructed record, so a leftover pointer, length or token
// byte anywhere in the record is noticed.
bool isZeroed(const QORVASRV_CREDENTIALS &record) {
  const QORVASRV_CREDENTIALS zero;
  return std::memcmp(&record, &zero, sizeof record) == 0;
}

// Releases a processed or loaded record at the end of a test.
struct LoadedRecord {
  QORVASRV_CREDENTIALS record;
  // Runs at the end of each loop turn where the record is declared in the loop. Some tests have
  // already released the record by hand, so releasing a zeroed record again must do no harm.
  ~LoadedRecord() { FreeLoadedCredentials(&record); }
};

}  // namespace

// The block behind the Base64 text holds the n text bytes, then a four-byte integrity word, then
// four random mask bytes. The checks below follow that layout, for texts from 1 to 300 bytes,
// including quotes and bytes above 0x7F.
TEST(CredentialScrambling, EncodeDecodeTable) {
  const std::string longText(300, 'k');
  const char *texts[] = {"a", "admin", "p@ss w0rd=\"quoted\"", "sch\xC3\xB6n", longText.c_str()};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    const std::size_t n = std::strlen(text);
    CredentialText first(EncodeCredentialData(text));
    CredentialText second(EncodeCredentialData(text));
    ASSERT_TRUE(first && second);
    // Eight bytes are added to the text and each started group of three becomes four characters.
    // For "admin" that is (5 + 8 + 2) / 3 * 4 = 20.
    EXPECT_EQ(std::strlen(first.get()), (n + 8 + 2) / 3 * 4);
    EXPECT_STRNE(first.get(), second.get()) << "the random bytes differ between encodings";
    EXPECT_EQ(decoded(first.get()), text);
    EXPECT_EQ(decoded(second.get()), text);
    // The mask bytes are never zero, so no text byte stands in the clear.
    const std::string block = unbase64(first.get());
    ASSERT_EQ(block.size(), n + 8);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NE(block[i], text[i]) << "byte " << i;
    // The mask bytes are the last four; bytes n to n + 3, the integrity word, may well contain
    // zeros and are left out of this check.
    for (std::size_t i = n + 4; i < n + 8; ++i) EXPECT_NE(block[i], '\0');
  }
  // Null and the empty text have no scrambled form, so callers must expect null for both.
  EXPECT_EQ(EncodeCredentialData(nullptr), nullptr);
  EXPECT_EQ(EncodeCredentialData(""), nullptr);
  CredentialText one(EncodeCredentialData("x"));
  // One text byte plus eight makes nine, three full groups and so 12 characters without padding.
  EXPECT_EQ(std::strlen(one.get()), 12u);
}

// "operator" has eight bytes, so its block has 16: the text at 0 to 7, the integrity word at 8 to
// 11 and the mask at 12 to 15. Byte 2 thus damages the text and byte 9 the integrity word, while
// seven bytes are too few even for the two trailing words.
TEST(CredentialScrambling, DecodeRefusesDamagedTexts) {
  CredentialText scrambled(EncodeCredentialData("operator"));
  std::string block = unbase64(scrambled.get());
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"a text byte changed",
       [&] {
         std::string b = block;
         b[2] ^= 0x01;
         return base64(b);
       }()},
      {"the integrity word changed",
       [&] {
         std::string b = block;
         b[9] ^= 0x80;
         return base64(b);
       }()},
      {"seven bytes", base64(block.substr(0, 7))},
      {"not Base64", "****"},
      {"empty", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeCredentialData(c.text.c_str()), nullptr);
  }
  EXPECT_EQ(DecodeCredentialData(nullptr), nullptr);
  // The undamaged block, sent through the same Base64 helper, still decodes. This shows that the
  // refusals above come from the damage and not from encoding the block again.
  EXPECT_EQ(decoded(base64(block).c_str()), "operator");
}

TEST(CredentialScrambling, ReleasedTextsAreOverwritten) {
  // The text is overwritten in place, so it needs a writable array and not a literal.
  char text[] = "hunter2";
  ScrubCredentialText(text);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(static_cast<unsigned char>(text[i]), 0xFF);
  // The terminator stays, so the overwritten text keeps its length of seven.
  EXPECT_EQ(text[7], '\0');
  ScrubCredentialText(nullptr);
  FreeCredentialDataBuffer(nullptr);
}

// Result 0 stands for an accepted record, -2 for a missing field or unknown kind and -4 for a kind
// that is recognised but not served. After a -4 the system-service and stored kinds are still
// written to the result, while the smart card kind leaves 0; the last column pins that difference.
TEST(CredentialKinds, ProcessingTable) {
  char user[] = "admin";
  char password[] = "Secret-42";
  CredentialText scrambledUser(EncodeCredentialData(user));
  CredentialText scrambledPassword(EncodeCredentialData(password));
  struct Case {
    std::uint32_t kind;
    char *userName, *password;
    int result;
    std::uint32_t processedKind;
  } cases[] = {
      {QORVASRV_CREDENTIALS_DEFAULT, nullptr, nullptr, 0, QORVASRV_CREDENTIALS_NONE},
      {QORVASRV_CREDENTIALS_NONE, nullptr, nullptr, 0, QORVASRV_CREDENTIALS_NONE},
      {QORVASRV_CREDENTIALS_SYSTEM_SERVICE, nullptr, nullptr, -4, QORVASRV_CREDENTIALS_SYSTEM_SERVICE},
      {QORVASRV_CREDENTIALS_STORED, nullptr, nullptr, -4, QORVASRV_CREDENTIALS_STORED},
      {QORVASRV_CREDENTIALS_USER_PASSWORD, user, password, 0, QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD},
      {QORVASRV_CREDENTIALS_USER_PASSWORD, user, nullptr, -2, 0},
      {QORVASRV_CREDENTIALS_USER_PASSWORD, nullptr, password, -2, 0},
      {QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD, scrambledUser.get(), scrambledPassword.get(), 0,
       QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD},
      {QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD, scrambledUser.get(), nullptr, -2, 0},
      {QORVASRV_CREDENTIALS_CERTIFICATE, nullptr, nullptr, -2, 0},  // no certificate form at all
      {QORVASRV_CREDENTIALS_SMART_CARD, nullptr, nullptr, -4, 0},
      {QORVASRV_CREDENTIALS_PUBLIC_KEY, nullptr, nullptr, -2, 0},  // no context to hold
      {10, nullptr, nullptr, -2, 0},
      {0xFFFFFFFFu, nullptr, nullptr, -2, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.password ? " with password" : ""));
    // A plain record, because its pointers belong to the test. Releasing it like a loaded one
    // would free arrays on the stack and the scrambled texts a second time.
    QORVASRV_CREDENTIALS input;
    input.CredentialType = c.kind;
    input.pszUserName = c.userName;
    input.pszPassword = c.password;
    LoadedRecord processed;
    processed.record.CredentialType = 77;  // stale contents are zeroed first
    EXPECT_EQ(ProcessCredentials(&input, &processed.record), c.result);
    EXPECT_EQ(processed.record.CredentialType, c.processedKind);
    if (c.processedKind == QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD) {
      // Held scrambled, never as the plain text.
      EXPECT_STRNE(processed.record.pszPassword, password);
      // A plain pair and an already scrambled pair must both end as scrambled texts that decode
      // once to the original. A pair scrambled twice would fail here.
      EXPECT_EQ(decoded(processed.record.pszUserName), "admin");
      EXPECT_EQ(decoded(processed.record.pszPassword), "Secret-42");
    } else if (c.result != 0) {
      // A refused pair must not leave half of itself behind, as in the rows where only the user
      // name or only the password is given.
      EXPECT_EQ(processed.record.pszUserName, nullptr);
      EXPECT_EQ(processed.record.pszPassword, nullptr);
    }
    // The caller's record is read, never changed.
    EXPECT_EQ(input.pszUserName, c.userName);
  }
  // Null records are refused with the same code as a missing field.
  EXPECT_EQ(ProcessCredentials(nullptr, nullptr), -2);
}

// The processed record refers to the caller's context instead of copying it. PublicKeyIsCallers
// records that ownership, and the context must outlive the processed record.
TEST(CredentialKinds, CallersPublicKeyStaysTheCallers) {
  qorvasrv::crypto::PublicKeyContext context;
  QORVASRV_CREDENTIALS input;
  input.CredentialType = QORVASRV_CREDENTIALS_PUBLIC_KEY;
  input.pPublicKey = &context;
  QORVASRV_CREDENTIALS processed;
  ASSERT_EQ(ProcessCredentials(&input, &processed), 0);
  EXPECT_EQ(processed.CredentialType, QORVASRV_CREDENTIALS_PUBLIC_KEY);
  EXPECT_EQ(processed.pPublicKey, &context);
  EXPECT_EQ(processed.PublicKeyIsCallers, 1u);
  FreeLoadedCredentials(&processed);  // must not delete the context on the stack
  EXPECT_TRUE(isZeroed(processed));
}

// The token has the greatest allowed length and is copied in without a terminator. Reading it back
// as a C string relies on the record's zeroed byte behind it.
TEST(CredentialKinds, SessionTokenIsCopiedWhole) {
  QORVASRV_CREDENTIALS input;
  input.CredentialType = QORVASRV_CREDENTIALS_SESSION_TOKEN;
  const std::string token(QORVASRV_MAX_SESSION_TOKEN, 't');
  std::memcpy(input.SessionToken, token.data(), token.size());
  input.TokenLength = static_cast<std::uint32_t>(token.size());
  LoadedRecord processed;
  ASSERT_EQ(ProcessCredentials(&input, &processed.record), 0);
  // The token lies inside the record and no pointers are set, so a plain byte comparison covers
  // the whole copy.
  EXPECT_EQ(std::memcmp(&processed.record, &input, sizeof input), 0);
  EXPECT_EQ(std::string(processed.record.SessionToken), token);
  // Released here to check that the token is wiped as well; the destructor then releases the
  // emptied record once more.
  FreeLoadedCredentials(&processed.record);
  EXPECT_TRUE(isZeroed(processed.record));
}

// Kind 4 is the plain pair and kind 5 the scrambled one. Names count in either case, blanks around
// names and values go, and a value runs from the first equals sign, so "s3cr=t==" stays whole.
// Unknown names and formats are skipped: after "weird" the earlier "plain" still holds. The values
// of an encoded file are loaded as written, without decoding.
TEST(CredentialsFile, LoadTable) {
  struct Case {
    const char *what, *content;
    int result;
    std::uint32_t kind;
    const char *user, *password;
  } cases[] = {
      {"plain", "user=admin\npassword=secret\n", 0, 4, "admin", "secret"},
      {"comments, case and blanks",
       "  # a comment\n; another=one\n\n   \nUSER = admin \r\n Password=  s3cr=t==  \r\nother=ignored\n", 0,
       4, "admin", "s3cr=t=="},
      {"encoded", "credfmt=encoded\nuser=AAAA\npassword=BBBB", 0, 5, "AAAA", "BBBB"},
      {"last known format counts", "CredFmt=encoded\ncredfmt=plain\ncredfmt=weird\nuser=u\npassword=p\n", 0,
       4, "u", "p"},
      {"later lines replace earlier ones", "user=a\npassword=p\nuser=b\n", 0, 4, "b", "p"},
      {"no password", "user=admin\n", -16, 0, nullptr, nullptr},
      {"no user", "password=secret\n", -16, 0, nullptr, nullptr},
      {"empty", "", -16, 0, nullptr, nullptr},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The same path is used for each row, so every content replaces the one before it.
    const std::string path = dir.file("cred.txt");
    vantis::test::writeFile(path, c.content);
    LoadedRecord loaded;
    EXPECT_EQ(LoadCredentialsFromFile(&loaded.record, path.c_str()), c.result);
    EXPECT_EQ(loaded.record.CredentialType, c.kind);
    if (c.result == 0) {
      EXPECT_STREQ(loaded.record.pszUserName, c.user);
      EXPECT_STREQ(loaded.record.pszPassword, c.password);
    } else {
      // A file with half a pair gives -16, and the half that was read must not remain in the
      // record.
      EXPECT_TRUE(isZeroed(loaded.record));
    }
  }
}

// A file that cannot be read gives -1 and must not cost the caller the credentials already held,
// so the record may be cleared only once there is something to replace it with.
TEST(CredentialsFile, UnreadableFileLeavesTheRecord) {
  LoadedRecord loaded;
  loaded.record.CredentialType = QORVASRV_CREDENTIALS_USER_PASSWORD;
  // The texts are copied to the library's heap because the record's destructor will release them.
  loaded.record.pszUserName = ustrdup("kept");
  loaded.record.pszPassword = ustrdup("kept too");
  TempDir dir;
  EXPECT_EQ(LoadCredentialsFromFile(&loaded.record, dir.file("missing").c_str()), -1);
  // On POSIX systems a folder can be opened for reading and fails only when it is read, so a
  // successful open is not enough to go by.
  EXPECT_EQ(LoadCredentialsFromFile(&loaded.record, dir.path().c_str()), -1);  // a folder
  EXPECT_STREQ(loaded.record.pszUserName, "kept");
}

TEST(CredentialsFile, SaveWritesScrambledValuesOwnerOnly) {
  TempDir dir;
  const std::string path = dir.file("saved.cred");
  // An older file with wider permissions stands in the way, so the test shows that neither its
  // contents nor its mode carry over to the saved one.
  vantis::test::writeFile(path, "old contents\n");
  ::chmod(path.c_str(), 0644);
  char user[] = "admin";
  char password[] = "Pa55 word";
  QORVASRV_CREDENTIALS plain;
  plain.CredentialType = QORVASRV_CREDENTIALS_USER_PASSWORD;
  plain.pszUserName = user;
  plain.pszPassword = password;
  ASSERT_EQ(SaveCredentialsToFile(&plain, path.c_str()), 0);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that stat also reports in this
  // field.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = vantis::test::readFile(path);
  EXPECT_EQ(text.find("Pa55"), std::string::npos);
  const std::string prefix = "# Management processor credentials\ncredfmt=encoded\nuser=";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  const std::size_t passwordAt = text.find("\npassword=");
  ASSERT_NE(passwordAt, std::string::npos);
  const std::string scrambledUser = text.substr(prefix.size(), passwordAt - prefix.size());
  // The marker "\npassword=" has 10 characters, which gives the start of the value. Taking off 11
  // in the length drops the final newline too.
  const std::string scrambledPassword = text.substr(passwordAt + 10, text.size() - passwordAt - 11);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(decoded(scrambledUser.c_str()), "admin");
  EXPECT_EQ(decoded(scrambledPassword.c_str()), "Pa55 word");

  // Read back: the scrambled pair, which processes to the same login.
  LoadedRecord loaded;
  ASSERT_EQ(LoadCredentialsFromFile(&loaded.record, path.c_str()), 0);
  EXPECT_EQ(loaded.record.CredentialType, QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD);
  LoadedRecord processed;
  // The loaded pair is already scrambled, so processing must take it over as such; the password
  // still decodes in one step.
  ASSERT_EQ(ProcessCredentials(&loaded.record, &processed.record), 0);
  EXPECT_EQ(decoded(processed.record.pszPassword), "Pa55 word");

  // A scrambled record is written as held.
  const std::string again = dir.file("again.cred");
  // Each encoding draws new random bytes, so an identical file proves that the held texts were
  // written unchanged and not scrambled anew.
  ASSERT_EQ(SaveCredentialsToFile(&loaded.record, again.c_str()), 0);
  EXPECT_EQ(vantis::test::readFile(again), text);
}

// A kind without a user and password gives -16 before a file is created, while a failure to write
// the target gives -1.
TEST(CredentialsFile, SaveRefusals) {
  TempDir dir;
  QORVASRV_CREDENTIALS certificate;
  certificate.CredentialType = QORVASRV_CREDENTIALS_CERTIFICATE;
  EXPECT_EQ(SaveCredentialsToFile(&certificate, dir.file("c").c_str()), -16);
  EXPECT_FALSE(vantis::test::fileExists(dir.file("c")));

  char user[] = "u";
  QORVASRV_CREDENTIALS empty;
  empty.CredentialType = QORVASRV_CREDENTIALS_USER_PASSWORD;
  empty.pszUserName = user;
  // A missing password is no reason to refuse here: it is saved as an empty value.
  ASSERT_EQ(SaveCredentialsToFile(&empty, dir.file("e").c_str()), 0);
  EXPECT_NE(vantis::test::readFile(dir.file("e")).find("\npassword=\n"), std::string::npos);

  // A target that cannot be replaced fails and leaves nothing behind.
  vantis::test::makeDirs(dir.file("folder/inside"));
  // The target is a folder with something in it, which a file cannot replace. The next check makes
  // sure its contents survive the attempt.
  EXPECT_EQ(SaveCredentialsToFile(&empty, dir.file("folder").c_str()), -1);
  EXPECT_TRUE(vantis::test::fileExists(dir.file("folder/inside")));
  EXPECT_EQ(SaveCredentialsToFile(&empty, dir.file("no/such/folder/f").c_str()), -1);
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"e", "folder"})) << "no temporary file is left behind";
}

namespace {

// An argument vector in writable memory, as main() receives it.
class Arguments {
 public:
  // The pointers lead into the strings of m_storage, so the storage is complete before the first
  // pointer is taken and is not resized afterwards.
  explicit Arguments(const std::vector<std::string> &arguments) : m_storage(arguments) {
    for (auto &argument : m_storage) m_pointers.push_back(&argument[0]);
    m_argc = static_cast<int>(m_pointers.size());
    m_argv = m_pointers.data();
  }
  ~Arguments() {
    // The parser may put a vector of its own in place of the first one. That one comes from the
    // library's heap and is released here, while the first belongs to m_pointers and must not be
    // freed by hand.
    if (m_argv != m_pointers.data()) ufree(m_argv);
  }
  int *argc() { return &m_argc; }
  char ***argv() { return &m_argv; }
  // Reads through the current count and vector, so it shows what the program would still see after
  // parsing.
  std::vector<std::string> current() const { return std::vector<std::string>(m_argv, m_argv + m_argc); }
  // Reads the stored string itself, so a test can see the masking of a value whose pointer has
  // already left the argument vector.
  const std::string &original(std::size_t i) const { return m_storage[i]; }

 private:
  std::vector<std::string> m_storage;
  std::vector<char *> m_pointers;
  int m_argc;
  char **m_argv;
};

}  // namespace

// The record gets its own copies before the arguments are overwritten. The X's keep the length of
// each value, five for "admin" and six for "secret", and "-P" shows that names count in either
// case.
TEST(CredentialSwitches, UserAndPasswordAreTakenOutAndMasked) {
  Arguments args({"prog", "-u", "admin", "-P", "secret", "plain"});
  LoadedRecord parsed;
  ASSERT_EQ(ParseCredentialsOnCmdLine(&parsed.record, args.argc(), args.argv(), 0), 0);
  EXPECT_EQ(parsed.record.CredentialType, QORVASRV_CREDENTIALS_USER_PASSWORD);
  EXPECT_STREQ(parsed.record.pszUserName, "admin");
  EXPECT_STREQ(parsed.record.pszPassword, "secret");
  EXPECT_EQ(args.current(), (std::vector<std::string>{"prog", "plain"}));
  EXPECT_EQ(args.original(2), "XXXXX");
  EXPECT_EQ(args.original(4), "XXXXXX");

  // Flag 2 turns the short names off: they stay ordinary arguments.
  Arguments kept({"prog", "-u", "admin", "-p", "secret", "plain"});
  LoadedRecord none;
  ASSERT_EQ(ParseCredentialsOnCmdLine(&none.record, kept.argc(), kept.argv(), QORVASRV_CMDLINE_NO_U_P), 0);
  // With no switch recognised, parsing still succeeds and the kind stays 0, which tells the caller
  // that no credentials were given.
  EXPECT_EQ(none.record.CredentialType, 0u);
  EXPECT_EQ(kept.current(), (std::vector<std::string>{"prog", "-u", "admin", "-p", "secret", "plain"}));

  // Flag 1: only double-dash names are switches; the long names stay known.
  Arguments dashes({"prog", "-user", "a", "--BXOUSER", "b", "--bmcpw", "c", "-", "--"});
  LoadedRecord both;
  ASSERT_EQ(ParseCredentialsOnCmdLine(&both.record, dashes.argc(), dashes.argv(),
                                      QORVASRV_CMDLINE_DOUBLE_DASH_ONLY),
            0);
  // The user is "b" because "-user" has a single dash here and stays an ordinary argument together
  // with its value. Bare dashes name no switch and stay too.
  EXPECT_STREQ(both.record.pszUserName, "b");
  EXPECT_EQ(dashes.current(), (std::vector<std::string>{"prog", "-user", "a", "-", "--"}));
}

// The format switch works before or after the values it describes. For a pair it selects kind 4 or
// 5; for a certificate, kind 6, it leaves the kind alone and sets KeyPasswordEncoded instead. A
// credentials file may follow a user given earlier, and its complete pair decides the kind.
TEST(CredentialSwitches, KindsAndFormats) {
  TempDir dir;
  const std::string file = dir.file("c.txt");
  vantis::test::writeFile(file, "user=fromfile\npassword=pw\n");
  CredentialText scrambled(EncodeCredentialData("enc"));
  const std::string enc = scrambled.get();
  struct Case {
    std::vector<std::string> arguments;
    std::uint32_t kind;
    std::int32_t keyPasswordEncoded;
  } cases[] = {
      {{"-enc", "-u", enc, "-p", enc}, 5, 0},
      {{"-u", "x", "-p", "y", "-credfmt", "encoded"}, 5, 0},
      {{"-u", "x", "-credfmt", "plain", "-pw", "y"}, 4, 0},
      {{"--bxocert", "c.pem", "--BMCKEY", "k.pem", "-kp", "keypass"}, 6, 0},
      {{"-kp", "keypass", "-pfx", "f.pfx", "-bxocredfmt", "encoded"}, 6, 1},
      {{"-nc", "My Cert"}, 6, 0},
      {{"-cac"}, 7, 0},
      {{"-nosec"}, 1, 0},
      {{"-c", file}, 4, 0},
      {{"-u", "early", "-credfile", file}, 4, 0},
  };
  for (const auto &c : cases) {
    std::vector<std::string> all = {"prog"};
    all.insert(all.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Arguments args(all);
    LoadedRecord parsed;
    ASSERT_EQ(ParseCredentialsOnCmdLine(&parsed.record, args.argc(), args.argv(), 0), 0);
    EXPECT_EQ(parsed.record.CredentialType, c.kind);
    EXPECT_EQ(parsed.record.KeyPasswordEncoded, c.keyPasswordEncoded);
    // Just the program name is left, so each switch was taken out along with its value.
    EXPECT_EQ(*args.argc(), 1);
    // The key password is held as it was given, even in the row that marks it as encoded; decoding
    // is left for later.
    if (c.kind == 6 && parsed.record.pszKeyPassword != nullptr) {
      EXPECT_STREQ(parsed.record.pszKeyPassword, "keypass");
    }
  }
}

// A token of exactly the greatest length must fit and be masked over its whole length. The refusal
// table has the counterpart, one character longer, which gives -2.
TEST(CredentialSwitches, SessionTokenIsHeldInline) {
  const std::string token(QORVASRV_MAX_SESSION_TOKEN, 'a');
  Arguments args({"prog", "-SessionToken", token});
  LoadedRecord parsed;
  ASSERT_EQ(ParseCredentialsOnCmdLine(&parsed.record, args.argc(), args.argv(), 0), 0);
  EXPECT_EQ(parsed.record.CredentialType, QORVASRV_CREDENTIALS_SESSION_TOKEN);
  EXPECT_EQ(parsed.record.TokenLength, QORVASRV_MAX_SESSION_TOKEN);
  EXPECT_EQ(std::string(parsed.record.SessionToken), token);
  EXPECT_EQ(args.original(2), std::string(QORVASRV_MAX_SESSION_TOKEN, 'X'));
}

// The code -15 stands for switches that contradict each other, repeat or lack their partner, such
// as a certificate without its key. A switch without its value gives -14, a value that is not
// acceptable -2 and a credentials file that cannot be read -1.
TEST(CredentialSwitches, RefusalsLeaveTheArgumentsAlone) {
  struct Case {
    std::vector<std::string> arguments;
    int result;
  } cases[] = {
      {{"-u", "a", "-nosec"}, -15},
      {{"-nosec", "-nosec"}, -15},
      {{"-cac", "-u", "x"}, -15},
      {{"-u", "x", "-cert", "c.pem", "-key", "k.pem"}, -15},
      {{"-cert", "c.pem"}, -15},
      {{"-pfx", "f.pfx", "-cert", "c.pem", "-key", "k.pem"}, -15},
      {{"-pfx", "f.pfx", "-nc", "n"}, -15},
      {{"-nc", "n", "-key", "k.pem"}, -15},
      {{"-cert", "c.pem", "-key", "k.pem", "-nc", "n"}, -15},
      {{"-enc", "-credfmt", "plain"}, -15},
      {{"-credfmt", "weird"}, -2},
      {{"-st", std::string(QORVASRV_MAX_SESSION_TOKEN + 1, 't')}, -2},
      {{"-st", "tok", "-u", "x"}, -15},
      {{"-u"}, -14},
      {{"-kp", "secret", "-key"}, -14},
      {{"-c", "/no/such/credentials/file"}, -1},
  };
  for (const auto &c : cases) {
    std::vector<std::string> all = {"prog"};
    all.insert(all.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Arguments args(all);
    // The vector's address is kept to show that a refusal does not put a new vector in its place,
    // even when some switches were already read.
    char **before = *args.argv();
    // A plain record without automatic release: after a refusal the caller has nothing to free, so
    // the parser itself must let go of what it copied, such as the key password before the
    // incomplete "-key".
    QORVASRV_CREDENTIALS parsed;
    EXPECT_EQ(ParseCredentialsOnCmdLine(&parsed, args.argc(), args.argv(), 0), c.result);
    EXPECT_EQ(*args.argc(), static_cast<int>(all.size()));
    EXPECT_EQ(*args.argv(), before);
    EXPECT_TRUE(isZeroed(parsed)) << "copies taken before the refusal are released";
  }
}
