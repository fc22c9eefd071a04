// Secondary (cache) orders through the update dispatcher: the published
// samples of MS-RDPEGDI 4.2 into the bitmap and palette caches, the
// order's length as its bounds and its end, and the field encodings.

#include "OrderTestSupport.h"

#include "ShellFakes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace update_test;

// A secondary order: control flags 0x03, orderLength = body + 6 - 13.
QByteArray secondary(uint8_t type, uint16_t extraFlags, const QByteArray& body)
{
    QByteArray out = bytes({0x03});
    put16(out, uint32_t(body.size() + 6 - 13) & 0xFFFF);
    put16(out, extraFlags);
    out.append(char(type));
    return out + body;
}

const QByteArray kTail = bytes({0xAB, 0xCD, 0xEF});

TEST(SecondaryOrders, PublishedCacheBitmapSamplesFillTheirEntries)
{
    Connection c;
    c.session->state.ColorDepth = 16;
    for (int i = 0; i < 256; ++i)
        c.clrconv().palette[i] = 0xFF000000u | uint32_t(i) << 8;

    // 4.2.1: 16 x 1 at 8 bpp, cell 0, index 0, one byte of RLE.
    const QByteArray rev1 = sample("cache-bitmap-rev1");
    ASSERT_EQ(rev1.size(), 16);
    Fed fed = feedOrders(c, rev1 + kTail);
    ASSERT_TRUE(fed.ok);
    EXPECT_EQ(fed.left, size_t(kTail.size()));
    const CACHE_BITMAP_ORDER& o1 = c.update->secondary().cacheBitmap();
    EXPECT_EQ(o1.cacheId, 0u);
    EXPECT_EQ(o1.bitmapWidth, 16u);
    EXPECT_EQ(o1.bitmapHeight, 1u);
    EXPECT_EQ(o1.bitmapBpp, 8u);
    EXPECT_EQ(o1.bitmapLength, 1u);
    EXPECT_TRUE(o1.compressed);
    const RemoteImage* e1 = c.bitmaps().get(0, 0);
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(e1->size(), QSize(16, 1));
    EXPECT_EQ(e1->encodedLength(), 1);

    // 4.2.2: 32 x 32 at 16 bpp, do not cache (cell 1's waiting list).
    const QByteArray rev2 = sample("cache-bitmap-rev2");
    ASSERT_EQ(rev2.size(), 231);
    fed = feedOrders(c, rev2 + kTail);
    ASSERT_TRUE(fed.ok);
    EXPECT_EQ(fed.left, size_t(kTail.size()));
    const CACHE_BITMAP_V2_ORDER& o2 = c.update->secondary().cacheBitmapV2();
    EXPECT_EQ(o2.cacheId, 1u);
    EXPECT_EQ(o2.bitsPerPixel, 16u);
    EXPECT_EQ(o2.flags, 0x19u);
    EXPECT_EQ(o2.bitmapWidth, 32u);
    EXPECT_EQ(o2.bitmapHeight, 32u);
    EXPECT_EQ(o2.bitmapLength, 220u);
    EXPECT_EQ(o2.cacheIndex, 0x7FFFu);
    const RemoteImage* e2 = c.bitmaps().get(1, 0x7FFF);
    ASSERT_NE(e2, nullptr);
    // The decoded rows of the sample, 5-6-5 bottom-up, widened.
    const QByteArray raw = hexFile(std::string(CODEC_VECTORS_DIR) + "/rle16-32x32.expected.hex");
    ASSERT_EQ(raw.size(), 2048);
    int wrong = 0;
    for (int row = 0; row < 32; ++row)
        for (int x = 0; x < 32; ++x) {
            const uint32_t v = uint8_t(raw[row * 64 + x * 2]) | uint32_t(uint8_t(raw[row * 64 + x * 2 + 1])) << 8;
            const uint32_t r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
            const uint32_t expected = 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 |
                                      ((b << 3) | (b >> 2));
            wrong += e2->pixel(x, 31 - row) != expected;
        }
    EXPECT_EQ(wrong, 0);

    // 4.2.7: 5 x 2 at 32 bpp, uncompressed, cell 0's waiting list.
    const QByteArray rev3 = sample("cache-bitmap-rev3");
    ASSERT_EQ(rev3.size(), 68);
    fed = feedOrders(c, rev3 + kTail);
    ASSERT_TRUE(fed.ok);
    EXPECT_EQ(fed.left, size_t(kTail.size()));
    const CACHE_BITMAP_V3_ORDER& o3 = c.update->secondary().cacheBitmapV3();
    EXPECT_EQ(o3.cacheId, 0u);
    EXPECT_EQ(o3.bpp, 32u);
    EXPECT_EQ(o3.cacheIndex, 0x7FFFu);
    EXPECT_EQ(o3.key1, 0xBCEC5035u);
    EXPECT_EQ(o3.key2, 0xB7655274u);
    EXPECT_EQ(o3.bitmapData.bpp, 32u);
    EXPECT_EQ(o3.bitmapData.codecID, 0u);
    EXPECT_EQ(o3.bitmapData.width, 5u);
    EXPECT_EQ(o3.bitmapData.height, 2u);
    EXPECT_EQ(o3.bitmapData.length, 40u);
    const RemoteImage* e3 = c.bitmaps().get(0, 0x7FFF);
    ASSERT_NE(e3, nullptr);
    // Raw rows arrive bottom-up: the data's first row is the image's last.
    EXPECT_EQ(e3->pixel(0, 1), 0xFF454F5Bu);
    EXPECT_EQ(e3->pixel(0, 0), 0xFF45505Bu);
    EXPECT_EQ(c.counts().failed, 0u);
    EXPECT_EQ(c.counts().decoded, 3u);
}

