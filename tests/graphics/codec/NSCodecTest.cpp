// NSCodec: the published 15 x 10 bitmap, plane forms, colour loss and
// subsampling geometry, bounds on every byte count and on the target, round
// trips through the test encoder, and the screen variant's paint bracket.

#include "graphics/codec/NSCodec.h"

#include "CodecTestSupport.h"
#include "NscEncoder.h"
#include "display/ScreenContent.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using codec_test::kOpaqueGarbage;

// An NSCODEC_BITMAP_STREAM from its three plane data blocks.
Bytes stream(const Bytes& luma, const Bytes& co, const Bytes& cg, uint8_t colorLoss, uint8_t subsample,
             uint32_t alphaCount = 0) {
    // The header is 20 bytes: four 32-bit counts, then colour loss, subsampling and two zero
    // bytes. The first three counts are the sizes of the blocks, so a test picks a plane's form by
    // the length of its block: empty, shorter than the plane (run-length coded), or at least as
    // long (raw). Alpha is a count with as many zero bytes behind it.
    Bytes out;
    for (uint32_t count : {uint32_t(luma.size()), uint32_t(co.size()), uint32_t(cg.size()), alphaCount})
        nsc_test::putU32(out, count);
    out.insert(out.end(), {colorLoss, subsample, 0, 0});
    out.insert(out.end(), luma.begin(), luma.end());
    out.insert(out.end(), co.begin(), co.end());
    out.insert(out.end(), cg.begin(), cg.end());
    out.insert(out.end(), alphaCount, 0);
    return out;
}

// An opaque fill, because Format_RGB32 expects 0xFF in the top byte. Pixels that the decoder
// leaves alone can then be told from decoded ones.
QImage target(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kOpaqueGarbage);
    return image;
}

TEST(NSCodec, PublishedBitmapDecodesExactly) {
    // MS-RDPNSC 4: counts 113, 7, 11, 7, colour loss 3, subsampled.
    const Bytes data = codec_test::vector("nsc-15x10.hex");
    // 20 header bytes and 113 + 7 + 11 + 7 plane bytes make 158.
    ASSERT_EQ(data.size(), 158u);
    NSC_CONTEXT nsc({});
    QImage image = target(15, 10);
    // Fatal on failure, since the checks below read fields and planes that this call fills in.
    ASSERT_TRUE(nsc.nsc_process_message(false, data.data(), data.size(), image, QRect(0, 0, 15, 10)));
    EXPECT_EQ(nsc.stream.ColorLossLevel, 3u);
    EXPECT_TRUE(nsc.stream.ChromaSubsamplingLevel);
    EXPECT_EQ((std::vector<uint32_t>(nsc.stream.PlaneByteCount, nsc.stream.PlaneByteCount + 4)),
              (std::vector<uint32_t>{113, 7, 11, 7}));
    // Planes of 16 x 10 luma and 8 x 5 chroma bytes (width rounded up to 8).
    EXPECT_EQ((std::vector<uint32_t>(nsc.stream.OrgByteCount, nsc.stream.OrgByteCount + 3)),
              (std::vector<uint32_t>{160, 40, 40}));
    // The unpacked luma can still be read from the context after the call, so the plane is checked
    // apart from the colour conversion.
    EXPECT_EQ(nsc.stream.planes[0][0], 0x63);
    EXPECT_EQ(nsc.stream.planes[0][2], 0x63);
    const Bytes expected = codec_test::vector("nsc-15x10.expected.hex");
    // 15 x 10 pixels of four bytes. A row is 60 bytes, and the rows are compared one at a time
    // through constScanLine, with the top row first in both.
    ASSERT_EQ(expected.size(), 600u);
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(0, std::memcmp(image.constScanLine(row), expected.data() + row * 60, 60)) << row;
}

