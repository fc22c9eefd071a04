#pragma once

// Log helpers of the protocol core. Warnings start with the reporting
// operation's signature, followed by blank-separated items.

#include <QDebug>
#include <QLatin1String>
#include <QString>

class rdpRdp;

// An owner reached through a weak reference is gone.
#define RDP_LOG_LOCK_FAILED(operation) \
    qDebug("lock not acquired: %s %d %s", __FILE__, __LINE__, operation)

// The reporting operation's signature as the log names it. Readers take a
// view of their stream (wStreamView); the log keeps naming that parameter
// wStream, as it always has, so a log line does not depend on whether a
// reader got the whole stream or a window of it. In the same way the
// engine's parts (the connection sequence, the standard security context,
// the channel sender) report as the engine, rdpRdp, as they always have.
inline QString rdp_log_signature(const char* signature) {
    QString text = QString::fromLatin1(signature).replace(QLatin1String("wStreamView"), QLatin1String("wStream"));
    for (const char* part : {"rdpConnectionSequence::", "rdpStandardSecurity::", "rdpChannelSender::"})
        text.replace(QLatin1String(part), QLatin1String("rdpRdp::"));
    return text;
}

#define RDP_WARN() qWarning().noquote() << rdp_log_signature(Q_FUNC_INFO)
#define RDP_CRITICAL() qCritical().noquote() << rdp_log_signature(Q_FUNC_INFO)
// Detail for the debug log, in the same form.
#define RDP_DEBUG() qDebug().noquote() << rdp_log_signature(Q_FUNC_INFO)

// The line of a reader that refuses the host's data. Where the failure is
// reported with its step and cause (rdpRdp::rdp_failure_reported: while the
// connection sequence runs, or once the stream no longer reads) the report
// is the fault's one line at the default level, and the reader's line is
// detail at debug level; otherwise it is the refusal's warning.
QDebug rdp_refusal_line(const rdpRdp& rdp, const char* signature);
#define RDP_REFUSAL(rdp) rdp_refusal_line((rdp), Q_FUNC_INFO)
#define RDP_REFUSAL_AS(rdp, signature) rdp_refusal_line((rdp), (signature))
