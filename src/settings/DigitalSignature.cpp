/*
 * Decides whether a session's setup data may be used, from its expiry and a salted MD5 digest over
 * four joined fields. check() rejects unsigned data in managed mode, then expired data, then runs
 * Calculate(), which leaves its answer in result. closeReason() turns the verdict into text for
 * the user. The signed fields must be filled in before check() runs.
 */
#include "settings/DigitalSignature.h"

#include "rdp/crypto/crypto.h"
#include "settings/SetupSecrets.h"

#include <QDebug>

bool DigitalSignature::Exists() const
{
    return !signature.isEmpty() && !version.isEmpty();
}

bool DigitalSignature::Expired() const
{
    return Expired(QDateTime::currentDateTimeUtc());
}

bool DigitalSignature::Expired(const QDateTime& nowUtc) const
{
    if (expirationTime.isEmpty())
        return false;
    // The written date and clock time count as UTC, whatever zone the text
    // names.
    const QDateTime written = QDateTime::fromString(expirationTime, Qt::ISODate);
    // "2024-05-01T10:00:00+02:00" gives 10:00 UTC here, not 08:00. Unreadable text gives a null
    // date and so an invalid expiry.
    const QDateTime expiry(written.date(), written.time(), Qt::UTC);
    // An expiry that cannot be read fails closed: otherwise moving characters
    // between the signed fields could keep the digest and drop the expiry.
    if (!expiry.isValid())
        return true;
    // The comparison is strict: an expiry equal to now still passes.
    return expiry < nowUtc.toUTC();
}

QString DigitalSignature::signedText() const
{
    // The order is part of the signature; swapping two fields changes the digest.
    return signedUser + signedServer + signedApplication + expirationTime;
}

QByteArray DigitalSignature::Sign(const QString& text) const
{
    qInfo().noquote() << QStringLiteral("Sign ") + text;
    return md5_process(text.toUtf8() + setupSecrets().signatureSalt);
}

void DigitalSignature::Calculate()
{
    // Cleared first, so an early return cannot keep an earlier run's acceptance.
    result = false;
    if (!Exists()) {
        qWarning() << "Missing signature field";
        return;
    }
    const QString text = signedText();
    qInfo().noquote() << QStringLiteral("Data for signature=") + text + QStringLiteral("; redirected=")
                             + (m_redirected ? QStringLiteral("true") : QStringLiteral("false"));
    if (m_redirected) {
        result = true;
        return;
    }
    const QByteArray digest = Sign(text);
    // fromHex takes both letter cases and skips other characters; 32 digits give 16 bytes.
    const QByteArray given = QByteArray::fromHex(signature.toLatin1());
    // Equal sizes are needed before the loop, which indexes both arrays by the digest's length.
    if (digest.size() == given.size()) {
        unsigned char diff = 0;
        // Differences are gathered without an early exit, so the time taken does not show where
        // the first mismatch lies.
        for (int i = 0; i < digest.size(); ++i)
            diff |= static_cast<unsigned char>(digest[i] ^ given[i]);
        if (diff == 0) {
            result = true;
            return;
        }
    }
    // Reached only when the digest did not match; a nonzero setting accepts the data anyway.
    const int ignore = setupConfigInt(QStringLiteral("SERVER Side"), QStringLiteral("IgnoreDigitalSignature"), 0);
    qInfo().noquote() << QString::asprintf("My IgnoreDigitalSignature is %d\r\n", ignore);
    if (ignore != 0)
        result = true;
}

DigitalSignature::Verdict DigitalSignature::check(bool managedModeOnly, bool reconnecting)
{
    return check(managedModeOnly, reconnecting, QDateTime::currentDateTimeUtc());
}

DigitalSignature::Verdict DigitalSignature::check(bool managedModeOnly, bool reconnecting,
                                                  const QDateTime& nowUtc)
{
    if (managedModeOnly && !Exists())
        return Verdict::ManagedModeUnsigned;
    // Unsigned data can expire too.
    if (!reconnecting && Expired(nowUtc))
        return Verdict::Expired;
    // Unsigned data outside managed mode skips Calculate(), so result keeps its former value.
    if (Exists()) {
        Calculate();
        if (!result)
            return Verdict::Invalid;
    }
    return Verdict::Accepted;
}

QString DigitalSignature::closeReason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Accepted:
        break;
    case Verdict::Expired:
        return QStringLiteral("The session configuration data has expired. Please try again.");
    case Verdict::Invalid:
        return QStringLiteral(
            "The session configuration data is invalid.  Please contact your system administrator for assistance.");
    case Verdict::ManagedModeUnsigned:
        return QStringLiteral(
            "This Portavo is configured for Managed mode. Please contact your system administrator for assistance.");
    }
    return QString();
}