// The expected pixels follow from R = Y + Co - Cg, G = Y + Cg and B = Y - Co - Cg, with chroma as
// signed bytes. For Y = 100, Co = 20 and Cg = 0xF6 (-10) that is 130, 90, 90, or 0xFF825A5A.
TEST(NSCodec, PlaneForms) {
    NSC_CONTEXT nsc({});
    // 2 x 2 without subsampling: planes of 4 bytes.
    struct Case {
        const char* name;
        Bytes luma, co, cg;
        // Chroma is shifted left by colorLoss - 1 within a byte. At 3, Co 20 becomes 80 and Cg
        // 0xFE becomes 0xF8, which is -8, so Y = 100 gives 188, 92, 28. Co 0x30 becomes 0xC0,
        // which is -64, and turns the pixel from red to blue: 36, 100, 164.
        uint8_t colorLoss;
        std::vector<uint32_t> pixels;
    } cases[] = {
        {"a byte count of 0 is a plane of 0xFF: white over zero chroma", {}, {0, 0, 0, 0}, {0, 0, 0, 0}, 1,
         std::vector<uint32_t>(4, 0xFFFFFFFFu)},
        {"a count above the plane size is raw, its extra bytes passed over", {10, 20, 30, 40, 99, 99},
         {0, 0, 0, 0, 77}, {0, 0, 0, 0}, 1, {0xFF0A0A0Au, 0xFF141414u, 0xFF1E1E1Eu, 0xFF282828u}},
        {"colour loss 1 takes the chroma bytes as they are", {100, 100, 100, 100}, {20, 20, 20, 20},
         {0xF6, 0xF6, 0xF6, 0xF6}, 1, std::vector<uint32_t>(4, 0xFF825A5Au)},
        {"colour loss 3 shifts them left by 2 first", {100, 100, 100, 100}, {20, 20, 20, 20}, {0xFE, 0xFE, 0xFE, 0xFE},
         3, std::vector<uint32_t>(4, 0xFFBC5C1Cu)},
        {"shifted chroma wraps as a signed byte", {100, 100, 100, 100}, {0x30, 0x30, 0x30, 0x30}, {0, 0, 0, 0}, 3,
         std::vector<uint32_t>(4, 0xFF2464A4u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = stream(c.luma, c.co, c.cg, c.colorLoss, 0);
        QImage image = target(2, 2);
        ASSERT_TRUE(nsc.nsc_process_message(false, data.data(), data.size(), image, QRect(0, 0, 2, 2)));
        EXPECT_EQ(codec_test::pixels(image, image.rect()), c.pixels);
    }
}

// In the coded form two equal bytes announce a run. The byte after them is its length less 2, so 9
// 9 3 is five nines. With 0xFF there, the full length follows in four bytes, low byte first: 1F 01
// 00 00 is 287. The last four bytes are stored as they are.
TEST(NSCodec, RunLengthPlanes) {
    NSC_CONTEXT nsc({});
    // A 300-byte luma plane: a run with a 32-bit length, a short run, a
    // single value, the 5-left literal and the four raw end bytes.
    Bytes luma = {7, 7, 0xFF, 0x1F, 0x01, 0x00, 0x00, 9, 9, 3, 5, 6, 1, 2, 3, 4};
    // 287 x 7, 5 x 9, 5, 6, then 1 2 3 4: 287 + 5 + 1 + 1 + 4 = 298; make
    // the plane 298 bytes wide.
    const Bytes data = stream(luma, {}, {}, 1, 0);
    // Without subsampling the luma plane has one byte a pixel, so a 298 x 1 rectangle asks for
    // exactly the bytes the code unpacks to. The 16 coded bytes are fewer than that, which is what
    // marks the plane as coded.
    QImage image = target(298, 1);
    ASSERT_TRUE(nsc.nsc_process_message(false, data.data(), data.size(), image, QRect(0, 0, 298, 1)));
    const std::vector<uint8_t>& plane = nsc.stream.planes[0];
    EXPECT_EQ(Bytes(plane.begin(), plane.begin() + 287), Bytes(287, 7));
    // The expected tail covers the short run, the two single values and the four end bytes: 5 + 2
    // + 4 = 11 bytes after the 287.
    EXPECT_EQ(Bytes(plane.begin() + 287, plane.begin() + 298), (Bytes{9, 9, 9, 9, 9, 5, 6, 1, 2, 3, 4}));
}

// Planes of literal stretches and runs of every length around the eight
// bytes the decoder checks at once, with runs right after a stretch, at the
// plane's start and just before its four end bytes.
TEST(NSCodec, RunLengthPlanesOfLiteralsAndRunsDecodeToThem) {
    // The fixed seed makes the planes the same on every run, so a failure named by case and round
    // can be repeated.
    std::mt19937 random(58);
    struct Case {
        const char* name;
        // The length of the plane in bytes, as the target is one row high and not subsampled.
        uint32_t width;
        uint32_t longestLiterals;
        // Has to be at least 2, because run lengths are drawn modulo longestRun - 1. With 2 that
        // is modulo 1, and every drawn run is two bytes long.
        uint32_t longestRun;
    } cases[] = {
        {"short stretches and runs", 700, 3, 4},
        {"stretches around eight bytes", 900, 12, 3},
        {"long stretches, long runs", 3000, 40, 300},
        {"a plane just past the end bytes", 14, 9, 2},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            Bytes plane;
            // Even rounds begin with a run and odd ones with literals, so both ways of starting a
            // plane are covered.
            bool runNext = round % 2 == 0;
            // The last stretch may go past the width. The surplus is cut off by the resize further
            // down.
            while (plane.size() < c.width) {
                if (runNext) {
                    const uint32_t n = 2 + random() % (c.longestRun - 1);
                    // One more than the byte before it, wrapping from 255 to 0, so the run cannot
                    // merge with what precedes it and become longer than drawn.
                    const uint8_t v = plane.empty() ? uint8_t(random()) : uint8_t(plane.back() + 1);
                    plane.insert(plane.end(), n, v);
                } else {
                    // Neighbours differ, and the first differs from the run
                    // before it.
                    const uint32_t n = 1 + random() % c.longestLiterals;
                    for (uint32_t i = 0; i < n; ++i) {
                        // A value equal to its neighbour is moved up by one. Otherwise two
                        // literals could form a pair, which the coded form treats as a run.
                        uint8_t v = uint8_t(random());
                        if (!plane.empty() && v == plane.back())
                            ++v;
                        plane.push_back(v);
                    }
                }
                runNext = !runNext;
            }
            // One longer run in the middle, so that runs pay for the
            // shortest ones and the plane goes run-length coded.
            const uint32_t longer = std::min<uint32_t>(64, c.width / 2);
            // Takes off as many bytes as the insertion puts back, so the plane ends at exactly the
            // width. At 700 the longer run is 64, leaving 636 with the middle at 318; at 14 it is
            // 7, leaving 7 with the middle at 3.
            plane.resize(c.width - longer);
            const size_t middle = plane.size() / 2;
            uint8_t v = uint8_t(random());
            // Steps on until the value differs from both bytes it will lie between, so the
            // inserted run keeps its exact length. It may still split an existing run in two.
            while ((middle > 0 && v == plane[middle - 1]) || v == plane[middle])
                ++v;
            plane.insert(plane.begin() + long(middle), longer, v);
            const Bytes coded = nsc_test::rle(plane);
            // A block as long as its plane would be taken as raw and copied, and the round would
            // pass without unpacking a single run.
            ASSERT_LT(coded.size(), plane.size()) << "the plane must go run-length coded";
            const Bytes data = stream(coded, {}, {}, 1, 0);
            // A fresh context for each round, so the bytes compared below cannot be left over from
            // the round before.
            NSC_CONTEXT nsc({});
            QImage image = target(int(c.width), 1);
            ASSERT_TRUE(nsc.nsc_process_message(false, data.data(), data.size(), image, QRect(0, 0, int(c.width), 1)));
            EXPECT_EQ(Bytes(nsc.stream.planes[0].begin(), nsc.stream.planes[0].begin() + c.width), plane);
        }
    }
}

TEST(NSCodec, SubsamplingGeometryAndRowOrder) {
    NSC_CONTEXT nsc({});
    // 5 x 3 subsampled: W8 = 8, H2 = 4; luma 8 x 3 bytes, chroma 4 x 2.
    Bytes luma(24), co(8, 0), cg(8);
    // Luma counts up over the full stride of 8, so the three padding bytes in each row have values
    // of their own. Reading with a stride of 5 would shift the second row and be noticed.
    for (int i = 0; i < 24; ++i)
        luma[size_t(i)] = uint8_t(40 + i);
    for (int i = 0; i < 8; ++i)
        cg[size_t(i)] = uint8_t(i); // green chroma: pixel G = Y + cg
    const Bytes data = stream(luma, co, cg, 1, 1);
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp);
        // One pixel larger than the rectangle on each side, so a write past any edge lands on
        // garbage that is checked afterwards.
        QImage image = target(7, 5);
        ASSERT_TRUE(nsc.nsc_process_message(bottomUp, data.data(), data.size(), image, QRect(1, 1, 5, 3)));
        EXPECT_EQ(nsc.stream.OrgByteCount[0], 24u);
        EXPECT_EQ(nsc.stream.OrgByteCount[1], 8u);
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < 5; ++x) {
                // Luma steps by 8 a row and chroma by 4, with one chroma byte for each 2 x 2
                // block. For r = 2, x = 4 that is y = 60 and c = 4 + 2 = 6; with Co at 0 the pixel
                // is 54, 66, 54, or 0xFF364236.
                const int y = 40 + r * 8 + x, c = (r / 2) * 4 + x / 2;
                const uint32_t expected = 0xFF000000u | uint32_t(y - c) << 16 | uint32_t(y + c) << 8 | uint32_t(y - c);
                // The rectangle covers rows 1 to 3. Bottom-up data puts its first row on row 3,
                // top-down data on row 1.
                const int row = bottomUp ? 3 - r : 1 + r;
                EXPECT_EQ(codec_test::pixels(image, QRect(1 + x, row, 1, 1))[0], expected) << r << "," << x;
            }
        // Nothing outside the rectangle.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                if (!QRect(1, 1, 5, 3).contains(x, y))
                    EXPECT_EQ(codec_test::pixels(image, QRect(x, y, 1, 1))[0], kOpaqueGarbage);
    }
}

