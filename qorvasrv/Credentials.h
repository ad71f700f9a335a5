#pragma once
// The channel library's description of a login to the management controller,
// its processing into the form a transport or channel holds while it works
// (user names and passwords scrambled in memory, certificates and keys
// loaded into a public-key context), and the credential sources: command-line
// switches and a credentials file.

#include <cstddef>
#include <cstdint>

namespace qorvasrv::crypto {
class PublicKeyContext;
}

// Credential kinds (QORVASRV_CREDENTIALS::CredentialType).
enum QORVASRV_CREDENTIAL_TYPE : std::uint32_t {
  QORVASRV_CREDENTIALS_DEFAULT = 0,                // treated as None
  QORVASRV_CREDENTIALS_NONE = 1,                   // no login
  QORVASRV_CREDENTIALS_SYSTEM_SERVICE = 2,         // not supported on this platform
  QORVASRV_CREDENTIALS_STORED = 3,                 // not supported on this platform
  QORVASRV_CREDENTIALS_USER_PASSWORD = 4,          // plain user name and password
  QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD = 5,  // both scrambled (obscure.h)
  QORVASRV_CREDENTIALS_CERTIFICATE = 6,            // certificate and private key
  QORVASRV_CREDENTIALS_SMART_CARD = 7,             // not supported on this platform
  QORVASRV_CREDENTIALS_PUBLIC_KEY = 8,             // a public-key context
  QORVASRV_CREDENTIALS_SESSION_TOKEN = 9,          // an existing session token
};

// The longest session token a record holds inline.
constexpr std::size_t QORVASRV_MAX_SESSION_TOKEN = 96;

// A plain record; the constructor sets every byte to zero.
//
// Ownership: a record the caller fills points at the caller's memory, and
// the caller releases it. A record processed by ProcessCredentials, or
// loaded by LoadCredentialsFromFile or ParseCredentialsOnCmdLine, owns what
// it points at and is released with FreeLoadedCredentials.
struct QORVASRV_CREDENTIALS {
  QORVASRV_CREDENTIALS();

  std::uint32_t CredentialType;
  std::uint32_t TokenLength;  // kind 9: characters of SessionToken
  union {
    struct {
      union {
        char *pszUserName;                               // kinds 4, 5: user name; kind 6: certificate name
        qorvasrv::crypto::PublicKeyContext *pPublicKey;  // kind 8
      };
      union {
        char *pszPassword;                 // kinds 4, 5: password; kind 6: PFX (PKCS #12) file
        std::uint32_t PublicKeyIsCallers;  // kind 8: 1 when the caller owns pPublicKey
      };
      char *pszCertificateFile;  // kind 6
      char *pszPrivateKeyFile;   // kind 6
      char *pszKeyPassword;      // kind 6: password of the PFX data or of the private key
      // Set by the switch parser when the key password was given scrambled;
      // ProcessCredentials does not read it.
      std::int32_t KeyPasswordEncoded;
      const unsigned char *pPfxData;  // kind 6: PKCS #12 data in memory
      std::size_t PfxSize;
      const unsigned char *pCertificateData;  // kind 6: certificate in memory
      std::size_t CertificateSize;
      const unsigned char *pPrivateKeyData;  // kind 6: private key in memory
      std::size_t PrivateKeySize;
    };
    char SessionToken[QORVASRV_MAX_SESSION_TOKEN + 1];  // kind 9, NUL-terminated
  };
};

// First zeroes `processed`, then fills it from `input`: kinds 0 and 1 give
// kind 1; 4 and 5 give kind 5 with both texts scrambled; 6 and 8 give kind 8
// with a public-key context; 9 a copy. Results: 0; -2 unknown kind, missing
// user name or password, no usable certificate form; -4 kinds 2, 3 and 7 and
// certificate names; -8 a certificate or key that the crypto layer refuses;
// -13 a certificate, key or PFX file that cannot be read; -31 cancelled.
// Certificates need the crypto module (qorvasrv::crypto::Initialize).
int ProcessCredentials(const QORVASRV_CREDENTIALS *input, QORVASRV_CREDENTIALS *processed);

// Releases what a processed or loaded record owns and zeroes it: the texts of
// kinds 4, 5 and 6 (secrets are overwritten first) and a public-key context
// that is not the caller's. Null is ignored.
void FreeLoadedCredentials(QORVASRV_CREDENTIALS *credentials);

// Reads a credentials file (lines "credfmt=plain|encoded", "user=...",
// "password=...", comments starting "#" or ";") into the record, which is
// released first. 0; -1 when the file cannot be read (the record is not
// touched); -16 without both a user name and a password (the record zeroed).
int LoadCredentialsFromFile(QORVASRV_CREDENTIALS *credentials, const char *path);

// Writes a record of kind 4 or 5 as a credentials file with both texts
// scrambled. The file is replaced whole, owner-only (0600), or left as it
// was. 0; -16 for another kind; -1 when it cannot be written.
int SaveCredentialsToFile(const QORVASRV_CREDENTIALS *credentials, const char *path);

// Flag bits of ParseCredentialsOnCmdLine.
enum : unsigned {
  QORVASRV_CMDLINE_DOUBLE_DASH_ONLY = 0x1,  // "-name" is an ordinary argument
  QORVASRV_CMDLINE_NO_U_P = 0x2,            // "U" and "P"
  QORVASRV_CMDLINE_NO_USER = 0x4,
  QORVASRV_CMDLINE_NO_PW = 0x8,
  QORVASRV_CMDLINE_NO_CERT = 0x10,  // "CERT" and "CERTFILE"
  QORVASRV_CMDLINE_NO_KEY = 0x20,
  QORVASRV_CMDLINE_NO_PFX = 0x40,
  QORVASRV_CMDLINE_NO_NC = 0x80,
  QORVASRV_CMDLINE_NO_KP = 0x100,
  QORVASRV_CMDLINE_NO_CAC = 0x200,
  QORVASRV_CMDLINE_NO_ST = 0x400,
  QORVASRV_CMDLINE_NO_C = 0x800,
  QORVASRV_CMDLINE_NO_ENC = 0x1000,
  QORVASRV_CMDLINE_NO_NOSEC = 0x2000,
};

// Takes the credential switches out of the arguments into the record (which
// is zeroed first and then owns copies of the values). The values of the
// user name, password, key password and token switches are overwritten with
// "X" in the caller's argument memory. On success *argc and *argv describe a
// new vector of the other arguments (free it with ufree) and the result is 0;
// on failure (-2, -14, -15, or a credentials file's code) they stay as they
// were and the record is released.
int ParseCredentialsOnCmdLine(QORVASRV_CREDENTIALS *credentials, int *argc, char ***argv, unsigned flags);