TEST(SecondaryOrders, ColourTableSetsTheConvertersPaletteWhateverItsIndex)
{
    Connection c;
    const QByteArray table = sample("cache-color-table");
    ASSERT_EQ(table.size(), 1033);
    const Fed fed = feedOrders(c, table + kTail);
    ASSERT_TRUE(fed.ok);
    EXPECT_EQ(fed.left, size_t(kTail.size()));
    const uint32_t* palette = c.clrconv().palette;
    EXPECT_EQ(palette[0], 0xFF000000u);
    EXPECT_EQ(palette[1], 0xFF800000u);
    EXPECT_EQ(palette[2], 0xFF008000u);
    EXPECT_EQ(palette[7], 0xFFC0C0C0u);
    EXPECT_EQ(palette[8], 0xFFC0DCC0u);
    ASSERT_NE(c.state->cache->palette->palette_cache_get(0), nullptr);
    EXPECT_EQ((*c.state->cache->palette->palette_cache_get(0))[8], 0xFFC0DCC0u);

    // Index 7 is no table of the cache: nothing stored there (a debug
    // message), the converter's palette replaced all the same.
    QByteArray other = table;
    other[6] = 7;
    other[7 + 2 + 8 * 4] = char(0x11);  // entry 8's blue
    LogCapture log;
    ASSERT_TRUE(feedOrders(c, other).ok);
    EXPECT_EQ(c.clrconv().palette[8], 0xFFC0DC11u);
    EXPECT_TRUE(log.contains(QStringLiteral("invalid color table index: 7")));
    EXPECT_EQ((*c.state->cache->palette->palette_cache_get(0))[8], 0xFFC0DCC0u);
}

