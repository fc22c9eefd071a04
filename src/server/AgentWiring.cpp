#include "server/AgentWiring.h"

#include "channels/agent/AgentChannels.h"
#include "channels/agent/AgentSendingChannel.h"
#include "channels/agent/VelisseProtocol.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/IBrowserSocket.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"
#include "rdp/settings/Settings.h"
#include "session/RdpSession.h"

namespace {

// The session as its agent protocol sees it, for as long as one lock lasts.
class SessionAgentView final : public IAgentSession {
public:
    explicit SessionAgentView(std::shared_ptr<RdpSession> session) : m_session(std::move(session)) {}

    QString CorvanFerrowClient() const override { return m_session->CorvanFerrowClient(); }
    int seamlessType() const override { return m_session->seamlessType(); }
    QChar showWindowCharacter() const override
    {
        // Set while the connection's arguments are parsed; "+" until then.
        const QChar c = m_session->showWindow();
        return c.isNull() ? QLatin1Char('+') : c;
    }
    // No setting fills it.
    QChar windowDragCharacter() const override { return QChar(); }
    bool uploadAllowed() const override { return m_session->uploadAllowed(); }
    bool downloadAllowed() const override { return m_session->downloadAllowed(); }
    // The setup text has no key that turns the file-transfer trace on.
    int fileTransferTrace() const override { return 0; }
    bool is_lv_client() const override { return m_session->is_lv_client(); }
    bool connectionSettings(AgentConnectionSettings& out) const override
    {
        const std::shared_ptr<rdpSettings> s = m_session->settings();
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
        return m_session->channelRelay().sendOnAgentChannel(data, length);
    }

    void QueryLvVar(const QString& name) override { m_session->QueryLvVar(name); }
    void ReportRdpState(const QString& state) override { m_session->ReportRdpState(state); }
    void enableRemoteDesktopResize(bool enable) override { m_session->enableRemoteDesktopResize(enable); }
    void rdp_error(const QString& text) override
    {
        // The agent's message arrives inside its channel's receive handler,
        // and ending the session releases the connection's channel manager
        // with that handler's plugin and the message's bytes: the session
        // ends once the message has been handled.
        const std::weak_ptr<RdpSession> weak = m_session;
        QMetaObject::invokeMethod(
            m_session.get(),
            [weak, text] {
                if (const std::shared_ptr<RdpSession> s = weak.lock())
                    s->rdp_error(text);
            },
            Qt::QueuedConnection);
    }

    bool browserSessionAlive() const override { return !m_session->browserSession().expired(); }
    bool browserWantsCaret() const override
    {
        const std::shared_ptr<PortavoSession> browser = m_session->browserSession().lock();
        return browser && browser->caretPos();
    }
    bool CaretPos(unsigned int id, const QRect& rectangle) override
    {
        return withApi([&](RdpApi& api) { api.display.CaretPos(id, rectangle); });
    }
    bool RedirectUrl(const QString& url) override
    {
        return withApi([&](RdpApi& api) { api.control.RedirectUrl(url); });
    }
    bool DisableUpload() override
    {
        return withApi([](RdpApi& api) { api.control.DisableUpload(); });
    }
    bool DisableDownload() override
    {
        return withApi([](RdpApi& api) { api.control.DisableDownload(); });
    }
    bool doResizeDesktop() override
    {
        const std::shared_ptr<PortavoSession> browser = m_session->browserSession().lock();
        if (!browser)
            return false;
        browser->doResizeDesktop();
        return true;
    }
    bool DoWriteToLog(const QString& text) override
    {
        const std::shared_ptr<PortavoSession> browser = m_session->browserSession().lock();
        if (!browser)
            return false;
        browser->socket().writeLog(text);
        return true;
    }

private:
    template <typename F>
    bool withApi(F&& call)
    {
        const std::shared_ptr<RdpApi> api = m_session->rdpApi().lock();
        if (!api)
            return false;
        call(*api);
        return true;
    }

    std::shared_ptr<RdpSession> m_session;
};

} // namespace

AgentSessionLock agentSessionLock(std::weak_ptr<RdpSession> session)
{
    return [session = std::move(session)]() -> std::shared_ptr<IAgentSession> {
        std::shared_ptr<RdpSession> s = session.lock();
        return s ? std::make_shared<SessionAgentView>(std::move(s)) : nullptr;
    };
}

SessionSeamlessParts makeSessionSeamless(std::weak_ptr<RdpSession> session)
{
    const auto protocol = std::make_shared<VelisseProtocol>(agentSessionLock(std::move(session)));
    return SessionSeamlessParts{protocol, protocol};
}

void addAgentChannelLinks(rdpChannelsLinks& links, const std::weak_ptr<RdpSession>& session)
{
    links.seamlessReceive = [session](wStreamView* message) {
        const std::shared_ptr<RdpSession> s = session.lock();
        if (!s)
            return false;
        if (const std::shared_ptr<ISessionSeamless> protocol = s->velisseProtocol())
            protocol->ProcessChannelData(message);
        return true;
    };
    links.setSeamlessChannel = [session](rdpSvcPlugin* plugin) {
        const std::shared_ptr<RdpSession> s = session.lock();
        if (!s || !plugin)
            return;
        // Non-owning: the link is cleared whenever a plugin of the session
        // terminates, before the manager deletes it.
        const auto channel = std::make_shared<AgentSendingChannel>();
        channel->set(plugin);
        s->channelRelay().setAgentChannel(
            [channel](const char* data, unsigned int length) { return channel->send(data, length); });
    };
    links.clearSeamlessChannel = [session] {
        if (const std::shared_ptr<RdpSession> s = session.lock())
            s->channelRelay().clearAgentChannel();
    };
    links.writeToLog = [session](const QString& line) {
        const std::shared_ptr<RdpSession> s = session.lock();
        const std::shared_ptr<PortavoSession> browser = s ? s->browserSession().lock() : nullptr;
        if (browser)
            browser->socket().writeLog(line);
    };
}
