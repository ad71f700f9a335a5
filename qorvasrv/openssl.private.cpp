/*
 * Binds OpenSSL at run time and evens out the differences between its 1.0 and later interfaces.
 * InitializeBackEnd finds and opens a library, resolves the imports into a temporary list, and
 * publishes them in the global pointers only when the list is complete enough. It then initialises
 * the library through those pointers. The context and reader functions call through them too, so
 * they need a successful InitializeBackEnd first.
 */
#include "qorvasrv/openssl.private.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PathRoot.h"
#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/HeapUtil.h"

extern char **environ;

namespace openssl {

// The import list is expanded twice, here into one null pointer per function and below into one
// table row holding that pointer's address. A new import therefore gets both from a single entry.
#define OPENSSL_DEFINE_POINTER(required, name, newName, result, parameters) name##_fn name = nullptr;
OPENSSL_IMPORTS(OPENSSL_DEFINE_POINTER)
#undef OPENSSL_DEFINE_POINTER

#define OPENSSL_TABLE_ROW(required, name, newName, result, parameters) \
  {!(required), #name, newName, reinterpret_cast<void **>(&name)},
const ImportRow ImportTable[] = {OPENSSL_IMPORTS(OPENSSL_TABLE_ROW)};
#undef OPENSSL_TABLE_ROW
const std::size_t ImportTableSize = sizeof ImportTable / sizeof ImportTable[0];

namespace {

constexpr std::size_t kMaxLineLength = 4095;
// The 1.0 interface has no allocators for these two contexts; these sizes
// hold the 1.0 structures with room to spare.
constexpr std::size_t kLegacyHmacContextSize = 384;
constexpr std::size_t kLegacyCipherContextSize = 512;

// Stays empty until InitializeBackEnd has succeeded.
std::string s_loadedPath;

// The library is usable only when it exports the random generator; a file
// that merely carries the name (another vendor's libssl, a stub) is refused.
void *tryCandidate(const std::string &path) {
  QDEBUG(DEBUG_LEVEL_DETAIL, "crypto::Initialize: Checking %s\n", path.c_str());
  // Only absolute paths are opened, because dlopen would look up a name without a slash along its
  // own search path.
  void *handle = path.empty() || path[0] != '/' ? nullptr : dlopen(path.c_str(), RTLD_LAZY);
  if (handle == nullptr) {
    QDEBUG(DEBUG_LEVEL_DETAIL, "crypto::Initialize: Invalid file\n");
    return nullptr;
  }
  // dlsym on a handle also searches the library's dependencies, so a symbol that libcrypto exports
  // is found through libssl.
  if (dlsym(handle, "RAND_bytes") == nullptr) {
    QDEBUG(DEBUG_LEVEL_DETAIL, "crypto::Initialize: Incorrect library\n");
    dlclose(handle);
    return nullptr;
  }
  QDEBUG(DEBUG_LEVEL_DETAIL, "crypto::Initialize: Found OpenSSL shared library\n");
  return handle;
}

// Runs "<ldconfig> -p" without a shell and collects its output lines; false
// when the program cannot be started.
bool readLdconfigListing(const std::string &program, std::vector<std::string> &lines) {
  int pipeFds[2];
  // O_CLOEXEC keeps the original pipe ends out of the started program. The copy that dup2 makes on
  // standard output does not inherit the flag and stays open there.
  if (program.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string arg0 = program;
  std::string arg1 = "-p";
  // posix_spawn takes an array of non-const char pointers, so the arguments live in local strings
  // that outlast the call.
  char *argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to close its writing end before it reads; otherwise the pipe never reports end
  // of file and the getline loop hangs.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return false;
  }
  std::FILE *output = fdopen(pipeFds[0], "r");
  // Without a stream the descriptor is closed directly; otherwise fclose does it. In both cases
  // the child is still waited for, and the result is true even if no line was read.
  if (output == nullptr) {
    close(pipeFds[0]);
  } else {
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, output)) >= 0) {
      std::string text(line, static_cast<std::size_t>(length));
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // An overlong line is cut to 4095 characters, not dropped.
      if (text.size() > kMaxLineLength) text.resize(kMaxLineLength);
      if (!text.empty()) lines.push_back(text);
    }
    std::free(line);
    std::fclose(output);
  }
  int status = 0;
  // Collects the child so that no zombie remains, and tries again when a signal interrupts the
  // wait. The exit status is not examined, so a program that ran but failed counts as started.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// The number at the start of the text from the third dot-separated field on
// (as "sort -t. -k 3 -n" reads it); 0 when there is none.
double versionKey(const std::string &path) {
  // Steps past two dots. In "/usr/lib64/libssl.so.1.1" the third field starts at "1.1", giving
  // 1.1; "libssl.so.3" gives 3, and a plain "libssl.so" has one dot and gives 0. A dot in a folder
  // name shifts the fields.
  std::size_t start = 0;
  for (int field = 1; field < 3; ++field) {
    start = path.find('.', start);
    if (start == std::string::npos) return 0;
    ++start;
  }
  const char *begin = path.c_str() + start;
  char *end = nullptr;
  // strtod stops at the second dot of a version, so "1.0.2" counts as 1.0.
  const double value = std::strtod(begin, &end);
  return end == begin ? 0 : value;
}

// Adapts dlsym to the lookup signature of ResolveImports, which can thus run against another
// source of addresses.
void *lookupInHandle(void *handle, const char *name) {
  return dlsym(handle, name);
}

// The values are parallel to ImportTable, so the row's index selects the address. A name without a
// row counts as missing.
void *findValue(const std::vector<void *> &values, const char *name) {
  for (std::size_t i = 0; i < ImportTableSize; ++i) {
    if (std::strcmp(ImportTable[i].name, name) == 0) return values[i];
  }
  return nullptr;
}

// Two forms of one facility, each with one or two function names; a null fills an unused place.
// The message is reported when neither form is complete.
struct Alternatives {
  const char *first[2];
  const char *second[2];
  const char *message;
};

// Every pair of interfaces must be complete in at least one form.
const Alternatives kAlternatives[] = {
    {{"OPENSSL_init_ssl", nullptr},
     {"SSL_library_init", "SSL_load_error_strings"},
     "crypto::Initialize: Must have OPENSSL_init_ssl or SSL_library_init"},
    {{"EVP_MD_CTX_new", "EVP_MD_CTX_free"},
     {"EVP_MD_CTX_create", "EVP_MD_CTX_destroy"},
     "crypto::Initialize: Must have EVP_MD_CTX new/free or create/destroy"},
    {{"HMAC_CTX_new", "HMAC_CTX_free"},
     {"HMAC_CTX_init", "HMAC_CTX_cleanup"},
     "crypto::Initialize: Must have HMAC_CTX new/free or init/cleanup"},
    {{"EVP_CIPHER_CTX_new", "EVP_CIPHER_CTX_free"},
     {"EVP_CIPHER_CTX_init", "EVP_CIPHER_CTX_cleanup"},
     "crypto::Initialize: Must have EVP_CIPHER_CTX new/free or init/cleanup"},
    {{"TLS_client_method", nullptr},
     {"SSLv23_client_method", nullptr},
     "crypto::Initialize: Must have TLS_client_method or SSLv23_client_method"},
};

bool hasAll(const std::vector<void *> &values, const char *const (&names)[2]) {
  for (const char *name : names) {
    if (name != nullptr && findValue(values, name) == nullptr) return false;
  }
  return true;
}

void logVersion(void *handle) {
  using VersionFn = const char *(*)(int);
  // Asks the handle directly, because this runs before the import pointers are set.
  // OpenSSL_version is the newer name and SSLeay_version the one from 1.0.
  void *symbol = dlsym(handle, "OpenSSL_version");
  if (symbol == nullptr) symbol = dlsym(handle, "SSLeay_version");
  if (symbol == nullptr) return;
  VersionFn version;
  // Copying the bytes avoids a cast from an object pointer to a function pointer, which C++
  // supports only conditionally.
  std::memcpy(&version, &symbol, sizeof version);
  const char *text = version(OPENSSL_VERSION);
  QDEBUG(DEBUG_LEVEL_INFO, "crypto::Initialize: Using %s\n", text != nullptr ? text : "");
}

// Writes every row, nulls included, so that a missing optional function can be recognised later by
// its null pointer.
void install(const std::vector<void *> &values) {
  for (std::size_t i = 0; i < ImportTableSize; ++i) {
    std::memcpy(ImportTable[i].target, &values[i], sizeof(void *));
  }
}

// Loads the strings, the configuration and the algorithms, with whichever
// interface the library has.
void initializeOpenSsl() {
  // One of the two branches can run, since ResolveImports refuses a library that has neither form.
  if (OPENSSL_init_ssl != nullptr) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  } else {
    SSL_library_init();
    SSL_load_error_strings();
  }
  if (OPENSSL_config != nullptr) OPENSSL_config(nullptr);
  // Takes the first way the library offers: registration that also reads the configuration,
  // registration without it, or adding a fixed set of ciphers and digests one by one.
  if (OPENSSL_add_all_algorithms_conf != nullptr) {
    OPENSSL_add_all_algorithms_conf();
  } else if (OPENSSL_add_all_algorithms_noconf != nullptr) {
    OPENSSL_add_all_algorithms_noconf();
  } else {
    if (EVP_add_cipher != nullptr) {
      for (const EVP_CIPHER *cipher :
           {EVP_des_cbc(), EVP_des_ede_cbc(), EVP_des_ede3_cbc(), EVP_aes_256_cbc(), EVP_aes_256_gcm()}) {
        EVP_add_cipher(cipher);
      }
    }
    if (EVP_add_digest != nullptr) {
      for (const EVP_MD *digest : {EVP_md5(), EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
        EVP_add_digest(digest);
      }
    }
  }
}

}  // namespace

