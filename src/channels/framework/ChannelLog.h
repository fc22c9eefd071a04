#pragma once

// Log helpers of the channel framework. A failure is logged with the
// reporting operation's signature in front, then blank-separated items.

#include <QDebug>

#define CHANNEL_WARN() qWarning().noquote() << Q_FUNC_INFO
#define CHANNEL_DEBUG() qDebug().noquote() << Q_FUNC_INFO

// The session, or its browser link, reached through a weak reference is
// gone; `source` names the reporting source.
#define CHANNEL_LOG_LOCK_FAILED(source, operation) \
    qDebug("lock not acquired: %s %d %s", source, __LINE__, operation)
