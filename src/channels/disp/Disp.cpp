/*
 * Runs the display control channel from plugin registration to the layout PDU. disp_DVCPluginEntry
 * registers a plugin whose Initialize creates a listener; when the host opens the channel, the
 * listener gets a channel callback. That chain of plugin, listener callback and channel callback
 * must be complete before a layout can be sent. Received capabilities are stored in the plugin as
 * limits, and the send path clamps each monitor to them before writing. A resize goes from
 * AskForNewDesktopSize through the context's SendMonitorLayout to
 * disp_send_display_control_monitor_layout_pdu.
 */
#include "channels/disp/Disp.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "runtime/Stream.h"
#include "channels/disp/DispClientContext.h"
#include "channels/disp/DispChannelCallback.h"
#include "channels/disp/DispListenerCallback.h"
#include "channels/disp/DispPlugin.h"

#include <algorithm>

namespace {

// Type and length, 4 bytes each; the length on the wire counts this header too.
constexpr uint32_t kHeaderLength = 8;
// Three 32-bit values: the monitor count and the two area factors.
constexpr uint32_t kCapsBodyLength = 12;
// MS-RDPEDISP 2.2.2.2.1: the smallest width and height a monitor may have.
constexpr uint32_t kMinMonitorSize = 200;

int disp_on_data_received(IWTSVirtualChannelCallback* callback, uint32_t size, const uint8_t* data) {
    wStreamView s(data, size);
    // The parse result is dropped on purpose of the return value: a malformed PDU is logged but
    // not reported to the caller as an error.
    disp_recv_pdu(static_cast<DISP_CHANNEL_CALLBACK*>(callback), &s);
    return 0;
}

// The listener's pointer is cleared only if it still names this callback, since a channel opened
// later may have replaced it. The callback deletes itself, so it must not be used after this call.
int disp_on_close(IWTSVirtualChannelCallback* callback) {
    auto* self = static_cast<DISP_CHANNEL_CALLBACK*>(callback);
    if (self->plugin && self->plugin->listener_callback && self->plugin->listener_callback->channel_callback == self)
        self->plugin->listener_callback->channel_callback = nullptr;
    delete self;
    return 0;
}

int disp_on_new_channel_connection(IWTSListenerCallback* callback, IWTSVirtualChannel* channel, const uint8_t*,
                                   int*, IWTSVirtualChannelCallback** channelCallback) {
    auto* listener = static_cast<DISP_LISTENER_CALLBACK*>(callback);
    auto* created = new DISP_CHANNEL_CALLBACK;
    created->OnDataReceived = &disp_on_data_received;
    created->OnClose = &disp_on_close;
    created->plugin = listener->plugin;
    created->channel_mgr = listener->channel_mgr;
    created->channel = channel;
    // The newest channel takes the listener's slot, and layouts are sent through it. A callback
    // replaced here is still deleted by its own close.
    listener->channel_callback = created;
    *channelCallback = created;
    return 0;
}

int disp_plugin_initialize(IWTSPlugin* plugin, IWTSVirtualChannelManager* manager) {
    auto* self = static_cast<DISP_PLUGIN*>(plugin);
    // A repeated Initialize replaces the earlier listener callback instead of leaking it; on the
    // first call the pointer is expected to be null, and deleting null does nothing.
    delete self->listener_callback;
    self->listener_callback = new DISP_LISTENER_CALLBACK;
    self->listener_callback->OnNewChannelConnection = &disp_on_new_channel_connection;
    self->listener_callback->plugin = self;
    self->listener_callback->channel_mgr = manager;
    // The copy guarantees the terminating NUL that the C-style name parameter needs.
    const QByteArray name = QByteArray(STR_DVC_CHANNEL_NAME_DISP.data(), STR_DVC_CHANNEL_NAME_DISP.size());
    return manager->CreateListener(manager, name.constData(), 0, self->listener_callback, &self->listener);
}

int disp_plugin_terminated(IWTSPlugin* plugin) {
    delete static_cast<DISP_PLUGIN*>(plugin);
    return 0;
}

// A layout MS-RDPEDISP 2.2.2.2 forbids: no monitor, or one of size 0.
bool layoutForbidden(uint32_t count, const DISPLAYCONTROL_MONITOR_LAYOUT* monitors) {
    if (count == 0)
        return true;
    for (uint32_t i = 0; i < count; ++i)
        if (monitors[i].Width == 0 || monitors[i].Height == 0)
            return true;
    return false;
}

}  // namespace

