/*
 * Turns passwords into their stored form and back. On the way in, random bytes, the padded
 * password and the marker are joined and encrypted; on the way out, getPassword undoes the hex,
 * PasswordDecrypt tries keys from GenerateKey, and the marker at the end tells whether a key was
 * right. Key texts, IV and marker are read from setupSecrets() at each use, and the machine
 * identity comes from setupHost().
 */
#include "settings/PasswordCipher.h"

#include "rdp/crypto/crypto.h"
#include "settings/ISetupHost.h"
#include "settings/SetupSecrets.h"

#include <ctime>
#include <random>

namespace {

constexpr int kRandomPrefix = 10;
constexpr int kPaddedPassword = 50;
constexpr int kMaxPassword = 256;

QByteArray blowfishCfb64(const QByteArray& key, const QByteArray& in, bool encrypt)
{
    const QByteArray iv = setupSecrets().passwordIv;
    // The cipher works on 8-byte blocks, so an IV of another size is refused before its raw
    // pointer is passed on.
    if (iv.size() != 8)
        return QByteArray();
    bool ok = false;
    const QByteArray out = crypto_blowfish_cfb64(key, reinterpret_cast<const uint8_t*>(iv.constData()), in,
                                                 encrypt, &ok);
    return ok ? out : QByteArray();
}

} // namespace

Blowfish::Blowfish(const QByteArray& key)
{
    setKey(key);
}

void Blowfish::setKey(const QByteArray& key)
{
    // Null and empty differ here: an empty array that is not null still counts as a key.
    if (key.isNull())
        return;
    m_key = key;
    m_keySet = true;
}

QByteArray Blowfish::encrypt(const QByteArray& plaintext) const
{
    if (!m_keySet)
        return QByteArray();
    return blowfishCfb64(m_key, plaintext, true).toBase64();
}

QByteArray Blowfish::decrypt(const QByteArray& base64) const
{
    if (!m_keySet)
        return QByteArray();
    const QByteArray cipher = QByteArray::fromBase64(base64);
    if (cipher.isEmpty())
        return QByteArray();
    return blowfishCfb64(m_key, cipher, false);
}

QByteArray Blowfish::encrypted(const QByteArray& data, const QByteArray& key)
{
    return Blowfish(key).encrypt(data);
}

QByteArray Blowfish::decrypted(const QByteArray& data, const QByteArray& key)
{
    return Blowfish(key).decrypt(data);
}

QByteArray GenerateKey(bool useUser, bool currentDevice, bool generic)
{
    const SetupSecrets secrets = setupSecrets();
    if (generic)
        return secrets.passwordKeyText1 + secrets.passwordKeyText2;
    const auto host = setupHost();
    const QByteArray user = (host->isMobile() || !useUser) ? QByteArray() : host->sysUser().toLocal8Bit();
    const QByteArray device = (currentDevice ? host->deviceId() : host->oldDeviceId()).toLatin1();
    return secrets.passwordKeyText1 + user + secrets.passwordKeyText2 + device;
}

QString PasswordDecrypt(const QByteArray& base64, bool useUser, bool currentDevice)
{
    const QByteArray marker = setupSecrets().passwordMarker;
    auto attempt = [&](bool generic) {
        const QByteArray plain = Blowfish::decrypted(base64, GenerateKey(useUser, currentDevice, generic));
        // A result of 10 bytes or fewer holds nothing beyond the prefix, so it yields an empty
        // array, which then fails the marker test.
        return plain.size() > kRandomPrefix ? plain.mid(kRandomPrefix) : QByteArray();
    };
    // An empty marker would accept every key; the configuration never yields
    // one, but a wrong key must never pass.
    if (marker.isEmpty())
        return QString();
    QByteArray rest = attempt(false);
    if (!rest.endsWith(marker))
        rest = attempt(true);
    if (!rest.endsWith(marker))
        return QString();
    // Undoes the layout from the end: first the marker, then the padding blanks, then all from the
    // first zero byte on.
    rest.chop(marker.size());
    rest = rest.trimmed();
    const int zero = rest.indexOf('\0');
    if (zero >= 0)
        rest.truncate(zero);
    return QString::fromUtf8(rest);
}

QByteArray PasswordEncrypt(const QString& password, bool useUser, bool currentDevice)
{
    // Only the prefix is random, so that equal passwords give different
    // values; it is not a secret.
    thread_local std::mt19937 generator(static_cast<std::mt19937::result_type>(std::time(nullptr)));
    QByteArray plain;
    for (int i = 0; i < kRandomPrefix; ++i)
        plain.append(char((generator() & 0x7F) + 33));
    QByteArray body = password.trimmed().toUtf8();
    // A password of 8 bytes gets 42 blanks, so its plaintext is 10 + 50 bytes plus the marker; one
    // over 50 bytes stays whole.
    if (body.size() < kPaddedPassword)
        body.append(QByteArray(kPaddedPassword - body.size(), ' '));
    plain += body + setupSecrets().passwordMarker;
    const QByteArray key = GenerateKey(useUser, currentDevice, setupHost()->isGenericConfiguration());
    return Blowfish::encrypted(plain, key);
}

QString getPassword(const QString& value)
{
    if (value.isEmpty())
        return QString();
    const QByteArray bytes = QByteArray::fromHex(value.toLatin1());
    QString password = PasswordDecrypt(bytes, true, true);
    // An empty answer may mean that the value was made under the older device id, so that key is
    // tried next.
    if (password.isEmpty())
        password = PasswordDecrypt(bytes, true, false);
    if (password.size() > kMaxPassword)
        return QString();
    return password;
}
