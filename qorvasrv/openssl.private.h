#pragma once
// The run-time binding to the host's OpenSSL. The library never links
// OpenSSL: the back end finds libssl on the host, opens it by its absolute
// path and resolves every function it uses into the pointers below (libssl's
// dependency libcrypto answers for the libcrypto names). Every call into
// OpenSSL goes through these pointers; a pointer is null until the back end
// has been loaded, and an optional one stays null when the library lacks it.
//
// Both the 1.0 and the 1.1/3.0 interface are accepted: where a function has
// two forms, callers use the newer one when it was imported. OpenSSL 3.0
// renamed three required functions; their new names are accepted as well.
//
// The OpenSSL objects are opaque here (no OpenSSL header is included), so the
// names below cannot clash with OpenSSL's own macros.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace openssl {

// ---- Opaque OpenSSL objects ----
struct BIO;
struct BIO_METHOD;
struct SSL;
struct SSL_CTX;
struct SSL_METHOD;
struct EVP_MD;
struct EVP_MD_CTX;
struct EVP_PKEY;
struct EVP_PKEY_CTX;
struct ENGINE;
struct HMAC_CTX;
struct EVP_CIPHER;
struct EVP_CIPHER_CTX;
struct X509;
struct X509_NAME;
struct X509_STORE;
struct X509_STORE_CTX;
struct X509_VERIFY_PARAM;
struct STACK_OF_X509;
struct PKCS12;
struct RSA;
struct EC_KEY;
struct EC_GROUP;
struct EC_POINT;
struct BN_CTX;
struct OPENSSL_INIT_SETTINGS;
typedef int pem_password_cb(char *buffer, int size, int rwflag, void *userdata);
typedef int verify_callback(int ok, X509_STORE_CTX *context);
typedef void *ecdh_kdf(const void *in, std::size_t inlen, void *out, std::size_t *outlen);

// ---- Values of OpenSSL's public interface (stable from 1.0 to 3.0) ----
constexpr int NID_md5 = 4;
constexpr int NID_sha1 = 64;
constexpr int NID_sha256 = 672;
constexpr int NID_sha384 = 673;
constexpr int NID_sha512 = 674;
constexpr int NID_md5WithRSAEncryption = 8;
constexpr int NID_sha1WithRSAEncryption = 65;
constexpr int NID_sha256WithRSAEncryption = 668;
constexpr int NID_sha384WithRSAEncryption = 669;
constexpr int NID_sha512WithRSAEncryption = 670;
constexpr int NID_ecdsa_with_SHA1 = 416;
constexpr int NID_ecdsa_with_SHA256 = 794;
constexpr int NID_ecdsa_with_SHA384 = 795;
constexpr int NID_ecdsa_with_SHA512 = 796;
constexpr int NID_rsassaPss = 912;
constexpr int NID_secp384r1 = 715;
constexpr int EVP_PKEY_RSA = 6;
constexpr int EVP_CTRL_GCM_SET_IVLEN = 0x9;
constexpr int EVP_CTRL_GCM_GET_TAG = 0x10;
constexpr int EVP_CTRL_GCM_SET_TAG = 0x11;
constexpr int EVP_PKEY_CTRL_MD = 1;
constexpr int EVP_PKEY_CTRL_RSA_PADDING = 0x1000 + 1;
constexpr int RSA_PKCS1_PADDING = 1;
constexpr int BIO_CTRL_INFO = 3;
constexpr int POINT_CONVERSION_UNCOMPRESSED = 4;
constexpr int OPENSSL_VERSION = 0;
constexpr std::uint64_t OPENSSL_INIT_LOAD_SSL_STRINGS = 0x00200000;
constexpr std::uint64_t OPENSSL_INIT_LOAD_CRYPTO_STRINGS = 0x00000002;
// RFC 2253 escaping with quotes escaped, ", " between entries, short names,
// no blanks around "=".
constexpr unsigned long kNamePrintFlags = 0x2031F;

