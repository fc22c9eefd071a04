#pragma once

// The stored password form of setup values: hex text of the Base64 text of
// a Blowfish-CFB64 ciphertext whose plaintext is 10 random bytes, the
// password padded with blanks to 50 bytes, and the fixed marker. The key is
// built at run time from two fixed texts and the machine identity (see
// SetupSecrets.h and ISetupHost.h). Every failure decodes to an empty
// password; nothing here logs.

#include <QByteArray>
#include <QString>

// Blowfish-CFB64 with the configured IV, the feedback position starting at 0
// for every message. A key that was never assigned leaves the object unusable:
// both operations then answer an empty array.
class Blowfish {
public:
    Blowfish() = default;
    explicit Blowfish(const QByteArray& key);
    void setKey(const QByteArray& key);

    // Ciphertext of the plaintext, as Base64.
    QByteArray encrypt(const QByteArray& plaintext) const;
    // Plaintext of Base64 ciphertext (characters outside the alphabet skipped).
    QByteArray decrypt(const QByteArray& base64) const;

    static QByteArray encrypted(const QByteArray& data, const QByteArray& key);
    static QByteArray decrypted(const QByteArray& data, const QByteArray& key);

private:
    QByteArray m_key;
    bool m_keySet = false;
};

// The key: the first fixed text, the user part (the local user name unless
// the client is mobile or useUser is false), the second fixed text, the
// device part (the current or the older device id). With generic set, only
// the two fixed texts.
QByteArray GenerateKey(bool useUser, bool currentDevice, bool generic);

// Decrypts with the specific key, then with the generic key when the marker
// is missing; empty when neither gives it.
QString PasswordDecrypt(const QByteArray& base64, bool useUser, bool currentDevice);

// The inverse of PasswordDecrypt under GenerateKey(useUser, currentDevice,
// generic configuration); a setup value is the hex text of the result.
QByteArray PasswordEncrypt(const QString& password, bool useUser, bool currentDevice);

// Decodes a stored-form setup value; tries the current device id, then the
// older one. Empty on any failure and for a password of more than 256
// characters.
QString getPassword(const QString& value);
