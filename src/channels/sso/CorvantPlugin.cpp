/*
 * Connects the channel's receive callback to the request handler and gives that handler the
 * plugin's session, settings, sending and log. Each message runs from corvant_receive to
 * process_receive, which wraps the plugin in a ManagerConnection for that one call. The handler
 * calls back through the wrapper, which holds nothing but a reference to the plugin.
 */
#include "channels/sso/CorvantPlugin.h"

#include "channels/framework/StaticChannels.h"
#include "channels/sso/Corvant.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <memory>

namespace {

// The plugin's connection: its manager's session, settings and browser log.
class ManagerConnection final : public ICorvantConnection {
public:
    explicit ManagerConnection(corvantPlugin& plugin) : m_plugin(plugin) {}

    bool sessionAlive() override { return m_plugin.channels && m_plugin.channels->session(); }

    bool credentials(SsoCredentials& out) override
    {
        // One settings value serves all the copies below; when it is null, out is left untouched.
        const auto settings = m_plugin.channels ? m_plugin.channels->settings() : nullptr;
        if (!settings)
            return false;
        out.kerberosServiceTicket = settings->SsoKerberosToken1;
        out.kerberosTgt = settings->SsoKerberosToken2;
        out.oauthToken = settings->SsoOauthToken1;
        out.oauthRefreshToken = settings->SsoOauthToken2;
        out.oauthUsernameClaim = settings->SsoOauthUsernameClaim;
        out.samlUsername = settings->SsoSamlToken1;
        out.samlAssertion = settings->SsoSamlToken2;
        return true;
    }

    bool send(const QByteArray& message) override
    {
        // The stream is freed on return; its offset is moved to the end, as if the message had
        // been written through it.
        auto s = std::make_unique<wStream>(message.constData(), uint32_t(message.size()));
        Stream_SetOffset(s.get(), size_t(message.size()));
        return m_plugin.svc_plugin_send(s.get()) == 0;
    }

    void debug(const QString& line) override
    {
        if (m_plugin.channels && m_plugin.channels->links().writeToLog)
            m_plugin.channels->links().writeToLog(line);
    }

private:
    corvantPlugin& m_plugin;
};

int corvant_receive(rdpSvcPlugin* plugin, wStreamView* s)
{
    // The cast holds because the corvantPlugin constructor installs this callback.
    return static_cast<corvantPlugin*>(plugin)->process_receive(s) ? 1 : 0;
}

}  // namespace

corvantPlugin::corvantPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints)
    : rdpSvcPlugin(entryPoints, QByteArray(STR_SVC_CORVANT), kCorvantChannelOptions)
{
    receive_callback = &corvant_receive;
    // A larger message is dropped as its first chunk announces it, before
    // anything of it is kept.
    reassembly.setMaxMessage(kCorvantMaxMessageBytes);
}

corvantPlugin::~corvantPlugin() = default;

bool corvantPlugin::process_receive(wStreamView* s)
{
    if (!s)
        return false;
    ManagerConnection connection(*this);
    const size_t size = Stream_Left(s);
    // The pointer is taken before the skip, which consumes the whole remainder even when the
    // handler refuses it.
    const uint8_t* data = Stream_Pointer(s);
    Stream_Skip(s, size);
    return corvant_process_receive(data, size, connection, sso_server_values());
}
