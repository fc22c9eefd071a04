// ClearCodec: the published examples (with the cache state they assume
// built by earlier bitmaps), one fixture per layer, the sequence rules, the
// error-code table with the codes of the added bounds, and the screen
// variant's paint bracket.

#include "graphics/codec/ClearCodec.h"
#include "graphics/codec/NSCodec.h"

#include "ClearWriter.h"
#include "CodecTestSupport.h"
#include "NscEncoder.h"
#include "display/ScreenContent.h"
#include "runtime/Stream.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace clear_test;

using codec_test::kOpaqueGarbage;
// The components stand in the order blue, green, red, as pixels do in the data: the bytes db 90 3a
// of example 4 come out as 0xFF3A90DB.
const Bgr kRed{0, 0, 0xFF}, kGreen{0, 0xFF, 0}, kBlue{0xFF, 0, 0}, kGrey{0x80, 0x80, 0x80};

// One context and one target image shared by all bitmaps of a test. The sequence number, the glyph
// store and the bar caches live on from one decode to the next, so the order of a test's calls
// matters and each bitmap must carry the number that follows the last accepted one.
struct Rig {
    explicit Rig(int width = 64, int height = 64) : image(width, height, QImage::Format_RGB32) {
        // Pixels that still have this value afterwards were not painted, which is how the tests
        // check that a bitmap stays inside its rectangle.
        image.fill(kOpaqueGarbage);
    }
    // Decodes one bitmap whose data is the whole of `data`.
    int decode(const Bytes& data, const QRect& rect) {
        // The view starts at offset 0, so the data's size is also the offset at which the bitmap
        // ends, which is what the decoder takes as its length.
        wStreamView s(data.data(), uint32_t(data.size()));
        return clear.clear_decompress(&s, data.size(), image, rect);
    }
    // Empty bitmaps until the context expects `seq`.
    void advanceTo(uint8_t seq) {
        // Each empty bitmap moves the expected number by one and carries neither bands nor a glyph
        // flag, so the caches and their cursors stay as they were. The number wraps after 255, so
        // a smaller target is reached too. A failed ASSERT leaves only this helper: it ends the
        // loop, and the calling test goes on.
        while (clear.sequenceNumber() != seq)
            ASSERT_EQ(decode(composite(0, uint8_t(clear.sequenceNumber()), {}, {}, {}), QRect(0, 0, 1, 1)), 1);
    }
    std::vector<uint32_t> at(const QRect& rect) const { return codec_test::pixels(image, rect); }

    // Must be declared before `clear`, whose initializer uses it: members are initialized in the
    // order of their declaration.
    std::shared_ptr<NSC_CONTEXT> nsc = std::make_shared<NSC_CONTEXT>(std::weak_ptr<IRdpGdi>{});
    // The empty first argument means there is no surface, so the rig decodes through the overload
    // that is handed its target image.
    CLEAR_CONTEXT clear{{}, nsc};
    QImage image;
};

std::vector<uint32_t> repeat(uint32_t pixel, size_t n) { return std::vector<uint32_t>(n, pixel); }

// A band of empty short bars over `columns` columns: fills bar storage
// entries from the cursor on with `height` background pixels each.
Bytes primingBands(uint32_t columns, uint16_t height, Bgr background) {
    // Each miss without pixels takes one short bar entry and one full bar entry. In a fresh
    // context the full bars 0 to columns - 1 then hold the background, ready for a later band of
    // the same height to hit.
    Bytes bands;
    // Both ends of a band are inclusive, so a height of 9 is written as rows 0 to 8. Columns and
    // height must be at least 1, because 0 - 1 would become 65535 in 16 bits.
    band(bands, 0, uint16_t(columns - 1), 0, uint16_t(height - 1), background);
    for (uint32_t i = 0; i < columns; ++i)
        shortVBarMiss(bands, 0, {});
    return bands;
}

TEST(ClearCodecExamples, Example2RlexNeedsNoState) {
    // MS-RDPEGFX 4.1.1.2: 78 x 17, seqNumber 13, one RLEX subcodec of 14
    // colours.
    Rig rig(80, 20);
    // The sequence number is the only state this example needs; thirteen empty bitmaps use up 0 to
    // 12.
    rig.advanceTo(13);
    const Bytes data = codec_test::vector("clearcodec-example2.hex");
    ASSERT_EQ(data.size(), 144u);
    // The bitmap sits at (1, 2) in an 80 x 20 target, which leaves a margin on every side, so
    // painting at a wrong offset would show.
    ASSERT_EQ(rig.decode(data, QRect(1, 2, 78, 17)), CLEAR_OK);
    EXPECT_EQ(rig.clear.sequenceNumber(), 14u);
    const std::vector<uint32_t> got = rig.at(QRect(1, 2, 78, 17));
    const uint32_t white = 0xFFFFFFFFu, black = 0xFF000000u;
    // First segment: 5 x index 0, index 1; second: 76 + 1 x index 0, index 1.
    std::vector<uint32_t> start = repeat(white, 5);
    start.push_back(black);
    const std::vector<uint32_t> white77 = repeat(white, 77);
    // The expected start has 5 + 1 + 77 + 1 = 84 pixels while a row has 78, so the second segment
    // runs over the end of the first row and goes on in the next one.
    start.insert(start.end(), white77.begin(), white77.end());
    start.push_back(black);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + long(start.size())), start);
    // The sixteenth segment: indexes 7, 8, 9.
    const std::vector<uint32_t> suite = {0xFFFFDB90u, 0xFF3A0000u, 0xFF3A90DBu};
    // The suite is looked for anywhere in the bitmap, since its position depends on the lengths of
    // all the segments before it.
    EXPECT_NE(std::search(got.begin(), got.end(), suite.begin(), suite.end()), got.end());
    // Nothing outside the bitmap.
    EXPECT_EQ(rig.at(QRect(0, 0, 80, 2)), repeat(kOpaqueGarbage, 160));
}

