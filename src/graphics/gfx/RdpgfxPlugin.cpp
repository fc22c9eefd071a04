/*
 * Runs the graphics pipeline's channel: it registers the plugin, listens for the channel,
 * advertises capabilities on each open and turns received messages into calls on the client
 * context. A message is decompressed whole, then split into PDUs; each gets a view of its own and
 * a reader chosen by command id, which decodes the body and passes it on. The plugin holds the
 * state shared by these steps, such as the decompressor, surfaces, cache slots and frame count,
 * and a channel callback only points to it. Initialization comes before accepting, and termination
 * deletes the plugin, so no callback may be used after it.
 */
#include "graphics/gfx/RdpgfxPlugin.h"

#include "rdp/core/Context.h"
#include "rdp/core/IRdpGraphicsFactory.h"
#include "rdp/settings/Settings.h"

#include <QDebug>

#include <new>

namespace {

// A PDU's body as read so far: the view spans exactly the PDU (header
// included), so no reader can take bytes of the next one.
using Reader = int (*)(RDPGFX_CHANNEL_CALLBACK*, wStreamView*);

// Relies on the plugin being alive; its constructor makes the context, so there is no null check
// here.
RdpgfxClientContext& client(RDPGFX_CHANNEL_CALLBACK* callback)
{
    return *callback->plugin->context;
}

// Takes 64 bits so that a wire count times an element size is compared whole, not truncated.
bool has(wStreamView* s, uint64_t bytes)
{
    return Stream_Left(s) >= bytes;
}

// A counted array of `count` elements of `elementBytes` each, read one by
// one with `readOne`; false when the PDU does not hold them all, checked
// before anything is sized by the count.
template <class T, class ReadOne>
bool readArray(wStreamView* s, uint16_t count, uint64_t elementBytes, std::vector<T>& out, ReadOne readOne)
{
    // Three rectangles of 8 bytes need 24 bytes left. Once this holds, no single read can run
    // short, which is why the result of readOne is ignored below.
    if (!has(s, uint64_t(count) * elementBytes))
        return false;
    out.resize(count);
    for (T& element : out)
        readOne(s, &element);
    return true;
}

int read_wire_to_surface_1(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    // The fixed part: surface id 2, codec id 2, format 1, rectangle 8 and data length 4 bytes.
    if (!has(s, 17))
        return -1;
    RDPGFX_SURFACE_COMMAND cmd;
    cmd.surfaceId = Stream_Get_U16(s);
    cmd.codecId = Stream_Get_U16(s);
    cmd.format = Stream_Get_U8(s);
    RDPGFX_RECT16 rect;
    rdpgfx_read_rect16(s, &rect);
    const uint32_t bitmapDataLength = Stream_Get_U32(s);
    // The length is the host's word, so it is held against the PDU's own bytes before an end
    // offset is built from it.
    if (!has(s, bitmapDataLength))
        return -1;
    cmd.left = rect.left;
    cmd.top = rect.top;
    cmd.right = rect.right;
    cmd.bottom = rect.bottom;
    // Inverted rectangles wrap here as on the wire; the placement reads
    // left, top, right and bottom, never these two.
    cmd.width = cmd.right - cmd.left;
    cmd.height = cmd.bottom - cmd.top;
    // Counted from the PDU's header, not from the start of the message: 8 header bytes and 17
    // fixed ones put the position at 25, so 100 bytes of bitmap give 125.
    cmd.endOffset = uint32_t(Stream_Offset(s)) + bitmapDataLength;
    cmd.stream = s;
    // The result is dropped on purpose of flow: -1 from a reader means a body that cannot be read,
    // so a command that fails to draw does not stop the PDUs after it.
    client(callback).SurfaceCommand(cmd);
    return 1;
}

int read_wire_to_surface_2(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    // This form carries no rectangle, so the command's edges are not set here; it brings a codec
    // context id instead.
    if (!has(s, 13))
        return -1;
    RDPGFX_SURFACE_COMMAND cmd;
    cmd.surfaceId = Stream_Get_U16(s);
    cmd.codecId = Stream_Get_U16(s);
    cmd.contextId = Stream_Get_U32(s);
    cmd.format = Stream_Get_U8(s);
    const uint32_t bitmapDataLength = Stream_Get_U32(s);
    if (!has(s, bitmapDataLength))
        return -1;
    cmd.endOffset = uint32_t(Stream_Offset(s)) + bitmapDataLength;
    cmd.stream = s;
    client(callback).SurfaceCommand(cmd);
    return 1;
}

int read_delete_encoding_context(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 6))
        return -1;
    RDPGFX_DELETE_ENCODING_CONTEXT_PDU pdu;
    pdu.surfaceId = Stream_Get_U16(s);
    pdu.codecContextId = Stream_Get_U32(s);
    client(callback).DeleteEncodingContext(pdu);
    return 1;
}