int disp_DVCPluginEntry(IDRDYNVC_ENTRY_POINTS* entryPoints) {
    const QByteArray name = QByteArray(STR_DVC_DISP.data(), STR_DVC_DISP.size());
    // A second call for the same manager finds the plugin and succeeds without building another.
    if (entryPoints->GetPlugin(entryPoints, name.constData()))
        return 0;
    auto* plugin = new DISP_PLUGIN;
    // The callbacks and the context are in place before RegisterPlugin hands the object to the
    // manager.
    plugin->Initialize = &disp_plugin_initialize;
    plugin->Terminated = &disp_plugin_terminated;
    plugin->context = new DispClientContext(plugin);
    plugin->channels = entryPoints->channels;
    if (plugin->channels)
        plugin->channels->dispContext = plugin->context;
    const int result = entryPoints->RegisterPlugin(entryPoints, name.constData(), plugin);
    if (result != 0)
        delete plugin;  // the manager keeps no refused plugin, and will not terminate it
    return result;
}

int disp_recv_pdu(DISP_CHANNEL_CALLBACK* callback, wStreamView* s) {
    uint32_t type = 0;
    uint32_t length = 0;
    Stream_Read_U32(s, type);
    Stream_Read_U32(s, length);
    if (Stream_ReadFailed(s)) {
        CHANNEL_WARN() << "display control PDU shorter than its header";
        return 1;
    }
    // Other types are ignored without an error, before their length is looked at.
    if (type != DISPLAYCONTROL_PDU_TYPE_CAPS)
        return 0;
    uint32_t maxMonitors = 0;
    uint32_t factorA = 0;
    uint32_t factorB = 0;
    Stream_Read_U32(s, maxMonitors);
    Stream_Read_U32(s, factorA);
    Stream_Read_U32(s, factorB);
    // Both the bytes received and the stated length must cover 8 + 12 = 20 bytes. Nothing is
    // stored from a shorter PDU, so the previous limits stay in force.
    if (Stream_ReadFailed(s) || length < kHeaderLength + kCapsBodyLength) {
        CHANNEL_WARN() << "display control capabilities cut short:" << length;
        return 1;
    }
    if (!callback || !callback->plugin)
        return 0;
    // Each capabilities PDU replaces the limits of the one before. The send path uses factor A as
    // the largest width and factor B as the largest height.
    callback->plugin->MaxNumMonitors = maxMonitors;
    callback->plugin->MaxMonitorAreaFactorA = factorA;
    callback->plugin->MaxMonitorAreaFactorB = factorB;
    return 0;
}

void disp_clamp_monitor(DISPLAYCONTROL_MONITOR_LAYOUT& monitor, uint32_t maxWidth, uint32_t maxHeight) {
    // Rounds the width down to even, then applies the minimum, then the host's limit. With a limit
    // of 1281, a width of 2001 becomes 2000, then 1281, then 1280. Zero is not raised to the
    // minimum, so that layoutForbidden can still refuse it.
    monitor.Width &= ~1u;
    if (monitor.Width != 0 && monitor.Width < kMinMonitorSize)
        monitor.Width = kMinMonitorSize;
    // A host limit that is odd must not make the width odd again.
    monitor.Width = std::min(monitor.Width, maxWidth) & ~1u;
    if (monitor.Height != 0 && monitor.Height < kMinMonitorSize)
        monitor.Height = kMinMonitorSize;
    // The limit comes last, so a host limit below 200 wins over the minimum. Unlike the width, the
    // height may be odd.
    monitor.Height = std::min(monitor.Height, maxHeight);
}