TEST(ClearCodecExamples, Example1GlyphHitPaintsTheStoredGlyph) {
    // MS-RDPEGFX 4.1.1.1: 8 x 9, seqNumber 195, glyph hit of index 17.
    Rig rig;
    // Stops one short of the example's number: the bitmap that stores the glyph uses 194, and the
    // published hit follows with 195.
    rig.advanceTo(194);
    Bytes residual;
    // 40 red and 32 blue pixels make the 72 of an 8 x 9 glyph. The colour changes at a row's
    // start, so a hit that painted the rows in a wrong order would differ.
    residualRun(residual, kRed, 40);
    residualRun(residual, kBlue, 32);
    ASSERT_EQ(rig.decode(composite(0x01, 194, residual, {}, {}, 17), QRect(0, 0, 8, 9)), CLEAR_OK);
    const std::vector<uint32_t> glyph = rig.at(QRect(0, 0, 8, 9));
    // The hit paints at another place than the one the glyph was stored from: an entry holds
    // pixels, not a position.
    ASSERT_EQ(rig.decode(codec_test::vector("clearcodec-example1.hex"), QRect(20, 30, 8, 9)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(20, 30, 8, 9)), glyph);
    // A hit on a slot never stored, or larger than what it holds.
    EXPECT_EQ(rig.decode(header(0x03, 196, 18), QRect(0, 0, 1, 1)), CLEAR_ERR_GLYPH_MISSING);
    // Slot 17 holds 72 pixels and this rectangle asks for 80. The number is 197 because the failed
    // hit before it used up 196.
    EXPECT_EQ(rig.decode(header(0x03, 197, 17), QRect(0, 0, 8, 10)), CLEAR_ERR_GLYPH_MISSING);
}

TEST(ClearCodecExamples, Example3ResidualAndBarHits) {
    // MS-RDPEGFX 4.1.1.3: 64 x 24, a residual layer and one band of 64 bar
    // cache hits at storage indexes up to 0x5475.
    const Bytes data = codec_test::vector("clearcodec-example3.hex");
    const uint32_t offWhite = 0xFFFEFEFEu, white = 0xFFFFFFFFu;
    // 22 rows of 64 pixels make 1408; with the white row and the last off-white row added below,
    // that is the full 24 rows.
    std::vector<uint32_t> residual = repeat(offWhite, 1408);
    const auto whiteRow = repeat(white, 64), offRow = repeat(offWhite, 64);
    residual.insert(residual.end(), whiteRow.begin(), whiteRow.end());
    residual.insert(residual.end(), offRow.begin(), offRow.end());
    {
        // Without the bars the residual layer stays and the first hit fails.
        Rig rig;
        rig.advanceTo(223);
        // An entry that was never filled has no bar of the band's height 9, so the first hit stops
        // the bitmap. The residual layer was painted before the bands were read and therefore
        // remains.
        EXPECT_EQ(rig.decode(data, QRect(0, 0, 64, 24)), CLEAR_ERR_VBAR_HEIGHT);
        EXPECT_EQ(rig.at(QRect(0, 0, 64, 24)), residual);
    }
    // With bars of the band's height 9 stored by an earlier bitmap.
    Rig rig(0x5476, 24);
    rig.advanceTo(222);
    // One column per entry fills the bars 0 to 0x5475, which is why the target is 0x5476 pixels
    // wide. These are 21622 misses for 16384 short bar entries, so the short cursor wraps on the
    // way, while the full bars all stay available for the example's hits.
    ASSERT_EQ(rig.decode(composite(0, 222, {}, primingBands(0x5476, 9, kGreen), {}), QRect(0, 0, 0x5476, 9)),
              CLEAR_OK);
    ASSERT_EQ(rig.decode(data, QRect(0, 0, 64, 24)), CLEAR_OK);
    std::vector<uint32_t> expected = residual;
    // The band covers rows 3 to 11, nine rows over the full width, and the bars' green replaces
    // the residual layer there.
    std::fill(expected.begin() + 3 * 64, expected.begin() + 12 * 64, kGreen.argb());
    EXPECT_EQ(rig.at(QRect(0, 0, 64, 24)), expected);
}

TEST(ClearCodecExamples, Example4ShortBarMissAndGlyphStore) {
    // MS-RDPEGFX 4.1.1.4: 7 x 15, seqNumber 11, glyph index 120: a short bar
    // miss of 15 pixels, then hits on bars 0x1146 to 0x114B.
    const Bytes data = codec_test::vector("clearcodec-example4.hex");
    // Wide enough for one priming column per entry, and high enough for the priming band in rows 0
    // to 14 with the example below it in rows 20 to 34.
    Rig rig(0x114C, 40);
    rig.advanceTo(10);
    // Fills the entries 0 to 0x114B with grey bars 15 pixels high. The example hits the last six
    // of them, and its own miss takes the next entry, 0x114C.
    ASSERT_EQ(rig.decode(composite(0, 10, {}, primingBands(0x114C, 15, kGrey), {}), QRect(0, 0, 0x114C, 15)),
              CLEAR_OK);
    ASSERT_EQ(rig.decode(data, QRect(0, 20, 7, 15)), CLEAR_OK);
    // Column 0 is the short bar as printed (pixel 11 is db 90 3a).
    const std::vector<uint32_t> column = rig.at(QRect(0, 20, 1, 15));
    EXPECT_EQ(column[0], 0xFFFFFFFFu);
    EXPECT_EQ(column[10], 0xFF3A90DBu);
    EXPECT_EQ(column[14], 0xFFFFFFFFu);
    // Columns 1 to 6 are the six bar hits: 6 x 15 = 90 grey pixels.
    EXPECT_EQ(rig.at(QRect(1, 20, 6, 15)), repeat(kGrey.argb(), 90));
    // Glyph 120 now holds the bitmap; a hit paints it elsewhere.
    const std::vector<uint32_t> bitmap = rig.at(QRect(0, 20, 7, 15));
    ASSERT_EQ(rig.decode(header(0x03, 12, 120), QRect(10, 20, 7, 15)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(10, 20, 7, 15)), bitmap);
    // The short bar went to short storage 0x114C (the priming bars took the
    // entries before it) and its bar to 0x114C.
    Bytes bands;
    // The red background must not show: a full bar brings all of its pixels, and the short bar is
    // 15 pixels high and placed at row 0, so it covers the whole band.
    band(bands, 0, 1, 0, 14, kRed);
    vBarHit(bands, 0x114C);
    // Rebuilds the column from its short bar, so both caches are checked against the same 15
    // pixels.
    shortVBarHit(bands, 0x114C, 0);
    ASSERT_EQ(rig.decode(composite(0, 13, {}, bands, {}), QRect(20, 20, 2, 15)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(20, 20, 1, 15)), column);
    EXPECT_EQ(rig.at(QRect(21, 20, 1, 15)), column);
}

