#pragma once

// What the seamless-window agent protocol needs of its browser session: the
// session's facts and operations and the parts of the browser session it
// calls. The protocol locks the session for every use (a lock answers null
// once the session is gone); src/server implements this contract over the
// session, its current RDP context and its browser session.

#include <QChar>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

// The connection settings of the session's current RDP context that the
// application start reads (client options "app", "app-cmd", "shell-dir",
// "session-name" and "desktop-app").
struct AgentConnectionSettings {
    QString remoteApplicationProgram;
    QString remoteApplicationCmdLine;
    QString shellWorkingDirectory;
    QString connectionName;
    QString desktopApplication;
};

class IAgentSession {
public:
    virtual ~IAgentSession() = default;

    // ---- facts of the session
    virtual QString CorvanFerrowClient() const = 0;
    // −1 not given, 0 own agent, 1 none, 3 RemoteApp, other positive values as given.
    virtual int seamlessType() const = 0;
    // "+" unless the session option "remote-show-window" gives another.
    virtual QChar showWindowCharacter() const = 0;
    // Empty unless set.
    virtual QChar windowDragCharacter() const = 0;
    virtual bool uploadAllowed() const = 0;
    virtual bool downloadAllowed() const = 0;
    // 1 turns the file-transfer trace lines on.
    virtual int fileTransferTrace() const = 0;
    // The session serves the web-to-host client variant.
    virtual bool is_lv_client() const = 0;
    // The connection settings of the current RDP context; false when the
    // session has no context.
    virtual bool connectionSettings(AgentConnectionSettings& settings) const = 0;

    // ---- the sending channel ("RIRUZAD")
    // Sends the bytes on the session's sending channel; false when the
    // session has none (not connected yet, or terminated) or the send failed.
    virtual bool sendOnAgentChannel(const char* data, unsigned int length) = 0;

    // ---- operations of the session
    // Looks the variable up and answers through VelisseProtocol::SendLvVar.
    virtual void QueryLvVar(const QString& name) = 0;
    virtual void ReportRdpState(const QString& state) = 0;
    virtual void enableRemoteDesktopResize(bool enable) = 0;
    // Ends the session with the text.
    virtual void rdp_error(const QString& text) = 0;

    // ---- the browser session; each call answers false, doing nothing,
    // when the browser session (or its browser interface) is gone
    virtual bool browserSessionAlive() const = 0;
    // The browser announced caret reports in its hello.
    virtual bool browserWantsCaret() const = 0;
    virtual bool CaretPos(unsigned int id, const QRect& rectangle) = 0;
    virtual bool RedirectUrl(const QString& url) = 0;
    virtual bool DisableUpload() = 0;
    virtual bool DisableDownload() = 0;
    virtual bool doResizeDesktop() = 0;
    // One plain-text line of the browser session's log (a "%" is no format).
    virtual bool DoWriteToLog(const QString& text) = 0;
};

// Locks the session: the session's view while it lives, null once it is gone.
using AgentSessionLock = std::function<std::shared_ptr<IAgentSession>()>;
