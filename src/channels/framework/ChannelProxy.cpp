/*
 * Registers the channels the browser serves and forwards the host's messages on the static ones.
 * Each entry function takes the channel's name from the add-in arguments and registers a plugin
 * for it. The static plugin's constructor installs serverSvcPlugin_process_receive, which finds
 * the browser link through the plugin's channel manager. The return values differ: 0 from the
 * static entry means missing arguments, 0 from the dynamic one means success.
 */
#include "channels/framework/ChannelProxy.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/RdpApiProtocol.h"
#include "rdp/core/IRdpSession.h"
#include "runtime/Stream.h"
#include "channels/framework/DvcProxyPlugin.h"

#include <memory>

// ---- static channels ------------------------------------------------------------------------

serverSvcPlugin::serverSvcPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints, const QByteArray& name,
                                 uint32_t options)
    : rdpSvcPlugin(entryPoints, name, options) {
    receive_callback = &serverSvcPlugin_process_receive;
    proxied = true;
    reassembly.setMaxMessage(kMaxProxiedMessageBytes);
}

int serverSvcPlugin_process_receive(rdpSvcPlugin* plugin, wStreamView* message) {
    // Session and browser link are looked up for each message, as either may be gone by then; the
    // message is then given up with a debug line.
    auto session = plugin->channels ? plugin->channels->session() : nullptr;
    if (!session) {
        CHANNEL_LOG_LOCK_FAILED("svc_plugin", "serverSvcPlugin_process_receive");
        return 0;
    }
    auto browser = plugin->channels->protocolLink();
    if (!browser) {
        CHANNEL_LOG_LOCK_FAILED("svc_plugin", "serverSvcPlugin_process_receive");
        return 0;
    }
    // This constructor copies the bytes, so what the link receives does not depend on how long the
    // stream's memory lasts.
    const QByteArray copy(reinterpret_cast<const char*>(Stream_Buffer(message)),
                          static_cast<int>(Stream_Length(message)));
    browser->SvcData(static_cast<int>(plugin->openHandle), copy);
    return 1;
}

int serverProxy_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints) {
    if (!entryPoints || entryPoints->args.isEmpty())
        return 0;
    const QStringList& args = entryPoints->args;
    // The name up to its first zero byte; the base keeps 7 characters of it.
    QByteArray name = args.at(0).toLatin1();
    const int zero = name.indexOf('\0');
    if (zero >= 0)
        name.truncate(zero);
    bool ok = false;
    uint32_t options = args.size() > 1 ? args.at(1).toUInt(&ok, 16) : 0;
    // Covers a missing second argument as well as text that is not hexadecimal, since `ok` starts
    // out false; "C0000000" gives 0xC0000000.
    if (!ok)
        options = 0;
    return svc_plugin_entry<serverSvcPlugin>(entryPoints, name, options);
}

// ---- dynamic channels ---------------------------------------------------------------------

int serverProxy_DVCPluginEntry(IDRDYNVC_ENTRY_POINTS* entryPoints) {
    const QStringList& args = entryPoints->args;
    if (args.size() < 2) {
        CHANNEL_WARN() << "proxy without a channel name:" << args;
        return 1;
    }
    const QByteArray pluginName = args.at(0).toLatin1();
    // The plugin name alone decides, so a second request under the same name but with another
    // channel name adds nothing.
    if (entryPoints->GetPlugin(entryPoints, pluginName.constData()))
        return 0;
    auto plugin = std::make_unique<DVC_PLUGIN>(args.at(0), args.at(1));
    plugin->channels = entryPoints->channels;
    // The unique_ptr owns the plugin until registration has succeeded, so a refused one is freed
    // on return.
    const int result = entryPoints->RegisterPlugin(entryPoints, pluginName.constData(), plugin.get());
    if (result == 0)
        plugin.release();  // deletes itself when terminated
    return result;
}
