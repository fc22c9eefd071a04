// Update bodies through a real dispatcher, its order parsers, caches and
// bitmap decoding, onto a small session image: slow-path updates (orders,
// bitmap, palette, synchronize), fast-path orders, bitmap and palette
// updates, cache bitmap orders of the three revisions and memory blits out
// of the bitmap and offscreen caches, several per input so that the kept
// order state, the caches, the palette and the decoding image carry over.
//
// Input: one byte choosing the session colour depth (its low five bits),
// whether the host announced glyph support of revision 2, so that its Cache
// Glyph orders are read in that form (bit 5), whether the browser is a
// client that speaks RDP itself and gets the window orders (bit 6) and
// whether offscreen operations end the update (its top bit, the
// "OffscreenSupportExitSession" switch), then records of a kind byte, a
// 16-bit little-endian length and that many bytes.
//
// Checks: nothing reads or writes outside its buffers (the sanitizers);
// the drawing surface keeps its size and sees no unbalanced paint; the
// bitmap cache stays under its byte limit and its cells below the waiting
// list's index; the offscreen bitmaps stay within the announced cache size;
// the only exception is the exit-session switch's, and only with it set;
// every window order handed to the browser is one whole order, as long as
// its own size field says.

#include "UpdateTestSupport.h"

#include "graphics/update/BitmapOrders.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

using namespace update_test;

uint32_t u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

void cacheBitmap(Connection& c, const uint8_t* p, size_t n)
{
    if (n < 10)
        return;
    const uint32_t revision = p[0] % 3, cacheId = p[1] % 8, cacheIndex = u16(p + 2);
    // Sizes up to 1023 a side keep an input fast; the size limits are
    // reached through the bitmap updates' 16-bit sizes.
    const uint32_t width = u16(p + 4) & 0x3FF, height = u16(p + 6) & 0x3FF;
    const uint32_t bpp = p[8], flags = p[9];
    const uint8_t* data = p + 10;
    const uint32_t length = uint32_t(n - 10);
    switch (revision) {
    case 0: {
        CACHE_BITMAP_ORDER o;
        o.cacheId = cacheId, o.cacheIndex = cacheIndex, o.bitmapWidth = width, o.bitmapHeight = height;
        o.bitmapBpp = bpp, o.bitmapLength = length, o.bitmapDataStream = data, o.compressed = flags & 1;
        cache_bitmap_order(*c.state, o);
        break;
    }
    case 1: {
        CACHE_BITMAP_V2_ORDER o;
        o.cacheId = cacheId, o.cacheIndex = cacheIndex, o.bitmapWidth = width, o.bitmapHeight = height;
        o.bitsPerPixel = bpp, o.bitmapLength = length, o.bitmapDataStream = data, o.compressed = flags & 1;
        cache_bitmap_order(*c.state, o);
        break;
    }
    default: {
        CACHE_BITMAP_V3_ORDER o;
        o.cacheId = cacheId, o.cacheIndex = cacheIndex;
        o.bitmapData.bpp = bpp, o.bitmapData.codecID = flags, o.bitmapData.width = width;
        o.bitmapData.height = height, o.bitmapData.length = length, o.bitmapData.data = data;
        cache_bitmap_order(*c.state, o);
        break;
    }
    }
}