TEST(ClearCodecSequence, NumbersAreCheckedAndAdvance) {
    Rig rig;
    const QRect rect(0, 0, 1, 1);
    EXPECT_EQ(rig.decode(composite(0, 1, {}, {}, {}), rect), CLEAR_ERR_SEQUENCE); // the first must be 0
    EXPECT_EQ(rig.clear.sequenceNumber(), 0u);                                   // a rejected one changes nothing
    EXPECT_EQ(rig.decode(composite(0, 0, {}, {}, {}), rect), CLEAR_OK);
    // Accepted, then failing later: the expectation still moves on.
    EXPECT_EQ(rig.decode(composite(0, 1, Bytes{1, 2}, {}, {}), rect), CLEAR_ERR_RESIDUAL_SEGMENT);
    EXPECT_EQ(rig.clear.sequenceNumber(), 2u);
    // Too short to carry a number: nothing moves.
    EXPECT_EQ(rig.decode(Bytes{0}, rect), CLEAR_ERR_SHORT_HEADER);
    EXPECT_EQ(rig.clear.sequenceNumber(), 2u);
    rig.advanceTo(255);
    // The number has 8 bits: after 255 is accepted the context expects 0 again.
    EXPECT_EQ(rig.decode(composite(0, 255, {}, {}, {}), rect), CLEAR_OK);
    EXPECT_EQ(rig.clear.sequenceNumber(), 0u);
    rig.clear.reset();
    EXPECT_EQ(rig.clear.sequenceNumber(), 0u);
}

TEST(ClearCodecLayers, ResidualRunsAndTheirFactors) {
    // 400 x 400 is 160000 pixels, enough for a run in each of the three forms of the factor; the
    // runs together must fill the bitmap exactly.
    Rig rig(400, 400);
    Bytes residual;
    residualRun(residual, kRed, 254);        // one byte
    // 0xFFFE is the largest count of the 16-bit form, as 254 is of the one-byte form; the value
    // above each of them announces the next wider form.
    residualRun(residual, kGreen, 0xFFFE);   // 0xFF and 16 bits
    residualRun(residual, kBlue, 0x10000);   // 0xFF, 0xFFFF and 32 bits
    // The rest is 28676 pixels, again in the 16-bit form.
    residualRun(residual, kGrey, 160000 - 254 - 0xFFFE - 0x10000);
    // Three colour bytes come first in each run, then the factor: 1 byte, 1 + 2, 1 + 2 + 4, and 1
    // + 2 again.
    ASSERT_EQ(residual.size(), 4u + 6 + 10 + 6);
    ASSERT_EQ(rig.decode(composite(0, 0, residual, {}, {}), QRect(0, 0, 400, 400)), CLEAR_OK);
    const std::vector<uint32_t> got = rig.at(QRect(0, 0, 400, 400));
    // The indexes lie on both sides of a change of colour, so a run that is one pixel too long or
    // too short shows: green starts at 254, blue at 65788 and grey at 131324.
    EXPECT_EQ(got[253], kRed.argb());
    EXPECT_EQ(got[254], kGreen.argb());
    EXPECT_EQ(got[254 + 0xFFFE - 1], kGreen.argb());
    EXPECT_EQ(got[254 + 0xFFFE], kBlue.argb());
    EXPECT_EQ(got[254 + 0xFFFE + 0x10000], kGrey.argb());
    EXPECT_EQ(got.back(), kGrey.argb());
}

TEST(ClearCodecLayers, BarsBuiltFromShortBars) {
    Rig rig;
    const std::vector<Bgr> ten(10, kRed);
    // A band of height 52: a short bar of 10 at vBarYOn 50 leaves room for 2.
    Bytes bands;
    // 52 rows, 0 to 51, is the tallest band the decoder takes; one row more gives
    // CLEAR_ERR_BAND_HEIGHT.
    band(bands, 0, 1, 0, 51, kGrey);
    shortVBarMiss(bands, 0, ten); // short entry 0, bar 0: rows 0-9 red
    shortVBarHit(bands, 0, 50);   // bar 1: 50 grey, then 2 red
    ASSERT_EQ(rig.decode(composite(0, 0, {}, bands, {}), QRect(4, 4, 2, 52)), CLEAR_OK);
    std::vector<uint32_t> first = repeat(kRed.argb(), 10), second = repeat(kGrey.argb(), 52);
    const auto grey42 = repeat(kGrey.argb(), 42);
    first.insert(first.end(), grey42.begin(), grey42.end());
    // The short bar has ten pixels, but from row 50 only rows 50 and 51 are left, so the other
    // eight are cut off.
    second[50] = second[51] = kRed.argb();
    EXPECT_EQ(rig.at(QRect(4, 4, 1, 52)), first);
    EXPECT_EQ(rig.at(QRect(5, 4, 1, 52)), second);
    // A short bar miss whose vBarYOff equals vBarYOn is empty: all background.
    bands.clear();
    band(bands, 0, 0, 2, 4, kGreen);
    // Written by hand: the low byte is vBarYOn and the next one vBarYOff, both 3. Their difference
    // is the count of pixels that follow, here none.
    u16(bands, 0x0303);
    ASSERT_EQ(rig.decode(composite(0, 1, {}, bands, {}), QRect(10, 0, 1, 5)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(10, 2, 1, 3)), repeat(kGreen.argb(), 3));
    EXPECT_EQ(rig.at(QRect(10, 0, 1, 2)), repeat(kOpaqueGarbage, 2)); // band rows only
    // The cache reset flag rewinds both cursors: the next bar is entry 0.
    bands.clear();
    band(bands, 0, 0, 0, 2, kBlue);
    // One red pixel at row 1 of a band of three, so the stored bar is blue, red, blue, while the
    // short bar entry holds only the red pixel.
    shortVBarMiss(bands, 1, {kRed});
    ASSERT_EQ(rig.decode(composite(0x04, 2, {}, bands, {}), QRect(20, 0, 1, 3)), CLEAR_OK);
    bands.clear();
    band(bands, 0, 1, 0, 2, kGrey);
    // Bar entry 0 was 52 pixels high before the reset, which does not fit this band of 3 rows, so
    // the hit succeeds only if the new bar has replaced it.
    vBarHit(bands, 0);
    // Short entry 0 held ten red pixels before the reset and would have filled the column with
    // red. Now it gives one red pixel, with the grey background below it.
    shortVBarHit(bands, 0, 0);
    ASSERT_EQ(rig.decode(composite(0, 3, {}, bands, {}), QRect(21, 0, 2, 3)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(21, 0, 1, 3)), (std::vector<uint32_t>{kBlue.argb(), kRed.argb(), kBlue.argb()}));
    EXPECT_EQ(rig.at(QRect(22, 0, 1, 3)), (std::vector<uint32_t>{kRed.argb(), kGrey.argb(), kGrey.argb()}));
}

