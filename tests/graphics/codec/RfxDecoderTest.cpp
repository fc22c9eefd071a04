// The RemoteFX message walk over a recording surface: which tiles are
// written straight into the session image and which are painted under
// which clip, refused input, and round trips through the test encoder.
#include "RecordingSurface.h"
#include "RfxTestEncoder.h"

#include "display/ScreenContent.h"
#include "graphics/codec/RfxContext.h"

#include "ShellFakes.h"

#include <QRegion>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <memory>

using namespace rfx_test;
using Ev = RecordingSurface::Event;

namespace {

// Opaque colours with red in bits 16 to 23. kBlack is what the tests expect wherever nothing was
// painted, so it is never used as a tile colour.
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFFE02020u;
constexpr uint32_t kGreen = 0xFF20E020u;
constexpr uint32_t kBlue = 0xFF2020E0u;

// The pixels are coded with the default QuantSet and RLGR3 whatever quantIdx says. Position and
// index are mere fields of the tile block and can be set after encoding, so a test that passes
// another index must place a matching set at that index itself.
Tile solidTile(uint32_t colour, uint16_t xIdx, uint16_t yIdx, uint8_t quantIdx = 0)
{
    // The buffer lives on between calls, and assign rewrites all 4096 pixels, so no colour is
    // carried over from the tile before.
    static std::vector<uint32_t> pixels;
    pixels.assign(64 * 64, colour);
    Tile t = encodeTile(pixels.data(), 64, 64, 64, QuantSet(), RLGR3);
    t.xIdx = xIdx;
    t.yIdx = yIdx;
    t.quantIdx[0] = t.quantIdx[1] = t.quantIdx[2] = quantIdx;
    return t;
}

// Colour conversion and quantisation are lossy, so a decoded colour is accepted when no byte is
// off by more than 6: for 0xE0 (224) anything from 218 to 230 passes.
bool near(uint32_t a, uint32_t b)
{
    // The shifts are 0, 8, 16 and 24, so alpha is compared too, and a transparent black pixel
    // would not pass for kBlack.
    for (int c = 0; c < 32; c += 8)
        if (std::abs(int((a >> c) & 0xFF) - int((b >> c) & 0xFF)) > 6)
            return false;
    return true;
}

// One context with the surface it paints on. Both live through several run calls, which lets a
// test send a second message to a decoder that has already seen a first one.
struct Decoder {
    explicit Decoder(int width, int height) : surface(std::make_shared<RecordingSurface>(width, height)),
                                              rfx(nullptr, surface) {}
    // Returns the decoder's own answer. The image is not reset, so pixels painted by an earlier
    // message remain visible to painted.
    bool run(const std::vector<uint8_t>& bytes, const QRect& rect)
    {
        // Cleared first, so that counts and event lists describe the latest message alone.
        surface->events.clear();
        return rfx.rfx_process_message(bytes.data(), uint32_t(bytes.size()), rect);
    }
    bool painted(int x, int y, uint32_t colour) const { return near(surface->pixel(x, y), colour); }

    // Must stay declared before rfx: members are initialised in declaration order, and rfx is
    // constructed from this pointer.
    std::shared_ptr<RecordingSurface> surface;
    RFX_CONTEXT rfx;
};

// The blocks that come before a region and a tile set. The mode is RLGR3 because solidTile encodes
// with it; another mode here would make the tile data unreadable.
MessageWriter header(uint16_t width, uint16_t height)
{
    MessageWriter w;
    w.sync().context(RLGR3).codecVersions().channels(width, height);
    return w;
}

} // namespace

// A block header alone takes six bytes, two of type and four of length, so these sizes leave no
// room for a block with a body. The message still counts as handled.
TEST(RfxWalk, MessagesOfSixBytesOrLessAreAnnouncedAndReportedButPaintNothing)
{
    for (size_t size : {0u, 1u, 6u}) {
        Decoder d(64, 64);
        const std::vector<uint8_t> bytes(size, 0xCC);
        const QRect rect(1, 2, 30, 40);
        EXPECT_TRUE(d.run(bytes, rect));
        // Comparing the whole list also rules out a Started event, a clip or a draw between the
        // two.
        EXPECT_EQ(d.surface->events, (std::vector<Ev>{{RecordingSurface::Before, rect}, {RecordingSurface::After, rect}}));
    }
}