// ---- The imported functions: (required?, name, 3.0 name, result, parameters) ----
// clang-format off
#define OPENSSL_IMPORTS(X) \
  X(true, RAND_bytes, nullptr, int, (unsigned char *, int)) \
  X(true, BIO_s_mem, nullptr, const BIO_METHOD *, ()) \
  X(true, BIO_f_buffer, nullptr, const BIO_METHOD *, ()) \
  X(true, BIO_new, nullptr, BIO *, (const BIO_METHOD *)) \
  X(true, BIO_push, nullptr, BIO *, (BIO *, BIO *)) \
  X(true, BIO_new_mem_buf, nullptr, BIO *, (const void *, int)) \
  X(true, BIO_new_connect, nullptr, BIO *, (const char *)) \
  X(true, BIO_new_ssl_connect, nullptr, BIO *, (SSL_CTX *)) \
  X(true, BIO_ssl_shutdown, nullptr, void, (BIO *)) \
  X(true, BIO_ctrl, nullptr, long, (BIO *, int, long, void *)) \
  X(true, BIO_read, nullptr, int, (BIO *, void *, int)) \
  X(true, BIO_write, nullptr, int, (BIO *, const void *, int)) \
  X(true, BIO_gets, nullptr, int, (BIO *, char *, int)) \
  X(true, BIO_puts, nullptr, int, (BIO *, const char *)) \
  X(true, BIO_free, nullptr, int, (BIO *)) \
  X(true, BIO_free_all, nullptr, void, (BIO *)) \
  X(true, EVP_MD_size, "EVP_MD_get_size", int, (const EVP_MD *)) \
  X(true, EVP_DigestVerifyInit, nullptr, int, (EVP_MD_CTX *, EVP_PKEY_CTX **, const EVP_MD *, ENGINE *, EVP_PKEY *)) \
  X(true, EVP_DigestUpdate, nullptr, int, (EVP_MD_CTX *, const void *, std::size_t)) \
  X(true, EVP_DigestVerifyFinal, nullptr, int, (EVP_MD_CTX *, const unsigned char *, std::size_t)) \
  X(true, EVP_DigestInit_ex, nullptr, int, (EVP_MD_CTX *, const EVP_MD *, ENGINE *)) \
  X(true, EVP_DigestFinal_ex, nullptr, int, (EVP_MD_CTX *, unsigned char *, unsigned int *)) \
  X(true, EVP_md5, nullptr, const EVP_MD *, ()) \
  X(true, EVP_sha1, nullptr, const EVP_MD *, ()) \
  X(true, EVP_sha256, nullptr, const EVP_MD *, ()) \
  X(true, EVP_sha384, nullptr, const EVP_MD *, ()) \
  X(true, EVP_sha512, nullptr, const EVP_MD *, ()) \
  X(true, HMAC_Init_ex, nullptr, int, (HMAC_CTX *, const void *, int, const EVP_MD *, ENGINE *)) \
  X(true, HMAC_Update, nullptr, int, (HMAC_CTX *, const unsigned char *, std::size_t)) \
  X(true, HMAC_Final, nullptr, int, (HMAC_CTX *, unsigned char *, unsigned int *)) \
  X(true, EVP_CIPHER_CTX_ctrl, nullptr, int, (EVP_CIPHER_CTX *, int, int, void *)) \
  X(true, EVP_CipherInit_ex, nullptr, int, (EVP_CIPHER_CTX *, const EVP_CIPHER *, ENGINE *, const unsigned char *, const unsigned char *, int)) \
  X(true, EVP_CipherUpdate, nullptr, int, (EVP_CIPHER_CTX *, unsigned char *, int *, const unsigned char *, int)) \
  X(true, EVP_CipherFinal_ex, nullptr, int, (EVP_CIPHER_CTX *, unsigned char *, int *)) \
  X(true, EVP_des_cbc, nullptr, const EVP_CIPHER *, ()) \
  X(true, EVP_des_ede_cbc, nullptr, const EVP_CIPHER *, ()) \
  X(true, EVP_des_ede3_cbc, nullptr, const EVP_CIPHER *, ()) \
  X(true, EVP_aes_256_cbc, nullptr, const EVP_CIPHER *, ()) \
  X(true, EVP_aes_256_gcm, nullptr, const EVP_CIPHER *, ()) \
  X(true, PEM_read_bio_X509, nullptr, X509 *, (BIO *, X509 **, pem_password_cb *, void *)) \
  X(true, d2i_X509, nullptr, X509 *, (X509 **, const unsigned char **, long)) \
  X(true, i2d_X509, nullptr, int, (X509 *, unsigned char **)) \
  X(true, X509_get_pubkey, nullptr, EVP_PKEY *, (X509 *)) \
  X(true, X509_free, nullptr, void, (X509 *)) \
  X(true, PEM_read_bio_PrivateKey, nullptr, EVP_PKEY *, (BIO *, EVP_PKEY **, pem_password_cb *, void *)) \
  X(true, d2i_PKCS8PrivateKey_bio, nullptr, EVP_PKEY *, (BIO *, EVP_PKEY **, pem_password_cb *, void *)) \
  X(true, d2i_PKCS12_bio, nullptr, PKCS12 *, (BIO *, PKCS12 **)) \
  X(true, PKCS12_parse, nullptr, int, (PKCS12 *, const char *, EVP_PKEY **, X509 **, STACK_OF_X509 **)) \
  X(true, PKCS12_free, nullptr, void, (PKCS12 *)) \
  X(true, EVP_PKEY_CTX_new, nullptr, EVP_PKEY_CTX *, (EVP_PKEY *, ENGINE *)) \
  X(true, EVP_PKEY_CTX_free, nullptr, void, (EVP_PKEY_CTX *)) \
  X(true, EVP_PKEY_free, nullptr, void, (EVP_PKEY *)) \
  X(true, EVP_PKEY_CTX_ctrl, nullptr, int, (EVP_PKEY_CTX *, int, int, int, int, void *)) \
  X(true, EVP_PKEY_size, "EVP_PKEY_get_size", int, (const EVP_PKEY *)) \
  X(true, EVP_PKEY_get1_RSA, nullptr, RSA *, (EVP_PKEY *)) \
  X(true, EVP_PKEY_get1_EC_KEY, nullptr, EC_KEY *, (EVP_PKEY *)) \
  X(true, EVP_PKEY_encrypt_init, nullptr, int, (EVP_PKEY_CTX *)) \
  X(true, EVP_PKEY_encrypt, nullptr, int, (EVP_PKEY_CTX *, unsigned char *, std::size_t *, const unsigned char *, std::size_t)) \
  X(true, EVP_PKEY_decrypt_init, nullptr, int, (EVP_PKEY_CTX *)) \
  X(true, EVP_PKEY_decrypt, nullptr, int, (EVP_PKEY_CTX *, unsigned char *, std::size_t *, const unsigned char *, std::size_t)) \
  X(true, EVP_PKEY_sign_init, nullptr, int, (EVP_PKEY_CTX *)) \
  X(true, EVP_PKEY_sign, nullptr, int, (EVP_PKEY_CTX *, unsigned char *, std::size_t *, const unsigned char *, std::size_t)) \
  X(true, EVP_PKEY_verify_init, nullptr, int, (EVP_PKEY_CTX *)) \
  X(true, EVP_PKEY_verify, nullptr, int, (EVP_PKEY_CTX *, const unsigned char *, std::size_t, const unsigned char *, std::size_t)) \
  X(true, RSA_free, nullptr, void, (RSA *)) \
  X(true, RSA_size, nullptr, int, (const RSA *)) \
  X(true, EC_KEY_new_by_curve_name, nullptr, EC_KEY *, (int)) \
  X(true, EC_KEY_free, nullptr, void, (EC_KEY *)) \
  X(true, EC_KEY_get0_group, nullptr, const EC_GROUP *, (const EC_KEY *)) \
  X(true, EC_KEY_get0_public_key, nullptr, const EC_POINT *, (const EC_KEY *)) \
  X(true, EC_KEY_generate_key, nullptr, int, (EC_KEY *)) \
  X(true, EC_POINT_new, nullptr, EC_POINT *, (const EC_GROUP *)) \
  X(true, EC_POINT_free, nullptr, void, (EC_POINT *)) \
  X(true, EC_POINT_oct2point, nullptr, int, (const EC_GROUP *, EC_POINT *, const unsigned char *, std::size_t, BN_CTX *)) \
  X(true, EC_POINT_point2oct, nullptr, std::size_t, (const EC_GROUP *, const EC_POINT *, int, unsigned char *, std::size_t, BN_CTX *)) \
  X(true, EC_GROUP_get_degree, nullptr, int, (const EC_GROUP *)) \
  X(true, EC_GROUP_get_curve_name, nullptr, int, (const EC_GROUP *)) \
  X(true, ECDH_compute_key, nullptr, int, (void *, std::size_t, const EC_POINT *, const EC_KEY *, ecdh_kdf *)) \
  X(true, ERR_get_error, nullptr, unsigned long, ()) \
  X(true, ERR_error_string_n, nullptr, void, (unsigned long, char *, std::size_t)) \
  X(true, SSL_CTX_new, nullptr, SSL_CTX *, (const SSL_METHOD *)) \
  X(true, SSL_CTX_ctrl, nullptr, long, (SSL_CTX *, int, long, void *)) \
  X(true, SSL_CTX_set_cipher_list, nullptr, int, (SSL_CTX *, const char *)) \
  X(true, SSL_CTX_set_verify, nullptr, void, (SSL_CTX *, int, verify_callback *)) \
  X(true, SSL_CTX_set_verify_depth, nullptr, void, (SSL_CTX *, int)) \
  X(true, SSL_CTX_free, nullptr, void, (SSL_CTX *)) \
  X(true, SSL_new, nullptr, SSL *, (SSL_CTX *)) \
  X(true, SSL_get_error, nullptr, int, (const SSL *, int)) \
  X(true, SSL_ctrl, nullptr, long, (SSL *, int, long, void *)) \
  X(true, SSL_use_certificate, nullptr, int, (SSL *, X509 *)) \
  X(true, SSL_use_PrivateKey, nullptr, int, (SSL *, EVP_PKEY *)) \
  X(true, SSL_connect, nullptr, int, (SSL *)) \
  X(true, SSL_get_peer_certificate, "SSL_get1_peer_certificate", X509 *, (const SSL *)) \
  X(true, SSL_get_verify_result, nullptr, long, (const SSL *)) \
  X(true, SSL_read, nullptr, int, (SSL *, void *, int)) \
  X(true, SSL_write, nullptr, int, (SSL *, const void *, int)) \
  X(true, SSL_shutdown, nullptr, int, (SSL *)) \
  X(true, SSL_set_connect_state, nullptr, void, (SSL *)) \
  X(true, SSL_free, nullptr, void, (SSL *)) \
  X(false, EVP_MD_CTX_create, nullptr, EVP_MD_CTX *, ()) \
  X(false, EVP_MD_CTX_destroy, nullptr, void, (EVP_MD_CTX *)) \
  X(false, EVP_MD_CTX_new, nullptr, EVP_MD_CTX *, ()) \
  X(false, EVP_MD_CTX_free, nullptr, void, (EVP_MD_CTX *)) \
  X(false, HMAC_CTX_init, nullptr, void, (HMAC_CTX *)) \
  X(false, HMAC_CTX_cleanup, nullptr, void, (HMAC_CTX *)) \
  X(false, HMAC_CTX_new, nullptr, HMAC_CTX *, ()) \
  X(false, HMAC_CTX_free, nullptr, void, (HMAC_CTX *)) \
  X(false, EVP_CIPHER_CTX_init, nullptr, void, (EVP_CIPHER_CTX *)) \
  X(false, EVP_CIPHER_CTX_cleanup, nullptr, int, (EVP_CIPHER_CTX *)) \
  X(false, EVP_CIPHER_CTX_new, nullptr, EVP_CIPHER_CTX *, ()) \
  X(false, EVP_CIPHER_CTX_free, nullptr, void, (EVP_CIPHER_CTX *)) \
  X(false, EVP_CIPHER_CTX_reset, nullptr, int, (EVP_CIPHER_CTX *)) \
  X(false, X509_get_signature_nid, nullptr, int, (const X509 *)) \
  X(false, X509_check_private_key, nullptr, int, (const X509 *, const EVP_PKEY *)) \
  X(false, X509_get_issuer_name, nullptr, X509_NAME *, (const X509 *)) \
  X(false, X509_get_subject_name, nullptr, X509_NAME *, (const X509 *)) \
  X(false, X509_NAME_print_ex, nullptr, int, (BIO *, const X509_NAME *, int, unsigned long)) \
  X(false, X509_VERIFY_PARAM_new, nullptr, X509_VERIFY_PARAM *, ()) \
  X(false, X509_VERIFY_PARAM_set_flags, nullptr, int, (X509_VERIFY_PARAM *, unsigned long)) \
  X(false, X509_VERIFY_PARAM_set_purpose, nullptr, int, (X509_VERIFY_PARAM *, int)) \
  X(false, X509_VERIFY_PARAM_set1_host, nullptr, int, (X509_VERIFY_PARAM *, const char *, std::size_t)) \
  X(false, X509_VERIFY_PARAM_free, nullptr, void, (X509_VERIFY_PARAM *)) \
  X(false, X509_STORE_new, nullptr, X509_STORE *, ()) \
  X(false, X509_STORE_load_locations, nullptr, int, (X509_STORE *, const char *, const char *)) \
  X(false, X509_STORE_set_default_paths, nullptr, int, (X509_STORE *)) \
  X(false, X509_STORE_set1_param, nullptr, int, (X509_STORE *, const X509_VERIFY_PARAM *)) \
  X(false, X509_STORE_free, nullptr, void, (X509_STORE *)) \
  X(false, X509_STORE_CTX_new, nullptr, X509_STORE_CTX *, ()) \
  X(false, X509_STORE_CTX_init, nullptr, int, (X509_STORE_CTX *, X509_STORE *, X509 *, STACK_OF_X509 *)) \
  X(false, X509_STORE_CTX_set0_param, nullptr, void, (X509_STORE_CTX *, X509_VERIFY_PARAM *)) \
  X(false, X509_verify_cert, nullptr, int, (X509_STORE_CTX *)) \
  X(false, X509_STORE_CTX_get_error, nullptr, int, (const X509_STORE_CTX *)) \
  X(false, X509_STORE_CTX_get_error_depth, nullptr, int, (const X509_STORE_CTX *)) \
  X(false, X509_STORE_CTX_free, nullptr, void, (X509_STORE_CTX *)) \
  X(false, X509_verify_cert_error_string, nullptr, const char *, (long)) \
  X(false, OPENSSL_add_all_algorithms_conf, nullptr, void, ()) \
  X(false, OPENSSL_add_all_algorithms_noconf, nullptr, void, ()) \
  X(false, EVP_add_cipher, nullptr, int, (const EVP_CIPHER *)) \
  X(false, EVP_add_digest, nullptr, int, (const EVP_MD *)) \
  X(false, SSLeay_version, nullptr, const char *, (int)) \
  X(false, OpenSSL_version, nullptr, const char *, (int)) \
  X(false, OPENSSL_init_ssl, nullptr, int, (std::uint64_t, const OPENSSL_INIT_SETTINGS *)) \
  X(false, OPENSSL_config, nullptr, void, (const char *)) \
  X(false, SSL_library_init, nullptr, int, ()) \
  X(false, SSL_load_error_strings, nullptr, void, ()) \
  X(false, SSLv23_client_method, nullptr, const SSL_METHOD *, ()) \
  X(false, TLS_client_method, nullptr, const SSL_METHOD *, ())
