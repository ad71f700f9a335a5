#pragma once
// CCryptoInterfaceLinux: the symmetric keys made from /dev/urandom and held as
// lower-case hexadecimal text; AES-128-CBC with 16-byte keys (the update
// manager's input file), AES-256-CBC with 32-byte keys (stored credentials).
// Key material leaves an object only through exportKey and is never logged.

#include <QString>

#include "CCryptoInterface.h"

class CCryptoInterfaceLinux : public CCryptoInterface {
 public:
  CCryptoInterfaceLinux();
  explicit CCryptoInterfaceLinux(int keySize);
  ~CCryptoInterfaceLinux();
  CCryptoInterfaceLinux(const CCryptoInterfaceLinux &) = delete;
  CCryptoInterfaceLinux &operator=(const CCryptoInterfaceLinux &) = delete;

  int generateKey(int keyType) override;
  // Does nothing: the keys go with the object.
  int destroyKey() override;
  // The wrap and wrapped flags concern the data key only; the passphrase key
  // always travels plain.
  int exportKey(int keyType, QString &out, bool wrap) override;
  int importKey(int keyType, const QString &text, bool wrapped) override;
  int encrypt(const QString &plain, QString &cipher) override;
  // Defined for 32-byte keys only.
  int decrypt(const QString &cipher, QString &plain) override;

 private:
  int wrapSessionKey(QString &out);
  int unwrapSessionKey(const QString &text);
  // True when the data key is set and has the object's key size.
  bool hasSessionKey(const char *operation) const;

  QString m_passphraseKey;
  QString m_sessionKey;
  int m_keySize = 32;
};
