#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

class QSslCertificate;
class QSslKey;

// The TLS key and certificate files every TLS connection reads. Checked once
// when the listeners start, so that a file the connections cannot use is
// reported before the first browser meets it: each text names the path and
// what is wrong with it. An empty list means TLS connections can be served.
QStringList checkTlsFiles(const QString& keyPath, const QString& certificatePath);

// Whether the certificate carries the public half of the RSA private key
// (RFC 8017 A.1: the same modulus and public exponent).
bool certificateMatchesKey(const QSslCertificate& certificate, const QSslKey& privateKey);

// The RSA modulus and public exponent of a key in DER form: a PKCS #1
// RSAPrivateKey (RFC 8017 A.1.2) or a SubjectPublicKeyInfo holding an
// RSAPublicKey (RFC 5280 4.1.2.7, RFC 8017 A.1.1). False when the bytes are
// neither.
bool rsaPrivateKeyNumbers(const QByteArray& der, QByteArray& modulus, QByteArray& exponent);
bool rsaPublicKeyInfoNumbers(const QByteArray& der, QByteArray& modulus, QByteArray& exponent);

// Lets one log line through per interval: failed TLS handshakes are logged
// as warnings, and a client that fails them in a loop must not flood the
// log. The clock is the caller's (milliseconds of a monotonic clock), so the
// rule can be checked without waiting.
class LogRateLimit {
public:
    explicit LogRateLimit(qint64 intervalMs) : m_intervalMs(intervalMs) {}
    // True when a line may be written at `nowMs`; `suppressed` then holds
    // how many were held back since the last line that was let through.
    bool allow(qint64 nowMs, int& suppressed);

private:
    const qint64 m_intervalMs;
    std::atomic<qint64> m_last{-1};
    std::atomic<int> m_suppressed{0};
};

// The line budget of failed TLS handshakes, shared by every connection: one
// line per second. Its clock (milliseconds of a monotonic clock) can be
// replaced, so that the rule is checked without waiting; null restores it.
using MonotonicClockMs = qint64 (*)();
void setTlsFailureLogClock(MonotonicClockMs clock);
bool allowTlsFailureLine(int& suppressed);