// Dropping the test's pointer destroys the surface although the context still exists, which shows
// that the context holds no owning reference.
TEST(RfxWalk, SurfaceGoneAtTheStartAnswersFalseAndAnnouncesNothing)
{
    auto surface = std::make_shared<RecordingSurface>(64, 64);
    RFX_CONTEXT rfx(nullptr, surface);
    std::weak_ptr<RecordingSurface> watch = surface;
    surface.reset();
    const std::vector<uint8_t> bytes = header(64, 64).bytes();
    EXPECT_FALSE(rfx.rfx_process_message(bytes.data(), uint32_t(bytes.size()), QRect(0, 0, 64, 64)));
    // Fails if the context or the call kept the surface alive; the false answer above would then
    // have another cause.
    EXPECT_TRUE(watch.expired());
}

// Two sync blocks in one message must give two events, so the report is not limited to the first
// sync of a message or of a context.
TEST(RfxWalk, EverySyncReportsRfxStarted)
{
    Decoder d(64, 64);
    MessageWriter w;
    w.sync().sync();
    EXPECT_TRUE(d.run(w.bytes(), QRect(0, 0, 64, 64)));
    EXPECT_EQ(d.surface->count(RecordingSurface::Started), 2);
}

// The first two assertions pin down the test encoder's packing, so that a failure of the last one
// points at the decoder. Byte 0x98 must come out as 8, then 9.
TEST(RfxWalk, QuantisationBytesAreReadLowNibbleFirst)
{
    Decoder d(64, 64);
    QuantSet sixes;
    std::fill(sixes.v, sixes.v + 10, 6u);
    ASSERT_EQ(quantBytes(sixes), std::vector<uint8_t>(5, 0x66));
    QuantSet mixed;  // the example's 66 66 77 88 98
    ASSERT_EQ(quantBytes(mixed), (std::vector<uint8_t>{0x66, 0x66, 0x77, 0x88, 0x98}));
    MessageWriter w = header(64, 64);
    w.tileset({sixes, mixed}, {solidTile(kRed, 0, 0)});
    EXPECT_TRUE(d.run(w.bytes(), QRect(0, 0, 64, 64)));
    // The sets lie one after another with ten entries each: entries 0 to 9 are the sixes and
    // entries 10 to 19 the mixed set.
    EXPECT_EQ(d.rfx.quantTable, (std::vector<uint32_t>{6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 8, 8, 8, 9}));
}

// With no region there is nothing to clip to, so the two draws come without a SetClip. The tiles
// still land at their index times 64.
TEST(RfxPaths, WithoutChannelsOrRegionEveryTileIsPaintedThroughTheTileImage)
{
    Decoder d(128, 64);
    MessageWriter w;
    w.sync().context(RLGR3).tileset({QuantSet()}, {solidTile(kRed, 0, 0), solidTile(kGreen, 1, 0)});
    ASSERT_TRUE(d.run(w.bytes(), QRect(0, 0, 128, 64)));
    EXPECT_EQ(d.surface->count(RecordingSurface::Draw), 2);
    EXPECT_EQ(d.surface->count(RecordingSurface::SetClip), 0);
    EXPECT_TRUE(d.painted(10, 10, kRed));
    EXPECT_TRUE(d.painted(100, 50, kGreen));
}

// A direct write leaves no event behind, so the test takes zero draws together with the right
// pixels as its proof.
TEST(RfxPaths, OneRegionEqualToTheChannelWritesTilesDirectly)
{
    Decoder d(128, 64);
    MessageWriter w = header(128, 64);
    w.region({RFX_RECT{0, 0, 128, 64}}).tileset({QuantSet()}, {solidTile(kRed, 0, 0), solidTile(kGreen, 1, 0)});
    ASSERT_TRUE(d.run(w.bytes(), QRect(0, 0, 128, 64)));
    EXPECT_EQ(d.surface->count(RecordingSurface::Draw), 0);
    EXPECT_EQ(d.surface->count(RecordingSurface::SetClip), 0);
    // The four points are opposite corners of the two tiles. Columns 63 and 64 are the last of the
    // red tile and the first of the green one, where a wrong offset or stride would show.
    EXPECT_TRUE(d.painted(0, 0, kRed));
    EXPECT_TRUE(d.painted(63, 63, kRed));
    EXPECT_TRUE(d.painted(64, 0, kGreen));
    EXPECT_TRUE(d.painted(127, 63, kGreen));
}

