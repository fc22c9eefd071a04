#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCipher>
#include <QString>
#include <QStringList>
#include <QtGlobal>


class QSslCertificate;
class QSslKey;

// The TLS key and certificate files every TLS connection reads. Checked once
// when the listeners start, so that a file the connections cannot use is
// reported before the first browser meets it: each text names the path and
// what is wrong with it. An empty list means TLS connections can be served,
// or that neither file exists (TLS is not set up).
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

// The line budget of failed TLS handshakes, shared by every connection: one
// line per second. Its clock (milliseconds of a monotonic clock) can be
// replaced, so that the rule is checked without waiting; null restores it.
using MonotonicClockMs = qint64 (*)();
void setTlsFailureLogClock(MonotonicClockMs clock);
bool allowTlsFailureLine(int& suppressed);

// The cipher suites a browser connection may use. By default TLS 1.2's
// ECDHE suites with AES-GCM or ChaCha20-Poly1305 (the CBC suites of TLS 1.2
// are open to padding-oracle timing attacks such as Lucky Thirteen) and
// TLS 1.3's suites, all of which are AEAD. `configured` (setting
// "Communication" / "TlsCiphers": OpenSSL names separated by colons, commas
// or blanks) replaces that list, for example to widen it for old clients;
// names the TLS library does not know are left out, and a list that names
// none of its suites keeps the default (`unknown` then holds the text).
QList<QSslCipher> browserTlsCiphers(const QString& configured, QString* unknown = nullptr);