int read_solid_fill(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 8))
        return -1;
    RDPGFX_SOLID_FILL_PDU pdu;
    pdu.surfaceId = Stream_Get_U16(s);
    rdpgfx_read_color32(s, &pdu.fillPixel);
    // The count is an argument, so it is taken from the stream before readArray measures what is
    // left. The view is passed by pointer and both see the same position.
    if (!readArray(s, Stream_Get_U16(s), 8, pdu.fillRects, &rdpgfx_read_rect16))
        return -1;
    client(callback).SolidFill(pdu);
    return 1;
}

int read_surface_to_surface(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    // Two surface ids, the 8-byte source rectangle and the point count; the 4-byte points are
    // checked separately by readArray.
    if (!has(s, 14))
        return -1;
    RDPGFX_SURFACE_TO_SURFACE_PDU pdu;
    pdu.surfaceIdSrc = Stream_Get_U16(s);
    pdu.surfaceIdDest = Stream_Get_U16(s);
    rdpgfx_read_rect16(s, &pdu.rectSrc);
    if (!readArray(s, Stream_Get_U16(s), 4, pdu.destPts, &rdpgfx_read_point16))
        return -1;
    client(callback).SurfaceToSurface(pdu);
    return 1;
}

int read_surface_to_cache(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 20))
        return -1;
    RDPGFX_SURFACE_TO_CACHE_PDU pdu;
    pdu.surfaceId = Stream_Get_U16(s);
    pdu.cacheKey = Stream_Get_U64(s);
    pdu.cacheSlot = Stream_Get_U16(s);
    rdpgfx_read_rect16(s, &pdu.rectSrc);
    client(callback).SurfaceToCache(pdu);
    return 1;
}

int read_cache_to_surface(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 6))
        return -1;
    RDPGFX_CACHE_TO_SURFACE_PDU pdu;
    // The slot comes before the surface id here, the reverse of the order in the surface to cache
    // body.
    pdu.cacheSlot = Stream_Get_U16(s);
    pdu.surfaceId = Stream_Get_U16(s);
    if (!readArray(s, Stream_Get_U16(s), 4, pdu.destPts, &rdpgfx_read_point16))
        return -1;
    client(callback).CacheToSurface(pdu);
    return 1;
}

int read_evict_cache_entry(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 2))
        return -1;
    RDPGFX_EVICT_CACHE_ENTRY_PDU pdu;
    pdu.cacheSlot = Stream_Get_U16(s);
    client(callback).EvictCacheEntry(pdu);
    return 1;
}

int read_create_surface(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 7))
        return -1;
    RDPGFX_CREATE_SURFACE_PDU pdu;
    pdu.surfaceId = Stream_Get_U16(s);
    pdu.width = Stream_Get_U16(s);
    pdu.height = Stream_Get_U16(s);
    pdu.pixelFormat = Stream_Get_U8(s);
    client(callback).CreateSurface(pdu);
    return 1;
}

int read_delete_surface(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 2))
        return -1;
    RDPGFX_DELETE_SURFACE_PDU pdu;
    pdu.surfaceId = Stream_Get_U16(s);
    client(callback).DeleteSurface(pdu);
    return 1;
}

int read_start_frame(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 8))
        return -1;
    RDPGFX_START_FRAME_PDU pdu;
    pdu.timestamp = Stream_Get_U32(s);
    pdu.frameId = Stream_Get_U32(s);
    client(callback).StartFrame(pdu);
    return 1;
}