void memBlt(Connection& c, const uint8_t* p, size_t n)
{
    if (n < 15)
        return;
    MEMBLT_ORDER o;
    o.cacheId = p[0];
    o.cacheIndex = u16(p + 1);
    o.nLeftRect = int16_t(u16(p + 3)), o.nTopRect = int16_t(u16(p + 5));
    o.nWidth = int16_t(u16(p + 7)), o.nHeight = int16_t(u16(p + 9));
    o.nXSrc = int16_t(u16(p + 11)), o.nYSrc = int16_t(u16(p + 13));
    o.bRop = 0xCC;
    o.rasterOp = RASTEROP_COPYPEN;
    memblt_order(*c.state, c.update->surface(), o);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (quietLog(), true);
    (void)quiet;
    if (size < 1)
        return 0;
    static const int depths[] = {8, 15, 16, 24, 32};
    const bool exitSession = data[0] & 0x80;
    const bool nativeClient = data[0] & 0x40;
    Connection c(64, 48);
    c.session->state.ColorDepth = depths[(data[0] & 0x1F) % 5];
    const bool glyphV2 = data[0] & 0x20;
    if (exitSession) {
        c.session->config = [](const char*, const char* key, int def) {
            return std::strcmp(key, "OffscreenSupportExitSession") == 0 ? 1 : def;
        };
    }
    if (nativeClient) {
        c.session->browser->clientType = 1;
        c.session->browser->nativeRdpProtocol = 3;
    }
    if (exitSession || nativeClient)
        c.open();
    // As the host's glyph capability set makes it (level 3, encode).
    c.update->update_set_glyph_v2_support(glyphV2);
    size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(u16(data + at + 1), size - at - 3);
        // Each record in a buffer of its own size, so that an over-read is
        // seen.
        QByteArray record(reinterpret_cast<const char*>(data + at + 3), int(length));
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record.constData());
        at += 3 + length;
        try {
            switch (kind % 7) {
            case 0:
                c.recv(record);
                break;
            case 1:
                c.feed(record, [&](wStreamView* s) {
                    if (c.update->update_read_bitmap(s))
                        c.update->BitmapUpdate();
                    return 0;
                });
                break;
            case 2:
                c.feed(record, [&](wStreamView* s) {
                    if (c.update->update_read_palette(s))
                        c.update->Palette();
                    return 0;
                });
                break;
            case 3:
                cacheBitmap(c, bytes, size_t(length));
                break;
            case 4:
                memBlt(c, bytes, size_t(length));
                break;
            case 6:
                // A fast-path orders update: the order count, then the orders.
                c.feed(record, [&](wStreamView* s) {
                    uint16_t count = 0;
                    return Stream_Read_U16(s, count) && c.update->update_recv_orders(s, count);
                });
                break;
            default:
                c.feed(record, [&](wStreamView* s) { return c.update->update_recv_play_sound(s); });
                if (length >= 8)
                    c.update->SurfaceFrameMarker(u16(bytes), u16(bytes + 2) | u16(bytes + 4) << 16);
                break;
            }
        } catch (const std::runtime_error&) {
            // The offscreen cache ends the update being processed; the
            // connection goes on with the next one.
            if (!exitSession)
                std::abort();
        }
    }
    for (const QByteArray& order : c.session->browser->nativeOrders) {
        // MS-RDPERP 2.2.1.3.1: the control flags byte of a window order
        // (an alternate secondary order of type 0x0B, TS_STANDARD clear),
        // then orderSize, which counts the whole order.
        const uint8_t controlFlags = uint8_t(order.isEmpty() ? 0 : order[0]);
        if (order.size() < 3 || (controlFlags & 0x01) || (controlFlags >> 2) != 0x0B ||
            u16(reinterpret_cast<const uint8_t*>(order.constData()) + 1) != uint32_t(order.size()))
            std::abort();
    }
    if (!nativeClient && !c.session->browser->nativeOrders.isEmpty())
        std::abort();
    const gdi_fakes::FakeGdi& gdi = c.gdi();
    if (gdi.image.size() != QSize(64, 48) || gdi.openCodecPaints != 0 || gdi.mismatchedBrackets != 0)
        std::abort();
    if (c.bitmaps().pixelBytes() > rdpBitmapCache::kMaxPixelBytes)
        std::abort();
    if (c.state->cache->offscreen->pixelBytes() > int64_t(rdpOffscreenCache::kMaxSizeKb) * 1024)
        std::abort();
    for (uint32_t cell = 0; cell < 5; ++cell)
        if (c.bitmaps().cellSize(cell) > 0x7FFF)
            std::abort();
    return 0;
}
