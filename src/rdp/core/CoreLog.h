#pragma once

// Log helpers of the protocol core. Warnings start with the reporting
// operation's signature, followed by blank-separated items.

#include <QDebug>
#include <QLatin1String>
#include <QString>

// An owner reached through a weak reference is gone.
#define RDP_LOG_LOCK_FAILED(operation) \
    qDebug("lock not acquired: %s %d %s", __FILE__, __LINE__, operation)

// The reporting operation's signature as the log names it. Readers take a
// view of their stream (wStreamView); the log keeps naming that parameter
// wStream, as it always has, so a log line does not depend on whether a
// reader got the whole stream or a window of it.
inline QString rdp_log_signature(const char* signature) {
    return QString::fromLatin1(signature).replace(QLatin1String("wStreamView"), QLatin1String("wStream"));
}

#define RDP_WARN() qWarning().noquote() << rdp_log_signature(Q_FUNC_INFO)
#define RDP_CRITICAL() qCritical().noquote() << rdp_log_signature(Q_FUNC_INFO)
