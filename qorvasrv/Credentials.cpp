/*
 * Reads login credentials from switches or a text file, turns them into the form a login uses, and
 * releases them. ParseCredentialsOnCmdLine fills a record through SwitchParser, which may call
 * LoadCredentialsFromFile; ProcessCredentials then builds a second record, where a user name and
 * password are scrambled and a certificate or smart card has become a public-key context.
 * CredentialType decides which pointers FreeLoadedCredentials frees, so kind and pointers must
 * change together. The parser and ProcessCredentials zero their output record without freeing it,
 * so a record still in use has to be released first.
 */
#include "qorvasrv/Credentials.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/FileIo.h"
#include "qorvasrv/HeapUtil.h"
#include "qorvasrv/Init.h"
#include "qorvasrv/PublicKey.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/Util.h"
#include "qorvasrv/obscure.h"
#include "qorvasrv/uSTL.h"

using qorvasrv::crypto::PublicKeyContext;
namespace Encoding = qorvasrv::crypto::Encoding;

// SwitchParser::SetToken relies on this size: it copies up to the maximum length and leaves the
// last byte zero.
static_assert(sizeof(QORVASRV_CREDENTIALS::SessionToken) == QORVASRV_MAX_SESSION_TOKEN + 1,
              "the inline token holds 96 characters and its NUL");

// A plain record: every byte zero, the pointers null.
QORVASRV_CREDENTIALS::QORVASRV_CREDENTIALS() {
  std::memset(static_cast<void *>(this), 0, sizeof *this);
}