// r1 is the upper half of tile 0 and r2 the lower half of tile 1, so each tile meets exactly one
// rectangle and its clip equals that rectangle.
TEST(RfxPaths, TwoRegionsPaintEachTileOnceUnderTheClipOfWhatLiesInsideThem)
{
    Decoder d(128, 64);
    const QRect r1(0, 0, 64, 32), r2(64, 32, 64, 32);
    MessageWriter w = header(128, 64);
    w.region({RFX_RECT{0, 0, 64, 32}, RFX_RECT{64, 32, 64, 32}})
        .tileset({QuantSet()}, {solidTile(kRed, 0, 0), solidTile(kGreen, 1, 0)});
    ASSERT_TRUE(d.run(w.bytes(), QRect(0, 0, 128, 64)));
    const QRect t0(0, 0, 64, 64), t1(64, 0, 64, 64);
    using R = RecordingSurface;
    // The order is part of the expectation: a draw must stand between its own SetClip and
    // ResetClip, or the clip of one tile would cut the next. Started comes after Before because
    // the sync block is met during the walk.
    const std::vector<Ev> expected = {
        {R::Before, QRect(0, 0, 128, 64)}, {R::Started, QRect()}, {R::SetClip, r1}, {R::Draw, t0},
        {R::ResetClip, QRect()}, {R::SetClip, r2}, {R::Draw, t1}, {R::ResetClip, QRect()},
        {R::After, QRect(0, 0, 128, 64)}};
    EXPECT_EQ(d.surface->events, expected);
    EXPECT_TRUE(d.painted(10, 10, kRed));      // tile 0 inside r1
    EXPECT_TRUE(d.painted(10, 50, kBlack));    // tile 0 outside both
    EXPECT_TRUE(d.painted(100, 10, kBlack));   // tile 1 outside both
    EXPECT_TRUE(d.painted(100, 50, kGreen));   // tile 1 inside r2
}

TEST(RfxPaths, OverlappingRegionsPaintEveryPixelOfTheirUnionOnce)
{
    // Rectangles that overlap, nest, cover a tile wholly, or miss every
    // tile: what is painted is exactly the tiles' pixels inside the union,
    // and no tile is drawn more often than its union has separate pieces.
    const std::vector<RFX_RECT> rects = {
        {0, 0, 64, 64},   {10, 10, 20, 20}, {0, 0, 64, 64},   // tile 0 wholly, twice and a nested one
        {70, 5, 30, 40},  {80, 20, 40, 40}, {90, 30, 5, 5},   // tile 1: overlapping pieces
        {130, 70, 20, 20}, {140, 60, 60, 8},                  // tile (2, 1) and the band above it
        {300, 300, 10, 10},                                   // no tile
    };
    Decoder d(192, 128);
    MessageWriter w = header(192, 128);
    w.region(rects).tileset({QuantSet()}, {solidTile(kRed, 0, 0), solidTile(kGreen, 1, 0), solidTile(kBlue, 2, 1),
                                           solidTile(kRed, 1, 1)});
    ASSERT_TRUE(d.run(w.bytes(), QRect(0, 0, 192, 128)));
    // QRegion builds the union independently of the decoder and serves as the reference for the
    // pixel check below.
    QRegion region;
    for (const RFX_RECT& r : rects)
        region += QRect(r.x, r.y, r.width, r.height);
    // What the four tiles would show without any clip. Places (2, 0) and (0, 1) receive no tile,
    // so they stay black even where a rectangle covers them, as in rows 60 to 63 from column 140.
    const auto colourAt = [](int x, int y) {
        if (y < 64)
            return x < 64 ? kRed : x < 128 ? kGreen : kBlack;
        return x >= 128 ? kBlue : x >= 64 ? kRed : kBlack;
    };
    // All 24,576 pixels are compared, so both a missing piece and one painted outside the union
    // are caught.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 192; ++x)
            ASSERT_TRUE(d.painted(x, y, region.contains(QPoint(x, y)) ? colourAt(x, y) : kBlack)) << x << "," << y;
    // Tile 0 once without a clip; tile (1, 1) lies outside every rectangle.
    std::vector<QRect> draws;
    // Direct writes make no event and would be missed here; the count of one for tile 0 therefore
    // also says that it went through Draw.
    for (const Ev& e : d.surface->events)
        if (e.kind == RecordingSurface::Draw)
            draws.push_back(e.rect);
    EXPECT_EQ(std::count(draws.begin(), draws.end(), QRect(0, 0, 64, 64)), 1);
    EXPECT_EQ(std::count(draws.begin(), draws.end(), QRect(64, 64, 64, 64)), 0);
    // Inside tile 1 the union falls into three bands, rows 5 to 19, 20 to 44 and 45 to 59. A bound
    // of 8 leaves freedom in how the pieces are cut but still catches a draw count that grows with
    // overlaps.
    EXPECT_LE(std::count(draws.begin(), draws.end(), QRect(64, 0, 64, 64)), 8);
}

