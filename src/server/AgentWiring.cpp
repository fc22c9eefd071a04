#include "server/AgentWiring.h"

#include "channels/agent/AgentChannels.h"
#include "channels/agent/AgentSendingChannel.h"
#include "channels/agent/VelisseProtocol.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/IBrowserClient.h"
#include "gateway/session/IBrowserConnection.h"
#include "gateway/session/RdpApiControl.h"
#include "gateway/session/RdpApiDisplay.h"
#include "rdp/settings/Settings.h"
#include "session/SessionChannelRelay.h"

#include <QMetaObject>
#include <QObject>

namespace {

// The session as its agent protocol sees it, for as long as one lock lasts.
class SessionAgentView final : public IAgentSession {
public:
    SessionAgentView(std::shared_ptr<QObject> session, std::shared_ptr<const SessionSeamlessView> view)
        : m_session(std::move(session)), m_view(std::move(view))
    {
    }

    QString CorvanFerrowClient() const override { return m_view->corvanFerrowClient(); }
    int seamlessType() const override { return m_view->seamlessType(); }
    QChar showWindowCharacter() const override
    {
        // Set while the connection's arguments are parsed; "+" until then.
        const QChar c = m_view->showWindow();
        return c.isNull() ? QLatin1Char('+') : c;
    }
    // No setting fills it.
    QChar windowDragCharacter() const override { return QChar(); }
    bool uploadAllowed() const override { return m_view->uploadAllowed(); }
    bool downloadAllowed() const override { return m_view->downloadAllowed(); }
    // The setup text has no key that turns the file-transfer trace on.
    int fileTransferTrace() const override { return 0; }
    bool is_lv_client() const override { return m_view->lvClient(); }
    bool connectionSettings(AgentConnectionSettings& out) const override
    {
        const std::shared_ptr<rdpSettings> s = m_view->settings();
        if (!s)
            return false;
        out.remoteApplicationProgram = s->RemoteApplicationProgram;
        out.remoteApplicationCmdLine = s->RemoteApplicationCmdLine;
        out.shellWorkingDirectory = s->ShellWorkingDirectory;
        out.connectionName = s->ConnectionName;
        out.desktopApplication = s->DesktopApplication;
        return true;
    }

    bool sendOnAgentChannel(const char* data, unsigned int length) override
    {
        const std::shared_ptr<SessionChannelRelay> relay = m_view->channelRelay.lock();
        return relay && relay->sendOnAgentChannel(data, length);
    }

    void QueryLvVar(const QString& name) override { m_view->queryLvVar(name); }
    void ReportRdpState(const QString& state) override { m_view->reportRdpState(state); }
    void enableRemoteDesktopResize(bool enable) override { m_view->enableRemoteDesktopResize(enable); }
    void rdp_error(const QString& text) override
    {
        // The agent's message arrives inside its channel's receive handler,
        // and ending the session releases the connection's channel manager
        // with that handler's plugin and the message's bytes: the session
        // ends once the message has been handled.
        QMetaObject::invokeMethod(
            m_session.get(), [rdpError = m_view->rdpError, text] { rdpError(text); }, Qt::QueuedConnection);
    }

    bool browserSessionAlive() const override { return !m_view->browser.expired(); }
    bool browserWantsCaret() const override
    {
        const std::shared_ptr<IBrowserClient> client = m_view->client.lock();
        return client && client->caretPos();
    }
    bool CaretPos(unsigned int id, const QRect& rectangle) override
    {
        return withFamily(m_view->display, [&](RdpApiDisplay& display) { display.CaretPos(id, rectangle); });
    }
    bool RedirectUrl(const QString& url) override
    {
        return withFamily(m_view->control, [&](RdpApiControl& control) { control.RedirectUrl(url); });
    }
    bool DisableUpload() override
    {
        return withFamily(m_view->control, [](RdpApiControl& control) { control.DisableUpload(); });
    }
    bool DisableDownload() override
    {
        return withFamily(m_view->control, [](RdpApiControl& control) { control.DisableDownload(); });
    }
    // A size the browser asked for while the session was locked is stored
    // for the next connection; the running desktop keeps its size, so there
    // is nothing to apply.
    bool doResizeDesktop() override { return !m_view->browser.expired(); }
    bool DoWriteToLog(const QString& text) override
    {
        const std::shared_ptr<IBrowserConnection> connection = m_view->connection.lock();
        if (!connection)
            return false;
        connection->writeLog(text);
        return true;
    }

private:
    template <typename Family, typename F>
    static bool withFamily(const std::weak_ptr<Family>& link, F&& call)
    {
        const std::shared_ptr<Family> family = link.lock();
        if (!family)
            return false;
        call(*family);
        return true;
    }

    // Held for the view's one use.
    const std::shared_ptr<QObject> m_session;
    const std::shared_ptr<const SessionSeamlessView> m_view;
};

} // namespace

AgentSessionLock agentSessionLock(SessionSeamlessView session)
{
    const auto view = std::make_shared<const SessionSeamlessView>(std::move(session));
    return [view]() -> std::shared_ptr<IAgentSession> {
        std::shared_ptr<QObject> s = view->session.lock();
        return s ? std::make_shared<SessionAgentView>(std::move(s), view) : nullptr;
    };
}

SessionSeamlessParts makeSessionSeamless(SessionSeamlessView session)
{
    const auto protocol = std::make_shared<VelisseProtocol>(agentSessionLock(std::move(session)));
    return SessionSeamlessParts{protocol, protocol};
}

void addAgentChannelLinks(rdpChannelsLinks& links, const SessionChannelsView& session)
{
    links.seamlessReceive = [seamless = session.seamless](wStreamView* message) {
        const std::shared_ptr<ISessionSeamless> protocol = seamless.lock();
        if (!protocol)
            return false;
        protocol->ProcessChannelData(message);
        return true;
    };
    links.setSeamlessChannel = [relay = session.channelRelay](rdpSvcPlugin* plugin) {
        const std::shared_ptr<SessionChannelRelay> r = relay.lock();
        if (!r || !plugin)
            return;
        // Non-owning: the link is cleared whenever a plugin of the session
        // terminates, before the manager deletes it.
        const auto channel = std::make_shared<AgentSendingChannel>();
        channel->set(plugin);
        r->setAgentChannel([channel](const char* data, unsigned int length) { return channel->send(data, length); });
    };
    links.clearSeamlessChannel = [relay = session.channelRelay] {
        if (const std::shared_ptr<SessionChannelRelay> r = relay.lock())
            r->clearAgentChannel();
    };
    links.writeToLog = [connectionOf = session.connection](const QString& line) {
        if (const std::shared_ptr<IBrowserConnection> connection = connectionOf())
            connection->writeLog(line);
    };
}