TEST(ClearCodecLayers, ShortBarCursorWraps) {
    // One column more than there are short bar entries, so the last miss has to wrap.
    const uint32_t columns = CLEAR_CONTEXT::kShortVBarEntries + 1;
    Rig rig(int(columns), 2);
    Bytes bands;
    band(bands, 0, uint16_t(columns - 1), 0, 0, kGrey);
    for (uint32_t i = 0; i + 1 < columns; ++i)
        shortVBarMiss(bands, 0, {kGreen});
    shortVBarMiss(bands, 0, {kRed}); // the 16385th lands in entry 0 again
    ASSERT_EQ(rig.decode(composite(0, 0, {}, bands, {}), QRect(0, 0, int(columns), 1)), CLEAR_OK);
    bands.clear();
    band(bands, 0, 1, 0, 0, kGrey);
    shortVBarHit(bands, 0, 0);
    // Entry 1 still gives green, so the wrapped miss replaced only the entry under the cursor.
    shortVBarHit(bands, 1, 0);
    ASSERT_EQ(rig.decode(composite(0, 1, {}, bands, {}), QRect(0, 1, 2, 1)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(0, 1, 2, 1)), (std::vector<uint32_t>{kRed.argb(), kGreen.argb()}));
}

TEST(ClearCodecLayers, SubcodecsPaintTheirRectanglesOverEarlierLayers) {
    Rig rig;
    const auto photo = screen_content::make(screen_content::Kind::Photo, 8, 6, 8);
    const auto text = screen_content::make(screen_content::Kind::Text, 10, 4, 10);
    nsc_test::Planes planes;
    // The planes are kept because the result is compared with the pixels computed from them, not
    // with the photo that went in.
    const Bytes nscData = nsc_test::encode(photo.data(), 8, 6, {1, false, true}, &planes);
    Bytes residual, subcodecs;
    residualRun(residual, kGrey, 40 * 20);
    // Subcodec positions count from the bitmap's corner, not the target's: (1, 2) in a bitmap at
    // (5, 5) is painted at (6, 7). The ids used here are 0 for uncompressed pixels, 1 for NSCodec
    // and 2 for RLEX.
    subcodec(subcodecs, 1, 2, 8, 6, 0, uncompressed(photo));
    subcodec(subcodecs, 20, 3, 8, 6, 1, nscData);
    subcodec(subcodecs, 29, 15, 10, 4, 2, rlexOf(text));
    ASSERT_EQ(rig.decode(composite(0, 0, residual, {}, subcodecs), QRect(5, 5, 40, 20)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(6, 7, 8, 6)), photo);
    EXPECT_EQ(rig.at(QRect(25, 8, 8, 6)), nsc_test::expectedPixels(planes, 8, 6, 1, false));
    EXPECT_EQ(rig.at(QRect(34, 20, 10, 4)), text);
    // No subcodec starts above row 2, so the first two rows of 40 pixels still show the residual
    // layer.
    EXPECT_EQ(rig.at(QRect(5, 5, 40, 2)), repeat(kGrey.argb(), 80));
    // RLEX index widths: 1 bit for one colour, 7 for 127.
    std::vector<Bgr> palette127;
    for (int i = 0; i < 127; ++i)
        palette127.push_back(Bgr{uint8_t(i), uint8_t(2 * i), 7});
    subcodecs.clear();
    // Stop index 0, suite depth 0 and a run of 2: two pixels from the run and one from the suite
    // fill the three.
    subcodec(subcodecs, 0, 0, 3, 1, 2, rlex({kRed}, {{0, 0, 2}}));
    // The suite starts at stop index minus depth, 126 - 1 = 125. The run gives one pixel of 125,
    // then the suite gives 125 and 126. Seven bits of index leave one bit of the byte for the
    // depth, so 1 is the deepest suite here.
    subcodec(subcodecs, 0, 1, 3, 1, 2, rlex(palette127, {{126, 1, 1}}));
    ASSERT_EQ(rig.decode(composite(0, 1, {}, {}, subcodecs), QRect(0, 40, 3, 2)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(0, 40, 3, 1)), repeat(kRed.argb(), 3));
    EXPECT_EQ(rig.at(QRect(0, 41, 3, 1)),
              (std::vector<uint32_t>{palette127[125].argb(), palette127[125].argb(), palette127[126].argb()}));
}

TEST(ClearCodecLayers, GlyphIsStoredEvenWhenTrailingBytesFail) {
    Rig rig;
    Bytes residual;
    residualRun(residual, kBlue, 4);
    // 3999 is the last valid index; 4000 gives CLEAR_ERR_GLYPH_INDEX.
    Bytes data = composite(0x01, 0, residual, {}, {}, 3999);
    data.push_back(0);
    EXPECT_EQ(rig.decode(data, QRect(0, 0, 2, 2)), CLEAR_ERR_TRAILING);
    // Number 1 is right although the bitmap before it failed: that one was accepted at its header
    // and used up number 0.
    EXPECT_EQ(rig.decode(header(0x03, 1, 3999), QRect(8, 8, 2, 2)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(8, 8, 2, 2)), repeat(kBlue.argb(), 4));
}