TEST(RfxLimits, ManyRectanglesOverManyTilesPaintEachTileOnce)
{
    // 512 copies of the channel's rectangle over 512 tiles drew 262,144
    // tiles before; each tile is drawn once now.
    Decoder d(64 * 32, 64 * 16);
    MessageWriter w = header(64 * 32, 64 * 16);
    // Two tiles are encoded once and copied below, since only their position has to differ and
    // encoding 512 tiles would be slow.
    const Tile red = solidTile(kRed, 0, 0), green = solidTile(kGreen, 0, 0);
    std::vector<Tile> tiles;
    // The indices fill 32 columns and 16 rows without a gap. Tile 511 is odd, hence red, and lands
    // at (31, 15), the place probed at the end.
    for (uint16_t i = 0; i < 512; ++i) {
        tiles.push_back(i % 2 ? red : green);
        tiles.back().xIdx = i % 32;
        tiles.back().yIdx = i / 32;
    }
    w.region(std::vector<RFX_RECT>(512, RFX_RECT{0, 0, 64 * 32, 64 * 16})).tileset({QuantSet()}, tiles);
    ASSERT_TRUE(d.run(w.bytes(), QRect(0, 0, 64 * 32, 64 * 16)));
    EXPECT_EQ(d.surface->count(RecordingSurface::Draw), 512);
    // The union covers each tile completely, so no clip is needed even though there are 512
    // rectangles.
    EXPECT_EQ(d.surface->count(RecordingSurface::SetClip), 0);
    EXPECT_TRUE(d.painted(64 * 31 + 5, 64 * 15 + 5, kRed));
}

TEST(RfxLimits, ATileSetOfTooMuchWorkIsSkipped)
{
    // 4096 rectangles over 1025 tiles pass the tests a message may take:
    // the tile set paints nothing and is told once for the run; the next
    // message within the bound is painted and ends the run, so a later
    // one is told again.
    Decoder d(64 * 41, 64 * 25);
    const Tile red = solidTile(kRed, 0, 0);
    std::vector<Tile> tiles(1025, red);
    // 41 columns by 25 rows give exactly 1025 distinct places, so no tile hides another.
    for (uint16_t i = 0; i < 1025; ++i) {
        tiles[i].xIdx = i % 41;
        tiles[i].yIdx = i / 41;
    }
    const std::vector<RFX_RECT> rects(4096, RFX_RECT{0, 0, 64, 64});
    // The product is 4,198,400, formed in 64 bits. Should the limit ever be raised above it, the
    // test stops here instead of failing later for an unclear reason.
    ASSERT_GT(uint64_t(rects.size()) * tiles.size(), RFX_CONTEXT::kMaxRegionTileTests);
    MessageWriter w = header(64 * 41, 64 * 25);
    w.region(rects).tileset({QuantSet()}, tiles);
    LogCapture log;
    // The same message goes in twice: both are skipped and both answer true, yet the log gains one
    // line.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(d.run(w.bytes(), QRect(0, 0, 64 * 41, 64 * 25)));
        EXPECT_EQ(d.surface->count(RecordingSurface::Draw), 0);
    }
    EXPECT_EQ(log.messages().filter(QStringLiteral("tests a message may take: skipped")).size(), 1);
    EXPECT_TRUE(d.painted(10, 10, kBlack));
    // The same 4096 rectangles with a single tile make 4096 tests, which shows that the product is
    // limited and not the number of rectangles.
    MessageWriter fits = header(64 * 41, 64 * 25);
    fits.region(std::vector<RFX_RECT>(4096, RFX_RECT{0, 0, 64, 64})).tileset({QuantSet()}, {solidTile(kRed, 0, 0)});
    ASSERT_TRUE(d.run(fits.bytes(), QRect(0, 0, 64 * 41, 64 * 25)));
    EXPECT_EQ(d.surface->count(RecordingSurface::Draw), 1);
    EXPECT_TRUE(d.painted(10, 10, kRed));
    // The accepted message in between has ended the run of skipped ones, so this one adds the
    // second log line.
    ASSERT_TRUE(d.run(w.bytes(), QRect(0, 0, 64 * 41, 64 * 25)));
    EXPECT_EQ(log.messages().filter(QStringLiteral("tests a message may take: skipped")).size(), 2);
}

