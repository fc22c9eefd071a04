#pragma once

// Collects the Qt messages written while it lives, so that a test can see
// what a kernel logged.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class CapturedMessages {
public:
    CapturedMessages() { m_previous = qInstallMessageHandler(&CapturedMessages::handle); }
    ~CapturedMessages()
    {
        qInstallMessageHandler(m_previous);
        messages().clear();
    }
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    // "critical: <text>", "debug: <text>", ...
    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        static const char* const names[] = {"debug", "warning", "critical", "fatal", "info"};
        messages().append(QString::fromLatin1(names[type]) + QStringLiteral(": ") + text);
    }
    QtMessageHandler m_previous;
};
