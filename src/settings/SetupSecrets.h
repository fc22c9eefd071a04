#pragma once

// The fixed values that the server shares with the parties that produce its
// setup data: the two fixed texts of the stored-password key and its machine
// identity (device id and user text), the stored-password marker and IV, the
// XTEA key and the signature salt. Each is a setting of
// the server configuration (section "Setup Secrets") so that a deployment
// can match its web tier; the built-in defaults live only in
// SetupSecrets::defaults(). None of them is ever written to the log.

#include "settings/Xtea.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

struct SetupSecrets {
    QByteArray passwordKeyText1; // first fixed text of the stored-password key
    QByteArray passwordKeyText2; // second fixed text
    QByteArray deviceId;         // the client's device id in the key
    QByteArray sysUser;          // the user text in the key
    QByteArray passwordMarker;   // ends every stored-password plaintext
    QByteArray passwordIv;       // 8 bytes, Blowfish-CFB64 IV
    XteaKey xteaKey{};           // word 0 first
    QByteArray signatureSalt;    // appended to the signed text before MD5

    static SetupSecrets defaults();
};

// Configuration section and keys of the secrets. "PasswordIV" is 16 hex
// digits, "XteaKey" 32 hex digits (word 0 first, each word most significant
// digit first; blanks are allowed between words); the others are text.
namespace SetupSecretKeys {
inline const char kSection[] = "Setup Secrets";
inline const char kPasswordKeyText1[] = "PasswordKeyText1";
inline const char kPasswordKeyText2[] = "PasswordKeyText2";
inline const char kDeviceId[] = "DeviceId";
inline const char kSysUser[] = "SysUser";
inline const char kPasswordMarker[] = "PasswordMarker";
inline const char kPasswordIv[] = "PasswordIV";
inline const char kXteaKey[] = "XteaKey";
inline const char kSignatureSalt[] = "SignatureSalt";
} // namespace SetupSecretKeys

// The secrets in effect: each configured value overrides its default; an
// absent or empty key keeps the default, and a malformed IV or XTEA key is
// reported (by key name only) and keeps the default.
SetupSecrets setupSecrets();

// The integer of `key` in `section` of the server configuration, `def` when
// the key is absent or not a number.
int setupConfigInt(const QString& section, const QString& key, int def);

// The keys of section "Setup Secrets" whose value in effect is the built-in
// one (absent, empty, malformed, or configured to that same value).
QStringList builtInSetupSecretKeys();

// Run once at start: in managed mode ("General" / "ManagedModeOnly", on by
// default) a built-in secret lets anyone who reads the code sign setup data
// the server accepts, so one warning names the keys that keep theirs. True
// when it warned.
bool warnOfBuiltInSetupSecrets();