// The order of the folders is the order of the search, so an earlier one wins when both hold a
// usable library.
LoaderOptions DefaultLoaderOptions() {
  LoaderOptions options;
  // The folders the dynamic linker trusts, multiarch first.
  options.folders = {
      "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"};
  options.ldconfigProgram = vantis::rootedPath("/sbin/ldconfig");
  return options;
}

std::vector<std::string> SortLdconfigCandidates(const std::vector<std::string> &lines) {
  std::vector<std::string> paths;
  for (const std::string &line : lines) {
    const std::size_t arch = line.find("x86-64");
    // A matching line looks like "libssl.so.3 (libc6,x86-64) => /usr/lib64/libssl.so.3". The
    // library name must appear after the architecture mark, that is, in the path part. The mark
    // has a hyphen, so a folder such as x86_64-linux-gnu does not match it.
    if (arch == std::string::npos || line.find("libssl.so", arch + 6) == std::string::npos) continue;
    const std::size_t arrow = line.rfind(" => ");
    // Skips the four characters of the arrow. A line without one is kept whole, and tryCandidate
    // refuses it unless it begins with a slash.
    paths.push_back(arrow == std::string::npos ? line : line.substr(arrow + 4));
  }
  // Highest version first; equal keys fall back to the whole text, also
  // descending, as a reversed sort does.
  std::stable_sort(paths.begin(), paths.end(), [](const std::string &a, const std::string &b) {
    const double ka = versionKey(a);
    const double kb = versionKey(b);
    // Key 3 sorts before 1.1. In one folder, "libssl.so.1.1" and "libssl.so.1.1.1k" both have key
    // 1.1, and the text comparison puts the longer one first.
    return ka != kb ? ka > kb : a > b;
  });
  return paths;
}

