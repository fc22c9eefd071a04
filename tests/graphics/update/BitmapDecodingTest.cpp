// Bitmaps through the whole update path: bitmap update PDUs and cache
// bitmap orders decoded with the connection's converter and codec set,
// painted (or cached) at their place; the depth each path decodes with; and
// what a failed or undecodable bitmap leaves on the screen.

#include "UpdateTestSupport.h"

#include "PlanarEncoder.h"
#include "ShellFakes.h"
#include "RleEncoder.h"
#include "display/ScreenContent.h"
#include "graphics/update/BitmapOrders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace update_test;

uint32_t widen5(uint32_t v) { return v << 3 | v >> 2; }
uint32_t widen6(uint32_t v) { return v << 2 | v >> 4; }
uint32_t rgb565(uint32_t v) { return 0xFF000000u | widen5(v >> 11) << 16 | widen6(v >> 5 & 0x3F) << 8 | widen5(v & 0x1F); }
uint32_t rgb555(uint32_t v) { return 0xFF000000u | widen5(v >> 10 & 0x1F) << 16 | widen5(v >> 5 & 0x1F) << 8 | widen5(v & 0x1F); }

// 4 x 1 pixels of one 16-bit value: raw (8 bytes, a row of a multiple of 4)
// and as one REGULAR_COLOR_RUN.
constexpr uint16_t kValue = 0x03FF;  // 5-6-5: green 31 of 63, blue full; 5-5-5: green and blue full
QByteArray raw16() { return QByteArray(bytes({0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03})); }
QByteArray rle16() { return bytes({0x64, 0xFF, 0x03}); }

enum Path { Update, CacheV1, CacheV2, CacheV3 };

// Decodes one 4 x 1 bitmap by the path and answers its first pixel, read
// from the screen after a bitmap update or from the cache entry.
uint32_t decodeOne(Connection& c, Path path, int bpp, const QByteArray& data, bool compressed, uint32_t codecId = 0)
{
    const uint8_t* bits = reinterpret_cast<const uint8_t*>(data.constData());
    switch (path) {
    case Update:
        c.recv(bitmapUpdate({bitmapData(0, 0, 4, 1, bpp, data, compressed)}));
        return c.gdi().pixel(0, 0);
    case CacheV1: {
        CACHE_BITMAP_ORDER o;
        o.bitmapWidth = 4, o.bitmapHeight = 1, o.bitmapBpp = uint32_t(bpp), o.bitmapLength = uint32_t(data.size());
        o.compressed = compressed, o.bitmapDataStream = bits;
        cache_bitmap_order(*c.state, o);
        break;
    }
    case CacheV2: {
        CACHE_BITMAP_V2_ORDER o;
        o.bitmapWidth = 4, o.bitmapHeight = 1, o.bitsPerPixel = uint32_t(bpp), o.bitmapLength = uint32_t(data.size());
        o.compressed = compressed, o.bitmapDataStream = bits;
        cache_bitmap_order(*c.state, o);
        break;
    }
    case CacheV3: {
        CACHE_BITMAP_V3_ORDER o;
        o.bitmapData.bpp = uint32_t(bpp), o.bitmapData.codecID = codecId, o.bitmapData.width = 4;
        o.bitmapData.height = 1, o.bitmapData.length = uint32_t(data.size()), o.bitmapData.data = bits;
        cache_bitmap_order(*c.state, o);
        break;
    }
    }
    const RemoteImage* entry = c.bitmaps().get(0, 0);
    return entry && !entry->isNull() ? entry->pixels()[0] : 0xDEADDEADu;
}