int disp_send_display_control_monitor_layout_pdu(DISP_CHANNEL_CALLBACK* callback, uint32_t count,
                                                 DISPLAYCONTROL_MONITOR_LAYOUT* monitors) {
    if (!callback || !callback->plugin || !callback->channel || !callback->channel->Write)
        return 1;
    const DISP_PLUGIN* plugin = callback->plugin;
    // Monitors past the host's count are cut from the end. A null array counts as no monitors,
    // which keeps the loops from touching it.
    const uint32_t numMonitors = monitors ? std::min(count, plugin->MaxNumMonitors) : 0;
    for (uint32_t i = 0; i < numMonitors; ++i)
        disp_clamp_monitor(monitors[i], plugin->MaxMonitorAreaFactorA, plugin->MaxMonitorAreaFactorB);
    // Checked after clamping, because a host limit of 0 can turn a valid size into 0.
    if (layoutForbidden(numMonitors, monitors)) {
        CHANNEL_WARN() << "monitor layout not sent: no monitor of a size above 0 (asked for" << count
                       << "monitors, host allows" << plugin->MaxNumMonitors << ")";
        return 1;
    }

    // 16 is the header (8) plus the record size and monitor count (4 each). One monitor makes 16 +
    // 40 = 56 bytes.
    const uint64_t length = 16 + uint64_t(kDisplayControlMonitorLayoutSize) * numMonitors;
    wStream s(wStream::Heap, static_cast<uint32_t>(length));
    Stream_Put_U32(&s, DISPLAYCONTROL_PDU_TYPE_MONITOR_LAYOUT);
    Stream_Put_U32(&s, static_cast<uint32_t>(length));
    Stream_Put_U32(&s, kDisplayControlMonitorLayoutSize);
    Stream_Put_U32(&s, numMonitors);
    // Ten fields of 4 bytes give the 40 announced above as the record size. Adding, dropping or
    // reordering one breaks the layout the host expects.
    for (uint32_t i = 0; i < numMonitors; ++i) {
        const DISPLAYCONTROL_MONITOR_LAYOUT& m = monitors[i];
        Stream_Put_U32(&s, m.Flags);
        Stream_Put_I32(&s, m.Left);
        Stream_Put_I32(&s, m.Top);
        Stream_Put_U32(&s, m.Width);
        Stream_Put_U32(&s, m.Height);
        Stream_Put_U32(&s, m.PhysicalWidth);
        Stream_Put_U32(&s, m.PhysicalHeight);
        Stream_Put_U32(&s, m.Orientation);
        Stream_Put_U32(&s, m.DesktopScaleFactor);
        Stream_Put_U32(&s, m.DeviceScaleFactor);
    }
    return callback->channel->Write(callback->channel, static_cast<uint32_t>(Stream_Offset(&s)), Stream_Buffer(&s),
                                    nullptr);
}

DispClientContext* GetDispContext(rdpChannels* channels) {
    if (!channels || !channels->dispClient)
        return nullptr;
    auto* context = static_cast<DispClientContext*>(channels->dispClient);
    // The channel callback exists only between the host's open and close, so outside that time the
    // result is null even though the plugin is registered.
    if (!context->handle || !context->handle->listener_callback ||
        !context->handle->listener_callback->channel_callback)
        return nullptr;
    return context;
}

bool AskForNewDesktopSize(DispClientContext* context, int width, int height) {
    if (!context)
        return false;
    // Fields not set below keep their zero defaults, which places the monitor at 0,0 with no
    // physical size and no rotation.
    DISPLAYCONTROL_MONITOR_LAYOUT monitor;
    monitor.Flags = DISPLAYCONTROL_MONITOR_PRIMARY;
    // A negative size is no size: it is refused like 0, not wrapped to a huge one.
    monitor.Width = width > 0 ? uint32_t(width) : 0;
    monitor.Height = height > 0 ? uint32_t(height) : 0;
    monitor.DesktopScaleFactor = 100;
    monitor.DeviceScaleFactor = 100;
    // The record is a local that the send path may clamp in place, so the caller never learns the
    // size actually sent. A result of 0 means written, hence the comparison.
    return context->SendMonitorLayout(1, &monitor) == 0;
}