// Tile 0 lies wholly within the 96 pixel wide region and needs no clipping. Tile 1 spans columns
// 64 to 127 and crosses the edge at 96, so it has to be drawn under the clip.
TEST(RfxPaths, OneSmallerRegionClipsTheMessageAndWritesTilesInsideItDirectly)
{
    Decoder d(128, 128);
    MessageWriter w = header(128, 128);
    w.region({RFX_RECT{0, 0, 96, 64}}).tileset({QuantSet()}, {solidTile(kRed, 0, 0), solidTile(kGreen, 1, 0)});
    ASSERT_TRUE(d.run(w.bytes(), QRect(0, 0, 128, 128)));
    using R = RecordingSurface;
    // The clip is set once for the whole message, not per tile. Nothing in the list stands for
    // tile 0, whose direct write is seen in the pixel check.
    const std::vector<Ev> expected = {{R::Before, QRect(0, 0, 128, 128)}, {R::Started, QRect()},
                                      {R::SetClip, QRect(0, 0, 96, 64)}, {R::Draw, QRect(64, 0, 64, 64)},
                                      {R::ResetClip, QRect()}, {R::After, QRect(0, 0, 128, 128)}};
    EXPECT_EQ(d.surface->events, expected);
    EXPECT_TRUE(d.painted(10, 10, kRed));
    EXPECT_TRUE(d.painted(90, 10, kGreen));
    EXPECT_TRUE(d.painted(110, 10, kBlack));
}

// The command's top left (64, 64) is added to the tile's own offset of 64, giving 128, and it
// moves the region in the same way.
TEST(RfxPaths, TilesAndRegionsArePlacedAtTheCommandsTopLeft)
{
    Decoder d(192, 192);
    const QRect rect(64, 64, 128, 128);
    MessageWriter w = header(128, 128);
    w.region({RFX_RECT{0, 0, 128, 128}}).tileset({QuantSet()}, {solidTile(kBlue, 1, 1)});
    ASSERT_TRUE(d.run(w.bytes(), rect));
    // The moved region differs from the channel: it becomes the clip, and
    // the tile inside it is written directly at (128, 128).
    EXPECT_EQ(d.surface->count(RecordingSurface::Draw), 0);
    // Index 2 follows Before and Started.
    EXPECT_EQ(d.surface->events[2], (Ev{RecordingSurface::SetClip, rect}));
    EXPECT_TRUE(d.painted(130, 130, kBlue));
    // This point lies inside the moved region but belongs to tile (0, 0), which was not sent.
    EXPECT_TRUE(d.painted(100, 100, kBlack));
}