TEST(BitmapDecoding, EachPathDecodesWithItsDepthTable)
{
    struct Case {
        const char* name;
        Path path;
        int sessionDepth;
        int bpp;
        bool compressed;
        uint32_t codecId;
        uint32_t expected;
    };
    const Case cases[] = {
        // 16 bits in a 16-bit session: 5-6-5 everywhere.
        {"update raw 16", Update, 16, 16, false, 0, rgb565(kValue)},
        {"update rle 16", Update, 16, 16, true, 0, rgb565(kValue)},
        {"v2 raw 16", CacheV2, 16, 16, false, 0, rgb565(kValue)},
        // In a 15-bit session: compressed 16 is read as 5-5-5 on every path;
        // raw 16 stays 5-6-5 where the depth is taken as it stands (bitmap
        // updates, revision 1) and becomes 5-5-5 where it passes through
        // fix_color_depth (revisions 2 and 3).
        {"update rle 16 in 15", Update, 15, 16, true, 0, rgb555(kValue)},
        {"update raw 16 in 15", Update, 15, 16, false, 0, rgb565(kValue)},
        {"v1 raw 16 in 15", CacheV1, 15, 16, false, 0, rgb565(kValue)},
        {"v1 rle 16 in 15", CacheV1, 15, 16, true, 0, rgb555(kValue)},
        {"v2 raw 16 in 15", CacheV2, 15, 16, false, 0, rgb555(kValue)},
        {"v3 codec 0 16 in 15", CacheV3, 15, 16, false, 0, rgb555(kValue)},
        // bpp 0: the session's depth.
        {"v2 raw bpp 0 in 16", CacheV2, 16, 0, false, 0, rgb565(kValue)},
        {"v3 codec 0 bpp 0 in 15", CacheV3, 15, 0, false, 0, rgb555(kValue)},
        // Revision 3's codec ids: 0 raw, 4 and above the RDP encodings.
        {"v3 codec 4 rle 16", CacheV3, 16, 16, true, 4, rgb565(kValue)},
        {"v3 codec 9 rle 16 in 15", CacheV3, 15, 16, true, 9, rgb555(kValue)},
    };
    for (const Case& c : cases) {
        Connection connection;
        connection.session->state.ColorDepth = c.sessionDepth;
        const QByteArray data = c.compressed ? rle16() : raw16();
        EXPECT_EQ(decodeOne(connection, c.path, c.bpp, data, c.compressed, c.codecId), c.expected) << c.name;
        EXPECT_EQ(connection.counts().decoded, 1u) << c.name;
    }
}

TEST(BitmapDecoding, CodecIdsThatDecodeNothingPaintAndCacheNothing)
{
    const QByteArray data = raw16();
    for (uint32_t codecId : {2u, 3u}) {
        Connection connection;
        decodeOne(connection, CacheV3, 16, data, true, codecId);
        const RemoteImage* entry = connection.bitmaps().get(0, 0);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->isNull()) << codecId;
        EXPECT_EQ(connection.counts().notDecoded, 1u);
        MEMBLT_ORDER order;
        order.nWidth = 4, order.nHeight = 1, order.rasterOp = RASTEROP_COPYPEN;
        memblt_order(*connection.state, connection.update->surface(), order);
        EXPECT_TRUE(connection.gdi().calls.empty()) << codecId;
    }
}

TEST(BitmapDecoding, RevisionThreeCodecOneGoesToNSCodec)
{
    Connection connection;
    EXPECT_EQ(connection.state->codecs.nsc, nullptr);
    // Not an NSCodec stream: refused, and the entry is left empty.
    EXPECT_EQ(decodeOne(connection, CacheV3, 32, zeros(12), true, 1), 0xDEADDEADu);
    EXPECT_NE(connection.state->codecs.nsc, nullptr);
    EXPECT_EQ(connection.counts().failed, 1u);
}

TEST(BitmapDecoding, EightBitBitmapsBeforeAnyPaletteAreZero)
{
    Connection connection;
    EXPECT_EQ(decodeOne(connection, CacheV2, 8, bytes({1, 2, 3, 4}), false), 0u);
    // With the palette of an update the same index has its colour.
    connection.clrconv().palette[2] = 0xFF0A0B0Cu;
    EXPECT_EQ(decodeOne(connection, CacheV2, 8, bytes({2, 2, 3, 4}), false), 0xFF0A0B0Cu);
}

// Bytes no encoder makes: a small generator, so the same every run.
QByteArray garbage(int n, uint32_t seed)
{
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out += char(seed >> 16);
    }
    return out;
}

// A fast-path bitmap update in fragments of the given sizes, one PDU each.
QList<QByteArray> fragmented(const QByteArray& update, const QList<int>& sizes)
{
    QList<QByteArray> pdus;
    int at = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const int fragmentation = i == 0 ? 2 : i + 1 == sizes.size() ? 1 : 3;  // FIRST, LAST, NEXT
        pdus.append(fastPathPdu(fastPathUpdate(1, fragmentation, update.mid(at, sizes[i]))));
        at += sizes[i];
    }
    return pdus;
}

int bitmapWarnings(const LogCapture& log)
{
    int n = 0;
    for (const QString& line : log.warnings())
        n += line.startsWith(QStringLiteral("Bitmap_Decompress:")) ? 1 : 0;
    return n;
}

