#pragma once

// What the states of a session's state machine drive: the owners of the
// session's state they work on, the current context, the browser session's
// link, and the two context steps of the session's life cycle. The session
// makes it; the machine keeps it for its states while the session lives.

#include "session/SessionSurfaces.h"

#include <QtGlobal>

#include <functional>
#include <memory>

class IBrowserLink;
class SessionBrowserReports;
class SessionHeartbeat;
class SessionHostConnection;
class SessionHostFacts;
class SessionWindow;
class rdpContext;
struct SessionConnectionRecord;
class rdpSettings;

struct SessionStateView {
    const std::shared_ptr<rdpContext>& context;
    // What the session's end tells the browser session: its last data and
    // its close.
    const std::weak_ptr<IBrowserLink>& browser;
    SessionHostConnection& hostConnection;
    SessionHeartbeat& heartbeat;
    SessionConnectionRecord& record;
    SessionBrowserReports& reports;
    SessionWindow& window;
    SessionHostFacts& hostFacts;
    const SessionSurfaces& surfaces;
    // The session's clock.
    std::function<qint64()> monotonicMs;
    // A new context for a reconnect, redirect or fallback, carrying the
    // credentials and the host over; the current context's core stopped.
    std::function<void(bool keepHostPort)> renewContext;
    std::function<void()> destroyContext;

    // The current context's settings; null without a context.
    std::shared_ptr<rdpSettings> settings() const;
};
