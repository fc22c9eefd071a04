/*
 * Installs its own Qt message handler on construction and restores the previous one on
 * destruction. The handler is a static function, so it finds the living object through s_current.
 */
#pragma once

// Collects the Qt messages written while it lives (one per test; the
// handler is process-wide).

#include <QString>
#include <QStringList>
#include <QtGlobal>

class MessageCapture {
public:
    MessageCapture() {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList warnings;
    QStringList debugs;

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (!s_current) return;
        // Everything that is not a debug message, including info and critical, lands in warnings.
        if (type == QtDebugMsg)
            s_current->debugs << text;
        else
            s_current->warnings << text;
    }
    static inline MessageCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};