int read_end_frame(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 4))
        return -1;
    RDPGFX_END_FRAME_PDU pdu;
    pdu.frameId = Stream_Get_U32(s);
    client(callback).EndFrame(pdu);
    // Every end of frame is acknowledged, drawn or not (MS-RDPEGFX 3.3.5.12).
    RDPGFX_PLUGIN* plugin = callback->plugin;
    // Counted before the acknowledge is filled in, so the total it reports includes this frame.
    ++plugin->TotalDecodedFrames;
    RDPGFX_FRAME_ACKNOWLEDGE_PDU ack;
    ack.queueDepth = 0;
    ack.frameId = pdu.frameId;
    ack.totalFramesDecoded = plugin->TotalDecodedFrames;
    // The result of the send is ignored: a write that fails does not make this PDU count as
    // unreadable.
    rdpgfx_send_frame_acknowledge_pdu(callback, ack);
    return 1;
}

int read_reset_graphics(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 12))
        return -1;
    RDPGFX_RESET_GRAPHICS_PDU pdu;
    pdu.width = Stream_Get_U32(s);
    pdu.height = Stream_Get_U32(s);
    const uint32_t monitorCount = Stream_Get_U32(s);
    // MS-RDPEGFX 2.2.2.14: the monitors and their pad fill 340 bytes, so no
    // more than 16 fit; the count is checked before anything is sized by it.
    if (monitorCount > RDPGFX_MAX_MONITORS)
        return -1;
    // Two monitors take 40 bytes and leave 280 of pad; 16 take 320 and leave none. The limit above
    // therefore also keeps the subtraction from wrapping. The 20 taken off the PDU size is the
    // header and the three fields just read.
    const uint64_t monitorBytes = uint64_t(monitorCount) * 20;
    const uint64_t padBytes = (RDPGFX_RESET_GRAPHICS_SIZE - 20) - monitorBytes;
    if (!has(s, monitorBytes + padBytes))
        return -1;
    pdu.monitorDefArray.resize(monitorCount);
    for (RDPGFX_MONITOR_DEF& monitor : pdu.monitorDefArray) {
        monitor.left = Stream_Get_U32(s);
        monitor.top = Stream_Get_U32(s);
        monitor.right = Stream_Get_U32(s);
        monitor.bottom = Stream_Get_U32(s);
        monitor.flags = Stream_Get_U32(s);
    }
    // Steps over the pad so that the view of a 340-byte PDU ends exactly at pduLength; otherwise
    // rdpgfx_recv_pdu would report an unexpected end.
    Stream_Skip(s, size_t(padBytes));
    client(callback).ResetGraphics(pdu);
    return 1;
}

int read_map_surface_to_output(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 12))
        return -1;
    RDPGFX_MAP_SURFACE_TO_OUTPUT_PDU pdu;
    pdu.surfaceId = Stream_Get_U16(s);
    pdu.reserved = Stream_Get_U16(s);
    pdu.outputOriginX = Stream_Get_U32(s);
    pdu.outputOriginY = Stream_Get_U32(s);
    client(callback).MapSurfaceToOutput(pdu);
    return 1;
}

int read_cache_import_reply(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 2))
        return -1;
    RDPGFX_CACHE_IMPORT_REPLY_PDU pdu;
    // Slots are plain 16-bit numbers without a field codec, so this lambda gives readArray the
    // same call shape.
    const auto readSlot = [](wStreamView* v, uint16_t* slot) { *slot = Stream_Get_U16(v); };
    if (!readArray(s, Stream_Get_U16(s), 2, pdu.cacheSlots, readSlot))
        return -1;
    client(callback).CacheImportReply(pdu);
    return 1;
}

int read_caps_confirm(RDPGFX_CHANNEL_CALLBACK*, wStreamView* s)
{
    // The client behaves the same whichever version the host confirms.
    if (!has(s, 12))
        return -1;
    // Skipped, not ignored, so that the end check in rdpgfx_recv_pdu finds the body consumed.
    Stream_Skip(s, 12);
    return 1;
}

