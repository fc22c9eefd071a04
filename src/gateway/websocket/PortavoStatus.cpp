/*
 * Keeps process-wide figures about the server and renders them as one XML document on request.
 * Sessions and logins report their changes through the small setters, and GetStatusData wraps the
 * rendered text for callers with a plain char buffer. One mutex covers the counters and another
 * the last connection's name; code that needs both takes the counter mutex first.
 */
#include "gateway/websocket/PortavoStatus.h"

#include "shell/Version.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <cstring>

QString PortavoStatus::Filename;
// Also covers s_lastConnectionTime, which is stamped together with the session counts.
QMutex PortavoStatus::s_counterMutex;
QMutex PortavoStatus::s_lastConnectionNameMutex;
quint64 PortavoStatus::s_countActiveSessions = 0;
quint64 PortavoStatus::s_countLoggedInSessions = 0;
quint64 PortavoStatus::s_countTotalSessions = 0;
quint64 PortavoStatus::s_countSerializedLoginFailures = 0;
quint64 PortavoStatus::s_countSerializedLoginWaitMs = 0;
// Only the first s_portsSize entries are valid.
unsigned short PortavoStatus::s_ports[8] = {};
int PortavoStatus::s_portsSize = 0;
QString PortavoStatus::s_startTime;
QString PortavoStatus::s_lastConnectionName;
QDateTime PortavoStatus::s_lastConnectionTime;

namespace {
// Converted to UTC first, so 15:04:05 at UTC+1 is written as 14:04:05Z.
QString isoUtc(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODate);
}

QString xmlText(QString text)
{
    // The ampersand has to go first: done last, it would escape the ampersands of the entities
    // just inserted. Quotes stay as they are, since the values stand in element text and not in
    // attributes.
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}
} // namespace

void PortavoStatus::SetStart()
{
    // The first call fixes the time; later calls leave it alone.
    if (s_startTime.isEmpty())
        s_startTime = isoUtc(QDateTime::currentDateTimeUtc());
}

void PortavoStatus::SetPorts(unsigned short* ports, int count)
{
    // Copied, so the caller's array need not outlive the call.
    s_portsSize = 0;
    // A null array gives an empty list, and entries past the eighth are dropped: of ten ports the
    // first eight are kept.
    for (int i = 0; ports && i < count && i < int(sizeof s_ports / sizeof s_ports[0]); ++i)
        s_ports[s_portsSize++] = ports[i];
}

void PortavoStatus::SetConnectionName(const char* name)
{
    QMutexLocker lock(&s_lastConnectionNameMutex);
    // A null name is stored as an empty one.
    s_lastConnectionName = QString::fromUtf8(name ? name : "");
}

// The total only grows, while the active count must be given back by one
// DecreaseActiveSessionCount per call.
void PortavoStatus::IncreaseActiveSessionCount()
{
    QMutexLocker lock(&s_counterMutex);
    ++s_countTotalSessions;
    ++s_countActiveSessions;
    s_lastConnectionTime = QDateTime::currentDateTime();
}

void PortavoStatus::DecreaseActiveSessionCount()
{
    QMutexLocker lock(&s_counterMutex);
    // The counter is unsigned, so a decrease without an earlier increase would wrap to a huge
    // number.
    --s_countActiveSessions;
}

void PortavoStatus::IncreaseLoggedInSessionCount()
{
    QMutexLocker lock(&s_counterMutex);
    ++s_countLoggedInSessions;
}

void PortavoStatus::DecreaseLoggedInSessionCount()
{
    QMutexLocker lock(&s_counterMutex);
    --s_countLoggedInSessions;
}

void PortavoStatus::IncreaseSerializedLoginFailureCount()
{
    QMutexLocker lock(&s_counterMutex);
    ++s_countSerializedLoginFailures;
}

void PortavoStatus::SetSerializedLoginWaitMs(int ms)
{
    QMutexLocker lock(&s_counterMutex);
    // Keeps the longest wait: 300, 120, 450 leave 300, 300, 450. The sign is tested before the
    // cast, because a negative value would turn into a huge unsigned one.
    if (ms > 0 && quint64(ms) > s_countSerializedLoginWaitMs)
        s_countSerializedLoginWaitMs = quint64(ms);
}