TEST(ClearCodecLimits, TheGlyphStoreHoldsSmallGlyphsOnlyWithinItsBudget) {
    // A host fills every entry with the largest glyph allowed, then tries
    // the large glyphs that each took a megapixel before: each is refused,
    // and the store never passes its budget.
    Rig rig(1024, 1024);
    uint8_t seq = 0;
    for (uint16_t index = 0; index < CLEAR_CONTEXT::kGlyphEntries; ++index) {
        Bytes residual;
        residualRun(residual, kGreen, 32 * 32);
        // 32 x 32 is 1024 pixels, the most a glyph may have. The 8-bit counter wraps together with
        // the number the context expects.
        ASSERT_EQ(rig.decode(composite(0x01, seq++, residual, {}, {}, index), QRect(0, 0, 32, 32)), CLEAR_OK);
    }
    EXPECT_EQ(rig.clear.glyphStoreBytes(), CLEAR_CONTEXT::kMaxGlyphStoreBytes);
    // The limit is on the area: 33 x 32 is 1056 pixels, and 41 x 25 is 1025, a single pixel too
    // many.
    for (const QRect& rect : {QRect(0, 0, 33, 32), QRect(0, 0, 1024, 1024), QRect(0, 0, 41, 25)}) {
        SCOPED_TRACE(rect.width());
        Bytes residual;
        residualRun(residual, kRed, uint32_t(rect.width() * rect.height()));
        // Index 7 already holds a glyph, and the refusal leaves the store's size as it was. A
        // refused bitmap still uses up its number, so the counter goes on.
        EXPECT_EQ(rig.decode(composite(0x01, seq++, residual, {}, {}, 7), rect), CLEAR_ERR_GLYPH_TOO_LARGE);
        EXPECT_EQ(rig.clear.glyphStoreBytes(), CLEAR_CONTEXT::kMaxGlyphStoreBytes);
    }
    // A smaller glyph in a full entry takes its own size, not the old one's.
    Bytes residual;
    residualRun(residual, kBlue, 4);
    ASSERT_EQ(rig.decode(composite(0x01, seq++, residual, {}, {}, 9), QRect(0, 0, 2, 2)), CLEAR_OK);
    // The entry shrinks from 1024 pixels to 4, which gives back 1020 x 4 = 4080 bytes.
    EXPECT_EQ(rig.clear.glyphStoreBytes(), CLEAR_CONTEXT::kMaxGlyphStoreBytes - (32 * 32 - 4) * 4);
    EXPECT_EQ(rig.decode(header(0x03, seq++, 9), QRect(8, 8, 2, 2)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(8, 8, 2, 2)), repeat(kBlue.argb(), 4));
}

// The process's resident bytes (VmRSS of /proc/self/status), 0 when unknown.
uint64_t residentBytes() {
    // Where this file does not exist, the result is 0 and the caller leaves out its comparison.
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    uint64_t kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %" SCNu64 " kB", &kib) == 1)
            break;
    std::fclose(status);
    // The kernel counts in units of 1024 bytes, although it writes kB.
    return kib * 1024;
}

TEST(ClearCodecLimits, LargeGlyphsOfTinyBitmapsTakeNoMemory) {
    // 200 bitmaps of 26 bytes, each a 1024 x 1024 residual run with the
    // glyph flag, took 4 MiB of glyph store apiece (800 MiB); each is
    // refused now, before anything is decoded.
    Rig rig(1024, 1024);
    Bytes residual;
    // 1048576 pixels do not fit a 16-bit factor, so the run takes 3 + 1 + 2 + 4 = 10 bytes. With
    // the 2-byte header, the 2-byte glyph index and the 12-byte composition header that makes 26.
    residualRun(residual, kRed, 1024 * 1024);
    // Taken after the target image has been created and filled, so its 4 MiB are already part of
    // the baseline.
    const uint64_t before = residentBytes();
    for (uint16_t index = 0; index < 200; ++index) {
        const Bytes data = composite(0x01, uint8_t(index), residual, {}, {}, index);
        ASSERT_EQ(data.size(), 26u);
        ASSERT_EQ(rig.decode(data, QRect(0, 0, 1024, 1024)), CLEAR_ERR_GLYPH_TOO_LARGE);
    }
    EXPECT_EQ(rig.clear.glyphStoreBytes(), 0u);
    // Allows 32 MiB for whatever else the process does meanwhile, far below the 800 MiB that
    // stored glyphs would need.
    if (before != 0)
        EXPECT_LT(residentBytes(), before + (32u << 20));
}

TEST(ClearCodecLimits, TheWorkBufferOfALargeBitmapIsGivenBack) {
    Rig rig(2048, 1024);
    Bytes residual;
    // At 4 bytes a pixel this bitmap has 8 MiB of pixels.
    residualRun(residual, kGrey, 2048 * 1024);
    ASSERT_EQ(rig.decode(composite(0, 0, residual, {}, {}), QRect(0, 0, 2048, 1024)), CLEAR_OK);
    EXPECT_EQ(rig.at(QRect(2047, 1023, 1, 1)), repeat(kGrey.argb(), 1));
    EXPECT_LE(rig.clear.workBufferBytes(), CLEAR_CONTEXT::kKeptWorkBytes);
    // A small one keeps its buffer for the next.
    Bytes small;
    residualRun(small, kGrey, 64 * 64);
    ASSERT_EQ(rig.decode(composite(0, 1, small, {}, {}), QRect(0, 0, 64, 64)), CLEAR_OK);
    // Exactly the 16384 bytes of a 64 x 64 bitmap, so nothing of the large buffer is left either.
    EXPECT_EQ(rig.clear.workBufferBytes(), 64u * 64 * 4);
}

// One bitmap per code: the bytes, the bitmap's rectangle in a 64 x 64
// target, and the sequence number the context expects first.
struct ErrorCase {
    const char* name;
    Bytes data;
    QRect rect;
    int result;
    QImage::Format format = QImage::Format_RGB32;
    int targetSize = 64;
};