int read_map_surface_to_window(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    if (!has(s, 18))
        return -1;
    RDPGFX_MAP_SURFACE_TO_WINDOW_PDU pdu;
    pdu.surfaceId = Stream_Get_U16(s);
    pdu.windowId = Stream_Get_U64(s);
    pdu.mappedWidth = Stream_Get_U32(s);
    pdu.mappedHeight = Stream_Get_U32(s);
    client(callback).MapSurfaceToWindow(pdu);
    return 1;
}

// The readers by command id; null for the ids the client does not read
// (its own PDUs, the cache import offer, the unused ids).
Reader readerFor(uint16_t cmdId)
{
    switch (cmdId) {
    case RDPGFX_CMDID_WIRETOSURFACE_1: return &read_wire_to_surface_1;
    case RDPGFX_CMDID_WIRETOSURFACE_2: return &read_wire_to_surface_2;
    case RDPGFX_CMDID_DELETEENCODINGCONTEXT: return &read_delete_encoding_context;
    case RDPGFX_CMDID_SOLIDFILL: return &read_solid_fill;
    case RDPGFX_CMDID_SURFACETOSURFACE: return &read_surface_to_surface;
    case RDPGFX_CMDID_SURFACETOCACHE: return &read_surface_to_cache;
    case RDPGFX_CMDID_CACHETOSURFACE: return &read_cache_to_surface;
    case RDPGFX_CMDID_EVICTCACHEENTRY: return &read_evict_cache_entry;
    case RDPGFX_CMDID_CREATESURFACE: return &read_create_surface;
    case RDPGFX_CMDID_DELETESURFACE: return &read_delete_surface;
    case RDPGFX_CMDID_STARTFRAME: return &read_start_frame;
    case RDPGFX_CMDID_ENDFRAME: return &read_end_frame;
    case RDPGFX_CMDID_RESETGRAPHICS: return &read_reset_graphics;
    case RDPGFX_CMDID_MAPSURFACETOOUTPUT: return &read_map_surface_to_output;
    case RDPGFX_CMDID_CACHEIMPORTREPLY: return &read_cache_import_reply;
    case RDPGFX_CMDID_CAPSCONFIRM: return &read_caps_confirm;
    case RDPGFX_CMDID_MAPSURFACETOWINDOW: return &read_map_surface_to_window;
    // A null reader leads rdpgfx_recv_pdu to the same failure as an unreadable body, so such a
    // command also ends its message.
    default: return nullptr;
    }
}

int write(RDPGFX_CHANNEL_CALLBACK* callback, const std::vector<uint8_t>& bytes)
{
    // Answers 1 with nothing sent when there is no callback, channel or Write function; otherwise
    // the channel's own result is passed on.
    IWTSVirtualChannel* channel = callback ? callback->channel : nullptr;
    if (!channel || !channel->Write)
        return 1;
    return channel->Write(channel, uint32_t(bytes.size()), bytes.data(), nullptr);
}

} // namespace

RDPGFX_CHANNEL_CALLBACK::RDPGFX_CHANNEL_CALLBACK(RDPGFX_PLUGIN* plugin, IWTSVirtualChannelManager* manager,
                                                 IWTSVirtualChannel* channel)
    : plugin(plugin), channel_mgr(manager), channel(channel)
{
    // The channel calls through these pointers with the base type, and each handler casts back to
    // RDPGFX_CHANNEL_CALLBACK, so they must be set on no other type.
    OnDataReceived = &rdpgfx_on_data_received;
    OnOpen = &rdpgfx_channel_opened;
    OnClose = &rdpgfx_channel_closed;
}

RDPGFX_PLUGIN::RDPGFX_PLUGIN(std::weak_ptr<rdpSettings> connectionSettings, std::weak_ptr<rdpConnectionGraphics> graphics)
    : settings(std::move(connectionSettings))
{
    Initialize = &rdpgfx_plugin_init_callback;
    Terminated = &rdpgfx_plugin_terminate_callback;
    // The flags are copied at construction; if the settings are already gone, they keep their
    // defaults.
    if (const std::shared_ptr<rdpSettings> s = settings.lock()) {
        ThinClient = s->GfxThinClient;
        SmallCache = s->GfxSmallCache;
        H264 = s->GfxH264;
    }
    // Thin client alone decides the slot count, while either flag selects the small byte limit:
    // with only SmallCache set, the slots stay at RDPGFX_MAX_CACHE_SLOTS and the bytes are
    // RDPGFX_SMALL_CACHE_BYTES.
    MaxCacheSlots = ThinClient ? RDPGFX_THIN_CLIENT_CACHE_SLOTS : RDPGFX_MAX_CACHE_SLOTS;
    MaxCacheBytes = (ThinClient || SmallCache) ? RDPGFX_SMALL_CACHE_BYTES : RDPGFX_CACHE_BYTES;
    // The context refers back to this plugin, which owns it and so outlives it.
    context = std::make_unique<RdpgfxClientContext>(*this, std::move(graphics));
    zgfx = std::make_unique<ZGFX_CONTEXT>();
}

