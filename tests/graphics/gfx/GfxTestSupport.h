/*
 * Builds host commands as byte vectors and feeds them to a plugin running against fakes, so that a
 * test reads as a list of commands followed by checks. Builders such as createSurface return a
 * whole PDU, operator+ joins PDUs, and Pipeline::send wraps the result and passes it to the
 * channel callback. What the plugin writes gathers in FakeChannel::written, and what it paints
 * lands in the FakeGdi. Pipeline's constructor sets up the connection state and settings before it
 * loads, initialises and opens the plugin, and its destructor closes the channel before it
 * terminates the plugin.
 */
#pragma once

// One graphics pipeline channel as the dynamic channel manager drives it:
// a fake manager, channel and entry points around the real plugin, a real
// RDP context (its settings and codec record) over the core's session
// double, and the shared QImage drawing surface double. Host messages are
// built from MS-RDPEGFX's layouts and sent as one ZGFX segment.

#include "BulkEncoders.h"
#include "GdiFakes.h"
#include "RdpFakes.h"

#include "graphics/gfx/RdpgfxPlugin.h"
#include "graphics/update/ConnectionGraphics.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gfx_test {

using Bytes = std::vector<uint8_t>;

inline void put8(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
}
// Low byte first, and bits that do not fit are dropped: 0x12345 appends 45 23, and a coordinate of
// -1 cast to unsigned appends FF FF.
inline void put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void put64(Bytes& b, uint64_t v)
{
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
// The caller must make sure that at + 3 is inside b. Each byte is widened before its shift,
// because a high byte of 0x80 or more would otherwise be shifted into the sign of an int.
inline uint32_t get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Bytes is only another name for a std::vector, so argument-dependent lookup does not find this
// operator. Code outside gfx_test needs a using to chain PDUs with it.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- PDUs the host sends (MS-RDPEGFX 2.2.2)
inline Bytes pdu(uint16_t cmdId, const Bytes& body, int64_t pduLength = -1)
{
    Bytes b;
    put16(b, cmdId);
    put16(b, 0);
    // The length counts the 8 header bytes, so deleteSurface with its 2 byte body states 10. A
    // pduLength of zero or more is written instead, which lets a test state a length that
    // disagrees with the body.
    put32(b, pduLength < 0 ? uint32_t(8 + body.size()) : uint32_t(pduLength));
    return b + body;
}
inline void putRect(Bytes& b, int left, int top, int right, int bottom)
{
    put16(b, uint32_t(left));
    put16(b, uint32_t(top));
    put16(b, uint32_t(right));
    put16(b, uint32_t(bottom));
}
inline Bytes createSurface(uint16_t id, uint16_t width, uint16_t height, uint8_t format = 0x20)
{
    Bytes b;
    put16(b, id);
    put16(b, width);
    put16(b, height);
    put8(b, format);
    return pdu(RDPGFX_CMDID_CREATESURFACE, b);
}
inline Bytes deleteSurface(uint16_t id)
{
    Bytes b;
    put16(b, id);
    return pdu(RDPGFX_CMDID_DELETESURFACE, b);
}
inline Bytes mapSurface(uint16_t id, uint32_t x, uint32_t y)
{
    Bytes b;
    put16(b, id);
    put16(b, 0);
    put32(b, x);
    put32(b, y);
    return pdu(RDPGFX_CMDID_MAPSURFACETOOUTPUT, b);
}
// Edges, not a position and a size, written to the wire as given: 4, 4, 8, 6 stands for an area 4
// wide and 2 high, with right and bottom just outside it.
struct Rect {
    int left, top, right, bottom;
};
struct Point {
    int x, y;
};
// fill is the wire's B, G, R, XA bytes.
inline Bytes solidFill(uint16_t id, const std::vector<uint8_t>& bgra, const std::vector<Rect>& rects)
{
    Bytes b;
    put16(b, id);
    // Inserted without a length check: bgra must hold four bytes, or the count and rectangles
    // after it move out of place.
    b.insert(b.end(), bgra.begin(), bgra.end());
    put16(b, uint32_t(rects.size()));
    for (const Rect& r : rects)
        putRect(b, r.left, r.top, r.right, r.bottom);
    return pdu(RDPGFX_CMDID_SOLIDFILL, b);
}
inline Bytes surfaceToSurface(uint16_t from, uint16_t to, const Rect& r, const std::vector<Point>& points)
{
    Bytes b;
    put16(b, from);
    put16(b, to);
    putRect(b, r.left, r.top, r.right, r.bottom);
    // The count goes before the points, and one source rectangle serves them all. Only the low 16
    // bits of the count are sent.
    put16(b, uint32_t(points.size()));
    for (const Point& p : points) {
        put16(b, uint32_t(p.x));
        put16(b, uint32_t(p.y));
    }
    return pdu(RDPGFX_CMDID_SURFACETOSURFACE, b);
}
inline Bytes surfaceToCache(uint16_t id, uint16_t slot, const Rect& r, uint64_t key = 0x1122334455667788ull)
{
    Bytes b;
    put16(b, id);
    // The key sits between the surface id and the slot. Its default is the same on each call, so
    // entries that must differ by key need one passed in.
    put64(b, key);
    put16(b, slot);
    putRect(b, r.left, r.top, r.right, r.bottom);
    return pdu(RDPGFX_CMDID_SURFACETOCACHE, b);
}
inline Bytes cacheToSurface(uint16_t slot, uint16_t id, const std::vector<Point>& points)
{
    Bytes b;
    // The slot comes first here and the surface id second, the reverse of surfaceToCache. Both are
    // uint16_t, so swapped arguments compile without a complaint.
    put16(b, slot);
    put16(b, id);
    put16(b, uint32_t(points.size()));
    for (const Point& p : points) {
        put16(b, uint32_t(p.x));
        put16(b, uint32_t(p.y));
    }
    return pdu(RDPGFX_CMDID_CACHETOSURFACE, b);
}
inline Bytes evict(uint16_t slot)
{
    Bytes b;
    put16(b, slot);
    return pdu(RDPGFX_CMDID_EVICTCACHEENTRY, b);
}
inline Bytes startFrame(uint32_t frameId)
{
    Bytes b;
    put32(b, 0x12345678);
    put32(b, frameId);
    return pdu(RDPGFX_CMDID_STARTFRAME, b);
}
inline Bytes endFrame(uint32_t frameId)
{
    Bytes b;
    put32(b, frameId);
    return pdu(RDPGFX_CMDID_ENDFRAME, b);
}
inline Bytes wireToSurface1(uint16_t id, uint16_t codec, const Rect& r, const Bytes& data, uint8_t format = 0x20,
                            int64_t bitmapDataLength = -1)
{
    Bytes b;
    put16(b, id);
    put16(b, codec);
    put8(b, format);
    putRect(b, r.left, r.top, r.right, r.bottom);
    // bitmapDataLength changes only this field, while the PDU length still follows the real bytes.
    // With 100 bytes of data the PDU states 125: 8 of header, 17 of fields and the data.
    put32(b, bitmapDataLength < 0 ? uint32_t(data.size()) : uint32_t(bitmapDataLength));
    return pdu(RDPGFX_CMDID_WIRETOSURFACE_1, b + data);
}
inline Bytes wireToSurface2(uint16_t id, uint16_t codec, uint32_t contextId, const Bytes& data)
{
    Bytes b;
    put16(b, id);
    put16(b, codec);
    put32(b, contextId);
    put8(b, 0x20);
    put32(b, uint32_t(data.size()));
    // The data joins the body before pdu() measures it, so the stated length covers both.
    return pdu(RDPGFX_CMDID_WIRETOSURFACE_2, b + data);
}
inline Bytes resetGraphics(uint32_t width, uint32_t height, uint32_t monitors)
{
    Bytes b;
    put32(b, width);
    put32(b, height);
    put32(b, monitors);
    // At most 16 entries are written, though the count field above keeps the number asked for, so
    // a test can announce more monitors than the message holds.
    for (uint32_t i = 0; i < monitors && i < 16; ++i) {
        put32(b, 0);
        put32(b, 0);
        // Right and bottom are the last pixel inside, hence the - 1, and each monitor entry covers
        // the same whole desktop.
        put32(b, width - 1);
        put32(b, height - 1);
        put32(b, 1);
    }
    // Sixteen entries of 20 bytes fill 320, and fewer are padded up to that. One monitor takes 300
    // bytes of padding, for a PDU of 8 + 12 + 20 + 300 = 340. The signed type lets 17 monitors
    // give -20, which becomes no padding instead of a huge unsigned size.
    const int64_t pad = 320 - 20 * int64_t(monitors);
    b.resize(b.size() + size_t(pad > 0 ? pad : 0), 0);
    return pdu(RDPGFX_CMDID_RESETGRAPHICS, b);
}
// Uncompressed pixels (B, G, R, X a pixel) of value(x, y), rows contiguous.
template <class Value>
Bytes pixels(int width, int height, Value value)
{
    // put32 writes the low byte first, so value returns blue in its lowest byte, then green and
    // red. It is called row by row from the top.
    Bytes b;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            put32(b, value(x, y));
    return b;
}

// One raw ZGFX segment, or a multipart message when the PDUs need more
// than one segment.
inline Bytes zgfxRaw(const Bytes& pdus)
{
    if (pdus.size() < 65535)
        return bulktest::zgfxSingle(bulktest::zgfxRawSegment(pdus.data(), pdus.size()));
    // The cut ignores PDU borders, so a PDU may run across two segments: 70000 bytes become 65535
    // and 4465. The multipart header is given the total size so that the parts can be joined
    // again.
    std::vector<Bytes> segments;
    for (size_t at = 0; at < pdus.size(); at += 65535)
        segments.push_back(bulktest::zgfxRawSegment(pdus.data() + at, std::min<size_t>(65535, pdus.size() - at)));
    return bulktest::zgfxMultipart(segments, uint32_t(pdus.size()));
}

// ---- the dynamic channel side
struct FakeChannel : IWTSVirtualChannel {
    FakeChannel()
    {
        // The lambda captures nothing and finds its object through self. The bytes are copied, so
        // the plugin may release its buffer afterwards, and they are kept even when answer is set
        // to report a failure.
        Write = [](IWTSVirtualChannel* self, uint32_t size, const uint8_t* data, void*) {
            auto* channel = static_cast<FakeChannel*>(self);
            channel->written.emplace_back(data, data + size);
            return channel->answer;
        };
    }
    std::vector<Bytes> written;
    int answer = 0;
};

struct FakeManager : IWTSVirtualChannelManager {
    FakeManager()
    {
        CreateListener = [](IWTSVirtualChannelManager* self, const char* name, uint32_t flags,
                            IWTSListenerCallback* callback, IWTSListener** listener) {
            auto* manager = static_cast<FakeManager*>(self);
            // The listener is noted before answer is returned, so it is listed even when the
            // plugin is told that the call failed. The callback is kept as a plain pointer and is
            // not owned.
            manager->listeners.push_back({name, flags, callback});
            if (listener)
                *listener = &manager->listener;
            return manager->answer;
        };
    }
    struct Listener {
        std::string name;
        uint32_t flags;
        IWTSListenerCallback* callback;
    };
    std::vector<Listener> listeners;
    IWTSListener listener;
    int answer = 0;
};

struct FakeEntryPoints : IDRDYNVC_ENTRY_POINTS {
    FakeEntryPoints()
    {
        RegisterPlugin = [](IDRDYNVC_ENTRY_POINTS* self, const char* name, IWTSPlugin* plugin) {
            auto* entry = static_cast<FakeEntryPoints*>(self);
            // room is the capacity: once it is used up, registration fails with 1 and the plugin
            // is not listed. With room at 0 the first one already fails.
            if (entry->plugins.size() >= entry->room)
                return 1;
            plugin->name = name;
            entry->plugins.emplace_back(name, plugin);
            return 0;
        };
        GetPlugin = [](IDRDYNVC_ENTRY_POINTS* self, const char* name) -> IWTSPlugin* {
            for (const auto& registered : static_cast<FakeEntryPoints*>(self)->plugins)
                if (registered.first == name)
                    return registered.second;
            return nullptr;
        };
    }
    std::vector<std::pair<std::string, IWTSPlugin*>> plugins;
    size_t room = 32;
};

// The settings flags of the pipeline.
struct Flags {
    bool thinClient = true;
    bool smallCache = true;
    bool h264 = false;
};

// A plugin loaded, initialised, its channel accepted and opened.
class Pipeline {
public:
    explicit Pipeline(int width = 64, int height = 64, Flags flags = {}, uint32_t fill = 0xFF000000u)
        : gdi(std::make_shared<gdi_fakes::FakeGdi>(width, height, fill))
    {
        context = session->makeContext();
        // Graphics decoding's state of the connection, over the surface it
        // paints on, as the session's graphics factory makes it; the
        // connection loads its pipeline plugin through it.
        state = connection_graphics_new(*context, gdi);
        // The factory holds the state weakly, so it does not keep it alive; the state member does.
        session->graphics->pipeline = [weak = std::weak_ptr<rdpConnectionGraphics>(state)](
                                          IDRDYNVC_ENTRY_POINTS* entryPoints) {
            return rdpgfx_connection_entry(entryPoints, weak);
        };
        settings = context->rdp()->settings();
        settings->SupportGraphicsPipeline = true;
        settings->GfxThinClient = flags.thinClient;
        settings->GfxSmallCache = flags.smallCache;
        settings->GfxH264 = flags.h264;
        entry.settings = settings;
        entryResult = rdpgfx_DVCPluginEntry(&entry);
        // When nothing was registered, plugin and callback stay null and entryResult holds the
        // reason. send() and client() must not be called then, as they use those pointers
        // unchecked.
        if (entry.plugins.empty())
            return;
        plugin = static_cast<RDPGFX_PLUGIN*>(entry.plugins.front().second);
        plugin->Initialize(plugin, &manager);
        open();
    }
    // Done in the body, while the channel, manager and surface that the plugin was given still
    // exist; members are destroyed only after it.
    ~Pipeline()
    {
        close();
        if (plugin)
            plugin->Terminated(plugin);
    }
    // The plugin holds the addresses of this object's members, and the destructor terminates it,
    // so a copy would terminate the same plugin twice.
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The host creates the channel (the listener accepts it) and the
    // manager opens it.
    void open()
    {
        if (manager.listeners.empty())
            return;
        IWTSListenerCallback* listener = manager.listeners.back().callback;
        int accept = 1;
        listener->OnNewChannelConnection(listener, &channel, nullptr, &accept, &callback);
        callback->OnOpen(callback);
    }
    void close()
    {
        if (callback)
            callback->OnClose(callback);
        // Clearing the pointer makes a second close do nothing, so a test may close the channel
        // itself before the destructor does.
        callback = nullptr;
    }

    // One host message: the PDUs in one raw ZGFX segment.
    int send(const Bytes& pdus) { return sendMessage(zgfxRaw(pdus)); }
    // Takes a message that is already wrapped, for tests that build their own segments. The
    // channel must be open, and the result is the plugin's own answer.
    int sendMessage(const Bytes& message)
    {
        return callback->OnDataReceived(callback, uint32_t(message.size()), message.data());
    }

    RdpgfxClientContext& client() const { return *plugin->context; }
    uint32_t pixel(int x, int y) const { return gdi->pixel(x, y); }

    std::shared_ptr<gdi_fakes::FakeGdi> gdi;
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    rdpContext* context = nullptr;
    std::shared_ptr<rdpConnectionGraphics> state;
    std::shared_ptr<rdpSettings> settings;
    FakeEntryPoints entry;
    FakeManager manager;
    FakeChannel channel;
    int entryResult = -1;
    RDPGFX_PLUGIN* plugin = nullptr;
    IWTSVirtualChannelCallback* callback = nullptr;
};

} // namespace gfx_test