std::vector<ErrorCase> errorCases() {
    // 16 pixels, the measure for the cases below: a residual run of 17 overflows it and one of 15
    // leaves it short.
    const QRect small(0, 0, 4, 4);
    auto residualOf = [](std::initializer_list<uint8_t> bytes) { return Bytes(bytes); };
    auto bandsOf = [](auto build) {
        Bytes b;
        build(b);
        return b;
    };
    // Writes the 11-byte band header and no column data. Cases with a bad header need nothing
    // more, and the others append their broken column themselves.
    auto oneBand = [](uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1) {
        Bytes b;
        band(b, x0, x1, y0, y1, kGrey);
        return b;
    };
    auto subOf = [](uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t id, const Bytes& data) {
        Bytes b;
        subcodec(b, x, y, w, h, id, data);
        return b;
    };
    // Fills the 4 x 4 bitmap exactly, for the cases in which the layers are right and something
    // else must be refused.
    Bytes residualFill;
    residualRun(residualFill, kRed, 16);
    // Some cases break two rules and so fix the order of the checks. A bitmap 65536 wide also
    // exceeds the target but must give CLEAR_ERR_SIZE, and a band of rows 0 to 52 also leaves the
    // 4-row bitmap but must give CLEAR_ERR_BAND_HEIGHT.
    std::vector<ErrorCase> cases = {
        {"fewer than 2 bytes", {0x00}, small, CLEAR_ERR_SHORT_HEADER},
        {"width above 65535", composite(0, 0, {}, {}, {}), QRect(0, 0, 65536, 1), CLEAR_ERR_SIZE},
        {"unexpected seqNumber", composite(0, 5, {}, {}, {}), small, CLEAR_ERR_SEQUENCE},
        {"glyph hit without glyph index", header(0x02, 0), small, CLEAR_ERR_GLYPH_HIT_NO_INDEX},
        {"glyph index on more than 1024 pixels", header(0x01, 0, 1), QRect(0, 0, 33, 32), CLEAR_ERR_GLYPH_TOO_LARGE},
        {"no room for glyphIndex", Bytes{0x01, 0x00, 0x05}, small, CLEAR_ERR_GLYPH_INDEX_SHORT},
        {"glyphIndex 4000", header(0x01, 0, 4000), small, CLEAR_ERR_GLYPH_INDEX},
        {"glyph hit on an empty slot", header(0x03, 0, 7), small, CLEAR_ERR_GLYPH_MISSING},
        {"composition header short", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, small,
         CLEAR_ERR_COMPOSITION_SHORT},
        {"residual layer past the data",
         [] {
             Bytes b = composite(0, 0, Bytes(8, 0), {}, {});
             // No other layer follows, so the byte removed is the residual layer's last: its
             // length says 8 and 7 bytes are there.
             b.pop_back();
             return b;
         }(),
         small, CLEAR_ERR_RESIDUAL_LENGTH},
        {"residual run header incomplete", composite(0, 0, residualOf({1, 2, 3}), {}, {}), small,
         CLEAR_ERR_RESIDUAL_SEGMENT},
        {"residual runs past the bitmap", composite(0, 0, residualOf({1, 2, 3, 17}), {}, {}), small,
         CLEAR_ERR_RESIDUAL_OVERFLOW},
        {"residual runs short of the bitmap", composite(0, 0, residualOf({1, 2, 3, 15}), {}, {}), small,
         CLEAR_ERR_RESIDUAL_FILL},
        {"bands layer past the data",
         [] {
             Bytes b = composite(0, 0, {}, Bytes(11, 0), {});
             b.pop_back();
             return b;
         }(),
         small, CLEAR_ERR_BANDS_LENGTH},
        {"band header incomplete", composite(0, 0, {}, Bytes(10, 0), {}), small, CLEAR_ERR_BAND_SHORT},
        {"band xEnd below xStart", composite(0, 0, {}, oneBand(2, 1, 0, 0), {}), small, CLEAR_ERR_BAND_X},
        {"band yEnd below yStart", composite(0, 0, {}, oneBand(0, 0, 2, 1), {}), small, CLEAR_ERR_BAND_Y},
        {"vBarHeader incomplete",
         composite(0, 0, {},
                   bandsOf([&](Bytes& b) {
                       b = oneBand(0, 0, 0, 0);
                       b.push_back(0);
                   }),
                   {}),
         small, CLEAR_ERR_VBAR_SHORT},
        {"band taller than 52", composite(0, 0, {}, oneBand(0, 0, 0, 52), {}), small, CLEAR_ERR_BAND_HEIGHT},
        {"short bar hit without vBarYOn",
         composite(0, 0, {},
                   bandsOf([&](Bytes& b) {
                       b = oneBand(0, 0, 0, 0);
                       // The top bits 01 mark a hit on short bar 0; the vBarYOn byte that belongs
                       // after it is left out.
                       u16(b, 0x4000);
                   }),
                   {}),
         small, CLEAR_ERR_SHORT_VBAR_HIT},
        {"short bar miss with vBarYOn above vBarYOff",
         composite(0, 0, {},
                   bandsOf([&](Bytes& b) {
                       b = oneBand(0, 0, 0, 0);
                       // vBarYOn is 5 and vBarYOff 3, which would be a negative count of pixels.
                       u16(b, 0x0305);
                   }),
                   {}),
         small, CLEAR_ERR_SHORT_VBAR_Y},
        {"short bar miss of 53 pixels",
         composite(0, 0, {},
                   bandsOf([&](Bytes& b) {
                       b = oneBand(0, 0, 0, 0);
                       // vBarYOff is 0x35 = 53 and vBarYOn 0, one pixel more than a short bar may
                       // have.
                       u16(b, 0x3500);
                   }),
                   {}),
         small, CLEAR_ERR_SHORT_VBAR_HEIGHT},
        {"short bar pixels past the layer",
         composite(0, 0, {},
                   bandsOf([&](Bytes& b) {
                       b = oneBand(0, 0, 0, 0);
                       // Announces two pixels, 6 bytes, of which only 4 follow.
                       u16(b, 0x0200);
                       bgr(b, kRed);
                       b.push_back(0);
                   }),
                   {}),
         small, CLEAR_ERR_SHORT_VBAR_PIXELS},
        {"bar hit on an empty entry",
         composite(0, 0, {},
                   bandsOf([&](Bytes& b) {
                       b = oneBand(0, 0, 0, 0);
                       // Entry 77 of a fresh context is empty, so its height does not match the
                       // band's single row.
                       vBarHit(b, 77);
                   }),
                   {}),
         small, CLEAR_ERR_VBAR_HEIGHT},
        {"subcodec layer past the data",
         [] {
             Bytes b = composite(0, 0, {}, {}, Bytes(13, 0));
             b.pop_back();
             return b;
         }(),
         small, CLEAR_ERR_SUBCODEC_LENGTH},
        {"subcodec header incomplete", composite(0, 0, {}, {}, Bytes(12, 0)), small, CLEAR_ERR_SUBCODEC_SHORT},
        {"subcodec data past the layer",
         composite(0, 0, {}, {},
                   [] {
                       // The subcodec header byte by byte: position (0, 0), size 1 x 1, a 32-bit
                       // data length of 4 and id 0. Three data bytes follow where four are
                       // announced.
                       Bytes b = Bytes{0, 0, 0, 0, 1, 0, 1, 0, 4, 0, 0, 0, 0};
                       b.insert(b.end(), 3, 0);
                       return b;
                   }()),
         small, CLEAR_ERR_SUBCODEC_DATA},
        {"subcodec wider than the bitmap", composite(0, 0, {}, {}, subOf(0, 0, 5, 1, 0, Bytes(15, 0))), small,
         CLEAR_ERR_SUBCODEC_WIDTH},
        {"subcodec taller than the bitmap", composite(0, 0, {}, {}, subOf(0, 0, 1, 5, 0, Bytes(15, 0))), small,
         CLEAR_ERR_SUBCODEC_HEIGHT},
        {"uncompressed data of the wrong size", composite(0, 0, {}, {}, subOf(0, 0, 2, 2, 0, Bytes(11, 0))), small,
         CLEAR_ERR_UNCOMPRESSED_SIZE},
        {"RLEX palette of 128", composite(0, 0, {}, {}, subOf(0, 0, 1, 1, 2, Bytes{128})), small,
         CLEAR_ERR_RLEX_PALETTE_SIZE},
        {"RLEX segment incomplete", composite(0, 0, {}, {}, subOf(0, 0, 1, 1, 2, Bytes{1, 1, 2, 3, 0})), small,
         CLEAR_ERR_RLEX_SEGMENT},
        {"RLEX start index outside the palette",
         composite(0, 0, {}, {}, subOf(0, 0, 2, 2, 2, rlex({kRed, kGreen}, {{1, 2, 0}}))), small,
         CLEAR_ERR_RLEX_START},
        {"RLEX stop index outside the palette",
         composite(0, 0, {}, {}, subOf(0, 0, 2, 2, 2, rlex({kRed, kGreen, kBlue}, {{3, 1, 0}}))), small,
         CLEAR_ERR_RLEX_STOP},
        {"RLEX run past the rectangle", composite(0, 0, {}, {}, subOf(0, 0, 2, 2, 2, rlex({kRed}, {{0, 0, 5}}))),
         small, CLEAR_ERR_RLEX_RUN},
        {"RLEX suite past the rectangle", composite(0, 0, {}, {}, subOf(0, 0, 2, 2, 2, rlex({kRed}, {{0, 0, 4}}))),
         small, CLEAR_ERR_RLEX_SUITE},
        {"RLEX pixels short of the rectangle",
         composite(0, 0, {}, {}, subOf(0, 0, 2, 2, 2, rlex({kRed}, {{0, 0, 2}}))), small, CLEAR_ERR_RLEX_FILL},
        {"unknown subCodecId", composite(0, 0, {}, {}, subOf(0, 0, 1, 1, 3, {})), small, CLEAR_ERR_SUBCODEC_ID},
        {"bytes left after the layers",
         [&] {
             Bytes b = composite(0, 0, residualFill, {}, {});
             b.push_back(0);
             return b;
         }(),
         small, CLEAR_ERR_TRAILING},
        // The bounds added to keep reads in the data and writes in place.
        {"bitmap past the target", composite(0, 0, residualFill, {}, {}), QRect(62, 62, 4, 4), CLEAR_ERR_TARGET},
        {"bitmap left of the target", composite(0, 0, residualFill, {}, {}), QRect(-1, 0, 4, 4), CLEAR_ERR_TARGET},
        {"empty bitmap", composite(0, 0, {}, {}, {}), QRect(0, 0, 0, 4), CLEAR_ERR_TARGET},
        {"target not 32 bits a pixel", composite(0, 0, residualFill, {}, {}), small, CLEAR_ERR_TARGET,
         QImage::Format_RGB16},
        {"band past the bitmap's width", composite(0, 0, {}, oneBand(3, 4, 0, 0), {}), small, CLEAR_ERR_BAND_OUTSIDE},
        {"band past the bitmap's height", composite(0, 0, {}, oneBand(0, 0, 2, 4), {}), small,
         CLEAR_ERR_BAND_OUTSIDE},
        {"subcodec xStart + width past the bitmap", composite(0, 0, {}, {}, subOf(3, 0, 2, 1, 0, Bytes(6, 0))), small,
         CLEAR_ERR_SUBCODEC_OUTSIDE},
        {"subcodec yStart + height past the bitmap", composite(0, 0, {}, {}, subOf(0, 4, 1, 1, 0, Bytes(3, 0))),
         small, CLEAR_ERR_SUBCODEC_OUTSIDE},
        {"residual 16-bit factor past the layer", composite(0, 0, residualOf({1, 2, 3, 0xFF, 0x10}), {}, {}), small,
         CLEAR_ERR_RESIDUAL_FACTOR},
        {"residual 32-bit factor past the layer",
         composite(0, 0, residualOf({1, 2, 3, 0xFF, 0xFF, 0xFF, 0x10, 0, 0}), {}, {}), small,
         CLEAR_ERR_RESIDUAL_FACTOR},
        {"RLEX without a palette count", composite(0, 0, {}, {}, subOf(0, 0, 1, 1, 2, {})), small,
         CLEAR_ERR_RLEX_PALETTE},
        {"RLEX palette past the data", composite(0, 0, {}, {}, subOf(0, 0, 1, 1, 2, Bytes{2, 1, 2, 3, 4, 5})), small,
         CLEAR_ERR_RLEX_PALETTE},
        {"RLEX 16-bit factor past the data",
         composite(0, 0, {}, {}, subOf(0, 0, 1, 1, 2, Bytes{1, 1, 2, 3, 0, 0xFF, 0x10})), small,
         CLEAR_ERR_RLEX_FACTOR},
        {"RLEX 32-bit factor past the data",
         composite(0, 0, {}, {}, subOf(0, 0, 1, 1, 2, Bytes{1, 1, 2, 3, 0, 0xFF, 0xFF, 0xFF, 1, 0})), small,
         CLEAR_ERR_RLEX_FACTOR},
        {"NSCodec data not decodable", composite(0, 0, {}, {}, subOf(0, 0, 2, 2, 1, Bytes(19, 0))), small,
         CLEAR_ERR_NSCODEC},
    };
    return cases;
}