// Tile (1, 1) covers 64 to 127 and sticks out of the 100 pixel image, and tile (60, 60) starts at
// 3840, far outside. Written directly, either would run past the image's memory, so both must
// become draws, while tile 0 fits and is written directly.
TEST(RfxPaths, DirectWritesStayInsideTheSessionImage)
{
    // A channel far larger than the session image: tiles inside the channel
    // but not inside the image are painted, and so clipped, by the surface.
    Decoder d(100, 100);
    MessageWriter w = header(4096, 4096);
    w.region({RFX_RECT{0, 0, 4096, 4096}})
        .tileset({QuantSet()}, {solidTile(kRed, 0, 0), solidTile(kGreen, 1, 1), solidTile(kBlue, 60, 60)});
    ASSERT_TRUE(d.run(w.bytes(), QRect(0, 0, 4096, 4096)));
    EXPECT_EQ(d.surface->count(RecordingSurface::Draw), 2);
    EXPECT_TRUE(d.painted(10, 10, kRed));
    EXPECT_TRUE(d.painted(99, 99, kGreen));

    // No session image at all: every tile goes to the surface.
    Decoder none(64, 64);
    // Even tile 0, which would fit a 64 by 64 image, now has to be drawn, which raises the count
    // from 2 to 3.
    none.surface->noImage = true;
    ASSERT_TRUE(none.run(w.bytes(), QRect(0, 0, 64, 64)));
    EXPECT_EQ(none.surface->count(RecordingSurface::Draw), 3);
}

// The tile set is well formed and is dropped without failing the message. The second message goes
// to the same decoder, so the refusal must not leave it unable to paint after a sync.
TEST(RfxRefused, TileSetBeforeAnySyncIsSkippedUntilTheFirstSync)
{
    Decoder d(64, 64);
    MessageWriter early;
    early.context(RLGR3).channels(64, 64).region({RFX_RECT{0, 0, 64, 64}}).tileset({QuantSet()}, {solidTile(kRed, 0, 0)});
    EXPECT_TRUE(d.run(early.bytes(), QRect(0, 0, 64, 64)));
    EXPECT_TRUE(d.painted(10, 10, kBlack));
    EXPECT_EQ(d.surface->count(RecordingSurface::Draw), 0);

    MessageWriter later;
    later.sync().region({RFX_RECT{0, 0, 64, 64}}).tileset({QuantSet()}, {solidTile(kRed, 0, 0)});
    EXPECT_TRUE(d.run(later.bytes(), QRect(0, 0, 64, 64)));
    EXPECT_TRUE(d.painted(10, 10, kRed));
}