// Bitmaps that do not decode, or name a depth no connection uses, arrive
// as fast-path PDUs through the core's routing. None is drawn: the screen
// keeps what it had, and the log has one warning naming the bitmap.
TEST(BitmapDecoding, BrokenBitmapsAreNotDrawnAndTheScreenKeepsWhatItHadTable)
{
    // A raw 64 x 32 tile at 16 bpp, whole, split into three fragments.
    const QByteArray tile = bitmapUpdate({bitmapData(0, 0, 64, 32, 16, QByteArray(64 * 32 * 2, '\x1F'))});
    const int third = tile.size() / 3;
    QList<QByteArray> duplicatedFirst = fragmented(tile, {third, third, tile.size() - 2 * third});
    duplicatedFirst.insert(1, duplicatedFirst[0]);
    const auto one = [](const QByteArray& rect) { return QList<QByteArray>{fastPathPdu(fastPathUpdate(1, 0, bitmapUpdate({rect})))}; };
    const struct {
        const char* name;
        QList<QByteArray> pdus;
        const char* warning;  // in the warning log
    } cases[] = {
        {"128 x 64 with the data of 64 x 64", one(bitmapData(0, 0, 128, 64, 16, QByteArray(64 * 64 * 2, '\x1F'))),
         "a 128 x 64 bitmap of 8192 raw bytes at 16 bpp (codec id 0) holds data that does not decode"},
        {"RLE garbage", one(bitmapData(0, 0, 64, 64, 16, garbage(600, 1), true)), "64 x 64 bitmap of 600 compressed"},
        {"planar garbage", one(bitmapData(0, 0, 64, 64, 32, garbage(600, 2), true)), "at 32 bpp"},
        {"bpp 0", one(bitmapData(0, 0, 64, 32, 0, QByteArray(64 * 32 * 4, '\x1F'))),
         "names 0 bits a pixel, a depth no connection uses"},
        {"bpp 7", one(bitmapData(0, 0, 64, 32, 7, QByteArray(64 * 32 * 4, '\x1F'))),
         "names 7 bits a pixel"},
        {"compressed bpp 7", one(bitmapData(0, 0, 64, 32, 7, garbage(100, 3), true)), "names 7 bits a pixel"},
        // The second FIRST breaks the sequence: what follows must not
        // complete either copy of it.
        {"duplicated first fragment", duplicatedFirst, "Unexpected FASTPATH_FRAGMENT_FIRST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(128, 64);
        connection.fastPath();
        connection.rdp->rdp_set_blocking_mode(false);
        connection.rdp->SetConnectionState(CS_ACTIVE);
        connection.session->state.ColorDepth = 16;
        connection.gdi().image.fill(0xFF336699u);
        const QImage before = connection.gdi().image.copy();
        LogCapture log;
        for (const QByteArray& pdu : c.pdus) {
            connection.session->host.arrive(pdu);
            connection.rdp->rdp_check_fds();
        }
        EXPECT_EQ(connection.gdi().count("ui_paint_bitmap"), 0);
        EXPECT_TRUE(connection.gdi().image == before) << "the screen changed";
        EXPECT_TRUE(log.warnings().join('\n').contains(QLatin1String(c.warning))) << log.all().toStdString();
        EXPECT_LE(bitmapWarnings(log), 1);
    }
}

// A host that floods broken bitmaps costs one warning; a bitmap that
// decodes ends the episode, and the next broken one is reported again.
TEST(BitmapDecoding, ARunOfBrokenBitmapsGivesOneWarningUntilOneDecodes)
{
    Connection connection(64, 64);
    connection.session->state.ColorDepth = 16;
    LogCapture log;
    const QByteArray broken = bitmapUpdate({bitmapData(0, 0, 64, 64, 16, garbage(300, 4), true)});
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(connection.recv(broken));
    EXPECT_EQ(connection.counts().failed, 50u);
    EXPECT_EQ(bitmapWarnings(log), 1);
    ASSERT_TRUE(connection.recv(bitmapUpdate({bitmapData(0, 0, 4, 1, 16, raw16())})));
    EXPECT_EQ(connection.gdi().count("ui_paint_bitmap"), 1);
    ASSERT_TRUE(connection.recv(broken));
    EXPECT_EQ(bitmapWarnings(log), 2);
    EXPECT_EQ(connection.gdi().count("ui_paint_bitmap"), 1);
}

// A cache bitmap order that does not decode leaves an empty entry, so a
// memory blit of it draws nothing rather than the half-decoded bitmap.
TEST(BitmapDecoding, ACachedBitmapThatDoesNotDecodeIsNeverBlitted)
{
    for (int bpp : {16, 7}) {
        SCOPED_TRACE(bpp);
        Connection connection;
        connection.session->state.ColorDepth = 16;
        decodeOne(connection, CacheV2, bpp, bytes({0x64, 0xFF}), true);
        const RemoteImage* entry = connection.bitmaps().get(0, 0);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->isNull());
        MEMBLT_ORDER order;
        order.nWidth = 4, order.nHeight = 1, order.rasterOp = RASTEROP_COPYPEN;
        memblt_order(*connection.state, connection.update->surface(), order);
        EXPECT_TRUE(connection.gdi().calls.empty());
    }
}

