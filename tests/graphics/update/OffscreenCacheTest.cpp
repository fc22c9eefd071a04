// The offscreen cache through the alternate secondary orders and memory
// blits, the pointer cache of the cache set, and the exit-session switch
// that makes every offscreen operation throw.

#include "OrderTestSupport.h"

#include "ShellFakes.h"
#include "graphics/update/BitmapOrders.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace update_test;

// CREATE_OFFSCREEN_BITMAP_ORDER (MS-RDPEGDI 2.2.2.2.1.3.2), with a delete
// list when one is given.
QByteArray createOffscreen(uint16_t id, uint16_t cx, uint16_t cy, const std::vector<uint16_t>& deleted = {})
{
    QByteArray body;
    put16(body, id | (deleted.empty() ? 0u : 0x8000u));
    put16(body, cx);
    put16(body, cy);
    if (!deleted.empty()) {
        put16(body, uint32_t(deleted.size()));
        for (uint16_t d : deleted)
            put16(body, d);
    }
    return altsec(TS_ALTSEC_CREATE_OFFSCREEN_BITMAP, body);
}

QByteArray switchSurface(uint16_t id)
{
    QByteArray body;
    put16(body, id);
    return altsec(TS_ALTSEC_SWITCH_SURFACE, body);
}

// An opaque rectangle (MS-RDPEGDI 2.2.2.2.1.1.2.5) of (x, y, w, h), all
// fields present, white at 24 bpp.
QByteArray opaqueRect(int x, int y, int w, int h)
{
    QByteArray out = bytes({0x09, 0x0A, 0x7F});
    put16(out, uint32_t(x));
    put16(out, uint32_t(y));
    put16(out, uint32_t(w));
    put16(out, uint32_t(h));
    return out + bytes({0xFF, 0xFF, 0xFF});
}

// A memory blit order (MS-RDPEGDI 2.2.2.2.1.1.2.9) from offscreen bitmap id,
// bounded to (0, 0)-(15, 15), all fields present.
QByteArray boundedOffscreenMemBlt(uint16_t id)
{
    QByteArray out = bytes({0x0D, 0x0D, 0xFF, 0x01, 0x0F});
    for (uint32_t side : {0u, 0u, 15u, 15u})
        put16(out, side);
    put16(out, 0x00FF);  // cache id 0xFF, colour index 0
    for (uint32_t v : {0u, 0u, 4u, 4u})
        put16(out, v);
    out += bytes({0xCC});
    put16(out, 0);
    put16(out, 0);
    put16(out, id);
    return out;
}

// A memory blit record of 4 x 4 pixels at (0, 0) from a cache entry.
MEMBLT_ORDER memblt4x4(uint32_t cacheId, uint32_t cacheIndex)
{
    MEMBLT_ORDER o;
    o.cacheId = cacheId;
    o.cacheIndex = cacheIndex;
    o.nLeftRect = 0, o.nTopRect = 0, o.nWidth = 4, o.nHeight = 4;
    o.bRop = 0xCC;
    o.rasterOp = RASTEROP_COPYPEN;
    return o;
}

struct OffscreenConnection : Connection {
    explicit OffscreenConnection(int exitSession = 0)
    {
        session->state.ColorDepth = 24;
        session->config = [exitSession](const char*, const char* key, int def) {
            return QByteArray(key) == "OffscreenSupportExitSession" ? exitSession : def;
        };
        // A context made after the configuration is there.
        open();
    }
    rdpOffscreenCache& offscreen() const { return *state->cache->offscreen; }
};

TEST(OffscreenCache, CreateReplacesItsIdThenAppliesTheDeleteList)
{
    OffscreenConnection c;
    ASSERT_TRUE(orders(c, createOffscreen(1, 8, 4) + createOffscreen(2, 3, 3), 2));
    OffscreenImage* first = c.offscreen().offscreen_cache_get(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), QSize(8, 4));
    EXPECT_EQ(c.offscreen().pixelBytes(), (8 * 4 + 3 * 3) * 4);

    // Id 1 again, 5 x 5, deleting 2 and the out-of-range 3000.
    ASSERT_TRUE(orders(c, createOffscreen(1, 5, 5, {2, 3000}), 1));
    OffscreenImage* second = c.offscreen().offscreen_cache_get(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->size(), QSize(5, 5));
    EXPECT_EQ(c.offscreen().offscreen_cache_get(2), nullptr);
    EXPECT_EQ(c.offscreen().pixelBytes(), 5 * 5 * 4);
    // New bitmaps hold nothing of earlier memory.
    for (int64_t i = 0; i < second->pixelCount(); ++i)
        ASSERT_EQ(second->pixels()[i], 0u) << i;

    // The list comes after the new bitmap is stored: naming it deletes it.
    ASSERT_TRUE(orders(c, createOffscreen(4, 2, 2, {4}), 1));
    EXPECT_EQ(c.offscreen().offscreen_cache_get(4), nullptr);
    EXPECT_EQ(c.offscreen().pixelBytes(), 5 * 5 * 4);
}