// One bad index among the three is enough to drop the whole tile, and the drop must not disturb
// the next tile, whose indices all select the good set 0.
TEST(RfxRefused, TilesWithBadQuantisationAreSkippedAndTheOthersDecode)
{
    QuantSet good;
    struct Case {
        const char* name;
        std::vector<QuantSet> sets;
        uint8_t badIndex;
    };
    // With one set in the message, 1 is the first index out of range and 255 the largest a byte
    // can hold.
    std::vector<Case> cases = {{"index equal to numQuant", {good}, 1}, {"index far beyond", {good}, 255}};
    // Values outside 6-15, where the SSE2 dequantiser and the plain one
    // disagree: every one of them, in an otherwise good set.
    for (uint32_t v = 0; v < 6; ++v) {
        QuantSet bad;
        // Value v goes into entry v, so the cases also move the bad value through entries 0 to 5
        // and a check of one band alone would not pass. Values above 15 need no case, as a nibble
        // cannot hold them.
        bad.v[v % 10] = v;
        cases.push_back({"value below 6", {good, bad}, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d(128, 64);
        Tile badTile = solidTile(kRed, 0, 0);
        // The first two indices stay 0 and valid, so a decoder that checked just those would paint
        // the tile red.
        badTile.quantIdx[2] = c.badIndex;
        MessageWriter w = header(128, 64);
        w.region({RFX_RECT{0, 0, 128, 64}}).tileset(c.sets, {badTile, solidTile(kGreen, 1, 0)});
        EXPECT_TRUE(d.run(w.bytes(), QRect(0, 0, 128, 64)));
        EXPECT_TRUE(d.painted(10, 10, kBlack));
        EXPECT_TRUE(d.painted(100, 10, kGreen));
    }
}

// A length below 6 does not even cover its own header, and zero would keep a walk on the same
// block. After such a length the next block cannot be located, so the valid tile set behind it
// must stay unpainted; a length past the end refuses the tile set itself.
TEST(RfxRefused, BlockLengthsThatCannotFrameTheMessageEndTheWalk)
{
    const std::vector<uint8_t> tileset = [] {
        MessageWriter t;
        t.tileset({QuantSet()}, {solidTile(kRed, 0, 0)});
        return t.bytes();
    }();
    struct Case {
        const char* name;
        int64_t frameBeginLength;  // -1: correct
        int64_t tilesetExtra;      // added to the tile set's length
    } cases[] = {{"zero", 0, 0}, {"below the header", 5, 0}, {"past the message", -1, 1},
                 {"far past the message", -1, 0x7FFFFFF0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d(64, 64);
        MessageWriter w = header(64, 64);
        w.region({RFX_RECT{0, 0, 64, 64}});
        std::vector<uint8_t> bytes = w.bytes();
        MessageWriter fb;
        // The body has the layout frameBegin writes, and -1 lets block compute the true length, so
        // the last two cases contain a correct frame block.
        fb.block(0xCCC4, {0x01, 0x00, 0, 0, 0, 0, 1, 0}, c.frameBeginLength);
        bytes.insert(bytes.end(), fb.bytes().begin(), fb.bytes().end());
        std::vector<uint8_t> ts = tileset;
        // The tile set is longer than 16 bytes, so adding 0x7FFFFFF0 gives a value above
        // 0x7FFFFFFF, which would turn negative if it were read as a signed 32-bit number.
        const uint32_t len = uint32_t(ts.size() + c.tilesetExtra);
        // The length field starts at offset 2, right after the 16-bit type.
        std::memcpy(ts.data() + 2, &len, 4);
        bytes.insert(bytes.end(), ts.begin(), ts.end());
        EXPECT_TRUE(d.run(bytes, QRect(0, 0, 64, 64)));
        EXPECT_TRUE(d.painted(10, 10, kBlack));
        // Ending the walk early must still close the paint, exactly once and as the last event.
        EXPECT_EQ(d.surface->events.back(), (Ev{RecordingSurface::After, QRect(0, 0, 64, 64)}));
        EXPECT_EQ(d.surface->count(RecordingSurface::After), 1);
    }
}

// A bad block length loses the place of the following tile, so the walk through the tile set
// stops. A bad data length inside a correctly framed block costs that tile alone, and the blue one
// is still found.
TEST(RfxRefused, TileLengthsAreCheckedAgainstTheirBlockAndTheTileSet)
{
    struct Case {
        const char* name;
        int64_t middleLength;   // blockLen of the middle tile, -1: correct
        int yLenExtra;          // added to the middle tile's YLen
        bool lastPainted;
    } cases[] = {{"tile block below its header", 10, 0, false},
                 {"tile block length zero", 0, 0, false},
                 {"tile block past the tile set", 1 << 20, 0, false},
                 {"data past its tile block", -1, 1, true},
                 {"data far past its tile block", -1, 60000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d(192, 64);
        std::vector<std::vector<uint8_t>> blocks = {tileBlock(solidTile(kRed, 0, 0)), tileBlock(solidTile(kGreen, 1, 0)),
                                                    tileBlock(solidTile(kBlue, 2, 0))};
        std::vector<uint8_t>& mid = blocks[1];
        if (c.middleLength >= 0) {
            const uint32_t len = uint32_t(c.middleLength);
            std::memcpy(mid.data() + 2, &len, 4);
        }
        uint16_t yLen = 0;
        // YLen sits at offset 13: six bytes of block header, three quantisation indices and four
        // bytes of tile position come before it.
        std::memcpy(&yLen, mid.data() + 13, 2);
        yLen = uint16_t(yLen + c.yLenExtra);
        std::memcpy(mid.data() + 13, &yLen, 2);

        // Built by hand in the order MessageWriter::tileset uses, because the blocks have been
        // patched. The last four bytes, where tileset writes the size of the tile data, stay zero,
        // and the red tile must be painted all the same.
        std::vector<uint8_t> body{0x01, 0x00, 0xC2, 0xCA, 0, 0, 0x51, 0x50, 1, 0x40, 3, 0, 0, 0, 0, 0};
        const std::vector<uint8_t> q = quantBytes(QuantSet());
        body.insert(body.end(), q.begin(), q.end());
        for (const auto& b : blocks)
            body.insert(body.end(), b.begin(), b.end());
        MessageWriter w = header(192, 64);
        w.region({RFX_RECT{0, 0, 192, 64}}).block(0xCCC7, body);
        EXPECT_TRUE(d.run(w.bytes(), QRect(0, 0, 192, 64)));
        EXPECT_TRUE(d.painted(10, 10, kRed));
        EXPECT_TRUE(d.painted(80, 10, kBlack));
        EXPECT_EQ(d.painted(150, 10, kBlue), c.lastPainted);
    }
}

// Unlike a bad length, this makes the call answer false. Before has already been sent by then, so
// After must follow on this path as well.
TEST(RfxRefused, CodecChannelBlockWithoutItsChannelHeaderAnswersFalseAfterClosingThePaint)
{
    Decoder d(64, 64);
    MessageWriter w;
    w.sync().block(0xCCC3, {0x01});
    EXPECT_FALSE(d.run(w.bytes(), QRect(0, 0, 64, 64)));
    EXPECT_EQ(d.surface->count(RecordingSurface::After), 1);
}

TEST(RfxRefused, UnknownBlocksAndEmptyTileSetsAreSkipped)
{
    Decoder d(64, 64);
    MessageWriter w = header(64, 64);
    // This block and the two after it are framed correctly, so their lengths lead on to the next
    // block and the final tile set must still be reached.
    w.block(0x1234, {1, 2, 3, 4});
    w.block(0xCCC7, {0x01, 0x00, 0xC2, 0xCA, 0, 0, 0x51, 0x50, 0});  // numQuant 0
    w.block(0xCCC7, {0x01, 0x00, 0xC2, 0xCA, 0, 0, 0x51, 0x50, 1, 0x40, 0, 0});  // numTiles 0
    w.region({RFX_RECT{0, 0, 64, 64}}).tileset({QuantSet()}, {solidTile(kRed, 0, 0)});
    EXPECT_TRUE(d.run(w.bytes(), QRect(0, 0, 64, 64)));
    EXPECT_TRUE(d.painted(10, 10, kRed));
}

TEST(RfxRoundTrip, ScreenContentBeatsThePsnrThreshold)
{
    using screen_content::Kind;
    struct Case {
        Kind kind;
        const char* name;
        // In decibels, and the result must be above it. One figure serves both modes because RLGR
        // loses nothing; the loss comes from quantisation and colour conversion.
        double minimum;
    } cases[] = {{Kind::Text, "text", 38}, {Kind::Photo, "photo", 34}, {Kind::FlatUi, "flat", 46},
                 {Kind::ColourBars, "bars", 46}};
    // Not a multiple of 64: the edge tiles are painted clipped.
    const int width = 150, height = 100;
    for (const Case& c : cases) {
        // The stride equals the width, so the source rows are packed without gaps.
        const std::vector<uint32_t> source = screen_content::make(c.kind, width, height, width);
        for (RLGR_MODE mode : {RLGR1, RLGR3}) {
            for (bool vector : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << " mode " << mode << (vector ? " vector" : " plain"));
                // Declared ahead of the decoder, which keeps a pointer to it, so that it is
                // destroyed later than the decoder.
                primitives_t table{};
                primitives_fill(&table, vector ? primitives_cpu_detect() : PrimitivesCpu{});
                Decoder d(width, height);
                d.rfx.primitives = &table;
                // The table alone does not choose the dequantiser and the transform. The plain run
                // replaces both pointers, while the vector run keeps what the context selected for
                // itself.
                if (!vector) {
                    d.rfx.quantization_decode = rfx_quantization_decode;
                    d.rfx.dwt_2d_decode = rfx_dwt_2d_decode;
                }
                const std::vector<uint8_t> bytes = encodeFrame(source.data(), width, height, width, mode);
                ASSERT_TRUE(d.run(bytes, QRect(0, 0, width, height)));
                // Pixels of 32 bits need no padding at the row ends, so the width also serves as
                // the stride of the decoded image.
                const double quality = psnr(source.data(), width, reinterpret_cast<const uint32_t*>(d.surface->image.constBits()),
                                            width, width, height);
                EXPECT_GT(quality, c.minimum);
            }
        }
    }
}
