// The glyph cache and glyph runs through the update dispatcher: the
// published cache glyph orders, the cache's geometry, and runs drawn on
// the surface double's image (deltas, fragments, opaque rectangles,
// FastIndex's completed rectangles, FastGlyph's own glyph).

#include "OrderTestSupport.h"

#include "ShellFakes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace update_test;

const uint32_t kText = 0xFF112233u;
const uint32_t kBlack = 0xFF000000u;

// Glyph 1 of cache 0: 3 wide and 2 high, a 2 x 2 square in its left
// columns (so that glyphs advancing by their width stay apart).
void cacheSquare(Connection& c, uint32_t index = 1)
{
    static const uint8_t mask[4] = {0xC0, 0xC0, 0, 0};
    GLYPH_DATA g;
    g.cacheIndex = index;
    g.cx = 3;
    g.cy = 2;
    g.cb = 4;
    g.aj = mask;
    c.state->cache->glyph->glyph_cache_put(0, g);
}

struct Glyphs {
    uint32_t flAccel = 0;
    uint32_t charInc = 0;
    bool opRedundant = false;
    QRect bk = QRect(QPoint(0, 0), QPoint(63, 63));
    QRect op;  // opRight 0: no opaque rectangle
    int x = 10, y = 10;
    QByteArray data;
};

// A GlyphIndex order with every field but the brush.
QByteArray glyphIndex(const Glyphs& g)
{
    QByteArray o = bytes({0x09, 0x1B, 0xFF, 0x3F, 0x38});
    o += bytes({0x00, uint8_t(g.flAccel), uint8_t(g.charInc), uint8_t(g.opRedundant ? 1 : 0)});
    o += bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});  // text, opaque fill
    for (int v : {g.bk.left(), g.bk.top(), g.bk.right(), g.bk.bottom()})
        put16(o, uint32_t(v) & 0xFFFF);
    const QRect op = g.op.isNull() ? QRect(QPoint(0, 0), QPoint(0, 0)) : g.op;
    for (int v : {op.left(), op.top(), g.op.isNull() ? 0 : op.right(), op.bottom()})
        put16(o, uint32_t(v) & 0xFFFF);
    put16(o, uint32_t(g.x) & 0xFFFF);
    put16(o, uint32_t(g.y) & 0xFFFF);
    o.append(char(g.data.size()));
    return o + g.data;
}

// The top-left corners of the 2 x 2 squares painted in the text colour.
std::vector<QPoint> squares(const gdi_fakes::FakeGdi& gdi)
{
    std::vector<QPoint> found;
    for (int y = 0; y + 1 < gdi.image.height(); ++y)
        for (int x = 0; x + 1 < gdi.image.width(); ++x)
            if (gdi.pixel(x, y) == kText && gdi.pixel(x + 1, y + 1) == kText &&
                (x == 0 || gdi.pixel(x - 1, y) != kText) && (y == 0 || gdi.pixel(x, y - 1) != kText))
                found.push_back(QPoint(x, y));
    return found;
}