namespace {

// Wipes the record but frees nothing: texts or a key context it still owns must be released before
// this call, or their pointers are lost.
void zeroRecord(QORVASRV_CREDENTIALS *credentials) {
  SecureZeroMemory(credentials, sizeof *credentials);
}

// The kind's number is the index into the list, so the order of the names must follow the values
// of the kinds. With ten names, kind 9 gives "Session Token" and kind 10 gives "Invalid".
const char *kindName(std::uint32_t kind) {
  static const char *const kNames[] = {"Default",
                                       "None",
                                       "System Service",
                                       "Stored",
                                       "User name and password",
                                       "Encoded user name and password",
                                       "Certificate",
                                       "Smart Card",
                                       "Public Key",
                                       "Session Token"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "Invalid";
}

// A whole file of key material: overwritten when it goes.
class SecretFile {
 public:
  SecretFile() = default;
  // Runs on each return of importCertificate, so the key material is cleared after a failed import
  // as well as after a good one.
  ~SecretFile() { m_data.SecureClear(); }
  SecretFile(const SecretFile &) = delete;
  SecretFile &operator=(const SecretFile &) = delete;

  bool Load(const char *path) {
    if (m_data.Load(path)) return true;
    QDEBUG(DEBUG_LEVEL_ERROR, "ProcessCredentials: Can't read %s\n", path);
    return false;
  }
  const unsigned char *data() const { return m_data.data(); }
  std::size_t size() const { return m_data.size(); }

 private:
  qorvasrv::FileData m_data;
};

// The flag tells a file that could not be read from an import that returns the same code:
// processCertificate passes the first on unchanged and sends the second through refusal().
int readFailure(bool *readFailed) {
  *readFailed = true;
  return QORVASRV_E_IO_ERROR;
}

// Fills the context from the first certificate form the record holds. The
// result is an import result, or -13 when a file cannot be read (*readFailed
// set), or -2 when no form is complete.
int importCertificate(const QORVASRV_CREDENTIALS &input, PublicKeyContext &context, bool *readFailed) {
  const char *keyPassword = input.pszKeyPassword;
  // The order of the tests is the order of preference when a record holds several forms: name, PFX
  // file, PFX in memory, certificate and key files, certificate and key in memory. For the
  // certificate kind, pszUserName holds the certificate's name and pszPassword the path of the PFX
  // file, just as the switch parser stores them.
  if (input.pszUserName != nullptr) return context.ImportCertificateByName(input.pszUserName);
  if (input.pszPassword != nullptr) {
    SecretFile pfx;
    if (!pfx.Load(input.pszPassword)) return readFailure(readFailed);
    return context.ImportPFX(pfx.data(), pfx.size(), keyPassword, Encoding::DER);
  }
  if (input.pPfxData != nullptr && input.PfxSize > 0) {
    return context.ImportPFX(input.pPfxData, input.PfxSize, keyPassword, Encoding::DER);
  }
  // Both paths are needed. With only one of them set, this form is passed over and the data in
  // memory is tried next.
  if (input.pszCertificateFile != nullptr && input.pszPrivateKeyFile != nullptr) {
    SecretFile certificate;
    if (!certificate.Load(input.pszCertificateFile)) return readFailure(readFailed);
    // The certificate goes into the context before its private key, and a refused certificate ends
    // the import before the key file is read.
    const int result = context.ImportCertificate(certificate.data(), certificate.size(), Encoding::Detect);
    if (result != QORVASRV_OK) return result;
    SecretFile key;
    if (!key.Load(input.pszPrivateKeyFile)) return readFailure(readFailed);
    return context.ImportPrivateKey(key.data(), key.size(), keyPassword, Encoding::Detect);
  }
  if (input.pCertificateData != nullptr && input.CertificateSize > 0 && input.pPrivateKeyData != nullptr &&
      input.PrivateKeySize > 0) {
    const int result =
        context.ImportCertificate(input.pCertificateData, input.CertificateSize, Encoding::Detect);
    if (result != QORVASRV_OK) return result;
    return context.ImportPrivateKey(input.pPrivateKeyData, input.PrivateKeySize, keyPassword,
                                    Encoding::Detect);
  }
  // Reached when no form is complete, for example a key file without a certificate file.
  return QORVASRV_E_INVALID_PARAMETER;
}

// Fills the processed record with a new public-key context; on failure the
// record is released again.
template <typename Import>
int loadPublicKey(QORVASRV_CREDENTIALS *processed, Import import) {
  // The kind is set before the import runs because FreeLoadedCredentials deletes the context only
  // for this kind. PublicKeyIsCallers is still 0 from the zeroing in ProcessCredentials, which
  // marks the context as owned by this record.
  processed->CredentialType = QORVASRV_CREDENTIALS_PUBLIC_KEY;
  processed->pPublicKey = new PublicKeyContext();
  const int result = import(*processed->pPublicKey);
  if (result != QORVASRV_OK) FreeLoadedCredentials(processed);
  return result;
}

// One import result that is reported as it is, with the text for the debug output.
struct Refusal {
  int code;
  const char *text;
};

// A refused import as the record's result: the listed codes pass through with
// their debug texts; every other one is -8.
int refusal(int result, std::initializer_list<Refusal> passed, const char *otherwise) {
  // With -2 in the list, a result of -2 is returned as -2; a result of -13 that is not listed
  // becomes -8 and is logged with the general text.
  for (const Refusal &candidate : passed) {
    if (candidate.code != result) continue;
    QDEBUG(DEBUG_LEVEL_ERROR, "ProcessCredentials: %s\n", candidate.text);
    return result;
  }
  QDEBUG(DEBUG_LEVEL_ERROR, "ProcessCredentials: %s\n", otherwise);
  return QORVASRV_E_ACCESS_DENIED;
}

// The certificate itself is not carried over: the processed record has the public-key kind and
// owns the context that the import filled.
int processCertificate(const QORVASRV_CREDENTIALS &input, QORVASRV_CREDENTIALS *processed) {
  bool readFailed = false;
  const int result = loadPublicKey(processed, [&input, &readFailed](PublicKeyContext &context) {
    return importCertificate(input, context, &readFailed);
  });
  // A file that could not be read was already logged by SecretFile::Load, so its code goes back
  // without a second message.
  if (result == QORVASRV_OK || readFailed) return result;
  return refusal(result,
                 {{QORVASRV_E_INVALID_PARAMETER, "Invalid certificate parameters"},
                  {QORVASRV_E_NOT_SUPPORTED, "Unsupported certificate options"}},
                 "Failed to use certificate");
}

// Takes nothing from the input record; the context is filled by ImportCertificateUI alone. A
// cancel by the user keeps its own code, so the caller can tell it from a refused card.
int processSmartCard(QORVASRV_CREDENTIALS *processed) {
  const int result =
      loadPublicKey(processed, [](PublicKeyContext &context) { return context.ImportCertificateUI(); });
  if (result == QORVASRV_OK) return result;
  return refusal(result,
                 {{QORVASRV_E_NOT_SUPPORTED, "Smart Card credentials aren't supported"},
                  {QORVASRV_E_CANCELED, "User cancel"}},
                 "Failed to use Smart Card credentials");
}

// The result has the encoded kind whichever of the two kinds came in: plain texts are scrambled,
// scrambled ones are copied as they are. The copies belong to the processed record, so the input
// may be freed on its own. When a text is missing, the processed record stays zeroed.
int processUserPassword(const QORVASRV_CREDENTIALS &input, QORVASRV_CREDENTIALS *processed) {
  if (input.pszUserName == nullptr || input.pszPassword == nullptr) {
    QDEBUG(DEBUG_LEVEL_ERROR, "ProcessCredentials: Missing user name or password\n");
    return QORVASRV_E_INVALID_PARAMETER;
  }
  processed->CredentialType = QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD;
  if (input.CredentialType == QORVASRV_CREDENTIALS_USER_PASSWORD) {
    processed->pszUserName = EncodeCredentialData(input.pszUserName);
    processed->pszPassword = EncodeCredentialData(input.pszPassword);
  } else {
    processed->pszUserName = ustrdup(input.pszUserName);
    processed->pszPassword = ustrdup(input.pszPassword);
  }
  return QORVASRV_OK;
}

}  // namespace

// The two arguments must be different records, because the output is zeroed before the input is
// read. Whatever the output held before is dropped without being freed.
int ProcessCredentials(const QORVASRV_CREDENTIALS *input, QORVASRV_CREDENTIALS *processed) {
  if (processed == nullptr) return QORVASRV_E_INVALID_PARAMETER;
  // Done before the input is checked, so that even after a refusal the caller can hand the output
  // to FreeLoadedCredentials.
  zeroRecord(processed);
  if (input == nullptr) return QORVASRV_E_INVALID_PARAMETER;
  const std::uint32_t kind = input->CredentialType;
  QDEBUG(DEBUG_LEVEL_TRACE, "ProcessCredentials: CredentialType = %s\n", kindName(kind));
  switch (kind) {
    case QORVASRV_CREDENTIALS_DEFAULT:
    case QORVASRV_CREDENTIALS_NONE:
      processed->CredentialType = QORVASRV_CREDENTIALS_NONE;
      return QORVASRV_OK;
    case QORVASRV_CREDENTIALS_SYSTEM_SERVICE:
    case QORVASRV_CREDENTIALS_STORED:
      QDEBUG(DEBUG_LEVEL_ERROR, "ProcessCredentials: %s credentials aren't supported\n", kindName(kind));
      // The refused kind is kept in the output for the caller to see; no pointer is set, so
      // releasing the record only zeroes it.
      processed->CredentialType = kind;
      return QORVASRV_E_NOT_SUPPORTED;
    case QORVASRV_CREDENTIALS_USER_PASSWORD:
    case QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD:
      return processUserPassword(*input, processed);
    case QORVASRV_CREDENTIALS_CERTIFICATE:
      return processCertificate(*input, processed);
    case QORVASRV_CREDENTIALS_SMART_CARD:
      return processSmartCard(processed);
    case QORVASRV_CREDENTIALS_PUBLIC_KEY:
      // A record without its context would fail only at the login.
      if (input->pPublicKey == nullptr) return QORVASRV_E_INVALID_PARAMETER;
      processed->CredentialType = QORVASRV_CREDENTIALS_PUBLIC_KEY;
      processed->pPublicKey = input->pPublicKey;
      // The context is shared, not copied: FreeLoadedCredentials leaves it alone when this is 1,
      // and the caller must keep it alive for as long as the processed record is used.
      processed->PublicKeyIsCallers = 1;
      return QORVASRV_OK;
    // The token lies inside the record itself, so copying the structure copies the token too.
    // Releasing a record of this kind frees no pointers and only zeroes it.
    case QORVASRV_CREDENTIALS_SESSION_TOKEN:
      *processed = *input;
      return QORVASRV_OK;
    default:
      QDEBUG(DEBUG_LEVEL_ERROR, "ProcessCredentials: Invalid credential type (%u)\n", kind);
      return QORVASRV_E_INVALID_PARAMETER;
  }
}

// Only the pointers that belong to the current kind are freed. Changing CredentialType by hand on
// a filled record would leave its texts unfreed, or would free pointers of another meaning.
void FreeLoadedCredentials(QORVASRV_CREDENTIALS *credentials) {
  if (credentials == nullptr) return;
  switch (credentials->CredentialType) {
    case QORVASRV_CREDENTIALS_CERTIFICATE:
      // Only the switch parser loads this kind; it owns copies of its texts.
      FreeCredentialDataBuffer(credentials->pszCertificateFile);
      FreeCredentialDataBuffer(credentials->pszPrivateKeyFile);
      FreeCredentialDataBuffer(credentials->pszKeyPassword);
      // The certificate kind also uses the next two fields, for the certificate's name and the PFX
      // path, so they are freed in the same way.
      [[fallthrough]];
    case QORVASRV_CREDENTIALS_USER_PASSWORD:
    case QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD:
      FreeCredentialDataBuffer(credentials->pszUserName);
      FreeCredentialDataBuffer(credentials->pszPassword);
      break;
    case QORVASRV_CREDENTIALS_PUBLIC_KEY:
      // A context made by loadPublicKey has 0 here and is deleted; one lent by the caller has 1
      // and is kept.
      if (credentials->PublicKeyIsCallers != 1) delete credentials->pPublicKey;
      break;
    default:
      break;
  }
  // Wipes the inline token as well, and leaves no freed pointer behind in the record.
  zeroRecord(credentials);
}

// ---------------------------------------------------------------------------
// Credentials file

namespace {

// Replaces a held credential text by a copy of the value.
void replaceText(char **field, const char *value) {
  // The copy is made before the old text is freed, so the value may even point into the text it
  // replaces.
  char *copy = ustrdup(value);
  FreeCredentialDataBuffer(*field);
  *field = copy;
}

bool isCommentOrBlank(const char *line) {
  while (*line == ' ' || *line == '\t') ++line;
  // Leading blanks and tabs are skipped first, so "  # note" counts as a comment and a line of
  // blanks as empty.
  return *line == '\0' || *line == '#' || *line == ';';
}

}  // namespace

// Reads lines of the form name=value. Names match in any case, values of credfmt only in lower
// case; unknown names and unknown formats are passed over. When a name is repeated, the last line
// counts.
int LoadCredentialsFromFile(QORVASRV_CREDENTIALS *credentials, const char *path) {
  if (credentials == nullptr) return QORVASRV_E_INVALID_PARAMETER;
  qorvasrv::TextFileReader reader;  // wipes the file's text when it goes
  // The file is loaded before the record is released, so an unreadable file leaves the record as
  // it was. Once the file has been read, everything held before is gone, even if the content then
  // proves incomplete.
  if (!reader.Load(path)) {
    QDEBUG(DEBUG_LEVEL_ERROR, "LoadCredentialsFromFile: Can't read %s\n", path == nullptr ? "(null)" : path);
    return QORVASRV_E_FAIL;
  }
  FreeLoadedCredentials(credentials);
  // Plain is assumed until a credfmt line says otherwise. That line only changes the kind, so it
  // may stand before or after the user and password lines.
  credentials->CredentialType = QORVASRV_CREDENTIALS_USER_PASSWORD;
  while (char *line = reader.ReadLine()) {
    char *name = nullptr;
    char *value = nullptr;
    if (isCommentOrBlank(line) || !qorvasrv::TextFileReader::Split(line, &name, &value, '=')) continue;
    if (strcasecmp(name, "credfmt") == 0) {
      if (std::strcmp(value, "plain") == 0) credentials->CredentialType = QORVASRV_CREDENTIALS_USER_PASSWORD;
      if (std::strcmp(value, "encoded") == 0) {
        credentials->CredentialType = QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD;
      }
    } else if (strcasecmp(name, "user") == 0) {
      replaceText(&credentials->pszUserName, value);
    } else if (strcasecmp(name, "password") == 0) {
      replaceText(&credentials->pszPassword, value);
    }
  }
  // An empty record goes back when either text is missing, rather than one with half a login.
  if (credentials->pszUserName == nullptr || credentials->pszPassword == nullptr) {
    QDEBUG(DEBUG_LEVEL_ERROR, "LoadCredentialsFromFile: %s lacks a user name or a password\n", path);
    FreeLoadedCredentials(credentials);
    return QORVASRV_E_INVALID_DATA;
  }
  return QORVASRV_OK;
}

namespace {

// A text that held secrets; overwritten when it goes.
class SecretText {
 public:
  SecretText() = default;
  ~SecretText() { SecureZeroMemory(&m_text[0], m_text.size()); }
  SecretText(const SecretText &) = delete;
  SecretText &operator=(const SecretText &) = delete;

