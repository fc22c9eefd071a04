// The cache set and its bitmap cache: geometry from the settings, the index
// rules of get, put and set, memory blits out of it, and the limits a host
// cannot pass (bitmap size, cell growth, the connection's pixel bytes).

#include "UpdateTestSupport.h"

#include "ShellFakes.h"
#include "graphics/update/BitmapOrders.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace update_test;

// A cache bitmap order of revision 2 with a raw 32-bit bitmap of one colour.
struct RawBitmap {
    // The order borrows its pixels: bitmapDataStream points into data, so a RawBitmap has to
    // outlive each use of its order and of copies of that order. Rows of 32-bit pixels need no
    // padding, which makes the length exactly width * height * 4. Cell and index stay at the
    // order's defaults until a test sets them.
    RawBitmap(uint32_t width, uint32_t height, uint32_t colour) : data(width * height * 4, '\0')
    {
        for (uint32_t i = 0; i < width * height; ++i)
            std::memcpy(data.data() + i * 4, &colour, 4);
        order.bitsPerPixel = 32;
        order.bitmapWidth = width;
        order.bitmapHeight = height;
        order.bitmapLength = uint32_t(data.size());
        order.bitmapDataStream = reinterpret_cast<const uint8_t*>(data.constData());
    }
    QByteArray data;
    CACHE_BITMAP_V2_ORDER order;
};

// Builds the blit by hand, without an order parser, so rasterOp has to be derived here from bRop;
// 0xCC is the code of a plain source copy.
MEMBLT_ORDER memblt(uint32_t cacheId, uint32_t cacheIndex, int x, int y, int width, int height)
{
    MEMBLT_ORDER order;
    order.cacheId = cacheId;
    order.cacheIndex = cacheIndex;
    order.nLeftRect = x;
    order.nTopRect = y;
    order.nWidth = width;
    order.nHeight = height;
    order.bRop = 0xCC;
    order.rasterOp = rasterop_from_rop3_source(order.bRop);
    return order;
}

TEST(CacheSet, BitmapCellsTakeTheirSizesFromTheSettingsOnce)
{
    Connection connection;
    // Cells 3 and 4 start without entries; later tests use them for the waiting list and for
    // growth from nothing.
    const size_t defaults[] = {120, 120, 1024, 0, 0};
    for (uint32_t cell = 0; cell < 5; ++cell)
        EXPECT_EQ(connection.bitmaps().cellSize(cell), defaults[cell]) << cell;

    auto settings = connection.rdp->settings();
    settings->BitmapCacheV2CellInfo[0].NumEntries = 7;
    // 0x10000 is cut to 0x7FFF entries, so the last ordinary index is 0x7FFE and 0x7FFF stays free
    // to name the waiting list.
    settings->BitmapCacheV2CellInfo[4].NumEntries = 0x10000;  // no cell reaches the waiting list's index
    connection.makeCaches();
    EXPECT_EQ(connection.bitmaps().cellSize(0), 7u);
    EXPECT_EQ(connection.bitmaps().cellSize(4), 0x7FFFu);
    // Only makeCaches() brings in new counts: a change made after it leaves the existing cell at
    // 7.
    settings->BitmapCacheV2CellInfo[0].NumEntries = 9;
    EXPECT_EQ(connection.bitmaps().cellSize(0), 7u);
    EXPECT_FALSE(connection.state->cache->offscreenWarningGiven);
}

TEST(CacheSet, GetAnswersByCellAndIndexTable)
{
    struct Case {
        uint32_t cell, index;
        const char* warning;  // null: none
    };
    // The rows sit on both sides of each limit: 119 is the last index of a 120-entry cell and 120
    // the first beyond it. Index 0x7FFF is accepted whatever the cell's size, but it does not
    // excuse a bad cell id, as the row with 255 shows.
    const Case cases[] = {
        {0, 0, nullptr},
        {0, 119, nullptr},
        {2, 1023, nullptr},
        {0, 0x7FFF, nullptr},
        {3, 0x7FFF, nullptr},  // the waiting list of a cell without entries
        {0, 120, "get invalid bitmap index: 120 in cell id: 0"},
        {3, 0, "get invalid bitmap index: 0 in cell id: 3"},
        {0, 0x8000, "get invalid bitmap index: 32768 in cell id: 0"},
        {5, 0, "get invalid bitmap cell id: 5"},
        {255, 0x7FFF, "get invalid bitmap cell id: 255"},
    };
    for (const Case& c : cases) {
        // The capture starts before the connection is made, so the rows without a warning also
        // require that setting up the connection logs nothing.
        LogCapture log;
        Connection connection;
        // The answer is null for an empty entry and for a refused index alike; only the log tells
        // the two apart.
        EXPECT_EQ(connection.bitmaps().get(c.cell, c.index), nullptr);
        if (c.warning)
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning))) << c.warning << "\n" << log.all().toStdString();
        else
            EXPECT_TRUE(log.messages().isEmpty()) << c.cell << " " << c.index << "\n" << log.all().toStdString();
    }
}