// clang-format on

#define OPENSSL_DECLARE_POINTER(required, name, newName, result, parameters) \
  using name##_fn = result(*) parameters;                                    \
  extern name##_fn name;
OPENSSL_IMPORTS(OPENSSL_DECLARE_POINTER)
#undef OPENSSL_DECLARE_POINTER

// One row of the import table: the function's name, the name OpenSSL 3.0
// gave it (or null), whether the back end fails without it, and the pointer
// that receives its address.
struct ImportRow {
  bool optional;
  const char *name;
  const char *newName;
  void **target;
};
extern const ImportRow ImportTable[];
extern const std::size_t ImportTableSize;

// ---- Finding and loading the library ----

// Where the back end looks for libssl: first the unversioned "libssl.so" in
// each folder in turn, then every 64-bit libssl that the dynamic linker's
// cache lists (the program's output, newest version first).
struct LoaderOptions {
  std::vector<std::string> folders;
  std::string ldconfigProgram;
};
// The multiarch and system library folders, and "/sbin/ldconfig" under the
// path root.
LoaderOptions DefaultLoaderOptions();

// The libssl paths in the cache listing of "ldconfig -p", in the order the
// back end tries them: 64-bit entries only, the highest number in the third
// dot-separated field first.
std::vector<std::string> SortLdconfigCandidates(const std::vector<std::string> &lines);

