/*
 * Ties a channel plugin's lifetime to its manager's table. Construction sets the definition and
 * reassembly limits and then enters the plugin in the table; the connected event opens the
 * channel, and the terminated event closes it and takes the plugin out again. Sends and events go
 * through the manager under the open handle, and without a manager they return a bad-handle code.
 */
#include "channels/framework/SvcPlugin.h"

#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "runtime/Stream.h"

rdpSvcPlugin::rdpSvcPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints, const QByteArray& name, uint32_t options) {
    if (entryPoints) {
        channelEntryPoints = *entryPoints;
        channels = entryPoints->channels;
    }
    // Cut to the length limit: "cliprdr" with its 7 characters stays whole, an eighth character
    // would be dropped.
    channelDef.name = name.left(kStaticChannelNameLength);
    channelDef.options = options;
    reassembly.setLabel(channelDef.name);
    reassembly.setMaxMessage(kMaxStaticMessageBytes);
    if (!channels) {
        CHANNEL_WARN() << "no channel manager for" << channelDef.name.constData();
        return;
    }
    // The derived constructor has not run yet, so the handler fields are still null during this
    // call.
    m_registered = channels->svc_plugin_init(this);
}

rdpSvcPlugin::rdpSvcPlugin(rdpChannels* manager, const QByteArray& name, uint32_t options) : channels(manager) {
    channelEntryPoints.channels = manager;
    channelDef.name = name.left(kStaticChannelNameLength);
    channelDef.options = options;
    external = true;
    reassembly.setLabel(channelDef.name);
    reassembly.setMaxMessage(kMaxStaticMessageBytes);
    m_registered = channels && channels->svc_plugin_add(this);
}

// After termination this is a second removal of the same plugin, because channels stays set.
rdpSvcPlugin::~rdpSvcPlugin() {
    if (channels)
        channels->svc_plugin_remove(this);
}

unsigned int rdpSvcPlugin::svc_plugin_send(wStream* s) {
    if (!channels || !s)
        return CHANNEL_RC_BAD_INIT_HANDLE;
    // The stream position is the length: after 12 written bytes 12 are sent, and a stream rewound
    // first would send 0.
    const auto length = static_cast<uint32_t>(Stream_Offset(s));
    const unsigned int status = channels->VirtualChannelWriteEx(openHandle, Stream_Buffer(s), length, s);
    if (status != CHANNEL_RC_OK)
        CHANNEL_WARN() << "VirtualChannelWrite failed" << status;
    return status;
}

unsigned int rdpSvcPlugin::svc_plugin_send_event(wMessage* message) {
    if (!channels)
        return CHANNEL_RC_BAD_INIT_HANDLE;
    const unsigned int status = channels->VirtualChannelEventPushEx(openHandle, message);
    if (status != CHANNEL_RC_OK)
        CHANNEL_WARN() << "VirtualChannelEventPush failed" << status;
    return status;
}

void rdpSvcPlugin::VirtualChannelInitEvent(unsigned int event, const void*, uint32_t) {
    switch (event) {
    case CHANNEL_EVENT_CONNECTED:
        svc_plugin_process_connected();
        break;
    case CHANNEL_EVENT_TERMINATED:
        svc_plugin_process_terminated();
        break;
    default:
        // Initialized and disconnected mean nothing to a plugin.
        break;
    }
}

void rdpSvcPlugin::svc_plugin_process_connected() {
    if (!channels)
        return;
    const unsigned int status = channels->VirtualChannelOpenEx(initHandle, &openHandle, channelDef.name, nullptr);
    if (status != CHANNEL_RC_OK) {
        CHANNEL_WARN() << "open failed: status:" << status;
        return;
    }
    // Reached only after a successful open, so the handler can already send with openHandle.
    if (connect_callback)
        connect_callback(this);
}

void rdpSvcPlugin::svc_plugin_process_terminated() {
    if (channels) {
        // Runs for whichever plugin terminates, not just the one that set the link.
        if (const auto& clear = channels->links().clearSeamlessChannel)
            clear();
        channels->VirtualChannelCloseEx(openHandle);
        channels->svc_plugin_remove(this);
    }
    if (terminate_callback)
        terminate_callback(this);
}