TEST(NSCodec, MalformedDataAndTargetsAreRefusedUntouched) {
    // A complete 2 x 2 bitmap of 20 + 12 bytes. The cases that reuse it change one thing: the
    // length handed over, the rectangle or the target's format.
    const Bytes good = stream({1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, 1, 0);
    const QRect rect(0, 0, 2, 2);
    struct Case {
        const char* name;
        // The coded planes fail by small margins. In {5, 5, 3, 1, 2, 3, 4} the run takes 5 of 8
        // bytes and leaves 3 for the four end bytes. In {5, 5, 2, 1, 2, 3} the run of 4 leaves
        // room enough, but three end bytes are there instead of four.
        Bytes data;
        QRect rect;
        QImage::Format format;
    } cases[] = {
        {"header short", Bytes(good.begin(), good.begin() + 19), rect, QImage::Format_RGB32},
        {"plane bytes past the data", Bytes(good.begin(), good.end() - 1), rect, QImage::Format_RGB32},
        {"alpha byte count past the data",
         [] {
             // Declares five alpha bytes and removes the last, leaving four. The other planes are
             // complete, so the alpha count alone causes the refusal.
             Bytes b = stream({1, 2, 3, 4}, {}, {}, 1, 0, 5);
             b.pop_back();
             return b;
         }(),
         rect, QImage::Format_RGB32},
        {"colour loss 0", stream({1, 2, 3, 4}, {}, {}, 0, 0), rect, QImage::Format_RGB32},
        {"colour loss 8", stream({1, 2, 3, 4}, {}, {}, 8, 0), rect, QImage::Format_RGB32},
        {"run past the plane", stream({5, 5, 3, 1, 2, 3, 4}, {}, {}, 1, 0), QRect(0, 0, 8, 1), QImage::Format_RGB32},
        {"32-bit run past the plane", stream({5, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, {}, {}, 1, 0),
         QRect(0, 0, 16, 1), QImage::Format_RGB32},
        {"run-length plane without its end bytes", stream({5, 5, 2, 1, 2, 3}, {}, {}, 1, 0), QRect(0, 0, 8, 1),
         QImage::Format_RGB32},
        {"run-length plane smaller than its end bytes", stream({1, 2}, {}, {}, 1, 0), QRect(0, 0, 3, 1),
         QImage::Format_RGB32},
        {"rectangle past the target", good, QRect(15, 15, 2, 2), QImage::Format_RGB32},
        {"rectangle left of the target", good, QRect(-1, 0, 2, 2), QImage::Format_RGB32},
        {"empty rectangle", good, QRect(0, 0, 0, 2), QImage::Format_RGB32},
        {"target not 32 bits a pixel", good, rect, QImage::Format_RGB16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NSC_CONTEXT nsc({});
        // At 16 x 16 the rectangle at 15,15 sticks out by one pixel to the right and below, while
        // the small ones at the origin lie well inside.
        QImage image(16, 16, c.format);
        image.fill(0x5A5A5A5Au);
        // A deep copy, so the comparison after the call is against pixels the decoder had no
        // access to.
        const QImage before = image.copy();
        EXPECT_FALSE(nsc.nsc_process_message(false, c.data.data(), c.data.size(), image, c.rect));
        EXPECT_EQ(image, before);
    }
    // The rectangle's size is bounded before the planes are sized for it.
    NSC_CONTEXT nsc({});
    QImage wide(8193, 1, QImage::Format_RGB32);
    EXPECT_FALSE(nsc.nsc_process_message(false, good.data(), good.size(), wide, QRect(0, 0, 8193, 1)));
    // The data is for a 2 x 2 bitmap, so false alone would not tell which check refused it. A
    // buffer length still at 0 in this new context shows that no plane memory had been set aside.
    EXPECT_EQ(nsc.stream.bufferLength, 0u);
}

TEST(NSCodec, EncoderPlanesGiveTheFormulaExactly) {
    using screen_content::Kind;
    // One context takes all the 240 bitmaps, large and small in turn, so plane bytes left from a
    // 130 x 7 picture would spoil the smaller ones that follow.
    NSC_CONTEXT nsc({});
    for (Kind kind : {Kind::Photo, Kind::Text, Kind::ColourBars, Kind::FlatUi})
        for (const auto& size : {std::pair<uint32_t, uint32_t>{64, 64}, {15, 10}, {5, 3}, {1, 1}, {130, 7}})
            for (int colorLoss : {1, 3, 7})
                for (bool subsample : {true, false})
                    for (bool rle : {true, false}) {
                        SCOPED_TRACE("kind " + std::to_string(int(kind)) + " " + std::to_string(size.first) + "x" +
                                     std::to_string(size.second) + " cll " + std::to_string(colorLoss) +
                                     (subsample ? " subsampled" : "") + (rle ? " rle" : " raw"));
                        const auto argb =
                            screen_content::make(kind, int(size.first), int(size.second), int(size.first));
                        // Receives the encoder's planes, from which expectedPixels works out the
                        // result. Colour lost in encoding is already gone from them, so the
                        // comparison can be exact even at colour loss 7.
                        nsc_test::Planes planes;
                        const nsc_test::Options options{colorLoss, subsample, rle};
                        const Bytes data = nsc_test::encode(argb.data(), size.first, size.second, options, &planes);
                        QImage image = target(int(size.first), int(size.second));
                        ASSERT_TRUE(nsc.nsc_process_message(false, data.data(), data.size(), image,
                                                            QRect(0, 0, int(size.first), int(size.second))));
                        const std::vector<uint32_t> got = codec_test::pixels(image, image.rect());
                        ASSERT_EQ(codec_test::firstDifference(
                                      got, nsc_test::expectedPixels(planes, size.first, size.second, colorLoss, subsample)),
                                  "equal");
                        // The exact check cannot tell whether the planes resemble the source, so
                        // this one measures against the source itself. It applies to the 64 x 64
                        // photo at colour loss 1 and asks for less when chroma is halved.
                        if (kind == Kind::Photo && colorLoss == 1 && size.second >= 64)
                            EXPECT_GT(codec_test::psnr(got, argb), subsample ? 30.0 : 40.0);
                    }
}

TEST(NSCodec, ScreenVariantPaintsBetweenTheBracket) {
    const Bytes data = stream({1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, 1, 0);
    // The test keeps the surface alive and reads its records afterwards. The context is also built
    // from an empty weak_ptr further down, which stands for a surface that has gone.
    auto surface = std::make_shared<codec_test::SurfaceDouble>(8, 8);
    NSC_CONTEXT nsc(surface);
    const QRect rect(3, 4, 2, 2);
    // This overload takes no image and gets the target from the surface between the two bracket
    // calls.
    EXPECT_TRUE(nsc.nsc_process_message(true, data.data(), data.size(), rect));
    EXPECT_TRUE(nsc.nsc_process_message(true, data.data(), data.size(), rect));
    EXPECT_EQ(surface->before, (std::vector<QRect>{rect, rect}));
    EXPECT_EQ(surface->after, (std::vector<QRect>{rect, rect}));
    EXPECT_EQ(surface->nscUsed, std::vector<bool>{true}); // reported once per context
    // The data is bottom-up, so the first luma row 1, 2 ends up below 3, 4. Zero chroma makes the
    // pixels grey with the luma value in the three colours.
    EXPECT_EQ(codec_test::pixels(surface->image, rect),
              (std::vector<uint32_t>{0xFF030303u, 0xFF040404u, 0xFF010101u, 0xFF020202u}));
    // A refused bitmap still closes its bracket.
    EXPECT_FALSE(nsc.nsc_process_message(true, data.data(), 10, rect));
    // Ten bytes are less than the 20-byte header, so decoding fails after the bracket was opened.
    // This is the third closing, after two good bitmaps.
    EXPECT_EQ(surface->after.size(), 3u);
    // No session image: nothing decoded, the bracket closed.
    surface->giveImage = false;
    // The data is the same that was painted above, so the refusal comes from the surface giving no
    // image. Both counts then stand at 4: two painted, one refused, one without an image.
    EXPECT_FALSE(nsc.nsc_process_message(true, data.data(), data.size(), rect));
    EXPECT_EQ(surface->before.size(), 4u);
    EXPECT_EQ(surface->after.size(), 4u);
    // The surface gone: nothing at all.
    NSC_CONTEXT orphan(std::weak_ptr<IRdpGdi>{});
    EXPECT_FALSE(orphan.nsc_process_message(true, data.data(), data.size(), rect));
}

} // namespace