TEST(GlyphCache, GeometryAndThePublishedCacheGlyphOrders)
{
    Connection c;
    rdpGlyphCache& cache = *c.state->cache->glyph;
    EXPECT_EQ(cache.entries(0), 254u);
    EXPECT_EQ(cache.entries(9), 64u);
    struct Case {
        uint32_t id, index;
        bool stored;
    };
    for (const Case k : {Case{0, 253, true}, Case{0, 254, false}, Case{9, 63, true}, Case{9, 64, false},
                         Case{10, 0, false}}) {
        GLYPH_DATA g;
        g.cacheIndex = k.index;
        g.cx = 1, g.cy = 1;
        cache.glyph_cache_put(k.id, g);
        EXPECT_EQ(cache.glyph_cache_get(k.id, k.index) != nullptr, k.stored) << k.id << " " << k.index;
    }

    // MS-RDPEGDI 4.2.4: three glyphs into cache 7, with their characters.
    const QByteArray rev1 = sample("cache-glyph-rev1");
    ASSERT_EQ(rev1.size(), 68);
    ASSERT_TRUE(orders(c, rev1));
    const rdpGlyph* g = cache.glyph_cache_get(7, 0x31);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->y, -8);
    EXPECT_EQ(g->cx, 5u);
    EXPECT_EQ(g->cy, 8u);
    ASSERT_NE(cache.glyph_cache_get(7, 0x33), nullptr);
    EXPECT_EQ(cache.glyph_cache_get(7, 0x33)->cx, 7u);

    // 4.2.5, read as revision 2 when the host announced it.
    c.update->update_set_glyph_v2_support(true);
    ASSERT_TRUE(orders(c, sample("cache-glyph-rev2")));
    const rdpGlyph* v2 = cache.glyph_cache_get(7, 0x34);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->y, -9);
    EXPECT_EQ(v2->cx, 3u);

    // A mask past the order fails it.
    Connection d;
    QByteArray shortGlyph = sample("cache-glyph-rev1").left(30);
    shortGlyph[1] = char(30 - 13);
    EXPECT_FALSE(orders(d, shortGlyph));
}

// A revision 1 Cache Glyph order: control flags 0x03, orderLength = body +
// 6 - 13, type 3; one glyph of cx x cy with a mask of 0xFF bytes.
QByteArray cacheGlyphOrder(uint8_t cacheId, uint16_t index, uint16_t cx, uint16_t cy, uint16_t extraFlags = 0)
{
    QByteArray body = bytes({cacheId, 1});
    for (uint32_t v : {uint32_t(index), 0u, 0u, uint32_t(cx), uint32_t(cy)})
        put16(body, v);
    const int mask = int(((uint64_t(cx) + 7) / 8 * cy + 3) & ~uint64_t(3));
    body += QByteArray(mask, char(0xFF));
    QByteArray order = bytes({0x03});
    put16(order, uint32_t(body.size() + 6 - 13) & 0xFFFF);
    put16(order, extraFlags);
    order.append(char(TS_CACHE_GLYPH));
    return order + body;
}

TEST(GlyphCache, CharactersFlaggedButNotSentLeaveTheOrderWhole)
{
    // The published order with its three characters cut off and its length
    // shortened to match, the way hosts send it: the glyphs are cached and
    // the order after it is read.
    QByteArray rev1 = sample("cache-glyph-rev1");
    rev1.chop(6);
    rev1[1] = char(rev1.size() - 13);
    const QByteArray next = cacheGlyphOrder(0, 2, 3, 2);
    for (const QByteArray& first : {sample("cache-glyph-rev1"), rev1}) {
        SCOPED_TRACE(first.size());
        Connection c;
        ASSERT_TRUE(orders(c, first + next, 2));
        rdpGlyphCache& cache = *c.state->cache->glyph;
        ASSERT_NE(cache.glyph_cache_get(7, 0x33), nullptr);
        EXPECT_EQ(cache.glyph_cache_get(7, 0x33)->cx, 7u);
        EXPECT_NE(cache.glyph_cache_get(0, 2), nullptr);
    }
}