// Tries the unversioned name in each folder first and starts ldconfig only when none is usable.
// The listing can also name versioned files, which exist where no development link is installed.
// The caller owns the returned handle; path is written only on success.
void *LoadLibrary(const LoaderOptions &options, std::string *path) {
  for (const std::string &folder : options.folders) {
    const std::string candidate = folder + "/libssl.so";
    if (access(candidate.c_str(), F_OK) != 0) continue;
    // A file that exists but is refused does not end the search.
    if (void *handle = tryCandidate(candidate)) {
      if (path != nullptr) *path = candidate;
      return handle;
    }
  }
  QDEBUG(DEBUG_LEVEL_DETAIL, "crypto::Initialize: Attempting to locate OpenSSL shared library\n");
  std::vector<std::string> lines;
  if (!readLdconfigListing(options.ldconfigProgram, lines)) {
    QDEBUG(DEBUG_LEVEL_ERROR, "crypto::Initialize: Can't load the OpenSSL shared library\n");
    return nullptr;
  }
  for (const std::string &candidate : SortLdconfigCandidates(lines)) {
    if (void *handle = tryCandidate(candidate)) {
      if (path != nullptr) *path = candidate;
      return handle;
    }
  }
  QDEBUG(DEBUG_LEVEL_ERROR, "crypto::Initialize: Can't load the OpenSSL shared library\n");
  return nullptr;
}

