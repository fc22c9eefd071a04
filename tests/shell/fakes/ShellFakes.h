#pragma once

// The shared doubles of the session vocabulary the service shell declares
// (a canceller that records every end reason it is given), and a capture of
// the log.

#include "shell/SessionEnd.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// One end reason as the canceller was given it.
struct StateMessage {
    int type = 0;
    QString details;
    int code = 0;
};

// "type|details|code" per reason, for comparisons of whole lists.
inline QStringList texts(const QVector<StateMessage>& messages)
{
    QStringList out;
    for (const StateMessage& m : messages)
        out.append(QStringLiteral("%1|%2|%3").arg(m.type).arg(m.details).arg(m.code));
    return out;
}

// A state machine's reason store that only records.
class FakeCanceller : public ISessionCanceller {
public:
    void Cancel(SessionMessageType type, const QString& details, int code) override
    {
        cancels.append({type, details, code});
    }
    void SetStateMessage(SessionMessageType type, const QString& details, int code) override
    {
        stateMessages.append({type, details, code});
    }
    void ClearStateMessage() override { ++clears; }

    QVector<StateMessage> cancels;
    QVector<StateMessage> stateMessages;
    int clears = 0;
};

// Every message that reaches Qt's handler, from any thread, while a capture
// is alive. `lines` may be read directly once the threads that log are done.
class LogCapture {
public:
    LogCapture()
    {
        s_active = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const
    {
        QMutexLocker lock(&m_mutex);
        return lines;
    }
    QString all() const { return messages().join(QLatin1Char('\n')); }
    // The messages logged at warning level or above.
    QStringList warnings() const
    {
        QMutexLocker lock(&m_mutex);
        QStringList out;
        for (int i = 0; i < lines.size() && i < m_types.size(); ++i)
            if (m_types[i] != QtDebugMsg && m_types[i] != QtInfoMsg)
                out.append(lines[i]);
        return out;
    }
    bool contains(const QString& text) const
    {
        for (const QString& line : messages())
            if (line.contains(text))
                return true;
        return false;
    }

    QStringList lines;

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (LogCapture* capture = s_active) {
            QMutexLocker lock(&capture->m_mutex);
            capture->lines.append(message);
            capture->m_types.append(type);
        }
    }
    static inline LogCapture* s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    QVector<QtMsgType> m_types;  // the level of each of `lines`
    mutable QMutex m_mutex;
};
