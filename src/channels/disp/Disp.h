#pragma once

// The display control dynamic channel "Microsoft::Windows::RDS::DisplayControl"
// (MS-RDPEDISP, client side): the host announces how many monitors and how
// large a desktop it takes, and the client asks for a new desktop size with
// a monitor layout of one primary monitor. Everything runs on the
// connection thread.

#include "rdp/core/ChannelContract.h"
#include "rdp/core/DvcContract.h"

#include <cstdint>

class rdpChannels;
struct wStreamView;

// MS-RDPEDISP 2.2.1.1 header types.
enum : uint32_t {
    DISPLAYCONTROL_PDU_TYPE_MONITOR_LAYOUT = 0x00000002,
    DISPLAYCONTROL_PDU_TYPE_CAPS = 0x00000005,
};
constexpr uint32_t DISPLAYCONTROL_MONITOR_PRIMARY = 0x00000001;
// MS-RDPEDISP 2.2.2.2.1: the size of one monitor record on the wire.
constexpr uint32_t kDisplayControlMonitorLayoutSize = 40;

// MS-RDPEDISP 2.2.2.2.1, in memory as on the wire.
struct DISPLAYCONTROL_MONITOR_LAYOUT {
    uint32_t Flags = 0;
    int32_t Left = 0;
    int32_t Top = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t PhysicalWidth = 0;
    uint32_t PhysicalHeight = 0;
    uint32_t Orientation = 0;
    uint32_t DesktopScaleFactor = 0;
    uint32_t DeviceScaleFactor = 0;
};

struct DISP_PLUGIN;
struct DISP_CHANNEL_CALLBACK;
class DispClientContext;

// Row "disp" of the dynamic add-in table: 0 when the plugin is registered
// (or was already).
int disp_DVCPluginEntry(IDRDYNVC_ENTRY_POINTS* entryPoints);

// One complete message of the channel: the capabilities are kept, other
// types ignored, a PDU cut short is dropped. 0, or 1 when it was not read.
int disp_recv_pdu(DISP_CHANNEL_CALLBACK* callback, wStreamView* s);
// Clamps the records in place and writes the layout PDU: the channel's
// write result (0 written), or 1 when nothing was sent.
int disp_send_display_control_monitor_layout_pdu(DISP_CHANNEL_CALLBACK* callback, uint32_t count,
                                                 DISPLAYCONTROL_MONITOR_LAYOUT* monitors);
// The clamps of MS-RDPEDISP 2.2.2.2.1 under the host's limits.
void disp_clamp_monitor(DISPLAYCONTROL_MONITOR_LAYOUT& monitor, uint32_t maxWidth, uint32_t maxHeight);

// The connection's display control context while the host has the channel
// open, with its plugin, listener callback and channel callback; else null.
DispClientContext* GetDispContext(rdpChannels* channels);
// One primary monitor of width x height at 100 % scale; false for a null
// context or when nothing went out.
bool AskForNewDesktopSize(DispClientContext* context, int width, int height);