TEST(ClearCodecErrors, OneCodePerCheckAndNothingWrittenOutsideTheBitmap) {
    for (const ErrorCase& c : errorCases()) {
        SCOPED_TRACE(c.name);
        // A new context for each case, so number 0 is expected and the caches are empty whatever
        // the case before it did.
        Rig rig(c.targetSize, c.targetSize);
        if (c.format != QImage::Format_RGB32) {
            rig.image = QImage(64, 64, c.format);
            rig.image.fill(0);
        }
        // A deep copy, which decoding into the rig's image cannot change.
        const QImage before = rig.image.copy();
        EXPECT_EQ(rig.decode(c.data, c.rect), c.result);
        // The comparison below reads rows as 32-bit pixels, which another format does not have.
        if (c.format != QImage::Format_RGB32)
            continue;
        // Whatever a failing bitmap painted lies inside its own rectangle.
        const QRect inside = c.rect.intersected(rig.image.rect());
        for (int y = 0; y < rig.image.height(); ++y) {
            const uint32_t* now = reinterpret_cast<const uint32_t*>(rig.image.constScanLine(y));
            const uint32_t* was = reinterpret_cast<const uint32_t*>(before.constScanLine(y));
            const bool crosses = y >= inside.top() && y <= inside.bottom();
            // On a row the bitmap does not touch, both limits are the image's width: the first
            // comparison then covers the whole row and the second nothing.
            const int left = crosses ? inside.left() : rig.image.width();
            // QRect::right() is the last column inside, so the part to its right starts one
            // further on.
            const int right = crosses ? inside.right() + 1 : rig.image.width();
            ASSERT_TRUE(std::equal(now, now + left, was)) << "row " << y;
            ASSERT_TRUE(std::equal(now + right, now + rig.image.width(), was + right)) << "row " << y;
        }
    }
}