TEST(BitmapDecoding, UpdateRectanglesPaintAtTheirDestinationOverTheirDestinationsSize)
{
    Connection connection(16, 8);
    // A 4 x 2 bitmap for a 3 x 2 destination at (5, 1): the fourth column
    // is not painted.
    QByteArray pixels;
    for (int i = 0; i < 8; ++i)
        pixels += bytes({i, 0x80, 0x40, 0x00});
    QByteArray rect = bitmapData(5, 1, 4, 2, 32, pixels);
    rect[4] = 7;  // destRight 7 instead of 8
    ASSERT_TRUE(connection.recv(bitmapUpdate({rect})));
    EXPECT_EQ(connection.gdi().rects("ui_paint_bitmap"), (std::vector<QRect>{QRect(5, 1, 3, 2)}));
    // The data's first row is the bottom one.
    EXPECT_EQ(connection.gdi().pixel(5, 2), 0xFF408000u);
    EXPECT_EQ(connection.gdi().pixel(7, 2), 0xFF408002u);
    EXPECT_EQ(connection.gdi().pixel(5, 1), 0xFF408004u);
    EXPECT_EQ(connection.gdi().pixel(8, 1), 0xFF000000u);
}

TEST(BitmapDecoding, TheDecodingImageFollowsEachRectanglesSize)
{
    Connection connection;
    ASSERT_TRUE(connection.recv(bitmapUpdate({bitmapData(0, 0, 4, 1, 16, raw16()),
                                              bitmapData(0, 1, 2, 2, 32, zeros(16)),
                                              bitmapData(0, 3, 0, 0, 32, {})})));
    // The empty one leaves the image null and paints nothing.
    EXPECT_EQ(connection.gdi().count("ui_paint_bitmap"), 2);
    EXPECT_TRUE(connection.bitmaps().decodingImage().isNull());
    ASSERT_TRUE(connection.recv(bitmapUpdate({bitmapData(0, 0, 3, 5, 32, zeros(60))})));
    EXPECT_EQ(connection.bitmaps().decodingImage().size(), QSize(3, 5));
}

TEST(BitmapDecoding, AnOversizedRectangleIsRefusedBeforeAllocation)
{
    Connection connection;
    ASSERT_TRUE(connection.recv(bitmapUpdate({bitmapData(0, 0, 9000, 1, 32, {}, true),
                                              bitmapData(0, 0, 4, 1, 16, raw16())})));
    EXPECT_EQ(connection.counts().refused, 1u);
    EXPECT_EQ(connection.gdi().count("ui_paint_bitmap"), 1);
    EXPECT_LT(connection.bitmaps().pixelBytes(), 1024);
}

TEST(BitmapDecoding, NoCacheSetOrNoSessionPaintsNothing)
{
    Connection connection;
    connection.state->cache.reset();
    EXPECT_TRUE(connection.recv(bitmapUpdate({bitmapData(0, 0, 4, 1, 16, raw16())})));
    EXPECT_TRUE(connection.gdi().calls.empty());
    connection.makeCaches();
    std::shared_ptr<gdi_fakes::FakeGdi> surface = connection.session->surface;
    connection.dropSurface();
    EXPECT_TRUE(connection.recv(bitmapUpdate({bitmapData(0, 0, 4, 1, 16, raw16())})));
    EXPECT_TRUE(surface->calls.empty());
}

// ---- screen pictures through bitmap update PDUs in 64 x 64 tiles ----------

struct Format {
    const char* name;
    int bpp;
    bool compressed;
    // The tile's bitmap data (pixels top-down 0xAARRGGBB).
    std::function<QByteArray(const std::vector<uint32_t>&, int, int)> encode;
    // What the session image must show for a source pixel.
    std::function<uint32_t(uint32_t)> expected;
};

uint16_t to565(uint32_t p) { return uint16_t((p >> 8 & 0xF800) | (p >> 5 & 0x07E0) | (p >> 3 & 0x001F)); }
uint16_t to555(uint32_t p) { return uint16_t((p >> 9 & 0x7C00) | (p >> 6 & 0x03E0) | (p >> 3 & 0x001F)); }