RDPGFX_PLUGIN::~RDPGFX_PLUGIN() = default;

int rdpgfx_DVCPluginEntry(IDRDYNVC_ENTRY_POINTS* entryPoints)
{
    if (!entryPoints)
        return 1;
    const std::shared_ptr<rdpSettings> s = entryPoints->settings.lock();
    // Without settings, a context or a graphics object the plugin is still registered, but with an
    // empty reference to the graphics state: PDUs are then read and acknowledged while nothing is
    // painted.
    IRdpConnectionGraphics* graphics = s && s->hasContext() ? s->context().connectionGraphics() : nullptr;
    return graphics ? graphics->rdpgfx_plugin_entry(entryPoints) : rdpgfx_connection_entry(entryPoints, {});
}

int rdpgfx_connection_entry(IDRDYNVC_ENTRY_POINTS* entryPoints, std::weak_ptr<rdpConnectionGraphics> graphics)
{
    if (!entryPoints || !entryPoints->GetPlugin || !entryPoints->RegisterPlugin)
        return 1;
    // A plugin already registered under this name is kept and counts as success, so a second call
    // makes no second one.
    if (entryPoints->GetPlugin(entryPoints, RDPGFX_PLUGIN_NAME))
        return 0;
    RDPGFX_PLUGIN* plugin = nullptr;
    try {
        // A raw pointer, because a registered plugin ends its own life in
        // rdpgfx_plugin_terminate_callback; until registration succeeds this function has to free
        // it.
        plugin = new RDPGFX_PLUGIN(entryPoints->settings, std::move(graphics));
    } catch (const std::bad_alloc&) {
        qWarning().noquote() << Q_FUNC_INFO << "no memory for the graphics pipeline";
        return 1;
    }
    const int result = entryPoints->RegisterPlugin(entryPoints, RDPGFX_PLUGIN_NAME, plugin);
    if (result != 0)
        delete plugin; // a refused plugin is never terminated by the manager
    return result;
}

int rdpgfx_plugin_init_callback(IWTSPlugin* base, IWTSVirtualChannelManager* manager)
{
    auto* plugin = static_cast<RDPGFX_PLUGIN*>(base);
    // Filled in completely before CreateListener receives it, since rdpgfx_listener_accept reads
    // both the plugin and the manager from it. The plugin keeps ownership, so the pointer given to
    // the manager holds until the plugin is deleted.
    plugin->listener_callback = std::make_unique<RDPGFX_LISTENER_CALLBACK>();
    plugin->listener_callback->OnNewChannelConnection = &rdpgfx_listener_accept;
    plugin->listener_callback->plugin = plugin;
    plugin->listener_callback->channel_mgr = manager;
    if (!manager || !manager->CreateListener)
        return 1;
    return manager->CreateListener(manager, RDPGFX_DVC_CHANNEL_NAME, 0, plugin->listener_callback.get(),
                                   &plugin->listener);
}