TEST(SecondaryOrders, EachOrderEndsWhereItsLengthSaysTable)
{
    // A colour table of 255 colours, and one whose bytes run past its length.
    QByteArray colours255 = bytes({0x00});
    put16(colours255, 255);
    colours255 += zeros(255 * 4);
    QByteArray colours256 = bytes({0x00});
    put16(colours256, 256);
    colours256 += zeros(1024);
    QByteArray truncatedTable = secondary(TS_CACHE_COLOR_TABLE, 0, colours256.left(500));
    // A revision 1 bitmap of 4 bytes that announces 8.
    const QByteArray rev1Short = secondary(TS_CACHE_BITMAP_UNCOMPRESSED, 0,
                                           bytes({0x00, 0x00, 0x02, 0x01, 0x20, 0x08, 0x00, 0x00, 0x00}) + zeros(4));
    // A compressed revision 1 bitmap whose length is shorter than its header.
    const QByteArray rev1Header = secondary(TS_CACHE_BITMAP_COMPRESSED, 0,
                                            bytes({0x00, 0x00, 0x01, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00}) + zeros(4));
    struct Case {
        const char* name;
        QByteArray order;
        bool ok;
    };
    const Case cases[] = {
        {"type 6 of length 20 is passed over: the next order starts 33 bytes on",
         secondary(6, 0, zeros(20 + 13 - 6)), true},
        {"a type above 8 is passed over", secondary(9, 0, zeros(10)), true},
        {"a cache glyph order of no glyphs ends at its length", secondary(TS_CACHE_GLYPH, 0, zeros(12)), true},
        {"brushes are passed over by their length", secondary(TS_CACHE_BRUSH, 0, zeros(14)), true},
        {"a colour table of 255 colours fails", secondary(TS_CACHE_COLOR_TABLE, 0, colours255), false},
        {"a colour table past its length fails", truncatedTable, false},
        {"a bitmap past its length fails", rev1Short, false},
        {"a compressed bitmap shorter than its compression header fails", rev1Header, false},
        {"a header of 4 bytes fails", bytes({0x03, 0x00, 0x00, 0x00, 0x00}), false},
        {"a length past the stream fails", secondary(6, 0, zeros(20)).left(12), false},
    };
    for (const Case& k : cases) {
        Connection c;
        const Fed fed = feedOrders(c, k.order + kTail);
        EXPECT_EQ(fed.ok, k.ok) << k.name;
        if (k.ok)
            EXPECT_EQ(fed.left, size_t(kTail.size())) << k.name;
    }
    // The type 6 order is 33 bytes, whatever its body holds.
    EXPECT_EQ(secondary(6, 0, zeros(20 + 13 - 6)).size(), 33);
}

TEST(SecondaryOrders, RevisionTwoFieldEncodings)
{
    Connection c;
    // extraFlags 0x091A: cache id 2, bits per pixel code 3 (8 bpp), flags
    // 0x12 (persistent key present, do not cache): the keys are read and
    // the index is the waiting list's. Width 0x81 0x02 = 0x102, height 1,
    // length 0x41 0x02 = 0x102, index 5.
    QByteArray body;
    put32(body, 0x11223344);
    put32(body, 0x55667788);
    body += bytes({0x81, 0x02, 0x01, 0x41, 0x02, 0x05});
    body += zeros(0x102);
    ASSERT_TRUE(feedOrders(c, secondary(TS_CACHE_BITMAP_UNCOMPRESSED_REV2, 0x091A, body)).ok);
    const CACHE_BITMAP_V2_ORDER& o = c.update->secondary().cacheBitmapV2();
    EXPECT_EQ(o.cacheId, 2u);
    EXPECT_EQ(o.bitsPerPixel, 8u);
    EXPECT_EQ(o.flags, 0x12u);
    EXPECT_EQ(o.key1, 0x11223344u);
    EXPECT_EQ(o.key2, 0x55667788u);
    EXPECT_EQ(o.bitmapWidth, 0x102u);
    EXPECT_EQ(o.bitmapHeight, 1u);
    EXPECT_EQ(o.bitmapLength, 0x102u);
    EXPECT_EQ(o.cacheIndex, 0x7FFFu);
    ASSERT_NE(c.bitmaps().get(2, 0x7FFF), nullptr);
    EXPECT_EQ(c.bitmaps().get(2, 0x7FFF)->width(), 0x102);

    // Cache ids take three bits: cell 4 (announced with room by the
    // settings) is reached.
    Connection d;
    d.rdp->settings()->BitmapCacheV2CellInfo[4].NumEntries = 8;
    d.makeCaches();
    const QByteArray one = bytes({0x01, 0x04, 0x03}) + zeros(4);  // 1 x 1, length 4, index 3
    ASSERT_TRUE(feedOrders(d, secondary(TS_CACHE_BITMAP_UNCOMPRESSED_REV2, 0x0004 | 6 << 3 | 0x01 << 7, one)).ok);
    EXPECT_EQ(d.update->secondary().cacheBitmapV2().cacheId, 4u);
    EXPECT_NE(d.bitmaps().get(4, 3), nullptr);
    EXPECT_EQ(d.bitmaps().get(0, 3), nullptr);
}

} // namespace

