#pragma once

// One RDP connection wired to the real graphics factory, over the core's
// session double whose drawing surface is the shared QImage double: what
// the update dispatcher, the caches and the bitmap decoding need, with no
// host. Update PDU bodies are built from MS-RDPBCGR's layouts.

#include "GdiFakes.h"
#include "PduBuilders.h"
#include "RdpFakes.h"

#include "graphics/cache/Cache.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/Graphics.h"
#include "graphics/update/GraphicsFactory.h"
#include "graphics/update/Update.h"
#include "rdp/core/Context.h"
#include "rdp/core/FastPath.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <QByteArray>

#include <memory>

namespace update_test {

// The session of one connection with a drawing surface of its own, which
// it hands graphics decoding when it wires its connections.
class GdiSession : public FakeSession {
public:
    std::shared_ptr<gdi_fakes::FakeGdi> surface = std::make_shared<gdi_fakes::FakeGdi>(64, 64);
};

struct Connection {
    explicit Connection(int width = 64, int height = 64)
    {
        useSurface(std::make_shared<gdi_fakes::FakeGdi>(width, height));
    }
    explicit Connection(std::shared_ptr<gdi_fakes::FakeGdi> surface) { useSurface(std::move(surface)); }

    // Wires the session anew over surface (the graphics factory of the
    // session is made over its drawing surface) and opens a connection.
    // Graphics decoding is handed the surface through a handle of its own,
    // as the real session hands it one that lives as long as the session.
    void useSurface(std::shared_ptr<gdi_fakes::FakeGdi> surface)
    {
        session->surface = std::move(surface);
        auto hold = std::make_shared<std::shared_ptr<gdi_fakes::FakeGdi>>(session->surface);
        surfaceHandle = std::shared_ptr<IRdpGdi>(hold, session->surface.get());
        factory = makeRdpGraphicsFactory(surfaceHandle);
        open();
    }
    // The session's surface is gone, as when the session ends while its
    // last PDUs are parsed; a test may still hold the object to look at it.
    void dropSurface()
    {
        surfaceHandle.reset();
        session->surface.reset();
    }

    // A new RDP context of the same session, as a reconnect makes one: new
    // dispatcher, converter and (after makeCaches) cache set.
    void open()
    {
        rdpReceivers wiring = session->wiring();
        wiring.graphics = factory;
        rdpContext::New(wiring, {QStringLiteral("prog")});
        context = session->context.get();
        rdp = context->rdp();
        update = static_cast<rdpUpdate*>(rdp->update());
        state = &update->connection();
        makeCaches();
    }
    // What the session's pre-connect step does with the connection's
    // graphics state.
    void makeCaches() { state->cache_new(rdp->settings()); }

    gdi_fakes::FakeGdi& gdi() const { return *session->surface; }
    rdpBitmapCache& bitmaps() const { return *state->cache->bitmap; }
    CLRCONV& clrconv() const { return *state->graphics->clrconv(); }
    const BitmapDecodeCounts& counts() const { return state->graphics->counts; }

    // Runs reader over a view of bytes; the bytes stay alive for the call.
    template <class Reader>
    auto feed(const QByteArray& bytes, Reader reader)
    {
        wStreamView s(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
        return reader(&s);
    }
    bool recv(const QByteArray& body)
    {
        return feed(body, [&](wStreamView* s) { return update->update_recv(s); });
    }
    // The core's fast-path reader with the engine's routes to this
    // connection's dispatcher and pointer parser, as a connection that
    // reached its active state has it.
    rdpFastPath& fastPath()
    {
        if (!rdp->routesInstalled())
            rdp->rdp_install_routes(rdp->rdp_default_routes());
        return rdp->routing()->fastpath();
    }
    int fastPathUpdate(int code, const QByteArray& data)
    {
        return feed(data, [&](wStreamView* s) {
            return fastPath().fastpath_recv_update(uint8_t(code), uint32_t(data.size()), s);
        });
    }

    std::shared_ptr<GdiSession> session = std::make_shared<GdiSession>();
    std::shared_ptr<IRdpGdi> surfaceHandle;
    std::shared_ptr<IRdpGraphicsFactory> factory;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
    rdpUpdate* update = nullptr;
    // The connection's graphics state (caches, converter, codec contexts).
    rdpConnectionGraphics* state = nullptr;
};

// TS_BITMAP_DATA (MS-RDPBCGR 2.2.9.1.1.3.1.2.2) of a width x height bitmap
// at destination (x, y), its data uncompressed or behind a TS_CD_HEADER.
inline QByteArray bitmapData(int x, int y, int width, int height, int bpp, const QByteArray& data,
                             bool compressed = false, bool header = false)
{
    QByteArray out;
    put16(out, uint32_t(x));
    put16(out, uint32_t(y));
    put16(out, uint32_t(x + width - 1));
    put16(out, uint32_t(y + height - 1));
    put16(out, uint32_t(width));
    put16(out, uint32_t(height));
    put16(out, uint32_t(bpp));
    put16(out, (compressed ? 0x0001u : 0u) | (compressed && !header ? 0x0400u : 0u));
    if (compressed && header) {
        put16(out, uint32_t(data.size() + 8));
        put16(out, 0);
        put16(out, uint32_t(data.size()));
        put16(out, 0);
        put16(out, 0);
    } else {
        put16(out, uint32_t(data.size()));
    }
    return out + data;
}

// A slow-path bitmap update body (TS_UPDATE_BITMAP_DATA with its update type).
inline QByteArray bitmapUpdate(const QList<QByteArray>& rectangles)
{
    QByteArray out;
    put16(out, 1);
    put16(out, uint32_t(rectangles.size()));
    for (const QByteArray& r : rectangles)
        out += r;
    return out;
}

} // namespace update_test