TEST(GlyphCache, AGlyphLargerThanItsCellIsRefused)
{
    // Cell sizes 4, 4, 8, 8, 16, 32, 64, 128, 256 and 256 bytes. A mask of
    // up to 64 KiB in every slot of every cache took about 147 MiB; now the
    // caches hold at most their cells.
    Connection c;
    rdpGlyphCache& cache = *c.state->cache->glyph;
    LogCapture log;
    uint64_t cells = 0;
    for (uint8_t id = 0; id < rdpGlyphCache::kCaches; ++id) {
        const uint32_t cell = c.rdp->settings()->GlyphCache[id].CacheMaximumCellSize;
        for (uint16_t index = 0; index < cache.entries(id); ++index) {
            ASSERT_TRUE(orders(c, cacheGlyphOrder(id, index, 2040, 32)));
            EXPECT_EQ(cache.glyph_cache_get(id, index), nullptr);
            // The largest glyph the cell takes is stored.
            ASSERT_TRUE(orders(c, cacheGlyphOrder(id, index, 8, uint16_t(cell))));
            ASSERT_NE(cache.glyph_cache_get(id, index), nullptr);
            cells += cell;
        }
    }
    EXPECT_EQ(cache.maskBytes(), cells);
    EXPECT_LE(cache.maskBytes(), 254u * (4 + 4 + 8 + 8 + 16 + 32 + 64 + 128 + 256) + 64u * 256);
    // A glyph one row past its cell empties the slot it was sent for.
    ASSERT_TRUE(orders(c, cacheGlyphOrder(0, 0, 8, 5)));
    EXPECT_EQ(cache.glyph_cache_get(0, 0), nullptr);
    EXPECT_EQ(cache.maskBytes(), cells - 4);
    EXPECT_EQ(log.messages().filter(QStringLiteral("is larger than the cache's cells")).size(), 1);
}

TEST(GlyphRuns, PositionsDeltasAndFragmentsTable)
{
    struct Case {
        const char* name;
        Glyphs run;
        std::vector<QPoint> drawn;
    };
    auto with = [](QByteArray data, uint32_t flAccel = 0, uint32_t charInc = 0) {
        Glyphs g;
        g.data = data;
        g.flAccel = flAccel;
        g.charInc = charInc;
        return g;
    };
    const Case cases[] = {
        {"a glyph after a zero delta", with(bytes({1, 0})), {QPoint(10, 10)}},
        {"0x80 0xFF 0xFF moves by -1", with(bytes({1, 0x80, 0xFF, 0xFF})), {QPoint(9, 10)}},
        {"0x81 moves by +129 (off the image)", with(bytes({1, 0x81})), {}},
        {"two glyphs, deltas add up", with(bytes({1, 4, 1, 5})), {QPoint(14, 10), QPoint(19, 10)}},
        {"vertical and reversed: deltas subtracted from y", with(bytes({1, 3}), 0x0C),
         {QPoint(63 - 10 - 3, 7)}},
        {"advance by the glyph's width, no deltas", with(bytes({1, 1, 1}), 0x20),
         {QPoint(10, 10), QPoint(13, 10), QPoint(16, 10)}},
        {"fixed pitch: ulCharInc, no deltas", with(bytes({1, 1}), 0, 6), {QPoint(10, 10), QPoint(16, 10)}},
        // Glyph with delta 4, stored as fragment 5, used again: 4 more.
        {"a fragment added and used", with(bytes({1, 4, 0xFF, 0x05, 0x02, 0xFE, 0x05, 0x00})),
         {QPoint(14, 10), QPoint(18, 10)}},
        {"a fragment add beyond the bytes before it stores nothing",
         with(bytes({0xFF, 0x05, 0x02, 0xFE, 0x05, 1, 0})), {QPoint(10, 10)}},
        {"a delta past the data ends the run", with(bytes({1, 4, 1})), {QPoint(14, 10)}},
        {"a fragment operation without its bytes ends the run", with(bytes({1, 0, 0xFE})), {QPoint(10, 10)}},
        {"a missing glyph still moves", with(bytes({7, 5, 1, 5})), {QPoint(20, 10)}},
    };
    for (const Case& k : cases) {
        Connection c;
        c.session->state.ColorDepth = 24;
        cacheSquare(c);
        EXPECT_TRUE(orders(c, glyphIndex(k.run))) << k.name;
        EXPECT_EQ(squares(c.gdi()), k.drawn) << k.name;
        EXPECT_EQ(c.gdi().openGlyphs, 0) << k.name;
        EXPECT_EQ(c.gdi().mismatchedBrackets, 0) << k.name;
    }
}