namespace {

// ---- alternate secondary orders --------------------------------------------

TEST(AlternateSecondaryOrders, PublishedSamplesAreReadWhole)
{
    const char* names[] = {"create-offscreen-bitmap", "switch-surface", "create-ninegrid-bitmap",
                           "stream-bitmap-first", "draw-gdiplus-first", "draw-gdiplus-next",
                           "draw-gdiplus-end", "draw-gdiplus-cache-first-1", "draw-gdiplus-cache-first-2",
                           "draw-gdiplus-cache-next", "draw-gdiplus-cache-end"};
    for (const char* name : names) {
        Connection c;
        const QByteArray order = sample(name);
        ASSERT_FALSE(order.isEmpty()) << name;
        const Fed fed = feedOrders(c, order + kTail);
        EXPECT_TRUE(fed.ok) << name;
        EXPECT_EQ(fed.left, size_t(kTail.size())) << name;
        // Nothing of these draws.
        EXPECT_TRUE(c.gdi().calls.empty()) << name;
    }
    Connection c;
    ASSERT_TRUE(feedOrders(c, sample("create-offscreen-bitmap")).ok);
    const CREATE_OFFSCREEN_BITMAP_ORDER& o = c.update->altsec().createOffscreenBitmap();
    EXPECT_EQ(o.cx, 352u);
    EXPECT_EQ(o.cy, 16u);
    ASSERT_EQ(o.deleteCount, 1u);
    EXPECT_EQ(o.deleteList[0], 2u);
}

TEST(AlternateSecondaryOrders, FrameMarkersAndSurfacesTable)
{
    struct Case {
        uint32_t action;
        int64_t begin;
    };
    for (const Case k : {Case{0, 1}, Case{1, 0}, Case{2, 0}}) {
        Connection c;
        QByteArray body;
        put32(body, k.action);
        ASSERT_TRUE(feedOrders(c, altsec(TS_ALTSEC_FRAME_MARKER, body)).ok);
        ASSERT_EQ(c.gdi().names(), std::vector<std::string>{"set_in_frame"});
        EXPECT_EQ(c.gdi().calls[0].values[0], k.begin) << k.action;
    }
    Connection c;
    ASSERT_TRUE(feedOrders(c, altsec(TS_ALTSEC_SWITCH_SURFACE, bytes({0x05, 0x00}))).ok);
    EXPECT_EQ(c.update->altsec().currentSurface(), 5u);
    // The first reset is the post-connect step's; later ones select the screen.
    c.update->update_reset_state();
    EXPECT_EQ(c.update->altsec().currentSurface(), 5u);
    c.update->update_post_connect();
    EXPECT_EQ(c.update->altsec().currentSurface(), 0xFFFFu);
}

TEST(AlternateSecondaryOrders, WindowOrdersAreCheckedBeforeAnythingIsUsedTable)
{
    // A window order of size 40: the next order starts 40 bytes after its
    // control flags byte.
    QByteArray window40 = bytes({0x2E});
    put16(window40, 40);
    window40 += zeros(37);
    QByteArray window2 = bytes({0x2E});
    put16(window2, 2);
    window2 += zeros(8);
    // A size beyond the PDU: nothing of it may be used.
    QByteArray windowLong = bytes({0x2E});
    put16(windowLong, 0xFFFF);
    windowLong += zeros(10);
    struct Case {
        const char* name;
        QByteArray orders;
        int count;
        bool ok;
        size_t left;
    };
    const Case cases[] = {
        {"size 40, then a frame marker", window40 + altsec(TS_ALTSEC_FRAME_MARKER, zeros(4)), 2, true, 0},
        {"a size below 3", window2, 1, false, 0},
        {"a size past the PDU", windowLong, 1, false, 0},
        {"fewer than 6 bytes", bytes({0x2E, 0x10, 0x00, 0x00, 0x00}), 1, false, 0},
        // Types 12 and above 13 carry no length: nothing is read.
        {"desktop composition", altsec(TS_ALTSEC_COMPDESK_FIRST, bytes({0x01})), 1, true, 1},
        {"type 14", altsec(14, bytes({0x01, 0x02})), 1, true, 2},
        {"a short switch surface", altsec(TS_ALTSEC_SWITCH_SURFACE, bytes({0x01})), 1, false, 0},
        {"a delete list past the order", altsec(TS_ALTSEC_CREATE_OFFSCREEN_BITMAP,
                                               bytes({0x01, 0x80, 0x08, 0x00, 0x08, 0x00, 0x05, 0x00, 0x01, 0x00})),
         1, false, 0},
    };
    for (const Case& k : cases) {
        Connection c;
        const Fed fed = feedOrders(c, k.orders, k.count);
        EXPECT_EQ(fed.ok, k.ok) << k.name;
        if (k.ok)
            EXPECT_EQ(fed.left, k.left) << k.name;
    }
}

TEST(AlternateSecondaryOrders, WindowOrdersGoWholeToAClientThatSpeaksRdpItselfTable)
{
    // A window order of size 40 whose bytes tell where they came from,
    // followed by a frame marker that must still be read.
    QByteArray window40 = bytes({0x2E});
    put16(window40, 40);
    for (int i = 0; i < 37; ++i)
        window40.append(char(0xA0 + i));
    QByteArray windowLong = bytes({0x2E});
    put16(windowLong, 0xFFFF);
    windowLong += zeros(10);
    const QByteArray marker = altsec(TS_ALTSEC_FRAME_MARKER, zeros(4));
    // Only TS_STANDARD clear makes an alternate secondary order: the byte
    // goes on as the host sent it.
    QByteArray window40Plain = window40;
    window40Plain[0] = char(0x2C);
    struct Case {
        const char* name;
        int clientType;
        bool browserThere;
        QByteArray orders;
        int count;
        bool ok;
        QVector<QByteArray> forwarded;
    };
    const Case cases[] = {
        {"a browser", 0, true, window40 + marker, 2, true, {}},
        {"a client of type 1", 1, true, window40 + marker, 2, true, {window40}},
        {"two orders, each on its own", 1, true, window40 + window40Plain, 2, true, {window40, window40Plain}},
        {"the browser session gone", 1, false, window40 + marker, 2, true, {}},
        {"a size past the PDU", 1, true, windowLong, 1, false, {}},
    };
    for (const Case& k : cases) {
        Connection c;
        const std::shared_ptr<FakeBrowserSession> browser = c.session->browser;
        // The flag comes from the browser's hello when the context is made;
        // protocol 3 is not a pass-through client.
        browser->clientType = k.clientType;
        browser->nativeRdpProtocol = 3;
        c.open();
        ASSERT_EQ(c.rdp->type1, k.clientType == 1) << k.name;
        if (!k.browserThere)
            c.session->browser.reset();
        const Fed fed = feedOrders(c, k.orders, k.count);
        EXPECT_EQ(fed.ok, k.ok) << k.name;
        if (k.ok) {
            EXPECT_EQ(fed.left, 0u) << k.name;
            EXPECT_EQ(c.update->altsec().windowOrders(), 2 - (k.orders.endsWith(marker) ? 1 : 0)) << k.name;
        }
        EXPECT_EQ(browser->nativeOrders, k.forwarded) << k.name;
    }
}

} // namespace