TEST(OffscreenCache, TheBitmapsAreHeldToTheAnnouncedSize)
{
    OffscreenConnection c;
    const int64_t limit = int64_t(rdpOffscreenCache::kMaxSizeKb) * 1024;
    // 1024 x 1024 and 1024 x 896: exactly 7680 KB.
    ASSERT_TRUE(orders(c, createOffscreen(1, 1024, 1024) + createOffscreen(2, 1024, 896), 2));
    EXPECT_EQ(c.offscreen().pixelBytes(), limit);
    LogCapture log;
    // One pixel more is refused: nothing at 3.
    ASSERT_TRUE(orders(c, createOffscreen(3, 1, 1), 1));
    EXPECT_EQ(c.offscreen().offscreen_cache_get(3), nullptr);
    EXPECT_EQ(log.warnings().filter("refused").size(), 1);
    // A replacement counts without the bitmap it replaces.
    ASSERT_TRUE(orders(c, createOffscreen(2, 1024, 896), 1));
    EXPECT_NE(c.offscreen().offscreen_cache_get(2), nullptr);
    // A refused bitmap leaves no earlier one under its id.
    ASSERT_TRUE(orders(c, createOffscreen(2, 0xFFFF, 0xFFFF), 1));
    EXPECT_EQ(c.offscreen().offscreen_cache_get(2), nullptr);
    EXPECT_EQ(c.offscreen().pixelBytes(), 1024 * 1024 * 4);
}

TEST(OffscreenCache, IndexesOutOfRangeStoreNothing)
{
    rdpOffscreenCache cache(nullptr);
    EXPECT_EQ(cache.offscreen_cache_get(rdpOffscreenCache::kEntries), nullptr);
    std::unique_ptr<OffscreenImage> image = cache.offscreen_cache_make(2555, 2, 2);
    ASSERT_NE(image, nullptr);
    // Discarded (and freed: the sanitizer's leak check).
    cache.offscreen_cache_put(rdpOffscreenCache::kEntries, image.release());
    cache.offscreen_cache_delete(rdpOffscreenCache::kEntries);
    EXPECT_EQ(cache.pixelBytes(), 0);
    cache.offscreen_cache_put(2555, cache.offscreen_cache_make(2555, 2, 2).release());
    EXPECT_NE(cache.offscreen_cache_get(2555), nullptr);
    EXPECT_EQ(cache.pixelBytes(), 16);
}

TEST(OffscreenCache, TheWarningComesOncePerCacheSetAndBitmapsAreStillMade)
{
    OffscreenConnection c;
    LogCapture log;
    ASSERT_TRUE(orders(c, createOffscreen(1, 2, 2) + createOffscreen(2, 2, 2), 2));
    const char* const text = "We did not expect to get offscreen cache instructions when it is turned off";
    EXPECT_EQ(log.warnings().filter(text).size(), 1);
    EXPECT_TRUE(c.state->cache->offscreenWarningGiven);
    EXPECT_NE(c.offscreen().offscreen_cache_get(1), nullptr);
    EXPECT_NE(c.offscreen().offscreen_cache_get(2), nullptr);
    // A new connection's cache set warns again.
    c.makeCaches();
    ASSERT_TRUE(orders(c, createOffscreen(1, 2, 2), 1));
    EXPECT_EQ(log.warnings().filter(text).size(), 2);
}

TEST(OffscreenCache, DrawingAfterASwitchPaintsTheScreenAndBlitsReadTheBitmaps)
{
    OffscreenConnection c;
    ASSERT_TRUE(orders(c, createOffscreen(7, 4, 4) + switchSurface(7) + opaqueRect(0, 0, 4, 4), 3));
    EXPECT_EQ(c.offscreen().current_surface(), 7u);
    EXPECT_EQ(c.update->altsec().currentSurface(), 7u);
    EXPECT_EQ(c.gdi().count("ui_opaque_rect"), 1);
    EXPECT_EQ(c.gdi().pixel(1, 1) & 0xFFFFFF, 0xFFFFFFu);

    // A memory blit from offscreen bitmap 7 copies its (zero) pixels to the
    // screen; one from an empty id draws nothing.
    MEMBLT_ORDER from7 = memblt4x4(0xFF, 7);
    memblt_order(*c.state, c.update->surface(), from7);
    EXPECT_EQ(from7.cachedImage, c.offscreen().offscreen_cache_get(7));
    EXPECT_EQ(c.gdi().count("ui_memblt"), 1);
    EXPECT_EQ(c.gdi().pixel(1, 1) & 0xFFFFFF, 0u);
    MEMBLT_ORDER from8 = memblt4x4(0xFF, 8);
    memblt_order(*c.state, c.update->surface(), from8);
    EXPECT_EQ(c.gdi().count("ui_memblt"), 1);

    // The screen again.
    ASSERT_TRUE(orders(c, switchSurface(0xFFFF), 1));
    EXPECT_TRUE(c.offscreen().is_current_surface(0xFFFF));
}