// Bottom row first, each row padded to a multiple of 4 bytes.
QByteArray rawRows(const std::vector<uint32_t>& px, int w, int h, int bytesPerPixel, uint32_t (*value)(uint32_t))
{
    QByteArray out;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row;
        for (int x = 0; x < w; ++x) {
            const uint32_t v = value(px[size_t(y) * w + x]);
            for (int b = 0; b < bytesPerPixel; ++b)
                row += char(v >> (8 * b) & 0xFF);
        }
        while (row.size() % 4)
            row += '\0';
        out += row;
    }
    return out;
}

QByteArray rleTile(const std::vector<uint32_t>& px, int w, int h, int bytesPerPixel, uint32_t (*value)(uint32_t))
{
    std::vector<uint32_t> held;
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x)
            held.push_back(value(px[size_t(y) * w + x]));
    const std::vector<uint8_t> coded = rle_test::encode(held, w, h, bytesPerPixel);
    return QByteArray(reinterpret_cast<const char*>(coded.data()), int(coded.size()));
}

uint32_t v565(uint32_t p) { return to565(p); }
uint32_t v555(uint32_t p) { return to555(p); }
uint32_t v24raw(uint32_t p) { return p & 0xFFFFFF; }  // bytes blue, green, red
uint32_t v24held(uint32_t p) { return 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF); }
uint32_t v32(uint32_t p) { return p; }

TEST(BitmapDecoding, ScreenPicturesInTilesReachTheSessionImageTable)
{
    const Format formats[] = {
        {"rle 15", 15, true, [](auto& px, int w, int h) { return rleTile(px, w, h, 2, v555); },
         [](uint32_t p) { return rgb555(to555(p)); }},
        {"rle 16", 16, true, [](auto& px, int w, int h) { return rleTile(px, w, h, 2, v565); },
         [](uint32_t p) { return rgb565(to565(p)); }},
        {"rle 24", 24, true, [](auto& px, int w, int h) { return rleTile(px, w, h, 3, v24held); },
         [](uint32_t p) { return p | 0xFF000000u; }},
        {"planar 32", 32, true,
         [](auto& px, int w, int h) {
             const std::vector<uint8_t> coded = planar_test::encode(px.data(), uint32_t(w), uint32_t(h), {});
             return QByteArray(reinterpret_cast<const char*>(coded.data()), int(coded.size()));
         },
         [](uint32_t p) { return p | 0xFF000000u; }},
        {"raw 16", 16, false, [](auto& px, int w, int h) { return rawRows(px, w, h, 2, v565); },
         [](uint32_t p) { return rgb565(to565(p)); }},
        {"raw 24", 24, false, [](auto& px, int w, int h) { return rawRows(px, w, h, 3, v24raw); },
         [](uint32_t p) { return p | 0xFF000000u; }},
        {"raw 32", 32, false, [](auto& px, int w, int h) { return rawRows(px, w, h, 4, v32); },
         [](uint32_t p) { return p | 0xFF000000u; }},
    };
    const int width = 150, height = 100;
    for (screen_content::Kind kind : {screen_content::Kind::Text, screen_content::Kind::Photo,
                                      screen_content::Kind::FlatUi, screen_content::Kind::ColourBars}) {
        const std::vector<uint32_t> picture = screen_content::make(kind, width, height, width);
        for (const Format& f : formats) {
            Connection connection(width, height);
            connection.session->state.ColorDepth = f.bpp == 15 ? 15 : 32;
            for (int ty = 0; ty < height; ty += 64)
                for (int tx = 0; tx < width; tx += 64) {
                    const int w = std::min(64, width - tx), h = std::min(64, height - ty);
                    std::vector<uint32_t> tile;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            tile.push_back(picture[size_t(ty + y) * width + tx + x]);
                    ASSERT_TRUE(connection.recv(bitmapUpdate({bitmapData(tx, ty, w, h, f.bpp,
                                                                         f.encode(tile, w, h), f.compressed)})))
                        << f.name;
                }
            EXPECT_EQ(connection.counts().decoded, 6u) << f.name;
            EXPECT_EQ(connection.counts().failed, 0u) << f.name;
            int wrong = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    wrong += connection.gdi().pixel(x, y) != f.expected(picture[size_t(y) * width + x]);
            EXPECT_EQ(wrong, 0) << f.name << " kind " << int(kind);
        }
    }
}

} // namespace