int rdpgfx_plugin_terminate_callback(IWTSPlugin* base)
{
    auto* plugin = static_cast<RDPGFX_PLUGIN*>(base);
    // The ids are collected first, as DeleteSurface can remove entries from the table that the
    // loop would still be walking.
    std::vector<uint16_t> ids;
    for (const auto& surface : plugin->surfaces)
        ids.push_back(surface.first);
    for (uint16_t id : ids) {
        RDPGFX_DELETE_SURFACE_PDU pdu;
        pdu.surfaceId = id;
        plugin->context->DeleteSurface(pdu);
    }
    // Slots are numbered from 1 but stored from 0, so slot 1 is CacheSlots[0]. The 32-bit counter
    // lets the loop end for any 16-bit limit; a 16-bit one would wrap to 0 after 65535.
    for (uint32_t slot = 1; slot <= plugin->MaxCacheSlots; ++slot) {
        if (!plugin->CacheSlots[slot - 1])
            continue;
        RDPGFX_EVICT_CACHE_ENTRY_PDU pdu;
        pdu.cacheSlot = uint16_t(slot);
        plugin->context->EvictCacheEntry(pdu);
    }
    // Has to come last, as the loops above work through the plugin and its context. Channel
    // callbacks hold a plain pointer to it and do not keep it alive.
    delete plugin;
    return 0;
}

int rdpgfx_listener_accept(IWTSListenerCallback* base, IWTSVirtualChannel* channel, const uint8_t*, int*,
                           IWTSVirtualChannelCallback** channelCallback)
{
    // Each accepted channel gets a callback of its own, which lives until rdpgfx_channel_closed
    // deletes it.
    auto* listener = static_cast<RDPGFX_LISTENER_CALLBACK*>(base);
    *channelCallback = new RDPGFX_CHANNEL_CALLBACK(listener->plugin, listener->channel_mgr, channel);
    return 0;
}

int rdpgfx_channel_opened(IWTSVirtualChannelCallback* callback)
{
    // Each open advertises again: a reopened channel starts its
    // negotiation anew (MS-RDPEGFX 3.2.5.1).
    rdpgfx_send_caps_advertise_pdu(static_cast<RDPGFX_CHANNEL_CALLBACK*>(callback));
    // Opening succeeds even when the advertise could not be written.
    return 0;
}

int rdpgfx_channel_closed(IWTSVirtualChannelCallback* callback)
{
    // Only the callback goes; surfaces and cache slots belong to the plugin and stay until it
    // terminates.
    delete static_cast<RDPGFX_CHANNEL_CALLBACK*>(callback);
    return 0;
}

int rdpgfx_on_data_received(IWTSVirtualChannelCallback* base, uint32_t size, const uint8_t* data)
{
    auto* callback = static_cast<RDPGFX_CHANNEL_CALLBACK*>(base);
    RDPGFX_PLUGIN* plugin = callback->plugin;
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    // Later messages can refer back to the output of earlier ones, so one decompressor serves the
    // whole plugin and must see the messages in the order they arrive.
    int status = zgfx_decompress(plugin->zgfx.get(), data, size, &out, &outSize, 0);
    if (status < 0) {
        if (plugin->undecompressed.refused())
            qWarning().noquote() << Q_FUNC_INFO << "zgfx_decompress failure!"
                                 << "status:" << status;
        // The message is dropped, yet 0 is returned, so a failed decompression is not reported to
        // the caller as an error.
        return 0;
    }
    // Ends the run of failures, so that the next one is logged again.
    plugin->undecompressed.taken();
    // Holds the decompressed bytes until the function returns; the views below point into them and
    // must not outlive it.
    const ZgfxBuffer owned(out);
    if (plugin->context)
        plugin->context->beginMessage();
    wStreamView s(out, outSize);
    // Every PDU that is accepted moves the view on by at least 8 bytes, so the loop ends. Empty
    // output runs no PDU and returns the decompressor's status.
    while (Stream_Offset(&s) < outSize) {
        status = rdpgfx_recv_pdu(callback, &s);
        // The first PDU that fails takes the rest of the message with it, and its -1 becomes the
        // result.
        if (status < 0)
            break;
    }
    return status;
}

namespace {

// Whether to log a fault of this kind: the first of a run only.
bool firstOfRun(RDPGFX_CHANNEL_CALLBACK* callback, WarningEpisode RDPGFX_PLUGIN::*episode)
{
    RDPGFX_PLUGIN* plugin = callback ? callback->plugin : nullptr;
    // The member pointer picks which run is meant, so unreadable PDUs and wrong ends are tracked
    // apart. Without a plugin there is nowhere to keep a run, and each fault is logged.
    return !plugin || (plugin->*episode).refused();
}

void endRun(RDPGFX_CHANNEL_CALLBACK* callback, WarningEpisode RDPGFX_PLUGIN::*episode)
{
    if (RDPGFX_PLUGIN* plugin = callback ? callback->plugin : nullptr)
        (plugin->*episode).taken();
}

} // namespace

