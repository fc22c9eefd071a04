#pragma once

// Log helpers of the protocol core. Warnings start with the reporting
// operation's signature, followed by blank-separated items.

#include <QDebug>

// An owner reached through a weak reference is gone.
#define RDP_LOG_LOCK_FAILED(operation) \
    qDebug("lock not acquired: %s %d %s", __FILE__, __LINE__, operation)

#define RDP_WARN() qWarning().noquote() << Q_FUNC_INFO
#define RDP_CRITICAL() qCritical().noquote() << Q_FUNC_INFO
