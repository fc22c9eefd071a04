// What the pipeline's PDUs paint: surfaces at their output origins, the
// uncompressed copy, solid fills, surface-to-surface copies, the cache
// slots and the codec dispatch, all on the session image of the drawing
// surface double, always inside it.
#include "GfxTestSupport.h"

#include "ClearWriter.h"
#include "RfxTestEncoder.h"
#include "runtime/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace gfx_test;

namespace {

// Sends painting PDUs through the pipeline and compares the session image, pixel by pixel, with
// one worked out independently from the same numbers. Surfaces hold no pixels of their own here: a
// surface is an origin in the shared image, so one test can paint through one surface and copy
// through another, and pixels stay after a surface is deleted. Cache entries, by contrast, are
// copies with a byte budget. Most messages end in a further PDU or are expected to answer 1, which
// shows that a command that draws nothing does not stop the stream. This constant is the image's
// colour before anything is painted.
constexpr uint32_t kFill = 0xFF000000u;

// Red follows x and green follows y, so a pixel taken from the wrong place shows up. At x = 63 the
// red term is 316; its ninth bit lands in the alpha byte, which is already full, so the colour
// stays opaque. Green stays within its byte up to y = 82 (82 * 3 + 7 = 253); a larger y would
// spill into red.
uint32_t pattern(int x, int y)
{
    return 0xFF000000u | uint32_t(x * 5 + 1) << 16 | uint32_t(y * 3 + 7) << 8 | uint32_t((x ^ y) & 0xFF);
}

// The whole image against what each pixel should be.
::testing::AssertionResult imageIs(const Pipeline& p, const std::function<uint32_t(int, int)>& want)
{
    // The loop covers the whole image rather than the expected area, so stray painting is found as
    // well as missing painting. It reports the first difference in row order.
    const QImage& image = p.gdi->image;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (p.pixel(x, y) != want(x, y))
                return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << std::hex << p.pixel(x, y)
                                                     << " instead of " << want(x, y);
    return ::testing::AssertionSuccess();
}

// Every rectangle handed to the surface lies inside the image, and every
// codec bracket is closed.
::testing::AssertionResult callsInside(const Pipeline& p)
{
    const QRect bounds = p.gdi->image.rect();
    // Calls that carry no rectangle have a null one and are passed over.
    for (const gdi_fakes::GdiCall& call : p.gdi->calls)
        if (!call.rect.isNull() && !bounds.contains(call.rect))
            return ::testing::AssertionFailure() << call.name << " outside the image";
    // A codec paint that was begun but not ended, or ended with something other than it began
    // with, counts as a failure even when the pixels are right.
    if (p.gdi->openCodecPaints != 0 || p.gdi->mismatchedBrackets != 0)
        return ::testing::AssertionFailure() << "unbalanced codec brackets";
    return ::testing::AssertionSuccess();
}

Bytes uncompressed(uint16_t id, const Rect& r, int rows, int width = -1)
{
    // By default the row width comes from the rectangle; the number of rows is given separately
    // and need not match its height. The pattern starts at (0, 0) in the rectangle's corner,
    // wherever the rectangle lies.
    const int w = width >= 0 ? width : r.right - r.left;
    return wireToSurface1(id, RDPGFX_CODECID_UNCOMPRESSED, r, pixels(w, rows, pattern));
}

TEST(RdpgfxSurfaces, ASurfaceDrawsAtItsOutputOrigin)
{
    Pipeline p(160, 96);
    // Before any mapping the origin is (0, 0).
    ASSERT_EQ(p.send(createSurface(1, 32, 32) + uncompressed(1, {0, 0, 4, 2}, 2)), 1);
    EXPECT_EQ(p.pixel(0, 0), pattern(0, 0));
    EXPECT_EQ(p.pixel(3, 1), pattern(3, 1));
    // The mapping applies to commands after it: surface position (0, 0) now lands at (100, 50).
    ASSERT_EQ(p.send(mapSurface(1, 100, 50) + uncompressed(1, {0, 0, 4, 2}, 2)), 1);
    EXPECT_EQ(p.pixel(100, 50), pattern(0, 0));
    EXPECT_EQ(p.pixel(103, 51), pattern(3, 1));
    // The first column to the right of the 4-pixel rectangle must be untouched.
    EXPECT_EQ(p.pixel(104, 50), kFill);
    EXPECT_EQ(p.gdi->rects("before_paint_codec").back(), QRect(100, 50, 4, 2));
    EXPECT_TRUE(callsInside(p));
}

// The uncompressed copy: exactly the pixels of whole rows sent, at the
// placed rectangle, cut to the image, and the PDU after it read correctly.
TEST(RdpgfxSurfaces, UncompressedPixelsAreCopiedInsideTheImageOnly)
{
    struct Case {
        const char* what;
        int32_t originX, originY;
        Rect rect;
        Bytes data; // rows of the rectangle's width
        int rows;   // whole rows expected
    };
    auto rowsOf = [](int w, int rows) { return pixels(w, rows, pattern); };
    Bytes oneAndAHalf = rowsOf(6, 1);
    // One row of 6 pixels is 24 bytes; 12 more make a row and a half. The half row must not be
    // painted, not even as the zeros it holds.
    oneAndAHalf.resize(oneAndAHalf.size() + 12);
    // Clipping must not change how the data is stepped through. In the case from x = 60 to 70 only
    // 4 columns show, yet each row still advances by 10 pixels. With the origin at (-3, -2), image
    // pixel (0, 0) shows the data's pixel (3, 2).
    const Case cases[] = {
        {"inside", 0, 0, {10, 5, 16, 9}, rowsOf(6, 4), 4},
        {"a row and a half", 0, 0, {10, 5, 16, 9}, oneAndAHalf, 1},
        {"no data", 0, 0, {10, 5, 16, 9}, {}, 0},
        {"past the right and bottom", 0, 0, {60, 30, 70, 36}, rowsOf(10, 6), 6},
        {"left of and above the image", -3, -2, {0, 0, 6, 4}, rowsOf(6, 4), 4},
        {"far out", 0x7FFFFFF0, 0x7FFFFFF0, {0, 0, 6, 4}, rowsOf(6, 4), 4},
        {"far out to the left", int32_t(0x80000000u), 0, {0, 0, 6, 4}, rowsOf(6, 4), 4},
        {"inverted", 0, 0, {16, 9, 10, 5}, rowsOf(6, 4), 0},
        {"more data than rows", 0, 0, {0, 0, 2, 2}, rowsOf(2, 5), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipeline p(64, 40);
        MessageCapture log;
        // Surface 9 is a marker at the end of the message: it exists only if the copy left the
        // stream exactly at the end of its own data, however little of that was painted.
        ASSERT_EQ(p.send(createSurface(1, 64, 64) + mapSurface(1, uint32_t(c.originX), uint32_t(c.originY)) +
                         wireToSurface1(1, RDPGFX_CODECID_UNCOMPRESSED, c.rect, c.data) + createSurface(9, 1, 1)),
                  1);
        EXPECT_NE(p.client().GetSurfaceData(9), nullptr) << "the next PDU is read";
        // Worked out in 64 bits, because the origins in the table lie close to both ends of the
        // 32-bit range.
        const int64_t left = int64_t(c.originX) + c.rect.left, top = int64_t(c.originY) + c.rect.top;
        // Negative for the inverted rectangle, so the condition below holds for no pixel.
        const int64_t width = c.rect.right - c.rect.left;
        EXPECT_TRUE(imageIs(p, [&](int x, int y) {
            const int64_t sx = x - left, sy = y - top;
            return (sx >= 0 && sx < width && sy >= 0 && sy < c.rows) ? pattern(int(sx), int(sy)) : kFill;
        }));
        EXPECT_TRUE(callsInside(p));
        // Clipped, short and surplus data are all accepted without a warning.
        EXPECT_TRUE(log.warnings.isEmpty());
    }
}

TEST(RdpgfxSurfaces, ACommandForAMissingSurfaceDrawsAndLogsNothing)
{
    Pipeline p;
    MessageCapture log;
    // Both forms of the wire-to-surface command name the missing surface 5. Their data still has
    // to be skipped for surface 6 to be created.
    ASSERT_EQ(p.send(uncompressed(5, {0, 0, 4, 4}, 4) + wireToSurface2(5, RDPGFX_CODECID_CAVIDEO, 3, Bytes(9, 1)) +
                     createSurface(6, 8, 8)),
              1);
    EXPECT_NE(p.client().GetSurfaceData(6), nullptr);
    EXPECT_TRUE(p.gdi->calls.empty());
    EXPECT_TRUE(log.warnings.isEmpty());
    // No lock line either, in contrast to commands that find their surface but no drawing surface.
    EXPECT_TRUE(log.debugs.isEmpty());
}

TEST(RdpgfxSurfaces, ASurfaceIsReplacedByItsIdAndItsPixelsOutliveIt)
{
    Pipeline p;
    // Creating id 1 again replaces the surface, including its mapping to (20, 20). Format 0x21 is
    // the one with alpha, where createSurface alone gave one without.
    ASSERT_EQ(p.send(createSurface(1, 16, 16) + mapSurface(1, 20, 20) + createSurface(1, 16, 16, 0x21)), 1);
    const GfxSurface* surface = p.client().GetSurfaceData(1);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->outputOriginX, 0) << "a new surface, unmapped";
    EXPECT_TRUE(surface->alpha);
    ASSERT_EQ(p.send(uncompressed(1, {0, 0, 2, 2}, 2) + deleteSurface(1)), 1);
    EXPECT_EQ(p.client().GetSurfaceData(1), nullptr);
    // The replacement is unmapped, so its pixels went to the image's corner; deleting the surface
    // leaves them there.
    EXPECT_EQ(p.pixel(1, 1), pattern(1, 1));
    // Mapping or filling the deleted surface changes nothing.
    EXPECT_EQ(p.client().MapSurfaceToOutput({1, 0, 5, 5}), -1);
    // Comparing the number of recorded calls shows that the fill did not reach the drawing
    // surface, although the message itself answers 1.
    const size_t calls = p.gdi->calls.size();
    ASSERT_EQ(p.send(solidFill(1, {1, 2, 3, 0}, {{0, 0, 8, 8}})), 1);
    EXPECT_EQ(p.gdi->calls.size(), calls);
}

TEST(RdpgfxSurfaces, SolidFillsAreOpaqueAndCutToTheImage)
{
    struct Case {
        const char* what;
        int32_t originX, originY;
        std::vector<Rect> rects;
        std::vector<QRect> painted;
    };
    // The painted lists are the expected fill calls, so an empty list means no call at all, not a
    // call with an empty rectangle. From origin -4 a 6 x 6 rectangle keeps its last 2 x 2 pixels.
    // In the wholly outside case the right edge, 0x7FFFFFFF + 65535, no longer fits in 32 bits and
    // must not wrap round into the image.
    const Case cases[] = {
        {"one", 0, 0, {{2, 3, 6, 5}}, {QRect(2, 3, 4, 2)}},
        {"in order, at the origin", 10, 20, {{0, 0, 2, 2}, {5, 5, 6, 6}}, {QRect(10, 20, 2, 2), QRect(15, 25, 1, 1)}},
        {"past the image", 60, 60, {{0, 0, 100, 100}}, {QRect(60, 60, 4, 4)}},
        {"before the image", -4, -4, {{0, 0, 6, 6}}, {QRect(0, 0, 2, 2)}},
        {"wholly outside", 0x7FFFFFFF, 0, {{0, 0, 65535, 65535}}, {}},
        {"inverted", 0, 0, {{6, 6, 2, 2}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipeline p;
        ASSERT_EQ(p.send(createSurface(1, 64, 64) + mapSurface(1, uint32_t(c.originX), uint32_t(c.originY)) +
                         solidFill(1, {1, 2, 3, 0}, c.rects)),
                  1);
        // Compares the order as well as the rectangles, since the list keeps the calls as they
        // came.
        EXPECT_EQ(p.gdi->rects("patblt_solid_color"), c.painted);
        for (const gdi_fakes::GdiCall& call : p.gdi->calls)
            if (call.name == "patblt_solid_color") {
                EXPECT_EQ(call.values[0], RASTEROP_COPYPEN);
                // The fill colour is given in the order blue, green, red and a fourth byte. That
                // last byte is 0 here and must not become the alpha.
                EXPECT_EQ(uint32_t(call.values[1]), 0xFF030201u) << "R 3, G 2, B 1, opaque";
            }
        EXPECT_TRUE(imageIs(p, [&](int x, int y) {
            for (const QRect& r : c.painted)
                if (r.contains(x, y))
                    return 0xFF030201u;
            return kFill;
        }));
    }
}

TEST(RdpgfxSurfaces, SurfaceToSurfaceCopiesBetweenOriginsInsideTheImage)
{
    struct Case {
        const char* what;
        int32_t fromX, fromY, toX, toY;
        Rect source;
        std::vector<Point> points;
    };
    const Case cases[] = {
        {"between surfaces", 0, 0, 32, 0, {0, 0, 8, 8}, {{2, 2}}},
        {"several points", 0, 0, 0, 0, {0, 0, 4, 4}, {{40, 40}, {50, 10}, {10, 50}}},
        {"overlapping, same surface", 0, 0, 0, 0, {0, 0, 16, 16}, {{4, 4}}},
        {"destination past the image", 0, 0, 0, 0, {0, 0, 16, 16}, {{56, 60}}},
        {"source partly before the image", -6, -6, 0, 0, {0, 0, 16, 16}, {{20, 20}}},
        {"destination before the image", 0, 0, -10, -3, {0, 0, 16, 16}, {{0, 0}}},
        {"destination wholly outside", 0, 0, 0x7FFFFFF0, 0, {0, 0, 16, 16}, {{0, 0}}},
        {"empty source", 0, 0, 0, 0, {8, 8, 8, 12}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipeline p;
        // The image's pattern comes straight from a full-image surface.
        ASSERT_EQ(p.send(createSurface(7, 64, 64) + uncompressed(7, {0, 0, 64, 64}, 64)), 1);
        const QImage before = p.gdi->image.copy();
        ASSERT_EQ(p.send(createSurface(1, 64, 64) + mapSurface(1, uint32_t(c.fromX), uint32_t(c.fromY)) +
                         createSurface(2, 64, 64) + mapSurface(2, uint32_t(c.toX), uint32_t(c.toY)) +
                         surfaceToSurface(1, 2, c.source, c.points)),
                  1);
        // Each point copies from the image as it was before that copy.
        QImage want = before;
        for (const Point& pt : c.points) {
            // Reading from a snapshot matters when the areas overlap. Moving 16 x 16 pixels by (4,
            // 4) writes (4, 4) first and later needs its old value for (8, 8); without the copy
            // the expected image would repeat the corner.
            const QImage now = want.copy();
            for (int y = c.source.top; y < c.source.bottom; ++y)
                for (int x = c.source.left; x < c.source.right; ++x) {
                    // 64-bit sums again: the right edge of the wholly outside case is 0x7FFFFFF0 +
                    // 16, one past the largest 32-bit value.
                    const int64_t sx = int64_t(c.fromX) + x, sy = int64_t(c.fromY) + y;
                    const int64_t dx = int64_t(c.toX) + pt.x + (x - c.source.left);
                    const int64_t dy = int64_t(c.toY) + pt.y + (y - c.source.top);
                    // A pixel is copied only if both its ends are inside; where the source is
                    // missing the destination keeps what it had. With the source origin at (-6,
                    // -6), only 10 x 10 of the 16 x 16 pixels arrive, starting at (26, 26) rather
                    // than (20, 20).
                    if (sx < 0 || sy < 0 || sx >= 64 || sy >= 64 || dx < 0 || dy < 0 || dx >= 64 || dy >= 64)
                        continue;
                    want.setPixel(int(dx), int(dy), now.pixel(int(sx), int(sy)));
                }
        }
        EXPECT_TRUE(imageIs(p, [&](int x, int y) { return want.pixel(x, y); }));
        EXPECT_TRUE(callsInside(p));
        // The recorded rectangle is the destination; the first two values are the source corner.
        // callsInside sees just the former, so the source is checked here.
        for (const gdi_fakes::GdiCall& call : p.gdi->calls)
            if (call.name == "ui_scrblt")
                EXPECT_TRUE(p.gdi->image.rect().contains(QRect(QPoint(int(call.values[0]), int(call.values[1])),
                                                               call.rect.size())))
                    << "the source lies inside the image";
    }
}

TEST(RdpgfxSurfaces, ACachedRectangleIsACopyThatPaintsBackWhereAsked)
{
    Pipeline p;
    // The order matters. The pattern is painted before the mapping, so the cached rectangle is
    // read at (8, 4) and holds pattern(8, 4) onwards. The fill then covers that place, so an entry
    // that merely referred to the image would turn grey.
    ASSERT_EQ(p.send(createSurface(1, 64, 64) + uncompressed(1, {0, 0, 64, 64}, 64) + mapSurface(1, 8, 4) +
                     surfaceToCache(1, 3, {0, 0, 10, 6}) + solidFill(1, {9, 9, 9, 0}, {{0, 0, 10, 6}})),
              1);
    const GfxCacheEntry* entry = p.client().GetCacheSlotData(3);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->cacheKey, 0x1122334455667788ull);
    EXPECT_EQ(entry->image.size(), QSize(10, 6));
    EXPECT_EQ(p.pixel(8, 4), 0xFF090909u);

    // Back in place, then at two more points, in order.
    p.gdi->calls.clear();
    // Points are relative to the surface's origin of (8, 4): (50, 2) becomes (58, 6), where 6 of
    // the 10 columns fit.
    ASSERT_EQ(p.send(cacheToSurface(3, 1, {{0, 0}, {30, 30}, {50, 2}})), 1);
    EXPECT_EQ(p.gdi->rects("ui_paint_bitmap"),
              (std::vector<QRect>{QRect(8, 4, 10, 6), QRect(38, 34, 10, 6), QRect(58, 6, 6, 6)}))
        << "the last one cut at the image's right";
    for (const QPoint at : {QPoint(8, 4), QPoint(38, 34), QPoint(58, 6)})
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10 && at.x() + x < 64; ++x)
                ASSERT_EQ(p.pixel(at.x() + x, at.y() + y), pattern(8 + x, 4 + y)) << at.x() << "," << at.y();
    EXPECT_TRUE(callsInside(p));

    // Placed partly before the image: the part that shows, from the entry's
    // matching pixels.
    ASSERT_EQ(p.send(mapSurface(1, uint32_t(-4), uint32_t(-2)) + cacheToSurface(3, 1, {{0, 0}})), 1);
    // With the origin at (-4, -2) the 10 x 6 entry shows 6 x 4 pixels, and the first of them is
    // the entry's own (4, 2).
    EXPECT_EQ(p.gdi->rects("ui_paint_bitmap").back(), QRect(0, 0, 6, 4));
    EXPECT_EQ(p.pixel(0, 0), pattern(8 + 4, 4 + 2));
    EXPECT_EQ(p.pixel(5, 3), pattern(8 + 9, 4 + 5));

    // Evicted: nothing to paint.
    ASSERT_EQ(p.send(evict(3)), 1);
    EXPECT_EQ(p.client().GetCacheSlotData(3), nullptr);
    // Called directly, the handler answers -1 for an empty slot. Sent as a PDU, the same request
    // does not stop the walk, as the slot test below relies on.
    EXPECT_EQ(p.client().CacheToSurface({3, 1, {{0, 0}}}), -1);
    // Evicting gives the bytes back to the budget.
    EXPECT_EQ(p.plugin->CacheBytes, 0u);
}

// Slots run from 1 to the maximum (MS-RDPEGFX 2.2.2.6).
TEST(RdpgfxSurfaces, CacheSlotsAreOneBased)
{
    struct Case {
        bool thinClient;
        uint16_t slot;
        bool kept;
    };
    // Both ends of the range for either limit: slot 0 is refused, the maximum is kept and the one
    // above it is refused.
    const Case cases[] = {
        {true, 1, true},      {true, 4096, true},      {true, 0, false},       {true, 4097, false},
        {false, 25600, true}, {false, 25601, false},   {false, 65535, false},  {false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "thin " << c.thinClient << " slot " << c.slot);
        Pipeline p(32, 32, Flags{c.thinClient, false, false});
        // Storing, painting and evicting go in one message, which must answer 1 even when the slot
        // is refused and the two later commands find nothing.
        ASSERT_EQ(p.send(createSurface(1, 32, 32) + uncompressed(1, {0, 0, 4, 4}, 4) +
                         surfaceToCache(1, c.slot, {0, 0, 4, 4}) + cacheToSurface(c.slot, 1, {{20, 20}}) +
                         evict(c.slot)),
                  1);
        EXPECT_EQ(p.gdi->count("ui_paint_bitmap"), c.kept ? 1 : 0);
        // The entry's first pixel was cached from (0, 0), so that is the pattern value expected at
        // the new place.
        EXPECT_EQ(p.pixel(20, 20), c.kept ? pattern(0, 0) : kFill);
        EXPECT_EQ(p.client().GetCacheSlotData(c.slot), nullptr);
    }
}

TEST(RdpgfxSurfaces, CacheEntriesStayWithinTheImageAndTheCacheBudget)
{
    // Partly outside the image: the outside pixels are zero.
    {
        Pipeline p(32, 32);
        // The 8 x 8 rectangle starts at (28, 28) in a 32 x 32 image, so only its upper left 4 x 4
        // pixels exist.
        ASSERT_EQ(p.send(createSurface(1, 64, 64) + uncompressed(1, {0, 0, 32, 32}, 32) +
                         surfaceToCache(1, 1, {28, 28, 36, 36})),
                  1);
        const GfxCacheEntry* entry = p.client().GetCacheSlotData(1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->image.pixel(0, 0), pattern(28, 28));
        EXPECT_EQ(entry->image.pixel(3, 3), pattern(31, 31));
        // The alpha byte is masked off: only the colour of the outside pixels is pinned to zero.
        EXPECT_EQ(entry->image.pixel(4, 0) & 0xFFFFFFu, 0u);
        EXPECT_EQ(entry->image.pixel(7, 7) & 0xFFFFFFu, 0u);
    }
    // Larger than the image: not kept, and the slot no longer holds what
    // it held.
    {
        Pipeline p(32, 32);
        MessageCapture log;
        // The first entry fits and is stored. The second is 33 wide in an image of 32 and is
        // refused, but it still empties the slot.
        ASSERT_EQ(p.send(createSurface(1, 64, 64) + surfaceToCache(1, 1, {0, 0, 8, 8}) +
                         surfaceToCache(1, 1, {0, 0, 33, 8})),
                  1);
        EXPECT_EQ(p.client().GetCacheSlotData(1), nullptr);
        EXPECT_EQ(p.plugin->CacheBytes, 0u);
        EXPECT_EQ(log.warnings.size(), 1);
    }
    // The small cache holds 16 MiB: four 1024 x 1024 entries, not five; a
    // slot refilled counts once.
    {
        Pipeline p(1024, 1024, Flags{true, true, false});
        MessageCapture log;
        Bytes pdus = createSurface(1, 1024, 1024);
        for (uint16_t slot = 1; slot <= 5; ++slot)
            pdus = pdus + surfaceToCache(1, slot, {0, 0, 1024, 1024});
        // Slot 4 is already full, and so is the budget. The old entry's 4 MiB must be given back
        // before the new one is weighed, or this refill would be refused too.
        pdus = pdus + surfaceToCache(1, 4, {0, 0, 1024, 1024});
        ASSERT_EQ(p.send(pdus), 1);
        for (uint16_t slot = 1; slot <= 4; ++slot)
            EXPECT_NE(p.client().GetCacheSlotData(slot), nullptr) << slot;
        EXPECT_EQ(p.client().GetCacheSlotData(5), nullptr);
        EXPECT_EQ(p.plugin->CacheBytes, 16u << 20);
        // The one refusal is slot 5; a second line would mean that the refill of slot 4 was turned
        // down.
        ASSERT_EQ(log.warnings.size(), 1);
        EXPECT_TRUE(log.warnings[0].contains("cache full"));
    }
}

// A host that repeats a fault gets one line for the run, not one per PDU:
// failing surface commands until one draws, refused cache entries until one
// is kept. The run's end makes the next fault a line of its own.
TEST(RdpgfxSurfaces, ARepeatedFaultIsOneLineUntilTheRunEnds)
{
    // Codec id 14 has no branch of its own, so the command fails whatever its data holds.
    const Bytes unknown = wireToSurface1(1, 14, {0, 0, 8, 8}, Bytes(11, 0xFF));
    struct Case {
        const char* name;
        int width, height;
        Flags flags;
        Bytes run;     // the same fault, three times
        Bytes ender;   // what ends the run
        Bytes again;   // the fault once more
        const char* warning;
    };
    Bytes fullCache;
    // Four entries of 1024 * 1024 * 4 bytes use up the 16 MiB exactly, so that the next new slot
    // is the first to be refused.
    for (uint16_t slot = 1; slot <= 4; ++slot)
        fullCache = fullCache + surfaceToCache(1, slot, {0, 0, 1024, 1024});
    // Each ender is a success of the same kind as the fault: a surface command that draws, or a
    // cache entry that is kept. Refilling slot 4 qualifies with a full cache because it replaces
    // its own bytes.
    const Case cases[] = {
        {"unknown codec", 64, 64, Flags{}, unknown + unknown + unknown, uncompressed(1, {0, 0, 8, 8}, 8), unknown,
         "unknown codecId: 14"},
        {"cache full", 1024, 1024, Flags{true, true, false},
         fullCache + surfaceToCache(1, 5, {0, 0, 1024, 1024}) + surfaceToCache(1, 6, {0, 0, 1024, 1024}) +
             surfaceToCache(1, 7, {0, 0, 1024, 1024}),
         surfaceToCache(1, 4, {0, 0, 1024, 1024}), surfaceToCache(1, 5, {0, 0, 1024, 1024}), "cache full"},
        {"entry larger than the image", 32, 32, Flags{},
         surfaceToCache(1, 1, {0, 0, 33, 8}) + surfaceToCache(1, 2, {0, 0, 33, 8}) +
             surfaceToCache(1, 3, {0, 0, 33, 8}),
         surfaceToCache(1, 1, {0, 0, 8, 8}), surfaceToCache(1, 2, {0, 0, 33, 8}), "larger than the session image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipeline p(c.width, c.height, c.flags);
        MessageCapture log;
        // The surface is at least 64 wide, so the 33-pixel rectangle fits in it and exceeds only
        // the 32-pixel image.
        const uint16_t side = uint16_t(std::max(c.width, 64));
        ASSERT_EQ(p.send(createSurface(1, side, side) + c.run), 1);
        // Counts just the lines with this fault's text: three faults in a row have produced one.
        EXPECT_EQ(log.warnings.filter(QLatin1String(c.warning)).size(), 1) << log.warnings.join('\n').toStdString();
        ASSERT_EQ(p.send(c.ender + c.again), 1);
        // The capture keeps the earlier line, so 2 means that the fault after the success added
        // one of its own.
        EXPECT_EQ(log.warnings.filter(QLatin1String(c.warning)).size(), 2) << log.warnings.join('\n').toStdString();
    }
}

// Codecs without a decoder here draw nothing; unknown ids are logged; the
// stream always moves to the command's end.
TEST(RdpgfxSurfaces, TheCodecIdChoosesTheDecoder)
{
    struct Case {
        uint16_t codec;
        bool secondForm;
        const char* warning;
    };
    // A null warning marks ids that are recognised but draw and log nothing. The unknown ids go
    // once through each form of the command, so both forms must report them.
    const Case cases[] = {
        {RDPGFX_CODECID_CAPROGRESSIVE, true, nullptr},
        {RDPGFX_CODECID_PLANAR, false, nullptr},
        {RDPGFX_CODECID_ALPHA, false, nullptr},
        {RDPGFX_CODECID_CAPROGRESSIVE_V2, true, "status: -1"},
        {14, false, "unknown codecId: 14"},
        {0xFFFF, true, "unknown codecId: 65535"},
        {RDPGFX_CODECID_CLEARCODEC, false, "clear_decompress failure:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        Pipeline p;
        MessageCapture log;
        // Eleven bytes of 0xFF are no valid bitmap for the codecs that do decode, so these have to
        // fail, log it and leave the image alone.
        const Bytes data(11, 0xFF);
        const Bytes command = c.secondForm ? wireToSurface2(1, c.codec, 4, data)
                                           : wireToSurface1(1, c.codec, {0, 0, 8, 8}, data);
        // Surface 2 follows the command, so it is created only if the stream was moved past the
        // data after a failure as well.
        ASSERT_EQ(p.send(createSurface(1, 64, 64) + command + createSurface(2, 8, 8)), 1);
        EXPECT_NE(p.client().GetSurfaceData(2), nullptr);
        EXPECT_TRUE(imageIs(p, [](int, int) { return kFill; }));
        if (!c.warning) {
            EXPECT_TRUE(log.warnings.isEmpty()) << log.warnings.join('\n').toStdString();
        } else {
            ASSERT_FALSE(log.warnings.isEmpty());
            EXPECT_TRUE(log.warnings.join('\n').contains(QLatin1String(c.warning)))
                << log.warnings.join('\n').toStdString();
        }
    }
}

TEST(RdpgfxSurfaces, RemoteFxAndClearCodecPaintAtTheSurfacesPlace)
{
    // ClearCodec: one residual run of a flat colour, 12 x 6.
    {
        Pipeline p;
        clear_test::Bytes residual;
        // The run length equals the destination's area: {2, 3, 14, 9} is 12 wide and 6 high, 72
        // pixels.
        clear_test::residualRun(residual, clear_test::Bgr{0x30, 0x60, 0x90}, 12 * 6);
        const Bytes bitmap = clear_test::composite(0, 0, residual, {}, {});
        ASSERT_EQ(p.send(createSurface(1, 64, 64) + mapSurface(1, 20, 10) +
                         wireToSurface1(1, RDPGFX_CODECID_CLEARCODEC, {2, 3, 14, 9}, bitmap)),
                  1);
        EXPECT_TRUE(imageIs(p, [](int x, int y) {
            // The surface's origin (20, 10) plus the rectangle's corner (2, 3) gives (22, 13).
            return QRect(22, 13, 12, 6).contains(x, y) ? 0xFF906030u : kFill;
        }));
        EXPECT_TRUE(callsInside(p));
    }
    // RemoteFX: one 64 x 64 tile of a flat colour, lossy but close.
    {
        Pipeline p(128, 128);
        const std::vector<uint32_t> flat(64 * 64, 0xFF4080C0u);
        const Bytes message = rfx_test::encodeFrame(flat.data(), 64, 64, 64, RLGR3);
        ASSERT_EQ(p.send(createSurface(1, 64, 64) + mapSurface(1, 32, 16) +
                         wireToSurface1(1, RDPGFX_CODECID_CAVIDEO, {0, 0, 64, 64}, message)),
                  1);
        // Allows a difference of 4 in each of blue, green and red, because the codec is lossy;
        // alpha is not compared.
        auto near = [](uint32_t a, uint32_t b) {
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 4)
                    return false;
            return true;
        };
        EXPECT_TRUE(near(p.pixel(32, 16), 0xFF4080C0u));
        // The tile's last pixel: (32, 16) plus 63 both ways. The two checks after it look just
        // outside the opposite corners.
        EXPECT_TRUE(near(p.pixel(95, 79), 0xFF4080C0u));
        EXPECT_EQ(p.pixel(31, 16), kFill);
        EXPECT_EQ(p.pixel(96, 80), kFill);
    }
}

TEST(RdpgfxSurfaces, WithoutTheDrawingSurfaceNothingIsDrawn)
{
    struct Case {
        const char* what;
        Bytes pdu;
        const char* operation; // of the lock line
    };
    // Each operation is the name expected at the end of the lock line, which ties the line to the
    // handler that failed to get the drawing surface.
    const Case cases[] = {
        {"uncompressed", uncompressed(1, {0, 0, 2, 2}, 2), "SurfaceCommand_Uncompressed"},
        {"H.264", wireToSurface1(1, RDPGFX_CODECID_H264, {0, 0, 2, 2}, Bytes(4, 0)), "SurfaceCommand_H264"},
        {"solid fill", solidFill(1, {1, 2, 3, 0}, {{0, 0, 2, 2}}), "SolidFill"},
        {"surface to surface", surfaceToSurface(1, 1, {0, 0, 2, 2}, {{4, 4}}), "SurfaceToSurface"},
        {"surface to cache", surfaceToCache(1, 1, {0, 0, 2, 2}), "SurfaceToCache"},
        {"end frame", endFrame(1), "EndFrame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipeline p;
        // The surface and the entry in slot 2 have to be made while the drawing surface still
        // exists, since caching reads its image.
        ASSERT_EQ(p.send(createSurface(1, 8, 8) + surfaceToCache(1, 2, {0, 0, 2, 2})), 1);
        p.gdi.reset();
        MessageCapture log;
        ASSERT_EQ(p.send(c.pdu + createSurface(3, 1, 1)), 1);
        EXPECT_NE(p.client().GetSurfaceData(3), nullptr);
        ASSERT_EQ(log.debugs.size(), 1);
        EXPECT_TRUE(log.debugs[0].startsWith("lock not acquired: qt_gfx"));
        EXPECT_TRUE(log.debugs[0].endsWith(QLatin1String(c.operation)));
        // Slot 1 is named only by the surface-to-cache case; without an image to read from it must
        // stay empty.
        EXPECT_EQ(p.client().GetCacheSlotData(1), nullptr);
    }
    Pipeline p;
    ASSERT_EQ(p.send(createSurface(1, 8, 8) + surfaceToCache(1, 2, {0, 0, 2, 2})), 1);
    p.gdi.reset();
    // Called directly to see the handler's own answer. Surface 1 and slot 2 both exist, so the 0
    // comes from the absent drawing surface and not from a failed lookup.
    EXPECT_EQ(p.client().CacheToSurface({2, 1, {{0, 0}}}), 0);
    EXPECT_EQ(p.client().StartFrame({}), 0);
}

TEST(RdpgfxSurfaces, ResetGraphicsChangesNothing)
{
    Pipeline p(48, 40);
    // The reset asks for a size quite unlike the image's 48 x 40, so acting on it would show in
    // the size check below.
    ASSERT_EQ(p.send(createSurface(1, 48, 40) + mapSurface(1, 3, 4) + surfaceToCache(1, 1, {0, 0, 4, 4}) +
                     resetGraphics(1920, 1080, 1)),
              1);
    EXPECT_EQ(p.gdi->image.size(), QSize(48, 40));
    ASSERT_NE(p.client().GetSurfaceData(1), nullptr);
    EXPECT_EQ(p.client().GetSurfaceData(1)->outputOriginX, 3);
    EXPECT_NE(p.client().GetCacheSlotData(1), nullptr);
    // Creating, mapping, caching and resetting leave no recorded call, so none of them paints.
    EXPECT_TRUE(p.gdi->calls.empty());
}

} // namespace