// Opens the first candidate that is a loadable library exporting RAND_bytes;
// null when there is none. The chosen absolute path goes to *path.
void *LoadLibrary(const LoaderOptions &options, std::string *path);

// Looks every row up through `lookup` (the new name when the old one is
// absent) into `values` (one per row) and checks that every required name and
// every pair of alternatives is present. Each problem is logged and added to
// `problems`; true when there is none. Nothing global is changed.
using SymbolLookup = void *(*)(void *context, const char *name);
bool ResolveImports(SymbolLookup lookup, void *context, std::vector<void *> &values,
                    std::vector<std::string> &problems);

// The whole back end: load, resolve, install the pointers, initialise
// OpenSSL. Runs its work once per process; later calls return the first
// result. The library stays open for the life of the process.
bool InitializeBackEnd();
// The path of the library in use, empty when none was loaded.
std::string LoadedLibraryPath();

// ---- Owners for OpenSSL objects ----
struct Deleter {
  void operator()(BIO *p) const { BIO_free_all(p); }
  void operator()(X509 *p) const { X509_free(p); }
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
  void operator()(PKCS12 *p) const { PKCS12_free(p); }
  void operator()(RSA *p) const { RSA_free(p); }
  void operator()(EC_KEY *p) const { EC_KEY_free(p); }
  void operator()(EC_POINT *p) const { EC_POINT_free(p); }
  void operator()(X509_STORE *p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX *p) const { X509_STORE_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

// A read-only memory BIO over the bytes; null when the length does not fit.
Owned<BIO> NewMemoryReader(const void *data, std::size_t length);

// Contexts through whichever interface the library has: new/free when both
// were imported, else the 1.0 forms (create/destroy, or a block from the
// library heap with init/cleanup). Null is ignored by the free functions.
EVP_MD_CTX *NewDigestContext();
void FreeDigestContext(EVP_MD_CTX *context);
HMAC_CTX *NewHmacContext();
void FreeHmacContext(HMAC_CTX *context);
EVP_CIPHER_CTX *NewCipherContext();
void FreeCipherContext(EVP_CIPHER_CTX *context);

}  // namespace openssl

namespace qorvasrv::crypto {

// Logs and empties OpenSSL's error queue, one line per error.
void DebugPrintCryptoErrorMsg(const char *prefix);
// Logs why a certificate check failed.
void DebugPrintX509StoreErrorMsg(openssl::X509_STORE_CTX *context, const char *prefix);

namespace detail {

// The module state: the ready flag, and the lock that serialises the random
// generator.
struct CryptoData {
  bool ready = false;
  std::recursive_mutex randomLock;
};
CryptoData &cryptoData();
inline bool isReady() {
  return cryptoData().ready;
}

// Overwrites key material in a way the compiler keeps.
void secureFill(void *buffer, std::size_t length, unsigned char value);

// A 64-byte scratch buffer that overwrites itself with 0xFF when it goes.
struct CryptoBuffer {
  unsigned char bytes[64] = {};
  ~CryptoBuffer() { secureFill(bytes, sizeof bytes, 0xFF); }
};

}  // namespace detail
}  // namespace qorvasrv::crypto