TEST(CacheSet, AnIndexBeyondTheCellGrowsItAndTheBitmapIsDrawnFromThere)
{
    LogCapture log;
    Connection connection;
    RawBitmap bitmap(4, 4, 0xFF00FF00u);
    bitmap.order.cacheId = 0;
    bitmap.order.cacheIndex = 130;
    // Storing looks the entry up first, so get warns about index 130 although the order succeeds.
    // The cell then grows just far enough to hold it, to 130 + 1 = 131 entries.
    cache_bitmap_order(*connection.state, bitmap.order);
    EXPECT_TRUE(log.contains(QStringLiteral("get invalid bitmap index: 130 in cell id: 0")));
    EXPECT_EQ(connection.bitmaps().cellSize(0), 131u);
    EXPECT_TRUE(connection.gdi().calls.empty());  // a cache order draws nothing

    // Counted after the store, so that the comparison below shows the blit itself adding no
    // warning: index 130 is now inside the cell.
    const int warnings = log.messages().size();
    MEMBLT_ORDER order = memblt(0, 130, 10, 20, 4, 4);
    memblt_order(*connection.state, connection.update->surface(), order);
    EXPECT_EQ(log.messages().size(), warnings);
    EXPECT_EQ(connection.gdi().count("ui_memblt"), 1);
    // The far corner of the 4 x 4 blit at (10, 20): 10 + 3 and 20 + 3.
    EXPECT_EQ(connection.gdi().pixel(13, 23), 0xFF00FF00u);
    EXPECT_EQ(order.cachedImage, connection.bitmaps().get(0, 130));
    // The blit leaves the entry it found in the order and counts one use. A plain get, as in the
    // line above, does not count.
    EXPECT_EQ(order.cachedImage->useCount(), 1u);
}

TEST(CacheSet, DoNotCacheBitmapsGoToTheWaitingListOfTheirCell)
{
    Connection connection;
    RawBitmap bitmap(2, 2, 0xFF112233u);
    bitmap.order.cacheId = 3;  // a cell with no entries
    bitmap.order.cacheIndex = 0x7FFF;
    cache_bitmap_order(*connection.state, bitmap.order);
    // The waiting list lies outside the cell's entries, so filling it does not grow the cell.
    EXPECT_EQ(connection.bitmaps().cellSize(3), 0u);
    MEMBLT_ORDER order = memblt(3, 0x7FFF, 0, 0, 2, 2);
    memblt_order(*connection.state, connection.update->surface(), order);
    EXPECT_EQ(connection.gdi().pixel(1, 1), 0xFF112233u);
}

TEST(CacheSet, ARefillOfTheSameSizeReusesTheEntryAndStartsItsBookkeepingOver)
{
    Connection connection;
    RawBitmap first(8, 8, 0xFF0000FFu);
    first.order.cacheIndex = 5;
    cache_bitmap_order(*connection.state, first.order);
    RemoteImage* entry = connection.bitmaps().get(0, 5);
    ASSERT_NE(entry, nullptr);
    const uint32_t* pixels = entry->pixels();
    // Both marks are set to values a new entry would not have; otherwise the checks after the
    // refill would pass without any reset.
    entry->setSent(true);
    entry->addUse();

    RawBitmap second(8, 8, 0xFFFF0000u);
    second.order.cacheIndex = 5;
    second.order.bitmapLength = 300;  // as the order said; the 256 bytes it needs are what decodes
    cache_bitmap_order(*connection.state, second.order);
    // Neither the entry nor its pixel buffer is replaced by a refill of equal size, so pointers
    // taken before it still hold, while the pixels behind them change.
    EXPECT_EQ(connection.bitmaps().get(0, 5), entry);
    EXPECT_EQ(entry->pixels(), pixels);
    EXPECT_EQ(entry->encodedLength(), 300u);
    EXPECT_FALSE(entry->sent());
    EXPECT_EQ(entry->useCount(), 0u);
    EXPECT_EQ(entry->pixel(7, 7), 0xFFFF0000u);
}