TEST(GlyphRuns, OpaqueRectanglesTable)
{
    struct Case {
        const char* name;
        QRect op;
        bool redundant;
        bool filled;
    };
    const Case cases[] = {
        {"opRight above 1 fills the opaque rectangle", QRect(QPoint(30, 30), QPoint(39, 39)), false, true},
        {"fOpRedundant 1 fills nothing", QRect(QPoint(30, 30), QPoint(39, 39)), true, false},
        {"opRight 1 fills nothing", QRect(QPoint(0, 30), QPoint(1, 39)), false, false},
    };
    for (const Case& k : cases) {
        Connection c;
        c.session->state.ColorDepth = 24;
        Glyphs g;
        g.op = k.op;
        g.opRedundant = k.redundant;
        g.data = bytes({7, 0});
        ASSERT_TRUE(orders(c, glyphIndex(g))) << k.name;
        EXPECT_EQ(c.gdi().pixel(35, 35), k.filled ? 0xFF445566u : kBlack) << k.name;
        // The run's rectangle bounds the paint: the opaque one when
        // opRight is above 1, else the background one.
        ASSERT_FALSE(c.gdi().rects("before_glyph").empty());
        EXPECT_EQ(c.gdi().rects("before_glyph")[0], k.op.right() > 1 ? k.op : g.bk) << k.name;
    }
}

TEST(GlyphRuns, FastIndexCompletesItsRectanglesAndFastGlyphCachesItsGlyph)
{
    // FastIndex: opBottom -32768 with opTop 0x0F takes every opaque edge
    // from the background rectangle; x -32768 is bkLeft.
    Connection c;
    c.session->state.ColorDepth = 24;
    cacheSquare(c);
    QByteArray fast = bytes({0x09, 0x13, 0xFF, 0x7F, 0x00});  // fields 1-15
    put16(fast, 0x0304);                                          // ulCharInc 4, flAccel 3
    fast += bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    for (int v : {20, 21, 40, 41})
        put16(fast, uint32_t(v));
    for (int v : {0, 0x0F, 0, 0x8000})
        put16(fast, uint32_t(v));
    put16(fast, 0x8000);
    put16(fast, 25);
    fast += bytes({3, 2, 1, 1});
    ASSERT_TRUE(orders(c, fast));
    const FAST_INDEX_ORDER& f = c.update->primary().fastIndex();
    EXPECT_EQ((std::vector<int>{f.opLeft, f.opTop, f.opRight, f.opBottom}), (std::vector<int>{20, 21, 40, 41}));
    EXPECT_EQ(f.x, 20);
    EXPECT_EQ(c.gdi().pixel(30, 30), 0xFF445566u);
    // Fixed pitch: a missing glyph 2, then glyph 1 twice, 4 apart.
    EXPECT_EQ(squares(c.gdi()), (std::vector<QPoint>{QPoint(24, 25), QPoint(28, 25)}));

    // FastGlyph with its own 2 x 2 glyph (index 9 of cache 0), drawn and
    // kept; a later one of data length 1 draws it from the cache.
    Connection d;
    d.session->state.ColorDepth = 24;
    QByteArray glyph = bytes({0x09, 0x18, 0x05, 0x70});  // fields 1, 3, 13, 14, 15
    glyph += bytes({0x00, 0x11, 0x22, 0x33});
    put16(glyph, 12);
    put16(glyph, 12);
    const QByteArray data = bytes({9, 0, 0, 2, 2, 0xC0, 0xC0, 0, 0});
    glyph += QByteArray(1, char(data.size())) + data;
    ASSERT_TRUE(orders(d, glyph));
    ASSERT_NE(d.state->cache->glyph->glyph_cache_get(0, 9), nullptr);
    EXPECT_EQ(squares(d.gdi()), std::vector<QPoint>{QPoint(12, 12)});
    QByteArray again = bytes({0x09, 0x18, 0x00, 0x70});
    put16(again, 40);
    put16(again, 40);
    again += bytes({1, 9});
    ASSERT_TRUE(orders(d, again));
    EXPECT_EQ(squares(d.gdi()), (std::vector<QPoint>{QPoint(12, 12), QPoint(40, 40)}));
}

} // namespace