namespace {

// ---- cache brush orders ----------------------------------------------------

// A drawing surface that keeps the brush record it was handed.
class BrushSurface : public gdi_fakes::FakeGdi {
public:
    void ui_cache_brush(const CACHE_BRUSH_ORDER& order) override
    {
        FakeGdi::ui_cache_brush(order);
        brushes.push_back(order);
    }
    std::vector<CACHE_BRUSH_ORDER> brushes;
};

struct BrushConnection : Connection {
    BrushConnection()
    {
        useSurface(surface);
        session->state.ColorDepth = 24;
    }
    std::shared_ptr<BrushSurface> surface = std::make_shared<BrushSurface>();
};

QByteArray brushOrder(uint8_t format, uint8_t cx, uint8_t cy, const QByteArray& data)
{
    return secondary(TS_CACHE_BRUSH, 0, bytes({0x05, format, cx, cy, 0x80, uint8_t(data.size())}) + data);
}

TEST(CacheBrushOrders, BrushesAreDecodedToThirtyTwoBitsTable)
{
    // The published 1-bit brush: the first wire row is the bottom one.
    {
        BrushConnection c;
        const QByteArray order = sample("cache-brush");
        ASSERT_EQ(order.size(), 20);
        const Fed fed = feedOrders(c, order + kTail);
        ASSERT_TRUE(fed.ok);
        EXPECT_EQ(fed.left, size_t(kTail.size()));
        ASSERT_EQ(c.surface->brushes.size(), 1u);
        const CACHE_BRUSH_ORDER& b = c.surface->brushes[0];
        EXPECT_EQ(b.bpp, 1u);
        EXPECT_EQ(b.style, 0x81u);
        EXPECT_EQ(b.data[7], 0xAA);
        EXPECT_EQ(b.data[6], 0x55);
    }
    // 8 bits, length 20: compressed, its four palette colours one byte each.
    {
        BrushConnection c;
        c.session->state.ColorDepth = 8;
        for (int i = 0; i < 256; ++i)
            c.clrconv().palette[i] = 0xFF000000u | uint32_t(i) * 0x010101u;
        // Row 0 on the wire: indexes 0,1,2,3,3,2,1,0; the others 0.
        QByteArray data = bytes({0x1B, 0xE4}) + zeros(14) + bytes({0x10, 0x20, 0x30, 0x40});
        ASSERT_TRUE(feedOrders(c, brushOrder(3, 8, 8, data)).ok);
        ASSERT_EQ(c.surface->brushes.size(), 1u);
        const uint32_t* p = c.surface->brushes[0].colorPattern;
        EXPECT_EQ(p[7 * 8 + 0], 0xFF101010u);
        EXPECT_EQ(p[7 * 8 + 1], 0xFF202020u);
        EXPECT_EQ(p[7 * 8 + 3], 0xFF404040u);
        EXPECT_EQ(p[7 * 8 + 7], 0xFF101010u);
        EXPECT_EQ(p[0], 0xFF101010u);
    }
    // 16 bits, length 24: the palette is four 5-6-5 colours of two bytes,
    // whatever the session's depth (24 here).
    {
        BrushConnection c;
        QByteArray data = bytes({0x40, 0x00}) + zeros(14) + bytes({0x00, 0x00, 0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8});
        ASSERT_TRUE(feedOrders(c, brushOrder(4, 8, 8, data)).ok);
        const uint32_t* p = c.surface->brushes[0].colorPattern;
        EXPECT_EQ(p[7 * 8 + 0], 0xFF0000FFu);  // index 1: blue
        EXPECT_EQ(p[7 * 8 + 1], 0xFF000000u);
    }
    // 24 bits, length 192: raw rows, the first one the bottom row.
    {
        BrushConnection c;
        QByteArray data = bytes({0x01, 0x02, 0x03}) + zeros(189);
        ASSERT_TRUE(feedOrders(c, brushOrder(5, 8, 8, data)).ok);
        const uint32_t* p = c.surface->brushes[0].colorPattern;
        EXPECT_EQ(p[7 * 8 + 0], 0xFF030201u);
        EXPECT_EQ(p[0], 0xFF000000u);
    }
    // A 16 x 16 brush keeps no pattern; a 1-bit brush of length 4 neither.
    for (const QByteArray& order : {brushOrder(5, 16, 16, zeros(8)), brushOrder(1, 8, 8, bytes({1, 2, 3, 4}))}) {
        BrushConnection c;
        ASSERT_TRUE(feedOrders(c, order + kTail).ok);
        ASSERT_EQ(c.surface->brushes.size(), 1u);
        EXPECT_EQ(c.surface->brushes[0].data[7], 0);
        EXPECT_EQ(c.surface->brushes[0].colorPattern[56], 0u);
    }
    // Pattern bytes past the order fail it.
    {
        BrushConnection c;
        EXPECT_FALSE(feedOrders(c, brushOrder(5, 8, 8, zeros(100))).ok);
        EXPECT_TRUE(c.surface->brushes.empty());
    }
}

TEST(CacheBrushOrders, TheBrushCacheHoldsSixtyFourOfEachKind)
{
    Connection c;
    rdpBrushCache& cache = *c.state->cache->brush;
    LogCapture log;
    EXPECT_EQ(cache.brush_bitmap_cache_get(63), nullptr);
    EXPECT_EQ(cache.color_brush_cache_get(64), nullptr);
    cache.brush_bitmap_cache_put(64, nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("invalid color brush index: 64")));
    EXPECT_TRUE(log.contains(QStringLiteral("invalid brush bitmap index: 64")));
}

} // namespace
