// Finding and loading OpenSSL at run time: the candidate search, the
// ldconfig listing, refusal of a library without the functions we need, and
// the pairs of interface alternatives.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <set>

#include "CryptoTestSupport.h"
#include "qorvasrv/Init.h"
#include "qorvasrv/openssl.private.h"

using namespace cryptotest;
using vantis::test::TempDir;

namespace {

// A real shared library named like libssl that lacks RAND_bytes, built by
// the system compiler; empty when there is no compiler.
std::string buildStubLibrary(const TempDir &dir, const std::string &name) {
  // The stub exports SSL_new and nothing else of the interface, so it opens as a genuine library
  // and is turned down only when its functions are looked up.
  const std::string source = dir.file("stub.c");
  vantis::test::writeFile(source, "int SSL_new(void) { return 0; }\n");
  const std::string library = dir.file(name);
  // The name may contain a folder: "bad/libssl.so" needs "bad" to exist before the compiler can
  // write there.
  vantis::test::makeDirs(library.substr(0, library.rfind('/')));
  const auto built = vantis::test::runProgram({"cc", "-shared", "-fPIC", "-o", library, source});
  // An empty result makes the calling tests skip, so a machine without a compiler does not count
  // as a failure.
  return built.exitCode == 0 ? library : std::string();
}

// Writes a shell script that prints the given lines in place of the real ldconfig. Quoting 'EOF'
// turns off expansion in the here-document; otherwise the backquote in the usual heading line
// would start a command substitution.
std::string fakeLdconfig(const TempDir &dir, const std::vector<std::string> &lines) {
  std::string script = "#!/bin/sh\ncat <<'EOF'\n";
  for (const auto &line : lines) script += line + "\n";
  script += "EOF\n";
  const std::string path = dir.file("ldconfig");
  vantis::test::writeFile(path, script);
  // The script is run as a program, so it needs the execute bit.
  chmod(path.c_str(), 0755);
  return path;
}

// Returns the first unversioned libssl.so in a fixed list of folders, or an empty string, on which
// the callers fail their test. The exact path matters, because expectChosen() compares it as text.
std::string realLibssl() {
  for (const char *folder :
       {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    const std::string path = std::string(folder) + "/libssl.so";
    if (vantis::test::fileExists(path)) return path;
  }
  return {};
}

// Closes the library at the end of the scope and accepts null from a failed load. There should be
// one Handle per open, since a copy would close the same handle again.
struct Handle {
  void *handle;
  ~Handle() {
    if (handle != nullptr) dlclose(handle);
  }
};

// Checks both results of LoadLibrary(): the handle, and the path of the candidate that was
// accepted after any others were passed over.
void expectChosen(const openssl::LoaderOptions &options, const std::string &expected) {
  std::string chosen;
  Handle loaded{openssl::LoadLibrary(options, &chosen)};
  EXPECT_NE(loaded.handle, nullptr);
  EXPECT_EQ(chosen, expected);
}

}  // namespace

TEST(ChannelCryptoLoader, InitializeLoadsThisMachinesOpenSsl) {
  ASSERT_EQ(qorvasrv::crypto::Initialize(), 0);
  // The second call must succeed as well, so callers need not track whether loading has already
  // happened.
  EXPECT_EQ(qorvasrv::crypto::Initialize(), 0);  // once per process, same answer
  const std::string path = openssl::LoadedLibraryPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_STREQ(qorvasrv::crypto::GetImplementationName(), "openssl");
  // The three functions OpenSSL 3.0 renamed are bound through their new names.
  EXPECT_NE(openssl::EVP_MD_size, nullptr);
  EXPECT_NE(openssl::EVP_PKEY_size, nullptr);
  EXPECT_NE(openssl::SSL_get_peer_certificate, nullptr);
  // TLS_client_method arrived with OpenSSL 1.1.0, so this check expects at least that version on
  // the machine.
  EXPECT_NE(openssl::TLS_client_method, nullptr);
}

TEST(ChannelCryptoLoader, LdconfigListingIsFilteredAndNewestFirst) {
  // Three of the seven lines must go: the heading, libssl3.so, whose name does not begin with
  // libssl.so, and the libssl.so.3 entry that lacks the x86-64 mark. The rest are deliberately out
  // of order, so filtering alone would not give the expected list.
  const std::vector<std::string> listing = {
      "1234 libs found in cache `/etc/ld.so.cache'",
      "\tlibssl3.so (libc6,x86-64) => /lib/x86_64-linux-gnu/libssl3.so",
      "\tlibssl.so.1.0.0 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libssl.so.1.0.0",
      "\tlibssl.so.3 (libc6,x86-64) => /lib/x86_64-linux-gnu/libssl.so.3",
      "\tlibssl.so.3 (libc6) => /lib/i386-linux-gnu/libssl.so.3",
      "\tlibssl.so.1.1 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libssl.so.1.1",
      "\tlibssl.so (libc6,x86-64) => /lib/x86_64-linux-gnu/libssl.so",
  };
  // Versions go down from 3 through 1.1 to 1.0.0, and the name without a version comes last.
  const std::vector<std::string> expected = {
      "/lib/x86_64-linux-gnu/libssl.so.3",
      "/usr/lib/x86_64-linux-gnu/libssl.so.1.1",
      "/usr/lib/x86_64-linux-gnu/libssl.so.1.0.0",
      "/lib/x86_64-linux-gnu/libssl.so",
  };
  EXPECT_EQ(openssl::SortLdconfigCandidates(listing), expected);
}

TEST(ChannelCryptoLoader, CandidateFolderWithIncompleteLibraryIsSkipped) {
  TempDir dir;
  const std::string stub = buildStubLibrary(dir, "bad/libssl.so");
  if (stub.empty()) GTEST_SKIP() << "no C compiler to build the stub library";
  const std::string real = realLibssl();
  ASSERT_FALSE(real.empty());
  openssl::LoaderOptions options;
  // The search has to pass over a folder that does not exist, then one whose library is
  // incomplete, before it reaches the real one.
  options.folders = {dir.file("missing"), dir.file("bad"), real.substr(0, real.rfind('/'))};
  // With no ldconfig program to run, the real library can be found only through the folder list.
  options.ldconfigProgram = dir.file("no-ldconfig");
  expectChosen(options, real);
}

TEST(ChannelCryptoLoader, LdconfigCandidatesAreTriedInTurn) {
  TempDir dir;
  const std::string stub = buildStubLibrary(dir, "libssl.so.9");
  if (stub.empty()) GTEST_SKIP() << "no C compiler to build the stub library";
  const std::string real = realLibssl();
  ASSERT_FALSE(real.empty());
  // This candidate fails differently from the stub: it is plain text, so it cannot even be opened.
  vantis::test::writeFile(dir.file("libssl.so.8"), "not a library");
  openssl::LoaderOptions options;
  // The folder is never created, which forces the search on to the ldconfig listing. Taken newest
  // first, that gives 9 (incomplete), 8 (not a library) and then 3, which leads to the real file.
  options.folders = {dir.file("empty")};
  options.ldconfigProgram =
      fakeLdconfig(dir, {
                            "\tlibssl.so.9 (libc6,x86-64) => " + stub,
                            "\tlibssl.so.8 (libc6,x86-64) => " + dir.file("libssl.so.8"),
                            "\tlibssl.so.3 (libc6,x86-64) => " + real,
                        });
  expectChosen(options, real);
}

TEST(ChannelCryptoLoader, NothingFoundMeansNoLibrary) {
  TempDir dir;
  openssl::LoaderOptions options;
  options.folders = {dir.file("empty")};
  options.ldconfigProgram = fakeLdconfig(dir, {"0 libs found in cache `/etc/ld.so.cache'"});
  // A preset value shows that the output path is left alone when nothing is loaded.
  std::string chosen = "untouched";
  EXPECT_EQ(openssl::LoadLibrary(options, &chosen), nullptr);
  EXPECT_EQ(chosen, "untouched");
  // A listing program that cannot be run ends the same way as a listing without candidates: a null
  // handle.
  options.ldconfigProgram = dir.file("no-such-program");
  EXPECT_EQ(openssl::LoadLibrary(options, &chosen), nullptr);
}

// A symbol source over the real library that hides some names and answers
// others with the address of a stand-in, so that a 1.0-shaped or an
// incomplete library can be imitated without building one.
struct ShapedLibrary {
  // Borrowed from the test's Handle, which must stay open while lookups are made.
  void *handle = nullptr;
  std::set<std::string> hidden;
  std::map<std::string, std::string> aliases;

