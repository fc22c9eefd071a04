#pragma once

// The client side of the graphics pipeline channel (MS-RDPEGFX): the
// dynamic channel plugin "rdpgfx" listening on
// "Microsoft::Windows::RDS::Graphics". When the host opens the channel the
// plugin advertises its capabilities; every message that follows is ZGFX
// decompressed, split into PDUs and executed by the client context, and
// every end of frame is acknowledged. One plugin per RDP connection, on the
// connection's thread.

#include "runtime/WarningEpisode.h"
#include "graphics/bulk/Zgfx.h"
#include "graphics/gfx/RdpgfxClient.h"
#include "graphics/gfx/RdpgfxPdus.h"
#include "rdp/core/DvcContract.h"
#include "graphics/gfx/RdpgfxListenerCallback.h"
#include "graphics/gfx/RdpgfxChannelCallback.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>

class rdpConnectionGraphics;
class rdpSettings;

constexpr char RDPGFX_DVC_CHANNEL_NAME[] = "Microsoft::Windows::RDS::Graphics";
constexpr char RDPGFX_PLUGIN_NAME[] = "rdpgfx";

// MS-RDPEGFX 3.3.1.4: the cache slots a client offers, and the bytes the
// host may keep in them (the small cache of a thin client, else the full
// cache).
constexpr uint16_t RDPGFX_MAX_CACHE_SLOTS = 25600;
constexpr uint16_t RDPGFX_THIN_CLIENT_CACHE_SLOTS = 4096;
constexpr uint64_t RDPGFX_SMALL_CACHE_BYTES = 16ull * 1024 * 1024;
constexpr uint64_t RDPGFX_CACHE_BYTES = 100ull * 1024 * 1024;

struct RDPGFX_PLUGIN;

struct RDPGFX_PLUGIN final : IWTSPlugin {
    // Copies the pipeline's flags from the settings and makes the client
    // context over the connection's graphics state and the decompressor
    // (std::bad_alloc when its history cannot be had).
    RDPGFX_PLUGIN(std::weak_ptr<rdpSettings> settings, std::weak_ptr<rdpConnectionGraphics> graphics);
    ~RDPGFX_PLUGIN() override;
    RDPGFX_PLUGIN(const RDPGFX_PLUGIN&) = delete;
    RDPGFX_PLUGIN& operator=(const RDPGFX_PLUGIN&) = delete;

    std::weak_ptr<rdpSettings> settings;
    IWTSListener* listener = nullptr;  // the manager's
    std::unique_ptr<RDPGFX_LISTENER_CALLBACK> listener_callback;
    bool ThinClient = false;
    bool SmallCache = false;
    bool H264 = false;
    // One per channel: its history spans every message.
    std::unique_ptr<ZGFX_CONTEXT> zgfx;
    // One warning a run of faults of each kind, ended by the next message
    // or PDU without it: messages that do not decompress, PDUs that do not
    // parse, PDUs that end elsewhere than their length says.
    WarningEpisode undecompressed;
    WarningEpisode unparsed;
    WarningEpisode misended;
    uint32_t TotalDecodedFrames = 0;
    std::map<uint16_t, std::unique_ptr<GfxSurface>> surfaces;
    std::unique_ptr<RdpgfxClientContext> context;
    uint16_t MaxCacheSlots = RDPGFX_MAX_CACHE_SLOTS;
    // Slot n (1 to MaxCacheSlots) is CacheSlots[n - 1].
    std::array<std::unique_ptr<GfxCacheEntry>, RDPGFX_MAX_CACHE_SLOTS> CacheSlots;
    // Pixel bytes held in the slots, and how many the host may keep.
    uint64_t CacheBytes = 0;
    uint64_t MaxCacheBytes = RDPGFX_CACHE_BYTES;
};

// Row "rdpgfx" of the dynamic add-in table: 0 when the plugin is registered
// (or one already was), else the registration's result. The plugin is made
// by the graphics state of the settings' connection (IRdpConnectionGraphics),
// and paints nothing when the connection has none.
int rdpgfx_DVCPluginEntry(IDRDYNVC_ENTRY_POINTS* entryPoints);
// The same for the connection whose graphics state this is; the state
// loads its plugin through it (rdpPipelineEntry).
int rdpgfx_connection_entry(IDRDYNVC_ENTRY_POINTS* entryPoints, std::weak_ptr<rdpConnectionGraphics> graphics);

int rdpgfx_plugin_init_callback(IWTSPlugin* plugin, IWTSVirtualChannelManager* manager);
int rdpgfx_plugin_terminate_callback(IWTSPlugin* plugin);
int rdpgfx_listener_accept(IWTSListenerCallback* callback, IWTSVirtualChannel* channel, const uint8_t* data,
                           int* accept, IWTSVirtualChannelCallback** channelCallback);
int rdpgfx_channel_opened(IWTSVirtualChannelCallback* callback);
int rdpgfx_channel_closed(IWTSVirtualChannelCallback* callback);
// One complete message: 0 when it failed to decompress (dropped), else the
// last PDU's result (1, or -1 where the walk stopped).
int rdpgfx_on_data_received(IWTSVirtualChannelCallback* callback, uint32_t size, const uint8_t* data);

// One PDU at the stream's position: 1, with the position after the PDU, or
// -1 when it cannot be read (the rest of the message is then dropped).
int rdpgfx_recv_pdu(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s);

int rdpgfx_send_caps_advertise_pdu(RDPGFX_CHANNEL_CALLBACK* callback);
int rdpgfx_send_frame_acknowledge_pdu(RDPGFX_CHANNEL_CALLBACK* callback, const RDPGFX_FRAME_ACKNOWLEDGE_PDU& pdu);