TEST(ClearCodecScreen, PaintsBetweenTheBracketOrNotAtAll) {
    auto surface = std::make_shared<codec_test::SurfaceDouble>(16, 16);
    auto nsc = std::make_shared<NSC_CONTEXT>(surface);
    CLEAR_CONTEXT clear(surface, nsc);
    Bytes residual;
    residualRun(residual, kRed, 4);
    const Bytes data = composite(0, 0, residual, {}, {});
    wStreamView s(data.data(), uint32_t(data.size()));
    const QRect rect(2, 3, 2, 2);
    // This overload is given no image and paints on the surface's own.
    EXPECT_EQ(clear.clear_decompress(&s, data.size(), rect), CLEAR_OK);
    EXPECT_EQ(Stream_Offset(&s), data.size());
    EXPECT_EQ(codec_test::pixels(surface->image, rect), repeat(kRed.argb(), 4));
    // Exactly one call on each side of the painting, both with the bitmap's rectangle.
    EXPECT_EQ(surface->before, std::vector<QRect>{rect});
    EXPECT_EQ(surface->after, std::vector<QRect>{rect});
    // No session image: refused, the bracket still closed.
    surface->giveImage = false;
    // Carries number 1 because the same context accepted number 0 above.
    const Bytes next = composite(0, 1, residual, {}, {});
    wStreamView t(next.data(), uint32_t(next.size()));
    EXPECT_EQ(clear.clear_decompress(&t, next.size(), rect), CLEAR_ERR_TARGET);
    EXPECT_EQ(surface->after.size(), 2u);
    // The surface gone: 0, nothing read.
    CLEAR_CONTEXT orphan({}, nsc);
    wStreamView u(data.data(), uint32_t(data.size()));
    EXPECT_EQ(orphan.clear_decompress(&u, data.size(), rect), CLEAR_LOCK_FAILED);
    // The stream has not moved, so the caller finds the bitmap's bytes still unread.
    EXPECT_EQ(Stream_Offset(&u), 0u);
}

TEST(ClearCodecScreen, LengthCountsFromTheStreamStart) {
    // The bitmap follows other bytes of a message; `length` is where it ends.
    Rig rig;
    Bytes residual;
    residualRun(residual, kGreen, 1);
    Bytes message = {0xAA, 0xBB, 0xCC};
    append(message, composite(0, 0, residual, {}, {}));
    message.insert(message.end(), {0xDD, 0xEE});
    wStreamView s(message.data(), uint32_t(message.size()));
    Stream_Skip(&s, 3);
    // The message is 3 + 18 + 2 = 23 bytes and the length given is 21. Counted from the current
    // position 3 instead, it would take in the two bytes after the bitmap, which would then be
    // left over behind the layers.
    EXPECT_EQ(rig.clear.clear_decompress(&s, message.size() - 2, rig.image, QRect(0, 0, 1, 1)), CLEAR_OK);
    EXPECT_EQ(Stream_Offset(&s), message.size() - 2);
    // A length beyond the stream reads no further than the stream holds.
    wStreamView t(message.data(), uint32_t(message.size() - 2));
    Stream_Skip(&t, 3);
    // The same bitmap again with number 0, while the context now expects 1. The sequence error
    // shows that its header was read normally although the length, 123, is far more than the
    // stream's 21 bytes.
    EXPECT_EQ(rig.clear.clear_decompress(&t, message.size() + 100, rig.image, QRect(0, 0, 1, 1)), CLEAR_ERR_SEQUENCE);
}

} // namespace