  // Matches the callback that ResolveImports() takes, with the object passed as the context
  // pointer. Hidden names are tested first, so hiding wins over an alias. With the old forms in
  // place, SSL_library_init yields the address of OPENSSL_init_ssl.
  static void *lookup(void *context, const char *name) {
    auto *self = static_cast<ShapedLibrary *>(context);
    if (self->hidden.count(name) != 0) return nullptr;
    auto alias = self->aliases.find(name);
    return dlsym(self->handle, alias != self->aliases.end() ? alias->second.c_str() : name);
  }
};

TEST(ChannelCryptoLoader, InterfaceAlternativesDecideAcceptance) {
  const std::string real = realLibssl();
  ASSERT_FALSE(real.empty());
  Handle library{dlopen(real.c_str(), RTLD_LAZY)};
  ASSERT_NE(library.handle, nullptr);
  const std::set<std::string> newForms = {"OPENSSL_init_ssl",    "EVP_MD_CTX_new",   "EVP_MD_CTX_free",
                                          "HMAC_CTX_new",        "HMAC_CTX_free",    "EVP_CIPHER_CTX_new",
                                          "EVP_CIPHER_CTX_free", "TLS_client_method"};
  const std::map<std::string, std::string> oldForms = {
      {"SSL_library_init", "OPENSSL_init_ssl"},
      {"SSL_load_error_strings", "OPENSSL_init_ssl"},
      {"EVP_MD_CTX_create", "EVP_MD_CTX_new"},
      {"EVP_MD_CTX_destroy", "EVP_MD_CTX_free"},
      {"HMAC_CTX_init", "HMAC_CTX_reset"},
      {"HMAC_CTX_cleanup", "HMAC_CTX_reset"},
      {"EVP_CIPHER_CTX_init", "EVP_CIPHER_CTX_reset"},
      {"EVP_CIPHER_CTX_cleanup", "EVP_CIPHER_CTX_reset"},
      {"SSLv23_client_method", "TLS_client_method"},
  };
  struct Case {
    const char *what;
    std::set<std::string> hidden;
    std::map<std::string, std::string> aliases;
    // The expected messages, in order; an empty list means that the library is accepted. Two
    // missing names give two messages, so resolving goes on after the first problem. A pair counts
    // only when whole: with HMAC_CTX_new hidden, HMAC_CTX_init alone does not replace it.
    std::vector<std::string> problems;
  } cases[] = {
      {"this machine's library", {}, {}, {}},
      {"a 1.0-shaped library", newForms, oldForms, {}},
      {"a required name missing",
       {"RAND_bytes", "SSL_new"},
       {},
       {"crypto::Initialize: Can't import RAND_bytes", "crypto::Initialize: Can't import SSL_new"}},
      {"neither digest context pair",
       {"EVP_MD_CTX_new"},
       {},
       {"crypto::Initialize: Must have EVP_MD_CTX new/free or create/destroy"}},
      {"neither client method",
       {"TLS_client_method"},
       {},
       {"crypto::Initialize: Must have TLS_client_method or SSLv23_client_method"}},
      {"half of the old HMAC pair",
       {"HMAC_CTX_new"},
       {{"HMAC_CTX_init", "HMAC_CTX_reset"}},
       {"crypto::Initialize: Must have HMAC_CTX new/free or init/cleanup"}},
  };
  for (const Case &c : cases) {
    ShapedLibrary shaped{library.handle, c.hidden, c.aliases};
    std::vector<void *> values;
    std::vector<std::string> problems;
    const bool accepted = openssl::ResolveImports(ShapedLibrary::lookup, &shaped, values, problems);
    EXPECT_EQ(accepted, c.problems.empty()) << c.what;
    EXPECT_EQ(problems, c.problems) << c.what;
    // The value list has one slot for each table entry even when the library is refused, so its
    // size says nothing about success.
    EXPECT_EQ(values.size(), openssl::ImportTableSize);
  }
}