TEST(CacheSet, MemoryBlitsThatFindNothingDrawNothingTable)
{
    struct Case {
        const char* name;
        uint32_t cacheId, cacheIndex;
        const char* warning;
    };
    // An entry that is merely empty is passed over silently, and so is the offscreen cache id 255;
    // only ids and indexes outside the cache's ranges are logged.
    const Case cases[] = {
        {"never filled", 0, 3, nullptr},
        {"an empty waiting list", 1, 0x7FFF, nullptr},
        {"a cell id above 4", 5, 0, "get invalid bitmap cell id: 5"},
        {"an index beyond the cell", 2, 2000, "get invalid bitmap index: 2000 in cell id: 2"},
        {"the offscreen cache, which holds nothing", 255, 0, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Connection connection;
        MEMBLT_ORDER order = memblt(c.cacheId, c.cacheIndex, 0, 0, 8, 8);
        memblt_order(*connection.state, connection.update->surface(), order);
        EXPECT_TRUE(connection.gdi().calls.empty()) << c.name;
        EXPECT_EQ(order.cachedImage, nullptr) << c.name;
        if (c.warning)
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning))) << c.name;
        else
            EXPECT_TRUE(log.messages().isEmpty()) << c.name << ": " << log.all().toStdString();
    }
}

TEST(CacheSet, ThreeWayMemoryBlitsReachTheSurfaceAndDrawNothing)
{
    Connection connection;
    // White, so that any drawing would show against the black the surface is expected to keep.
    RawBitmap bitmap(4, 4, 0xFFFFFFFFu);
    cache_bitmap_order(*connection.state, bitmap.order);
    MEM3BLT_ORDER order;
    order.nWidth = order.nHeight = 4;
    mem3blt_order(connection.update->surface(), order);
    EXPECT_EQ(connection.gdi().names(), (std::vector<std::string>{"ui_mem3blt"}));
    EXPECT_EQ(connection.gdi().pixel(0, 0), 0xFF000000u);
}

TEST(CacheSet, AReconnectStartsWithEmptyCaches)
{
    Connection connection;
    RawBitmap bitmap(4, 4, 0xFF123456u);
    bitmap.order.cacheIndex = 9;
    cache_bitmap_order(*connection.state, bitmap.order);
    // Proves the entry was filled before the reconnect; without this the empty result below would
    // say nothing about open().
    ASSERT_NE(connection.bitmaps().get(0, 9), nullptr);
    connection.open();
    MEMBLT_ORDER order = memblt(0, 9, 0, 0, 4, 4);
    memblt_order(*connection.state, connection.update->surface(), order);
    EXPECT_TRUE(connection.gdi().calls.empty());
}

TEST(CacheSet, CellIdsAndIndexesTheCacheRefusesStoreNothing)
{
    struct Case {
        uint32_t cacheId, cacheIndex;
        const char* warning;
        bool stored;
    };
    // The last row is the accepted neighbour of the refused ones: cell 4 grows from 0 to 0x7FFF
    // entries to hold index 0x7FFE. Its warning comes from the lookup, not from put.
    const Case cases[] = {
        {5, 0, "put invalid bitmap cell id: 5", false},
        {0, 0x8000, "put invalid bitmap index: 32768 in cell id: 0", false},
        {0, 0xFFFF, "put invalid bitmap index: 65535 in cell id: 0", false},
        {4, 0x7FFE, "get invalid bitmap index: 32766 in cell id: 4", true},  // the largest a cell grows to
    };
    for (const Case& c : cases) {
        LogCapture log;
        Connection connection;
        RawBitmap bitmap(2, 2, 0xFF00FFFFu);
        bitmap.order.cacheId = c.cacheId;
        bitmap.order.cacheIndex = c.cacheIndex;
        cache_bitmap_order(*connection.state, bitmap.order);
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning))) << c.warning << "\n" << log.all().toStdString();
        EXPECT_EQ(connection.counts().refused, c.stored ? 0u : 1u) << c.warning;
        // Only ids and indexes that get accepts are read back, which here leaves the last row; the
        // refused rows are judged by the counter and the cell sizes.
        if (c.cacheId < 5 && c.cacheIndex <= 0x7FFF)
            EXPECT_EQ(connection.bitmaps().get(c.cacheId, c.cacheIndex) != nullptr, c.stored);
        for (uint32_t cell = 0; cell < 5; ++cell)
            EXPECT_LE(connection.bitmaps().cellSize(cell), 0x7FFFu);
    }
}