// Fills values in the order of ImportTable and adds a message for each shortfall instead of
// stopping at the first. The global pointers are not touched, so a caller can drop the library
// after a failure.
bool ResolveImports(SymbolLookup lookup, void *context, std::vector<void *> &values,
                    std::vector<std::string> &problems) {
  values.assign(ImportTableSize, nullptr);
  for (std::size_t i = 0; i < ImportTableSize; ++i) {
    const ImportRow &row = ImportTable[i];
    void *address = lookup(context, row.name);
    // The second name is tried only when the first is absent, and its address is stored under the
    // first name's row.
    if (address == nullptr && row.newName != nullptr) address = lookup(context, row.newName);
    values[i] = address;
  }
  // Earlier entries in problems are kept, so success means that this call added none.
  const std::size_t before = problems.size();
  for (std::size_t i = 0; i < ImportTableSize; ++i) {
    if (ImportTable[i].optional || values[i] != nullptr) continue;
    QDEBUG(DEBUG_LEVEL_ERROR, "crypto::Initialize: Can't import %s\n", ImportTable[i].name);
    problems.push_back(std::string("crypto::Initialize: Can't import ") + ImportTable[i].name);
  }
  for (const Alternatives &pair : kAlternatives) {
    // One complete form is enough. Half of each does not count: a new without its free, beside a
    // create without its destroy, is reported.
    if (hasAll(values, pair.first) || hasAll(values, pair.second)) continue;
    QDEBUG(DEBUG_LEVEL_ERROR, "%s\n", pair.message);
    problems.push_back(pair.message);
  }
  return problems.size() == before;
}

bool InitializeBackEnd() {
  std::string path;
  void *handle = LoadLibrary(DefaultLoaderOptions(), &path);
  if (handle == nullptr) return false;
  logVersion(handle);
  std::vector<void *> values;
  std::vector<std::string> problems;
  if (!ResolveImports(lookupInHandle, handle, values, problems)) {
    // Closing is possible here because no pointer into the library has been published yet.
    dlclose(handle);
    return false;
  }
  // The pointers must be in place before initializeOpenSsl, which calls through them. The handle
  // is deliberately left open from here on, as unloading the library would leave them dangling.
  install(values);
  initializeOpenSsl();
  s_loadedPath = path;
  return true;
}

std::string LoadedLibraryPath() {
  return s_loadedPath;
}

Owned<BIO> NewMemoryReader(const void *data, std::size_t length) {
  // BIO_new_mem_buf takes an int and treats a negative length as a request to measure a
  // NUL-terminated text, so larger sizes are refused. The reader does not copy the data, which
  // must outlive it.
  if (data == nullptr || length > static_cast<std::size_t>(INT_MAX)) return nullptr;
  return Owned<BIO>(BIO_new_mem_buf(data, static_cast<int>(length)));
}

EVP_MD_CTX *NewDigestContext() {
  // Tests both functions, as FreeDigestContext does, so that a context is released by the same
  // interface that created it.
  if (EVP_MD_CTX_new != nullptr && EVP_MD_CTX_free != nullptr) return EVP_MD_CTX_new();
  return EVP_MD_CTX_create();
}

void FreeDigestContext(EVP_MD_CTX *context) {
  if (context == nullptr) return;
  if (EVP_MD_CTX_new != nullptr && EVP_MD_CTX_free != nullptr) {
    EVP_MD_CTX_free(context);
  } else {
    EVP_MD_CTX_destroy(context);
  }
}