TEST(OffscreenCache, WithTheExitSessionSwitchEveryOffscreenOperationThrows)
{
    OffscreenConnection c(1);
    ASSERT_TRUE(c.offscreen().exitSession());
    const auto throws = [&](const std::function<void()>& run, const char* operation) {
        try {
            run();
            ADD_FAILURE() << operation << ": nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("We did not expect to get offscreen cache instructions "
                                                         "exiting (") + operation + ").");
        }
    };
    // A memory blit from the offscreen cache throws, one from the bitmap
    // cache does not.
    MEMBLT_ORDER offscreen = memblt4x4(0xFF, 1);
    throws([&] { memblt_order(*c.state, c.update->surface(), offscreen); }, "offscreen_cache_get");
    MEMBLT_ORDER cached = memblt4x4(0, 1);
    EXPECT_NO_THROW(memblt_order(*c.state, c.update->surface(), cached));
    throws([&] { orders(c, createOffscreen(1, 2, 2), 1); }, "offscreen_cache_put");
    throws([&] { c.offscreen().offscreen_cache_delete(1); }, "offscreen_cache_delete");

    // The rest of the update is abandoned: the rectangle after the switch
    // is not drawn, and the current surface stays the screen.
    throws([&] { orders(c, switchSurface(1) + opaqueRect(0, 0, 4, 4), 2); }, "offscreen_cache_get");
    EXPECT_EQ(c.gdi().count("ui_opaque_rect"), 0);
    EXPECT_EQ(c.update->altsec().currentSurface(), 0xFFFFu);
    // The next update goes on as usual, and selecting the screen never
    // reaches the cache.
    EXPECT_TRUE(orders(c, opaqueRect(0, 0, 4, 4), 1));
    EXPECT_EQ(c.gdi().count("ui_opaque_rect"), 1);
    // A bounded blit that throws leaves no clip behind for the next update.
    throws([&] { orders(c, boundedOffscreenMemBlt(1), 1); }, "offscreen_cache_get");
    EXPECT_EQ(c.gdi().names().back(), "ui_reset_clip");
    EXPECT_FALSE(c.gdi().clipped);
    EXPECT_NO_THROW(c.update->update_post_connect());
    EXPECT_NO_THROW(orders(c, switchSurface(0xFFFF), 1));
}

// The whole receive road: the PDU whose offscreen order throws is consumed
// and abandoned, and the connection's next PDU is drawn.
TEST(OffscreenCache, TheThrowingPduIsConsumedAndTheNextOneIsDrawn)
{
    OffscreenConnection c(1);
    const auto ordersPdu = [](const QByteArray& orders, int count) {
        return fastPathPdu(fastPathUpdate(0, 0, le16(uint32_t(count)) + orders));
    };
    const QByteArray first = ordersPdu(switchSurface(3) + opaqueRect(0, 0, 4, 4), 2);
    const QByteArray second = ordersPdu(opaqueRect(8, 8, 4, 4), 1);
    c.fastPath();
    c.rdp->rdp_set_blocking_mode(false);
    c.rdp->SetConnectionState(CS_ACTIVE);
    c.session->host.arrive(first + second);
    EXPECT_THROW(c.rdp->rdp_check_fds(), std::runtime_error);
    EXPECT_EQ(c.gdi().count("ui_opaque_rect"), 0);
    EXPECT_EQ(c.rdp->rdp_check_fds(), second.size());
    EXPECT_EQ(c.gdi().rects("ui_opaque_rect"), std::vector<QRect>{QRect(8, 8, 4, 4)});
}

TEST(PointerCache, HasTheSettingsEntryCount)
{
    OffscreenConnection c;
    EXPECT_EQ(c.state->cache->pointer->size(), 20u);
    c.rdp->settings()->PointerCacheSize = 25;
    c.makeCaches();
    EXPECT_EQ(c.state->cache->pointer->size(), 25u);
}

} // namespace