int rdpgfx_recv_pdu(RDPGFX_CHANNEL_CALLBACK* callback, wStreamView* s)
{
    // Kept because pduLength counts from here, not from the position after the header.
    const size_t start = Stream_Offset(s);
    RDPGFX_HEADER header;
    // A tail of fewer than 8 bytes fails without a log line, as there is no command to name.
    if (rdpgfx_read_header(s, &header) < 0)
        return -1;
    // MS-RDPEGFX 2.2.1.5: pduLength counts the header; a PDU that cannot
    // hold it, or runs past the message, leaves nothing to resynchronise on.
    if (header.pduLength < RDPGFX_HEADER_SIZE || header.pduLength > Stream_Length(s) - start) {
        // With 50 bytes left from the start of the PDU, lengths 8 to 50 pass; 7 and 51 both end up
        // here.
        if (firstOfRun(callback, &RDPGFX_PLUGIN::unparsed))
            qWarning().noquote() << Q_FUNC_INFO << "Error while parsing GFX"
                                 << "cmdId:" << header.cmdId << rdpgfx_get_cmd_id_string(header.cmdId)
                                 << "pduLength:" << header.pduLength;
        return -1;
    }
    // Starts at the header, so positions in this view are offsets within the PDU, and adding start
    // gives the place in the message. The length is known to be at least 8, which makes the skip
    // fit.
    wStreamView pdu(Stream_Buffer(s) + start, header.pduLength);
    Stream_Skip(&pdu, RDPGFX_HEADER_SIZE);

    // Stays -1 when the command has no reader, so that case shares the failure path below.
    int status = -1;
    if (const Reader reader = readerFor(header.cmdId)) {
        try {
            status = reader(callback, &pdu);
        } catch (const std::bad_alloc&) {
            // An array too large for the memory at hand fails this PDU instead of letting the
            // exception out through the channel's callback.
            status = -1;
        }
    }
    if (status < 0) {
        if (firstOfRun(callback, &RDPGFX_PLUGIN::unparsed))
            qWarning().noquote() << Q_FUNC_INFO << "Error while parsing GFX"
                                 << "cmdId:" << header.cmdId << rdpgfx_get_cmd_id_string(header.cmdId);
        return -1;
    }
    // Reading the body is enough to end this run; where the reader stopped is judged separately
    // below.
    endRun(callback, &RDPGFX_PLUGIN::unparsed);
    const size_t end = Stream_Offset(&pdu);
    // A delete surface PDU of length 12 is read up to 10. If it starts at 100, the log shows 110
    // as actual and 112 as expected, and the PDU still counts as read.
    if (end != header.pduLength) {
        if (firstOfRun(callback, &RDPGFX_PLUGIN::misended))
            qWarning().noquote() << Q_FUNC_INFO << "Unexpected gfx pdu end:"
                                 << "header.cmdId:" << header.cmdId << "Actual:" << (start + end)
                                 << "Expected:" << (start + header.pduLength);
    } else {
        endRun(callback, &RDPGFX_PLUGIN::misended);
    }
    // Follows the header's length, not the reader's position, so bytes left unread are stepped
    // over and the next header is found where it starts.
    Stream_SetOffset(s, start + header.pduLength);
    return status;
}

int rdpgfx_send_caps_advertise_pdu(RDPGFX_CHANNEL_CALLBACK* callback)
{
    // The plugin is read before write can test the callback, so the callback must not be null.
    const RDPGFX_PLUGIN* plugin = callback->plugin;
    return write(callback, rdpgfx_caps_advertise_pdu(plugin->ThinClient, plugin->SmallCache, plugin->H264));
}

int rdpgfx_send_frame_acknowledge_pdu(RDPGFX_CHANNEL_CALLBACK* callback, const RDPGFX_FRAME_ACKNOWLEDGE_PDU& pdu)
{
    // Returns 1 when there is no channel to write to, as for the capabilities.
    return write(callback, rdpgfx_frame_acknowledge_pdu(pdu));
}