HMAC_CTX *NewHmacContext() {
  // The newer interface allocates its own context. Otherwise the memory comes from this library's
  // heap and is only initialised by OpenSSL, so FreeHmacContext must make the same choice.
  if (HMAC_CTX_new != nullptr && HMAC_CTX_free != nullptr) return HMAC_CTX_new();
  auto *context = static_cast<HMAC_CTX *>(ucalloc(1, kLegacyHmacContextSize));
  HMAC_CTX_init(context);
  return context;
}

void FreeHmacContext(HMAC_CTX *context) {
  if (context == nullptr) return;
  if (HMAC_CTX_new != nullptr && HMAC_CTX_free != nullptr) {
    HMAC_CTX_free(context);
    return;
  }
  // The order matters: cleanup releases what the context points to, so it has to run before the
  // wipe clears those pointers, and the wipe before the memory is returned.
  HMAC_CTX_cleanup(context);
  qorvasrv::crypto::detail::secureFill(context, kLegacyHmacContextSize, 0);
  ufree(context);
}

EVP_CIPHER_CTX *NewCipherContext() {
  // Follows the same rule as the HMAC context: both functions of the newer pair, or a block
  // allocated here.
  if (EVP_CIPHER_CTX_new != nullptr && EVP_CIPHER_CTX_free != nullptr) return EVP_CIPHER_CTX_new();
  auto *context = static_cast<EVP_CIPHER_CTX *>(ucalloc(1, kLegacyCipherContextSize));
  EVP_CIPHER_CTX_init(context);
  return context;
}

void FreeCipherContext(EVP_CIPHER_CTX *context) {
  if (context == nullptr) return;
  if (EVP_CIPHER_CTX_new != nullptr && EVP_CIPHER_CTX_free != nullptr) {
    EVP_CIPHER_CTX_free(context);
    return;
  }
  // Cleanup, wipe and release run in the same order as for the HMAC context.
  EVP_CIPHER_CTX_cleanup(context);
  qorvasrv::crypto::detail::secureFill(context, kLegacyCipherContextSize, 0);
  ufree(context);
}

}  // namespace openssl

namespace qorvasrv::crypto {

void DebugPrintCryptoErrorMsg(const char *prefix) {
  // The pointer is null until the imports are installed; there is then no error queue to read.
  if (openssl::ERR_get_error == nullptr) return;
  unsigned long error;
  // Each call removes the oldest entry from the thread's queue. Reading until 0 empties it, so old
  // errors do not show up in a later report.
  while ((error = openssl::ERR_get_error()) != 0) {
    char text[512];
    openssl::ERR_error_string_n(error, text, sizeof text);
    QDEBUG(DEBUG_LEVEL_ERROR, "%s: %s\n", prefix, text);
  }
}

void DebugPrintX509StoreErrorMsg(openssl::X509_STORE_CTX *context, const char *prefix) {
  using namespace openssl;
  // If a function or the context is missing, a general line is still logged, so the failed
  // verification leaves a trace.
  if (X509_STORE_CTX_get_error == nullptr || X509_verify_cert_error_string == nullptr ||
      X509_STORE_CTX_get_error_depth == nullptr || context == nullptr) {
    QDEBUG(DEBUG_LEVEL_ERROR, "%s: X509_verify_cert failed\n", prefix);
    return;
  }
  const char *reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
  QDEBUG(DEBUG_LEVEL_ERROR, "%s: %s (depth %d)\n", prefix, reason != nullptr ? reason : "",
         X509_STORE_CTX_get_error_depth(context));
}

namespace detail {

void secureFill(void *buffer, std::size_t length, unsigned char value) {
  if (buffer == nullptr || length == 0) return;
  // explicit_bzero can write only zeros, so other fill values take the memset path below.
  if (value == 0) {
    explicit_bzero(buffer, length);
    return;
  }
  std::memset(buffer, value, length);
  // The barrier makes the fill count as read, so it is not dropped as a
  // dead store before the buffer goes.
  __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

}  // namespace detail
}  // namespace qorvasrv::crypto
