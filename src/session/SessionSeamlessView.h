#pragma once

// What the seamless-window agent protocol reaches of its RDP session,
// built once by the session from its record and owners. The agent's view of
// the session locks `session` for one use: while that lock is held, every
// member answers from the live session (each also locks it for its call,
// and answers empty once it is gone).

#include <QChar>
#include <QString>

#include <functional>
#include <memory>

class IBrowserClient;
class IBrowserConnection;
class QObject;
class RdpApiControl;
class RdpApiDisplay;
class SessionChannelRelay;
class rdpSettings;

struct SessionSeamlessView {
    // The session, as the object whose thread its queued calls run on.
    std::weak_ptr<QObject> session;

    // Facts of the session's record and set-up.
    std::function<QString()> corvanFerrowClient;
    std::function<int()> seamlessType;
    std::function<QChar()> showWindow;
    std::function<bool()> uploadAllowed;
    std::function<bool()> downloadAllowed;
    std::function<bool()> lvClient;
    // The current connection's settings; null while there is none.
    std::function<std::shared_ptr<rdpSettings>()> settings;

    // Reports and requests of the agent.
    std::function<void(const QString& name)> queryLvVar;
    std::function<void(const QString& state)> reportRdpState;
    std::function<void(bool enable)> enableRemoteDesktopResize;
    // Ends the session with this error text, at once.
    std::function<void(const QString& text)> rdpError;

    // The session's channel relay, sharing the session's life.
    std::weak_ptr<SessionChannelRelay> channelRelay;
    // The browser session as the session holds it: its life, what the
    // client is and its connection's log; and the families of its RdpApi
    // object the agent sends into, sharing the object's life.
    std::weak_ptr<const void> browser;
    std::weak_ptr<IBrowserClient> client;
    std::weak_ptr<IBrowserConnection> connection;
    std::weak_ptr<RdpApiDisplay> display;
    std::weak_ptr<RdpApiControl> control;
};