  void Append(const char *text) {
    // A null text adds nothing, since std::string::append must not be given a null pointer.
    if (text != nullptr) m_text.append(text);
  }
  const std::string &text() const { return m_text; }

 private:
  std::string m_text;
};

// The scrambled form of a plain or already scrambled credential text.
void appendScrambled(SecretText &out, const char *value, bool alreadyScrambled) {
  if (alreadyScrambled) {
    out.Append(value);
    return;
  }
  // The scrambled buffer is a separate allocation, so it is given back once its text has been
  // appended.
  char *scrambled = EncodeCredentialData(value);
  out.Append(scrambled);
  FreeCredentialDataBuffer(scrambled);
}

// One write may take only part of the text: if 60 of 100 bytes are taken, done becomes 60 and the
// next call offers the other 40. An interrupted call is repeated, and a result of 0 counts as a
// failure so that the loop cannot run forever.
bool writeAll(int fd, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Replaces the file whole: a private temporary file beside it (created 0600),
// flushed, then renamed over it; on failure the old file is left as it was.
bool replaceFile(const char *path, const std::string &text) {
  // The temporary file lies in the target's own folder because rename cannot move a file across
  // file systems. mkostemp writes the chosen name over the six X's, so this string is also the
  // name to rename or unlink.
  std::string temporary = std::string(path) + ".XXXXXX";
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return false;
  // The data is flushed before the rename; otherwise a crash could leave the new name on a file
  // whose content had not reached the disk.
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  // Closed in a statement of its own, so that the descriptor is released even when the write
  // failed; a failed close also stops the rename.
  const bool closed = ::close(fd) == 0;
  if (written && closed && std::rename(temporary.c_str(), path) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

int SaveCredentialsToFile(const QORVASRV_CREDENTIALS *credentials, const char *path) {
  if (credentials == nullptr || (credentials->CredentialType != QORVASRV_CREDENTIALS_USER_PASSWORD &&
                                 credentials->CredentialType != QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD)) {
    QDEBUG(DEBUG_LEVEL_ERROR,
           "SaveCredentialsToFile: Only user name and password credentials can be saved\n");
    return QORVASRV_E_INVALID_DATA;
  }
  if (path == nullptr || *path == '\0') return QORVASRV_E_INVALID_PARAMETER;
  // The file is written in the encoded format in both cases. This only decides whether the texts
  // must be scrambled first or are in that form already.
  const bool scrambled = credentials->CredentialType == QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD;
  SecretText text;
  // The first line is one that LoadCredentialsFromFile skips as a comment; the credfmt line makes
  // it read the two texts back as the encoded kind.
  text.Append("# Management processor credentials\ncredfmt=encoded\nuser=");
  appendScrambled(text, credentials->pszUserName, scrambled);
  text.Append("\npassword=");
  appendScrambled(text, credentials->pszPassword, scrambled);
  text.Append("\n");
  if (!replaceFile(path, text.text())) {
    QDEBUG(DEBUG_LEVEL_ERROR, "SaveCredentialsToFile: Can't write %s (%s)\n", path, std::strerror(errno));
    return QORVASRV_E_FAIL;
  }
  return QORVASRV_OK;
}

// ---------------------------------------------------------------------------
// Command-line switches

namespace {

// What a switch does, apart from its spelling; several names in kSwitches lead to the same action.
enum class SwitchAction {
  UserName,
  Password,
  CertificateFile,
  PrivateKeyFile,
  PfxFile,
  CertificateName,
  KeyPassword,
  SmartCard,
  SessionToken,
  CredentialsFile,
  CredentialsFormat,
  Encoded,
  NoSecurity,
};

struct SwitchName {
  const char *name;
  unsigned offFlag;  // the flag bit that turns the name off; 0 for names always known
  SwitchAction action;
};

// A flag removes single spellings, not the action: with QORVASRV_CMDLINE_NO_USER set, "USER" is
// unknown while "BMCUSER" still sets the user name. "U" and "P" share one flag, as do "CERT" and
// "CERTFILE".
constexpr SwitchName kSwitches[] = {
    {"U", QORVASRV_CMDLINE_NO_U_P, SwitchAction::UserName},
    {"USER", QORVASRV_CMDLINE_NO_USER, SwitchAction::UserName},
    {"BXOUSER", 0, SwitchAction::UserName},
    {"BMCUSER", 0, SwitchAction::UserName},
    {"P", QORVASRV_CMDLINE_NO_U_P, SwitchAction::Password},
    {"PW", QORVASRV_CMDLINE_NO_PW, SwitchAction::Password},
    {"BXOPW", 0, SwitchAction::Password},
    {"BMCPW", 0, SwitchAction::Password},
    {"CERT", QORVASRV_CMDLINE_NO_CERT, SwitchAction::CertificateFile},
    {"CERTFILE", QORVASRV_CMDLINE_NO_CERT, SwitchAction::CertificateFile},
    {"BXOCERT", 0, SwitchAction::CertificateFile},
    {"BMCCERT", 0, SwitchAction::CertificateFile},
    {"KEY", QORVASRV_CMDLINE_NO_KEY, SwitchAction::PrivateKeyFile},
    {"BXOKEY", 0, SwitchAction::PrivateKeyFile},
    {"BMCKEY", 0, SwitchAction::PrivateKeyFile},
    {"PFX", QORVASRV_CMDLINE_NO_PFX, SwitchAction::PfxFile},
    {"BXOPFX", 0, SwitchAction::PfxFile},
    {"BMCPFX", 0, SwitchAction::PfxFile},
    {"NC", QORVASRV_CMDLINE_NO_NC, SwitchAction::CertificateName},
    {"NAMEDCERT", 0, SwitchAction::CertificateName},
    {"KP", QORVASRV_CMDLINE_NO_KP, SwitchAction::KeyPassword},
    {"BXOKP", 0, SwitchAction::KeyPassword},
    {"BMCKP", 0, SwitchAction::KeyPassword},
    {"CAC", QORVASRV_CMDLINE_NO_CAC, SwitchAction::SmartCard},
    {"SMARTCARD", 0, SwitchAction::SmartCard},
    {"ST", QORVASRV_CMDLINE_NO_ST, SwitchAction::SessionToken},
    {"AUTHTOKEN", 0, SwitchAction::SessionToken},
    {"SESSIONTOKEN", 0, SwitchAction::SessionToken},
    {"C", QORVASRV_CMDLINE_NO_C, SwitchAction::CredentialsFile},
    {"CREDFILE", 0, SwitchAction::CredentialsFile},
    {"BXOCRED", 0, SwitchAction::CredentialsFile},
    {"BMCCRED", 0, SwitchAction::CredentialsFile},
    {"CREDFMT", 0, SwitchAction::CredentialsFormat},
    {"BXOCREDFMT", 0, SwitchAction::CredentialsFormat},
    {"BMCCREDFMT", 0, SwitchAction::CredentialsFormat},
    {"ENC", QORVASRV_CMDLINE_NO_ENC, SwitchAction::Encoded},
    {"NOSEC", QORVASRV_CMDLINE_NO_NOSEC, SwitchAction::NoSecurity},
};

// An action that takes no value must be listed here. Otherwise parseSwitches would swallow the
// argument after it, or refuse the switch when it comes last.
bool takesValue(SwitchAction action) {
  return action != SwitchAction::SmartCard && action != SwitchAction::Encoded &&
         action != SwitchAction::NoSecurity;
}

// The switch an argument names, or null for an ordinary argument.
const SwitchName *findSwitch(const char *argument, unsigned flags) {
  // Stays null for a lone "-", for text without a dash, and for "-user" when only double dashes
  // are allowed. A bare "--" gives an empty name, which matches no entry.
  const char *name = nullptr;
  if (argument[0] == '-' && argument[1] == '-') {
    name = argument + 2;
  } else if (argument[0] == '-' && argument[1] != '\0' && (flags & QORVASRV_CMDLINE_DOUBLE_DASH_ONLY) == 0) {
    name = argument + 1;
  }
  if (name == nullptr) return nullptr;
  for (const SwitchName &candidate : kSwitches) {
    // A name turned off by its flag is not an error: the argument counts as ordinary and stays on
    // the caller's command line.
    if ((flags & candidate.offFlag) == 0 && strcasecmp(name, candidate.name) == 0) return &candidate;
  }
  return nullptr;
}

// The switches seen so far, over the record they fill.
class SwitchParser {
 public:
  explicit SwitchParser(QORVASRV_CREDENTIALS *record) : m_record(record) {}

  // Applies one switch with its value (null for switches without one).
  int Apply(SwitchAction action, char *value);
  // The checks across switches, after the last argument.
  int Finish() const;

 private:
  // Accepts the kind when none is set yet or it is already this one.
  int SetKind(std::uint32_t kind);
  int SetUserPasswordKind();
  int SetText(char **field, const char *value, std::uint32_t kind);
  int SetToken(const char *value);
  int UseEncodedFormat();
  int SetFormat(const char *value);

  // Belongs to the caller and must outlive the parser; the caller also releases it after a
  // failure.
  QORVASRV_CREDENTIALS *m_record;
  // Set by the encoded switch or format and not cleared again, so that it also applies to texts
  // given by later switches.
  bool m_encoded = false;
};

// Overwrites a secret value in the caller's argument memory once it is copied.
void maskArgument(char *value) {
  // Keeps the length and the closing NUL, so "bob" becomes "XXX". The argument must be writable
  // memory.
  std::memset(value, 'X', std::strlen(value));
}

int SwitchParser::Apply(SwitchAction action, char *value) {
  switch (action) {
    case SwitchAction::UserName: {
      // The kind is checked before anything is stored, so a conflicting switch leaves both the
      // record and the argument untouched.
      if (SetUserPasswordKind() != QORVASRV_OK) return QORVASRV_E_CONFLICTING_OPTIONS;
      replaceText(&m_record->pszUserName, value);
      if (m_encoded) {
        QDEBUG(DEBUG_LEVEL_TRACE, "ParseCredentials: User name = (encoded)\n");
      } else {
        QDEBUG(DEBUG_LEVEL_TRACE, "ParseCredentials: User name = %s\n", value);
      }
      // Masking comes last: the record's copy and the debug line both need the real text.
      maskArgument(value);
      return QORVASRV_OK;
    }
    case SwitchAction::Password:
      if (SetUserPasswordKind() != QORVASRV_OK) return QORVASRV_E_CONFLICTING_OPTIONS;
      replaceText(&m_record->pszPassword, value);
      maskArgument(value);
      QDEBUG(DEBUG_LEVEL_TRACE, "ParseCredentials: User password = (hidden)\n");
      return QORVASRV_OK;
    case SwitchAction::CertificateFile:
      QDEBUG(DEBUG_LEVEL_TRACE, "ParseCredentials: Certificate file = %s\n", value);
      return SetText(&m_record->pszCertificateFile, value, QORVASRV_CREDENTIALS_CERTIFICATE);
    case SwitchAction::PrivateKeyFile:
      QDEBUG(DEBUG_LEVEL_TRACE, "ParseCredentials: Private key file = %s\n", value);
      return SetText(&m_record->pszPrivateKeyFile, value, QORVASRV_CREDENTIALS_CERTIFICATE);
    case SwitchAction::PfxFile:
      QDEBUG(DEBUG_LEVEL_TRACE, "ParseCredentials: PFX file = %s\n", value);
      // The PFX path is kept in the password field, which is where importCertificate looks for it.
      return SetText(&m_record->pszPassword, value, QORVASRV_CREDENTIALS_CERTIFICATE);
    case SwitchAction::CertificateName:
      QDEBUG(DEBUG_LEVEL_TRACE, "ParseCredentials: Certificate name = %s\n", value);
      return SetText(&m_record->pszUserName, value, QORVASRV_CREDENTIALS_CERTIFICATE);
    case SwitchAction::KeyPassword: {
      const int result = SetText(&m_record->pszKeyPassword, value, QORVASRV_CREDENTIALS_CERTIFICATE);
      if (result != QORVASRV_OK) return result;
      // Takes the format known so far; if the encoded switch follows later, UseEncodedFormat sets
      // the flag then.
      m_record->KeyPasswordEncoded = m_encoded ? 1 : 0;
      maskArgument(value);
      QDEBUG(DEBUG_LEVEL_TRACE, "ParseCredentials: Key password = (hidden)\n");
      return QORVASRV_OK;
    }
    case SwitchAction::SmartCard:
      return SetKind(QORVASRV_CREDENTIALS_SMART_CARD);
    case SwitchAction::SessionToken:
      return SetToken(value);
    case SwitchAction::CredentialsFile:
      QDEBUG(DEBUG_LEVEL_TRACE, "ParseCredentials: Credentials file = %s\n", value);
      // The file replaces the texts and the kind that earlier switches gave, without a conflict
      // check, because the loader releases the record first. A user name or password switch after
      // it overrides the one from the file.
      return LoadCredentialsFromFile(m_record, value);
    case SwitchAction::CredentialsFormat:
      return SetFormat(value);
    case SwitchAction::Encoded:
      return UseEncodedFormat();
    case SwitchAction::NoSecurity:
      // Accepted only while no kind is set, so giving this switch twice is a conflict too. Once it
      // has been taken, a later user name switch is refused by SetKind.
      if (m_record->CredentialType != QORVASRV_CREDENTIALS_DEFAULT) return QORVASRV_E_CONFLICTING_OPTIONS;
      m_record->CredentialType = QORVASRV_CREDENTIALS_NONE;
      return QORVASRV_OK;
  }
  return QORVASRV_E_INVALID_PARAMETER;
}

int SwitchParser::SetKind(std::uint32_t kind) {
  if (m_record->CredentialType != QORVASRV_CREDENTIALS_DEFAULT && m_record->CredentialType != kind) {
    QDEBUG(DEBUG_LEVEL_ERROR, "ParseCredentials: %s credentials conflict with %s credentials\n",
           kindName(kind), kindName(m_record->CredentialType));
    return QORVASRV_E_CONFLICTING_OPTIONS;
  }
  m_record->CredentialType = kind;
  return QORVASRV_OK;
}

// Either user-and-password kind is kept as it is. After a file in the encoded format, asking
// SetKind for the plain kind would wrongly report a conflict between two halves of one login.
int SwitchParser::SetUserPasswordKind() {
  const std::uint32_t kind = m_record->CredentialType;
  if (kind == QORVASRV_CREDENTIALS_USER_PASSWORD || kind == QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD) {
    return QORVASRV_OK;
  }
  return SetKind(m_encoded ? QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD : QORVASRV_CREDENTIALS_USER_PASSWORD);
}

// The field is replaced only once the kind has been accepted, so a refused switch cannot put a
// text under a kind that would not free it.
int SwitchParser::SetText(char **field, const char *value, std::uint32_t kind) {
  const int result = SetKind(kind);
  if (result == QORVASRV_OK) replaceText(field, value);
  return result;
}

int SwitchParser::SetToken(const char *value) {
  const std::size_t length = std::strlen(value);
  // A token of 96 characters passes and one of 97 is refused, before the record is touched.
  if (length > QORVASRV_MAX_SESSION_TOKEN) {
    QDEBUG(DEBUG_LEVEL_ERROR, "ParseCredentials: Session token is longer than %zu characters\n",
           QORVASRV_MAX_SESSION_TOKEN);
    return QORVASRV_E_INVALID_PARAMETER;
  }
  const int result = SetKind(QORVASRV_CREDENTIALS_SESSION_TOKEN);
  if (result != QORVASRV_OK) return result;
  // Clearing the whole array supplies the closing NUL, which the copy below does not bring, and
  // leaves no tail when a shorter token replaces a longer one.
  SecureZeroMemory(m_record->SessionToken, sizeof m_record->SessionToken);
  std::memcpy(m_record->SessionToken, value, length);
  m_record->TokenLength = static_cast<std::uint32_t>(length);
  maskArgument(const_cast<char *>(value));
  QDEBUG(DEBUG_LEVEL_TRACE, "ParseCredentials: Session token = (hidden)\n");
  return QORVASRV_OK;
}

// Works in both directions: a plain user-and-password record or a certificate record already begun
// is changed here, and m_encoded covers the switches still to come.
int SwitchParser::UseEncodedFormat() {
  m_encoded = true;
  if (m_record->CredentialType == QORVASRV_CREDENTIALS_USER_PASSWORD) {
    m_record->CredentialType = QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD;
  }
  if (m_record->CredentialType == QORVASRV_CREDENTIALS_CERTIFICATE) m_record->KeyPasswordEncoded = 1;
  return QORVASRV_OK;
}

int SwitchParser::SetFormat(const char *value) {
  if (std::strcmp(value, "encoded") == 0) return UseEncodedFormat();
  // Plain is the starting state, so there is nothing to set; after an encoded switch it
  // contradicts what was asked for.
  if (std::strcmp(value, "plain") == 0) return m_encoded ? QORVASRV_E_CONFLICTING_OPTIONS : QORVASRV_OK;
  QDEBUG(DEBUG_LEVEL_ERROR, "ParseCredentials: Unknown credential format %s\n", value);
  return QORVASRV_E_INVALID_PARAMETER;
}

int SwitchParser::Finish() const {
  if (m_record->CredentialType != QORVASRV_CREDENTIALS_CERTIFICATE) return QORVASRV_OK;
  const bool pfx = m_record->pszPassword != nullptr;
  const bool name = m_record->pszUserName != nullptr;
  const bool certificate = m_record->pszCertificateFile != nullptr;
  const bool key = m_record->pszPrivateKeyFile != nullptr;
  // Accepts a PFX file alone, a name alone, or a certificate file with its key file. A certificate
  // file without a key is refused here. A key file alone gets through and is turned down later by
  // importCertificate, which finds no complete form.
  if ((pfx && (certificate || key || name)) || (certificate && (name || !key)) || (name && key)) {
    QDEBUG(DEBUG_LEVEL_ERROR, "ParseCredentials: Conflicting certificate options\n");
    return QORVASRV_E_CONFLICTING_OPTIONS;
  }
  return QORVASRV_OK;
}

// Sorts the arguments after the program name: switches go to the parser, the rest to the kept list
// in their old order. The first refusal ends the run, so the checks in Finish see only a command
// line that was read to its end.
int parseSwitches(SwitchParser &parser, int count, char **arguments, unsigned flags, char **kept,
                  int *keptCount) {
  for (int i = 1; i < count; ++i) {
    char *argument = arguments[i];
    const SwitchName *found = argument == nullptr ? nullptr : findSwitch(argument, flags);
    if (found == nullptr) {
      // Null entries are kept as well; the list has room because no more than one slot is used for
      // each argument.
      kept[(*keptCount)++] = argument;
      continue;
    }
    char *value = nullptr;
    if (takesValue(found->action)) {
      if (i + 1 >= count || arguments[i + 1] == nullptr) {
        QDEBUG(DEBUG_LEVEL_ERROR, "ParseCredentials: %s needs a value\n", argument);
        return QORVASRV_E_MISSING_PARAMETER;
      }
      // The next argument is taken as the value even if it begins with a dash, so a password such
      // as "-x" can be given.
      value = arguments[++i];
    }
    const int result = parser.Apply(found->action, value);
    if (result != QORVASRV_OK) return result;
  }
  return parser.Finish();
}

}  // namespace

// On success the caller gets a shortened argument list in a new array, whose strings are still the
// old ones. On failure argc and argv are unchanged and the record is empty, but secrets masked
// before the failing switch stay masked.
int ParseCredentialsOnCmdLine(QORVASRV_CREDENTIALS *credentials, int *argc, char ***argv, unsigned flags) {
  if (credentials == nullptr || argc == nullptr || argv == nullptr || *argv == nullptr || *argc < 1) {
    return QORVASRV_E_INVALID_PARAMETER;
  }
  zeroRecord(credentials);
  const int count = *argc;
  char **arguments = *argv;
  // One slot more than there are arguments, zeroed, so the new list ends in a null pointer like
  // argv. For prog, -U, bob, file there are 5 slots, the list becomes prog, file, null, and argc
  // is 2.
  auto **kept = static_cast<char **>(ucalloc(static_cast<std::size_t>(count) + 1, sizeof(char *)));
  int keptCount = 0;
  kept[keptCount++] = arguments[0];
  SwitchParser parser(credentials);
  const int result = parseSwitches(parser, count, arguments, flags, kept, &keptCount);
  if (result != QORVASRV_OK) {
    ufree(kept);
    FreeLoadedCredentials(credentials);
    return result;
  }
  *argc = keptCount;
  *argv = kept;
  return QORVASRV_OK;
}