QString PortavoStatus::GetFilename()
{
    // Looked up once and then cached; Qt needs its application object to exist by then.
    if (Filename.isEmpty())
        Filename = QCoreApplication::applicationFilePath();
    return Filename;
}

QString PortavoStatus::GetPorts()
{
    QStringList parts;
    for (int i = 0; i < s_portsSize; ++i)
        parts << QString::number(s_ports[i]);
    return parts.join(QLatin1Char(','));
}

QString PortavoStatus::GetStatusDataString()
{
    // Both locks are held until the text is built, so the counts and the name belong to one
    // moment. The mutexes are not recursive: calling one of the locking setters from here would
    // hang.
    QMutexLocker counters(&s_counterMutex);
    QMutexLocker name(&s_lastConnectionNameMutex);
    const QString nl = QStringLiteral("\r\n");
    QString text;
    text.reserve(1025);
    text += QStringLiteral("<Status>") + nl;
    text += QStringLiteral("  <Version>") + QLatin1String(PORTAVO_VERSION_TEXT) + QStringLiteral("</Version>") + nl;
    text += QStringLiteral("  <BuildTime>") + QLatin1String(buildStamp()) + QStringLiteral("</BuildTime>") + nl;
    text += QStringLiteral("  <Port>") + GetPorts() + QStringLiteral("</Port>") + nl;
    text += QStringLiteral("  <CountActiveSessions>") + QString::number(s_countActiveSessions)
        + QStringLiteral("</CountActiveSessions>") + nl;
    text += QStringLiteral("  <CountLoggedInSessions>") + QString::number(s_countLoggedInSessions)
        + QStringLiteral("</CountLoggedInSessions>") + nl;
    text += QStringLiteral("  <CountTotalSessions>") + QString::number(s_countTotalSessions)
        + QStringLiteral("</CountTotalSessions>") + nl;
    text += QStringLiteral("  <CountSerializedLoginFailures>") + QString::number(s_countSerializedLoginFailures)
        + QStringLiteral("</CountSerializedLoginFailures>") + nl;
    text += QStringLiteral("  <CountSerializedLoginMaxWaitMs>") + QString::number(s_countSerializedLoginWaitMs)
        + QStringLiteral("</CountSerializedLoginMaxWaitMs>") + nl;
    text += QStringLiteral("  <Path>") + xmlText(GetFilename()) + QStringLiteral("</Path>") + nl;
    text += QStringLiteral("  <StartTime>") + s_startTime + QStringLiteral("</StartTime>") + nl;
    text += QStringLiteral("  <LastConnectionName>") + xmlText(s_lastConnectionName)
        + QStringLiteral("</LastConnectionName>") + nl;
    // Before the first session the time is invalid, and the element stays empty.
    text += QStringLiteral("  <LastConnectionTime>")
        + (s_lastConnectionTime.isValid() ? isoUtc(s_lastConnectionTime) : QString())
        + QStringLiteral("</LastConnectionTime>") + nl;
    text += QStringLiteral("</Status>") + nl;
    return text;
}

int PortavoStatus::GetStatusData(char* buffer, int size)
{
    const QByteArray document = GetStatusDataString().toUtf8();
    const int n = document.size();
    // Strictly less, to leave room for the NUL: 1000 bytes need a size of 1001. If it does not
    // fit, the buffer is untouched and the result tells the size needed, though the document may
    // have grown by the next call.
    if (buffer && n < size) {
        std::memcpy(buffer, document.constData(), size_t(n));
        buffer[n] = '\0';
    }
    return n + 1;
}

void PortavoStatus::ResetForTest()
{
    QMutexLocker counters(&s_counterMutex);
    QMutexLocker name(&s_lastConnectionNameMutex);
    s_countActiveSessions = s_countLoggedInSessions = s_countTotalSessions = 0;
    s_countSerializedLoginFailures = s_countSerializedLoginWaitMs = 0;
    s_portsSize = 0;
    s_startTime.clear();
    s_lastConnectionName.clear();
    s_lastConnectionTime = QDateTime();
    Filename.clear();
}
