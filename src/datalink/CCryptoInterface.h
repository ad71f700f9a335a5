#pragma once
// CCryptoInterface: the symmetric-key interface of the program. An object
// holds a data key (the "session key") that encrypts texts and a passphrase
// key that wraps the data key when it leaves the object.

#include <QString>

class CCryptoInterface {
 public:
  enum cryptokeytypes { SESSION_KEY = 0, PASSPHRASE_KEY = 1 };

  // Every operation returns 0 for success and 1 for failure.
  virtual int generateKey(int keyType) = 0;
  virtual int destroyKey() = 0;
  virtual int exportKey(int keyType, QString &out, bool wrap) = 0;
  virtual int importKey(int keyType, const QString &text, bool wrapped) = 0;
  virtual int encrypt(const QString &plain, QString &cipher) = 0;
  virtual int decrypt(const QString &cipher, QString &plain) = 0;

 protected:
  // Objects are owned and destroyed through their concrete class.
  ~CCryptoInterface() = default;
};
