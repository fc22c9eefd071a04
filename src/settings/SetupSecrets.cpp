/*
 * Builds the set of setup secrets by starting from the built-in values and replacing those for
 * which the configuration has a usable value. Text values are taken as UTF-8, while the IV and the
 * XTEA key pass through a strict hex parser first. The last two functions compare the set in
 * effect with the built-in one and warn about keys that are the same. Nothing is cached, so each
 * call of setupSecrets reads the configuration again.
 */
#include "settings/SetupSecrets.h"

#include "shell/ServerConfiguration.h"

#include <QDebug>

namespace {

// Reads a text setting without handing the server configuration a secret
// default: the configuration logs the defaults it creates.
QString configuredText(const char* key)
{
    QString value;
    ServerConfiguration::GetValue(QString::fromLatin1(SetupSecretKeys::kSection),
                                  QString::fromLatin1(key), value, QString());
    return value;
}

// Logs the key and the expected form but not the configured text, which may be a mistyped secret.
void reportMalformed(const char* key, const char* expected)
{
    qWarning() << "Configuration:" << SetupSecretKeys::kSection << "|" << key << "is not" << expected
               << "- using the built-in value";
}

// Accepts exactly two digits per byte once blanks are removed, so 8 bytes need 16 digits. `out` is
// not touched when the length or a digit is wrong.
bool parseHexExact(const QString& text, int bytes, QByteArray& out)
{
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    if (digits.size() != 2 * bytes)
        return false;
    // QByteArray::fromHex skips characters that are not hex digits instead of failing, so they
    // have to be caught here. After this check the text is pure ASCII and toLatin1 is exact.
    for (QChar c : digits) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    out = QByteArray::fromHex(digits.toLatin1());
    return out.size() == bytes;
}

} // namespace

SetupSecrets SetupSecrets::defaults()
{
    SetupSecrets s;
    s.passwordKeyText1 = QByteArrayLiteral("Q7vRk2m");
    s.passwordKeyText2 = QByteArrayLiteral("Zt4Wp9x");
    s.deviceId = QByteArrayLiteral("CvNbl-5d20b7e4-a9f1");
    s.sysUser = QByteArrayLiteral("NimbrelUser");
    s.passwordMarker = QByteArrayLiteral("#CvStoredPw#");
    s.passwordIv = QByteArray::fromHex("c44808e010a4bea6");
    s.xteaKey = {0x5a1c3e77u, 0x9b04d2e1u, 0x3f8c6a10u, 0xc7e2549du};
    s.signatureSalt =
        QByteArrayLiteral("Corvan Portavo setup data signature salt 3e91c7a05fd2684b1ac9e0735d2fb84a");
    return s;
}

SetupSecrets setupSecrets()
{
    SetupSecrets s = SetupSecrets::defaults();
    using namespace SetupSecretKeys;

    // An absent key and an empty one look alike here, and both keep the default; a text secret
    // therefore cannot be configured as empty.
    auto text = [](const char* key, QByteArray& member) {
        const QString value = configuredText(key);
        if (!value.isEmpty())
            member = value.toUtf8();
    };
    text(kPasswordKeyText1, s.passwordKeyText1);
    text(kPasswordKeyText2, s.passwordKeyText2);
    text(kDeviceId, s.deviceId);
    text(kSysUser, s.sysUser);
    text(kPasswordMarker, s.passwordMarker);
    text(kSignatureSalt, s.signatureSalt);

    const QString iv = configuredText(kPasswordIv);
    if (!iv.isEmpty()) {
        QByteArray bytes;
        // The parser fills a temporary, and the member changes only on success, so a malformed
        // value leaves the whole default in place.
        if (parseHexExact(iv, 8, bytes))
            s.passwordIv = bytes;
        else
            reportMalformed(kPasswordIv, "16 hex digits");
    }

    const QString xtea = configuredText(kXteaKey);
    if (!xtea.isEmpty()) {
        QByteArray bytes;
        if (parseHexExact(xtea, 16, bytes)) {
            for (int w = 0; w < 4; ++w) {
                // Puts each word together from its bytes, most significant first, whatever the
                // byte order of the host: digits starting "01020304" give word 0 the value
                // 0x01020304. Reading through uint8_t avoids sign extension, and widening to
                // uint32_t before the shift keeps a high first byte from overflowing an int.
                const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData()) + 4 * w;
                s.xteaKey[size_t(w)] =
                    uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
            }
        } else {
            reportMalformed(kXteaKey, "32 hex digits");
        }
    }
    return s;
}

int setupConfigInt(const QString& section, const QString& key, int def)
{
    // The default travels as an unsigned long and is narrowed to int on return, so a default of -1
    // that is handed back comes out as -1 again.
    return int(GetRegistryDwordSetting(section, key, static_cast<unsigned long>(static_cast<long>(def))));
}

QStringList builtInSetupSecretKeys()
{
    using namespace SetupSecretKeys;
    const SetupSecrets builtIn = SetupSecrets::defaults();
    // This reads the configuration once more, so a malformed IV or XTEA key is reported again by
    // this call.
    const SetupSecrets inEffect = setupSecrets();
    // The values are compared, not the presence of a key, so a key configured to the built-in
    // value is listed too.
    const struct {
        const char* key;
        bool same;
    } keys[] = {
        {kPasswordKeyText1, inEffect.passwordKeyText1 == builtIn.passwordKeyText1},
        {kPasswordKeyText2, inEffect.passwordKeyText2 == builtIn.passwordKeyText2},
        {kDeviceId, inEffect.deviceId == builtIn.deviceId},
        {kSysUser, inEffect.sysUser == builtIn.sysUser},
        {kPasswordMarker, inEffect.passwordMarker == builtIn.passwordMarker},
        {kPasswordIv, inEffect.passwordIv == builtIn.passwordIv},
        {kXteaKey, inEffect.xteaKey == builtIn.xteaKey},
        {kSignatureSalt, inEffect.signatureSalt == builtIn.signatureSalt},
    };
    QStringList out;
    for (const auto& k : keys) {
        if (k.same)
            out << QString::fromLatin1(k.key);
    }
    return out;
}

bool warnOfBuiltInSetupSecrets()
{
    // Managed mode is assumed unless the configuration turns it off; in that case the function
    // returns before any secret is read.
    bool managed = true;
    ServerConfiguration::GetValue(QStringLiteral("General"), QStringLiteral("ManagedModeOnly"), managed, true);
    if (!managed)
        return false;
    const QStringList keys = builtInSetupSecretKeys();
    if (keys.isEmpty())
        return false;
    // Names the keys only: their values never reach the log.
    qWarning("%s", qPrintable(QStringLiteral("Managed mode runs on built-in setup secrets (section \"%1\", keys %2): "
                                             "their values are in the code for anyone to read, so anyone can sign "
                                             "setup data this server accepts; give each key a value of your own")
                                  .arg(QLatin1String(SetupSecretKeys::kSection), keys.join(QStringLiteral(", ")))));
    return true;
}
