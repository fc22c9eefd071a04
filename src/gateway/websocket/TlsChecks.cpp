#include "gateway/websocket/TlsChecks.h"

#include "gateway/LogRateLimit.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>

#include <atomic>

#include <sys/stat.h>

namespace {

// One DER element (X.690 8.1): its tag and the bounds of its contents.
struct DerElement {
    unsigned char tag = 0;
    int begin = 0;
    int end = 0;
};

// Reads the element at `pos` inside [pos, limit); false when its header or
// length does not fit there. Only the definite forms DER allows.
bool readElement(const QByteArray& der, int pos, int limit, DerElement& element)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    if (pos + 2 > limit)
        return false;
    element.tag = p[pos];
    qint64 length = p[pos + 1];
    int at = pos + 2;
    if (length & 0x80) {
        const int bytes = int(length & 0x7F);
        if (bytes == 0 || bytes > 4 || at + bytes > limit)
            return false;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | p[at + i];
        at += bytes;
    }
    if (length > limit - at)
        return false;
    element.begin = at;
    element.end = at + int(length);
    return true;
}

// An INTEGER's value without the sign byte DER puts before a high bit.
QByteArray integerValue(const QByteArray& der, const DerElement& element)
{
    QByteArray value = der.mid(element.begin, element.end - element.begin);
    while (value.size() > 1 && value.at(0) == '\0')
        value.remove(0, 1);
    return value;
}

bool readIntegers(const QByteArray& der, int pos, int limit, int count, QByteArray* values)
{
    for (int i = 0; i < count; ++i) {
        DerElement integer;
        if (!readElement(der, pos, limit, integer) || integer.tag != 0x02 || integer.begin == integer.end)
            return false;
        values[i] = integerValue(der, integer);
        pos = integer.end;
    }
    return true;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kBitString = 0x03;

} // namespace

bool rsaPrivateKeyNumbers(const QByteArray& der, QByteArray& modulus, QByteArray& exponent)
{
    // RSAPrivateKey ::= SEQUENCE { version, modulus, publicExponent, ... }
    DerElement sequence;
    if (!readElement(der, 0, der.size(), sequence) || sequence.tag != kSequence)
        return false;
    QByteArray values[3];
    if (!readIntegers(der, sequence.begin, sequence.end, 3, values))
        return false;
    modulus = values[1];
    exponent = values[2];
    return true;
}

bool rsaPublicKeyInfoNumbers(const QByteArray& der, QByteArray& modulus, QByteArray& exponent)
{
    // SubjectPublicKeyInfo ::= SEQUENCE { algorithm, subjectPublicKey BIT STRING }
    DerElement info, algorithm, bits, key;
    if (!readElement(der, 0, der.size(), info) || info.tag != kSequence)
        return false;
    if (!readElement(der, info.begin, info.end, algorithm) || algorithm.tag != kSequence)
        return false;
    if (!readElement(der, algorithm.end, info.end, bits) || bits.tag != kBitString || bits.begin == bits.end
        || der.at(bits.begin) != '\0')
        return false;
    // RSAPublicKey ::= SEQUENCE { modulus, publicExponent }
    if (!readElement(der, bits.begin + 1, bits.end, key) || key.tag != kSequence)
        return false;
    QByteArray values[2];
    if (!readIntegers(der, key.begin, key.end, 2, values))
        return false;
    modulus = values[0];
    exponent = values[1];
    return true;
}

bool certificateMatchesKey(const QSslCertificate& certificate, const QSslKey& privateKey)
{
    QByteArray keyModulus, keyExponent, certificateModulus, certificateExponent;
    return rsaPrivateKeyNumbers(privateKey.toDer(), keyModulus, keyExponent)
        && rsaPublicKeyInfoNumbers(certificate.publicKey().toDer(), certificateModulus, certificateExponent)
        && keyModulus == certificateModulus && keyExponent == certificateExponent;
}

QStringList checkTlsFiles(const QString& keyPath, const QString& certificatePath)
{
    QStringList problems;
    // Neither file: TLS is not set up, and plain connections are all there
    // is (a TLS connection still logs the missing key when it comes).
    if (!QFileInfo::exists(keyPath) && !QFileInfo::exists(certificatePath))
        return problems;
    QSslKey key;
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("couldn't open %1: %2").arg(keyPath, keyFile.errorString());
    } else {
        key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
        if (key.isNull())
            problems << QStringLiteral("key is null %1: not an RSA private key in PEM form without a pass phrase")
                            .arg(keyPath);
        struct stat st;
        if (::fstat(keyFile.handle(), &st) == 0) {
            // The key is the server's identity: anyone who reads it can
            // pose as this server, anyone who writes it can replace it.
            if (st.st_mode & S_IROTH)
                problems << QStringLiteral("key %1 is readable by every user (mode %2)")
                                .arg(keyPath)
                                .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
            if (st.st_mode & (S_IWGRP | S_IWOTH))
                problems << QStringLiteral("key %1 can be changed by other users (mode %2)")
                                .arg(keyPath)
                                .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        }
    }

    if (!QFileInfo::exists(certificatePath)) {
        problems << QStringLiteral("file does not exist %1").arg(certificatePath);
        return problems;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath, QSsl::Pem);
    if (certificates.isEmpty() || certificates.first().isNull()) {
        problems << QStringLiteral("certificate %1 holds no certificate in PEM form").arg(certificatePath);
        return problems;
    }
    if (!key.isNull() && !certificateMatchesKey(certificates.first(), key))
        problems << QStringLiteral("certificate %1 does not belong to the key %2").arg(certificatePath, keyPath);
    return problems;
}

namespace {

std::atomic<MonotonicClockMs> s_failureLogClock{nullptr};

} // namespace

void setTlsFailureLogClock(MonotonicClockMs clock)
{
    s_failureLogClock.store(clock);
}

bool allowTlsFailureLine(int& suppressed)
{
    static LogRateLimit* limit = new LogRateLimit(1000);
    const MonotonicClockMs clock = s_failureLogClock.load();
    return limit->allow(clock ? clock() : steadyClockMs(), suppressed);
}

namespace {

// The usual intermediate profile: forward secrecy and AEAD only, the
// strongest first. The TLS 1.3 names are there for completeness; the TLS
// library offers its own TLS 1.3 suites, which are all AEAD.
const char* const kDefaultTlsCipherNames[] = {
    "TLS_AES_128_GCM_SHA256",        "TLS_AES_256_GCM_SHA384",        "TLS_CHACHA20_POLY1305_SHA256",
    "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256",   "ECDHE-ECDSA-AES256-GCM-SHA384",
    "ECDHE-RSA-AES256-GCM-SHA384",   "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305",
};

void appendKnown(QList<QSslCipher>& ciphers, const QString& name)
{
    const QSslCipher cipher(name);
    if (!cipher.isNull() && !ciphers.contains(cipher))
        ciphers.append(cipher);
}

} // namespace

QList<QSslCipher> browserTlsCiphers(const QString& configured, QString* unknown)
{
    QList<QSslCipher> ciphers;
    const QStringList names = configured.split(QRegularExpression(QStringLiteral("[:,\\s]+")), Qt::SkipEmptyParts);
    for (const QString& name : names)
        appendKnown(ciphers, name);
    if (!ciphers.isEmpty())
        return ciphers;
    if (unknown && !names.isEmpty())
        *unknown = configured;
    for (const char* name : kDefaultTlsCipherNames)
        appendKnown(ciphers, QLatin1String(name));
    return ciphers;
}
