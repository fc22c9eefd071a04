/*
 * Passes data from host-created dynamic channels on to the browser link. Initialize registers one
 * listener under the plugin's channel name, and each new channel then gets a callback object of
 * its own, which looks up the session and the link again for each piece of data. Lifetimes follow
 * the calls: OnClose deletes the channel's callback, Terminated deletes the plugin, and the
 * plugin's destructor deletes the listener callback.
 */
#include "channels/framework/DvcProxyPlugin.h"

#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/RdpApiProtocol.h"
#include "rdp/core/IRdpSession.h"

namespace {

struct DVC_PROXY_CHANNEL_CALLBACK final : IWTSVirtualChannelCallback {
    DVC_PLUGIN* plugin = nullptr;
    IWTSVirtualChannelManager* manager = nullptr;
    IWTSVirtualChannel* channel = nullptr;
};

int proxy_on_data_received(IWTSVirtualChannelCallback* base, uint32_t size, const uint8_t* data) {
    auto* callback = static_cast<DVC_PROXY_CHANNEL_CALLBACK*>(base);
    rdpChannels* channels = callback->plugin ? callback->plugin->channels : nullptr;
    auto session = channels ? channels->session() : nullptr;
    // Without a session or a browser link the data is logged and dropped, and 0 is still returned.
    if (!session) {
        CHANNEL_LOG_LOCK_FAILED("dvc_proxy", "OnDataReceived");
        return 0;
    }
    auto browser = channels->protocolLink();
    if (!browser) {
        CHANNEL_LOG_LOCK_FAILED("dvc_proxy", "OnDataReceived");
        return 0;
    }
    // Id 0 is passed on when the manager cannot be asked.
    const uint32_t id = callback->manager && callback->manager->GetChannelId
                            ? callback->manager->GetChannelId(callback->channel)
                            : 0;
    // The QByteArray copies the bytes, so the browser link does not depend on the caller's buffer.
    browser->DvcData(static_cast<int>(id),
                              QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    return 0;
}

int proxy_on_close(IWTSVirtualChannelCallback* base) {
    delete static_cast<DVC_PROXY_CHANNEL_CALLBACK*>(base);
    return 0;
}

}  // namespace

// Kept outside the unnamed namespace because the header declares this type and DVC_PLUGIN holds a
// pointer to it.
struct DVC_PROXY_LISTENER_CALLBACK final : IWTSListenerCallback {
    DVC_PLUGIN* plugin = nullptr;
    IWTSVirtualChannelManager* manager = nullptr;
};

namespace {

int proxy_on_new_channel_connection(IWTSListenerCallback* base, IWTSVirtualChannel* channel, const uint8_t*, int*,
                                    IWTSVirtualChannelCallback** channelCallback) {
    auto* listener = static_cast<DVC_PROXY_LISTENER_CALLBACK*>(base);
    // The accept argument is ignored and 0 returned, so no channel is turned down.
    auto* callback = new DVC_PROXY_CHANNEL_CALLBACK();
    callback->OnDataReceived = &proxy_on_data_received;
    callback->OnClose = &proxy_on_close;
    callback->plugin = listener->plugin;
    callback->manager = listener->manager;
    callback->channel = channel;
    *channelCallback = callback;
    return 0;
}

int proxy_initialize(IWTSPlugin* base, IWTSVirtualChannelManager* manager) {
    auto* plugin = static_cast<DVC_PLUGIN*>(base);
    auto* callback = new DVC_PROXY_LISTENER_CALLBACK();
    callback->OnNewChannelConnection = &proxy_on_new_channel_connection;
    callback->plugin = plugin;
    callback->manager = manager;
    // Null on the first call, where delete does nothing; a repeated call releases the earlier
    // callback.
    delete plugin->listenerCallback;
    plugin->listenerCallback = callback;
    // A named local keeps the bytes alive until CreateListener returns, since constData points
    // into it.
    const QByteArray name = plugin->channelName.toLatin1();
    return manager->CreateListener(manager, name.constData(), 0, callback, &plugin->listener);
}

int proxy_connected(IWTSPlugin*) {
    return 0;
}

int proxy_disconnected(IWTSPlugin*, uint32_t) {
    return 0;
}

int proxy_terminated(IWTSPlugin* base) {
    delete static_cast<DVC_PLUGIN*>(base);
    return 0;
}

}  // namespace

DVC_PLUGIN::DVC_PLUGIN(const QString& plugin, const QString& channel)
    : pluginName(plugin), channelName(channel) {
    Initialize = &proxy_initialize;
    Connected = &proxy_connected;
    Disconnected = &proxy_disconnected;
    Terminated = &proxy_terminated;
}

DVC_PLUGIN::~DVC_PLUGIN() {
    delete listenerCallback;
}