TEST(CacheSet, ABitmapBeyondTheDimensionLimitIsRefusedAndEmptiesItsEntry)
{
    LogCapture log;
    Connection connection;
    RawBitmap bitmap(4, 4, 0xFF445566u);
    bitmap.order.cacheIndex = 2;
    cache_bitmap_order(*connection.state, bitmap.order);
    const int64_t before = connection.bitmaps().pixelBytes();

    // A 8193 x 1 bitmap: refused before anything is allocated for it; the
    // old bitmap of the entry must not stand in for the new one.
    CACHE_BITMAP_V2_ORDER wide = bitmap.order;
    // One more than the 8192 limit. The copied order still carries the 64 bytes of the 4 x 4
    // bitmap, far fewer than 8193 pixels need, so the refusal has to come before any decoding.
    wide.bitmapWidth = 8193;
    wide.bitmapHeight = 1;
    cache_bitmap_order(*connection.state, wide);
    EXPECT_TRUE(log.contains(QStringLiteral("bitmap refused: 8193 x 1")));
    // The count does not fall either: the emptied entry's pixel bytes remain in the total.
    EXPECT_EQ(connection.bitmaps().pixelBytes(), before);
    MEMBLT_ORDER order = memblt(0, 2, 0, 0, 4, 4);
    memblt_order(*connection.state, connection.update->surface(), order);
    EXPECT_TRUE(connection.gdi().calls.empty());
}

TEST(CacheSet, TheConnectionsCachedPixelBytesStayUnderTheLimit)
{
    LogCapture log;
    Connection connection;
    rdpBitmapCache& cache = connection.bitmaps();
    // 4096 x 2048 bitmaps of 32 MiB each: the fourth would pass 128 MiB with
    // the decoding image the first update made.
    ASSERT_NE(cache.decodingImage(64, 64), nullptr);
    int stored = 0;
    for (uint32_t index = 0; index < 6; ++index)
        stored += cache.set(2, index, 4096, 2048, 0) != nullptr;
    // Three bitmaps take 96 MiB. The fourth would make exactly 128 MiB, and the 64 x 64 decoding
    // image's 16 KiB tips it over.
    EXPECT_EQ(stored, 3);
    EXPECT_LE(cache.pixelBytes(), rdpBitmapCache::kMaxPixelBytes);
    // Three sets were refused, yet the full cache is reported once.
    EXPECT_EQ(log.messages().filter(QStringLiteral("bitmap cache full")).size(), 1);
    // Smaller bitmaps still fit, and a refill of a stored entry needs no more.
    EXPECT_NE(cache.set(2, 10, 64, 64, 0), nullptr);
    EXPECT_NE(cache.set(2, 0, 4096, 2048, 0), nullptr);
    // A refill that would need more bytes is refused and empties its entry.
    ASSERT_EQ(cache.set(2, 1, 8192, 4096, 0), nullptr);
    // 8192 x 4096 passes the dimension limit but needs 128 MiB by itself, so the byte limit
    // refuses it. The entry object remains and get still returns it, so callers must test isNull()
    // as well as the pointer.
    EXPECT_TRUE(cache.get(2, 1)->isNull());
}

TEST(RemoteImageBuffer, ResizeGivesAnAlignedZeroFilledViewAndKeepsItsBuffer)
{
    RemoteImage image;
    EXPECT_TRUE(image.isNull());
    ASSERT_TRUE(image.resize(5, 3));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    // 5 pixels of 4 bytes: only the start of the buffer is aligned to 16, the rows follow each
    // other without padding.
    EXPECT_EQ(image.bytesPerLine(), 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.constBits()) % 16, 0u);
    // The QImage view and pixels() share one memory, so what is written through pixels() shows in
    // the image.
    EXPECT_EQ(static_cast<const void*>(image.constBits()), static_cast<const void*>(image.pixels()));
    EXPECT_EQ(image.pixelCount(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(image.pixels()[i], 0u);

    // Same size: pixels kept. Another size within the buffer: same buffer,
    // all zero again (no pixel of the earlier bitmap shows).
    std::fill(image.pixels(), image.pixels() + 15, 0xFFABCDEFu);
    ASSERT_TRUE(image.resize(5, 3));
    EXPECT_EQ(image.pixel(4, 2), 0xFFABCDEFu);
    const int capacity = image.bufferCapacity();
    ASSERT_TRUE(image.resize(3, 2));
    EXPECT_EQ(image.bufferCapacity(), capacity);
    // Index 5 is the last of the 3 x 2 pixels, and it held 0xFFABCDEF before the resize.
    EXPECT_EQ(image.pixels()[5], 0u);  // the QImage view reads RGB32 as opaque
    EXPECT_EQ(image.bytesPerLine(), 12);

    // A zero dimension counts as success: the image becomes null but keeps its buffer for the next
    // bitmap.
    ASSERT_TRUE(image.resize(0, 7));
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(image.bufferCapacity(), capacity);
    // More pixel bytes than an int buffer holds: refused, image unchanged.
    ASSERT_TRUE(image.resize(2, 2));
    // 40000 * 40000 * 4 is 6,400,000,000 bytes, beyond the 2,147,483,647 an int can count, so the
    // product must not be formed in int.
    EXPECT_FALSE(image.resize(40000, 40000));
    EXPECT_EQ(image.width(), 2);
}

} // namespace
