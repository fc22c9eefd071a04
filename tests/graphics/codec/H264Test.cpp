// The H.264 context over stand-in decoders: loading the library, the
// AVC420 metablock, the decoder calls and where regions land.
#include "graphics/codec/H264.h"

#include "H264StandIn.h"
#include "H264TestStreams.h"
#include "H264TestSurface.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

using h264_test::StandInDecoder;
using h264_test::StandInTable;
using h264_test::yuvToPixel;

namespace {

// A decompressed message with the bitmap data in the middle: bytes before
// it (the PDU header and command fields) and after it (the next PDU), so a
// read outside the bitmap data shows.
class Message {
public:
    // With the defaults, a 24-byte bitmap gives a 56-byte message: the stream stands at 25, the
    // end offset is 49, and the last 7 bytes belong to the next PDU.
    explicit Message(const std::vector<uint8_t>& bitmap, size_t lead = 25, size_t trail = 7)
    {
        bytes.assign(lead, 0xEE);
        bytes.insert(bytes.end(), bitmap.begin(), bitmap.end());
        bytes.insert(bytes.end(), trail, 0xDD);
        // The view keeps a raw pointer into bytes, so it is set after the last insert; a later one
        // could reallocate the vector and leave the pointer dangling.
        view = wStreamView(bytes.data(), uint32_t(bytes.size()));
        Stream_SetOffset(&view, lead);
        cmd.codecId = 11;
        // The end offset counts from the start of the message, not from the stream position, so
        // the lead is part of it.
        cmd.endOffset = uint32_t(lead + bitmap.size());
        cmd.stream = &view;
    }
    // A copy would carry a cmd.stream that still points at the view of the source object, and a
    // view that still points at its bytes.
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    std::vector<uint8_t> bytes;
    wStreamView view;
    RDPGFX_SURFACE_COMMAND cmd;
};

const std::vector<uint8_t> kAccessUnit = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1F, 0x8C, 0x8D};

// A context on a stand-in that the fixture owns.
class StandInTest : public ::testing::Test {
protected:
    // Both values live outside the fixture and outlast a test, so they are set afresh here;
    // otherwise a destroy count from one test would leak into the next.
    void SetUp() override
    {
        StandInTable::next() = &decoder;
        StandInTable::destroyed() = 0;
    }
    // The decoder dies with the fixture, so the shared pointer to it is cleared first.
    void TearDown() override { StandInTable::next() = nullptr; }

    // A test that wants another decoder, or none, must set StandInTable::next() before it calls
    // this, because the decoder is made while the context is constructed.
    std::unique_ptr<H264_CONTEXT> makeContext()
    {
        return std::make_unique<H264_CONTEXT>(nullptr, surface, StandInTable::table());
    }

    // What the image must hold after the regions are placed: each pixel of a
    // region inside the picture, moved by origin, where it falls inside the
    // image, from the stand-in's samples of that picture position.
    QImage expected(const QImage& before, const std::vector<RDPGFX_RECT16>& rects, QPoint origin) const
    {
        // Starting from a deep copy of the earlier image makes the comparison cover untouched
        // pixels too: a write outside the regions counts as a difference.
        QImage out = before.copy();
        // Overlapping regions need no order, since a pixel's value depends on its picture position
        // alone. An inverted or empty rectangle runs no loop pass and so adds nothing.
        for (const RDPGFX_RECT16& r : rects)
            for (int y = r.top; y < std::min<int>(r.bottom, decoder.height); ++y)
                for (int x = r.left; x < std::min<int>(r.right, decoder.width); ++x) {
                    // The sum is taken in 64 bits because the tests use origins near INT_MAX and
                    // INT_MIN, where adding a picture coordinate in int could overflow.
                    const long long dx = (long long)origin.x() + x, dy = (long long)origin.y() + y;
                    if (dx < 0 || dy < 0 || dx >= out.width() || dy >= out.height())
                        continue;
                    const uint8_t Y = decoder.planes[0][size_t(y) * decoder.lumaStride + x];
                    // One chroma sample serves a 2 x 2 block: picture position (17, 9) reads
                    // chroma column 8 of row 4. The halving uses picture coordinates, not image
                    // coordinates, so an odd origin does not shift the chroma.
                    const uint8_t U = decoder.planes[1][size_t(y / 2) * decoder.chromaStride + x / 2];
                    const uint8_t V = decoder.planes[2][size_t(y / 2) * decoder.chromaStride + x / 2];
                    out.setPixel(int(dx), int(dy), yuvToPixel(Y, U, V));
                }
        return out;
    }

    // Contexts are locals of the test bodies and are gone before the fixture is, so they can
    // release this decoder while it still exists.
    StandInDecoder decoder;
    // Larger than the 64 x 32 regions used below, so pixels written beside a region still land in
    // the image and are noticed.
    std::shared_ptr<H264TestSurface> surface = std::make_shared<H264TestSurface>(128, 64);
};

// Names of pixels that differ, for a readable failure.
::testing::AssertionResult sameImage(const QImage& actual, const QImage& wanted)
{
    // The loops below take their bounds from actual and read wanted at the same positions, so the
    // sizes have to agree first.
    if (actual.size() != wanted.size())
        return ::testing::AssertionFailure() << "sizes differ";
    int differing = 0;
    QString first;
    // The counter is raised only where the pixels differ, because && stops before it otherwise. It
    // is 0 just at the first difference, whose position is then kept while the later ones are
    // merely counted.
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != wanted.pixel(x, y) && differing++ == 0)
                first = QStringLiteral("(%1, %2): %3 instead of %4")
                            .arg(x)
                            .arg(y)
                            .arg(actual.pixel(x, y), 8, 16, QLatin1Char('0'))
                            .arg(wanted.pixel(x, y), 8, 16, QLatin1Char('0'));
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ, first " << first.toStdString();
}

// ---------------------------------------------------------------- loading

TEST(H264Library, InstalledOpenH264IsFoundAndMakesDecoders)
{
    ASSERT_TRUE(is_h264_supported());
    EXPECT_FALSE(OpenH264EntryPoints::loaded().fileName.isEmpty());
    // The weak pointer is empty, so this also shows that making a decoder does not depend on a
    // live GDI object.
    H264_CONTEXT context(nullptr, std::weak_ptr<IRdpGdi>());
    EXPECT_NE(context.decoder, nullptr);
}

TEST(H264Library, LibrariesThatCannotServeAreRefusedAndTheNextNameTried)
{
    struct Case {
        const char* what;
        QStringList names;
        bool usable;
    };
    // The names of one case are tried in order. The last case shows that a refused library does
    // not end the search: the first name fails and the second still yields a usable table.
    const Case cases[] = {
        {"missing file", {QStringLiteral("libportavo-no-such-openh264")}, false},
        {"no OpenH264 entry points", {QStringLiteral("libz.so.1")}, false},
        {"older major version", {QStringLiteral(FAKE_OPENH264_PATH)}, false},
        {"every name refused", {QStringLiteral("libportavo-no-such-openh264"), QStringLiteral(FAKE_OPENH264_PATH)}, false},
        {"refused, then the installed soname",
         {QStringLiteral(FAKE_OPENH264_PATH), QStringLiteral("libopenh264.so.7")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OpenH264EntryPoints table = OpenH264EntryPoints::load(c.names);
        EXPECT_EQ(is_h264_supported(table), c.usable);
        // The file name doubles as the mark of success: it is set exactly when the table is
        // usable, so a refused library must not leave its name behind.
        EXPECT_EQ(table.fileName.isEmpty(), !c.usable);
        if (c.usable)
            continue;
        // A context on the failed table has no decoder and decodes nothing.
        auto surface = std::make_shared<H264TestSurface>(16, 16);
        const QImage before = surface->image.copy();
        H264_CONTEXT context(nullptr, surface, table);
        EXPECT_EQ(context.decoder, nullptr);
        Message message(h264_test::avc420Bitmap({{0, 0, 16, 16}}, kAccessUnit));
        EXPECT_EQ(context.decode(message.cmd, &surface->image, QPoint()), -1);
        EXPECT_TRUE(sameImage(surface->image, before));
    }
}

// ---------------------------------------------------------------- metablock

TEST(H264Metablock, ReadsRegionsAndQualityValues)
{
    // The context gets an empty entry point table, since reading the metablock needs no decoder.
    H264_CONTEXT context(nullptr, std::weak_ptr<IRdpGdi>(), OpenH264EntryPoints());
    // Values are little-endian: 0x03, 0x01 is 0x0103 = 259 and 0x04, 0x02 is 0x0204 = 516. All
    // rectangles come before the first quality pair. In 0xD6, binary 11010110, the low six bits
    // 010110 give qp 22 and the top two bits give r and p, both 1.
    const std::vector<uint8_t> block = {
        2, 0, 0, 0,                          // numRegionRects
        1, 0, 2, 0, 0x03, 0x01, 0x04, 0x02, // (1, 2, 259, 516)
        16, 0, 8, 0, 48, 0, 24, 0,           // (16, 8, 48, 24)
        0xD6, 100,                           // qp 22, r 1, p 1
        0x1A, 0,                             // qp 26
        0xAB, 0xCD,                          // the access unit
    };
    wStreamView s(block.data(), uint32_t(block.size()));
    ASSERT_EQ(context.rdpgfx_read_h264_metablock(&s), 1);
    // The metablock takes 4 + 2 * 8 + 2 * 2 = 24 of the 26 bytes, so the stream must stop right at
    // the access unit.
    EXPECT_EQ(Stream_Left(&s), 2u);
    ASSERT_EQ(context.numRegionRects, 2u);
    const RDPGFX_RECT16& a = context.regionRects[0];
    const RDPGFX_RECT16& b = context.regionRects[1];
    EXPECT_EQ((std::vector<int>{a.left, a.top, a.right, a.bottom}), (std::vector<int>{1, 2, 259, 516}));
    EXPECT_EQ((std::vector<int>{b.left, b.top, b.right, b.bottom}), (std::vector<int>{16, 8, 48, 24}));
    const RDPGFX_H264_QUANT_QUALITY& q = context.quantQualityVals[0];
    EXPECT_EQ((std::vector<int>{q.qpVal, q.qualityVal, q.qp, q.r, q.p}), (std::vector<int>{0xD6, 100, 22, 1, 1}));
    const RDPGFX_H264_QUANT_QUALITY& q2 = context.quantQualityVals[1];
    EXPECT_EQ((std::vector<int>{q2.qp, q2.r, q2.p}), (std::vector<int>{26, 0, 0}));
}

// A region costs 10 bytes, 8 for the rectangle and 2 for its quality values, so the count can be
// checked against the bytes left before anything is sized by it. With the count 0xFFFFFFFF, the 10
// bytes that follow would hold a single region.
TEST(H264Metablock, ShortOrOversizedMetablocksFailBeforeAllocating)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
        uint32_t regions;
    };
    const Case cases[] = {
        {"no regions", {0, 0, 0, 0}, 1, 0},
        {"no regions, access unit follows", {0, 0, 0, 0, 0, 0, 0, 1}, 1, 0},
        {"count cut short", {1, 0, 0}, -1, 0},
        {"count larger than the data", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, -1, 0},
        // 8 bytes per rectangle fit; the 2 quality bytes do not.
        {"rectangle without its quality values", {1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 7}, -1, 0},
        {"one region exactly", {1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 22, 100}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        H264_CONTEXT context(nullptr, std::weak_ptr<IRdpGdi>(), OpenH264EntryPoints());
        wStreamView s(c.bytes.data(), uint32_t(c.bytes.size()));
        EXPECT_EQ(context.rdpgfx_read_h264_metablock(&s), c.result);
        // After a failure the count is 0 and both vectors are empty, so a count read from a bad
        // message is not left behind for the placement to use.
        EXPECT_EQ(context.numRegionRects, c.regions);
        EXPECT_EQ(context.regionRects.size(), size_t(c.regions));
        EXPECT_EQ(context.quantQualityVals.size(), size_t(c.regions));
    }
}

// ---------------------------------------------------------------- decoder calls

TEST_F(StandInTest, DecoderIsSetUpWithTheInstalledRecordAndReleasedOnce)
{
    {
        // The inner block ends the context's life, so the release can be checked afterwards on a
        // decoder that the fixture still holds.
        auto context = makeContext();
        ASSERT_EQ(context->decoder, &decoder);
        ASSERT_TRUE(decoder.initialized);
        // The record of the installed interface: error concealment on, and
        // in particular not parse-only (a 1.3.1 layout would set it).
        EXPECT_EQ(decoder.param.eEcActiveIdc, ERROR_CON_FRAME_COPY);
        EXPECT_FALSE(decoder.param.bParseOnly);
        EXPECT_EQ(decoder.param.sVideoProperty.eVideoBsType, VIDEO_BITSTREAM_DEFAULT);
        EXPECT_EQ(StandInTable::destroyed(), 0);
    }
    EXPECT_TRUE(decoder.uninitialized);
    EXPECT_EQ(StandInTable::destroyed(), 1);
}

TEST_F(StandInTest, DecoderThatCannotBeMadeOrStartedLeavesNoDecoder)
{
    struct Case {
        const char* what;
        bool created;
        long initializeStatus;
        int destroyed;
    };
    // A decoder that was created but fails to initialize must still be destroyed once; where
    // creation itself fails there is nothing to destroy.
    const Case cases[] = {
        {"creation fails", false, 0, 0},
        {"Initialize fails", true, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInDecoder local;
        local.initializeStatus = c.initializeStatus;
        StandInTable::next() = c.created ? &local : nullptr;
        StandInTable::destroyed() = 0;
        const QImage before = surface->image.copy();
        {
            auto context = makeContext();
            EXPECT_EQ(context->decoder, nullptr);
            Message message(h264_test::avc420Bitmap({{0, 0, 8, 8}}, kAccessUnit));
            EXPECT_EQ(context->decode(message.cmd, &surface->image, QPoint()), -1);
            EXPECT_TRUE(local.calls.empty());
        }
        EXPECT_EQ(StandInTable::destroyed(), c.destroyed);
        EXPECT_TRUE(sameImage(surface->image, before));
    }
}

TEST_F(StandInTest, HeldBackPictureIsFetchedByACallWithoutData)
{
    struct Case {
        const char* what;
        StandInDecoder::Release release;
        int result;
        size_t calls;
    };
    // A missing picture gives -2, apart from the -1 for bad input. The second call is made only
    // when the first brought no picture, so the plain case must stay at one call.
    const Case cases[] = {
        {"picture with the data", StandInDecoder::Release::WithData, 1, 1},
        {"first picture held back", StandInDecoder::Release::WithoutData, 1, 2},
        {"no picture at all", StandInDecoder::Release::Never, -2, 2},
    };
    const std::vector<RDPGFX_RECT16> rects = {{0, 0, 64, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        decoder.calls.clear();
        decoder.release = c.release;
        // The surface is shared by all cases, so the pixels placed by the previous one are wiped;
        // without this, a case that writes nothing could look as if it had.
        surface->image.fill(0xFF102030u);
        const QImage before = surface->image.copy();
        auto context = makeContext();
        Message message(h264_test::avc420Bitmap(rects, kAccessUnit));
        EXPECT_EQ(context->decode(message.cmd, &surface->image, QPoint()), c.result);
        ASSERT_EQ(decoder.calls.size(), c.calls);
        EXPECT_EQ(decoder.calls[0].data, kAccessUnit);
        if (c.calls > 1)
            EXPECT_FALSE(decoder.calls[1].withData);
        EXPECT_TRUE(sameImage(surface->image, c.result == 1 ? expected(before, rects, QPoint()) : before));
    }
}

TEST_F(StandInTest, PicturesTheConversionCannotReadAreRefused)
{
    struct Case {
        const char* what;
        int format, width, height, lumaStride, chromaStride;
        bool dropChroma;
        int result;
    };
    // Chroma is half the width rounded up: a width of 61 needs (61 + 1) / 2 = 31 bytes a row, so
    // stride 31 passes and 30 fails. The region is 64 x 32 throughout, so the smaller accepted
    // pictures are clipped as well.
    const Case cases[] = {
        {"I420 with room to spare", videoFormatI420, 60, 30, 64, 32, false, 1},
        {"odd width, chroma stride of the rounded-up half", videoFormatI420, 61, 31, 61, 31, false, 1},
        {"not I420", videoFormatYV12, 64, 32, 64, 32, false, -1},
        {"a plane missing", videoFormatI420, 64, 32, 64, 32, true, -1},
        {"luma stride below the width", videoFormatI420, 64, 32, 63, 32, false, -1},
        {"chroma stride below half the width", videoFormatI420, 61, 32, 64, 30, false, -1},
        {"no width", videoFormatI420, 0, 32, 64, 32, false, -1},
        {"negative height", videoFormatI420, 64, -2, 64, 32, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        decoder.format = c.format;
        decoder.width = c.width;
        decoder.height = c.height;
        decoder.lumaStride = c.lumaStride;
        decoder.chromaStride = c.chromaStride;
        decoder.dropChromaPlane = c.dropChroma;
        surface->image.fill(0xFF102030u);
        const QImage before = surface->image.copy();
        auto context = makeContext();
        Message message(h264_test::avc420Bitmap({{0, 0, 64, 32}}, kAccessUnit));
        EXPECT_EQ(context->decode(message.cmd, &surface->image, QPoint()), c.result);
        if (c.result < 0) {
            EXPECT_TRUE(sameImage(surface->image, before));
            // A refused picture must not leave its plane pointers in the context, where later code
            // could take them for a readable picture.
            EXPECT_EQ(context->pYUVData[0], nullptr);
        } else {
            EXPECT_TRUE(sameImage(surface->image, expected(before, {{0, 0, 64, 32}}, QPoint())));
        }
    }
}

TEST_F(StandInTest, AccessUnitIsExactlyTheBitmapDataBehindTheMetablock)
{
    auto context = makeContext();
    Message message(h264_test::avc420Bitmap({{0, 0, 4, 4}}, kAccessUnit));
    // The stream stands at 25 here. The metablock is 4 + 8 + 2 = 14 bytes, so the access unit
    // covers offsets 39 to 48 and the end offset is 49.
    const size_t position = Stream_Offset(&message.view);
    ASSERT_EQ(context->decode(message.cmd, &surface->image, QPoint()), 1);
    ASSERT_EQ(decoder.calls.size(), 1u);
    // Neither the metablock nor the next PDU's bytes reach the decoder.
    EXPECT_EQ(decoder.calls[0].data, kAccessUnit);
    EXPECT_EQ(context->accessUnitLength, kAccessUnit.size());
    // decode leaves the caller's stream where it was, so moving past the bitmap data remains the
    // caller's task.
    EXPECT_EQ(Stream_Offset(&message.view), position);
}

TEST_F(StandInTest, CommandsWhoseBitmapDataLeavesTheMessageFail)
{
    struct Case {
        const char* what;
        long long endShift; // added to the correct end offset
        uint32_t lead;      // or an explicit end offset below the position
    };
    // The message is 56 bytes with its correct end at 49. A shift of 8 gives 57, one byte past the
    // 7 trailing ones; the explicit end of 3 lies before the position 25.
    const Case cases[] = {
        {"end past the message", 8, 0},
        {"end before the position", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        decoder.calls.clear();
        auto context = makeContext();
        Message message(h264_test::avc420Bitmap({{0, 0, 4, 4}}, kAccessUnit));
        message.cmd.endOffset = c.lead ? c.lead : uint32_t(message.cmd.endOffset + c.endShift);
        EXPECT_EQ(context->decode(message.cmd, &surface->image, QPoint()), -1);
        EXPECT_TRUE(decoder.calls.empty());
    }
    // A metablock that runs past the end offset, into the next PDU, fails
    // too although the message holds its bytes.
    Message message(h264_test::avc420Bitmap({{0, 0, 4, 4}}, {}));
    // The bitmap is just the 14-byte metablock, and this leaves 13 bytes of it before the end
    // offset. The check has to use the end offset, not the length of the stream.
    message.cmd.endOffset -= 1;
    auto context = makeContext();
    EXPECT_EQ(context->decode(message.cmd, &surface->image, QPoint()), -1);
}

TEST_F(StandInTest, NoRegionsStillDecodesAndWritesNothing)
{
    auto context = makeContext();
    const QImage before = surface->image.copy();
    Message message(h264_test::avc420Bitmap({}, kAccessUnit));
    // The access unit has to be decoded even with nothing to place, because later H.264 pictures
    // may be predicted from this one.
    EXPECT_EQ(context->decode(message.cmd, &surface->image, QPoint()), 1);
    ASSERT_EQ(decoder.calls.size(), 1u);
    EXPECT_EQ(decoder.calls[0].data, kAccessUnit);
    EXPECT_NE(context->pYUVData[0], nullptr);
    EXPECT_TRUE(sameImage(surface->image, before));
}

TEST_F(StandInTest, ImagesThatCannotTakeThePixelsFail)
{
    auto context = makeContext();
    Message message(h264_test::avc420Bitmap({{0, 0, 8, 8}}, kAccessUnit));
    // One message serves all four calls, which works because decode does not move the stream.
    EXPECT_EQ(context->decode(message.cmd, nullptr, QPoint()), -1);
    QImage empty;
    EXPECT_EQ(context->decode(message.cmd, &empty, QPoint()), -1);
    // This format has 3 bytes per pixel, while the conversion yields 32-bit pixels, so the image
    // is refused rather than written with the wrong layout.
    QImage packed(16, 16, QImage::Format_RGB888);
    EXPECT_EQ(context->decode(message.cmd, &packed, QPoint()), -1);
    QImage argb(16, 16, QImage::Format_ARGB32);
    argb.fill(0u);
    EXPECT_EQ(context->decode(message.cmd, &argb, QPoint()), 1);
    // Pixel (7, 7) takes its chroma from (3, 3), as 7 / 2 rounds down.
    EXPECT_EQ(argb.pixel(7, 7), yuvToPixel(StandInDecoder::pattern(0, 7, 7), StandInDecoder::pattern(1, 3, 3),
                                           StandInDecoder::pattern(2, 3, 3)));
}

// ---------------------------------------------------------------- placement

TEST_F(StandInTest, RegionTakesItsBlockFromTheSamePlaceInThePicture)
{
    auto context = makeContext();
    const QImage before = surface->image.copy();
    Message message(h264_test::avc420Bitmap({{16, 8, 48, 24}}, kAccessUnit));
    ASSERT_EQ(context->decode(message.cmd, &surface->image, QPoint()), 1);
    // A 32 x 16 block from Y at row 8, column 16 and from U and V at row 4,
    // column 8; nothing around it.
    const QImage& image = surface->image;
    // The wanted pixels come straight from the pattern function instead of expected(), so this
    // test does not share that helper's indexing.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool inside = x >= 16 && x < 48 && y >= 8 && y < 24;
            const uint32_t want = inside ? yuvToPixel(StandInDecoder::pattern(0, x, y),
                                                      StandInDecoder::pattern(1, x / 2, y / 2),
                                                      StandInDecoder::pattern(2, x / 2, y / 2))
                                         : before.pixel(x, y);
            ASSERT_EQ(image.pixel(x, y), want) << x << ", " << y;
        }
    // The same corner is read from the planes by hand, with strides 64 and 32: luma index 528 and
    // chroma index 136.
    EXPECT_EQ(image.pixel(16, 8), yuvToPixel(decoder.planes[0][8 * 64 + 16], decoder.planes[1][4 * 32 + 8],
                                             decoder.planes[2][4 * 32 + 8]));
}

TEST_F(StandInTest, RegionsAreClippedToPictureAndImageAndMovedByTheOrigin)
{
    struct Case {
        const char* what;
        int pictureWidth, pictureHeight;
        int imageWidth, imageHeight;
        QPoint origin;
        std::vector<RDPGFX_RECT16> rects;
    };
    // With the image 50 x 30 and origin (20, 10), picture columns 0 to 29 and rows 0 to 19 remain.
    // With origin (-11, -5), the first visible picture column is 11, the second half of a chroma
    // pair, so the clipped start must still read chroma column 5. From INT_MAX - 8, column 9 would
    // already overflow an int.
    const Case cases[] = {
        {"inside everything", 64, 32, 128, 64, {0, 0}, {{2, 2, 30, 20}}},
        {"surface at (100, 50)", 64, 32, 256, 128, {100, 50}, {{0, 0, 64, 32}, {10, 4, 20, 9}}},
        {"past the picture's right and bottom", 64, 32, 128, 64, {0, 0}, {{40, 20, 90, 60}}},
        {"past the image's right and bottom", 64, 32, 50, 30, {20, 10}, {{0, 0, 64, 32}}},
        {"origin above and left of the image", 64, 32, 64, 32, {-11, -5}, {{0, 0, 40, 20}}},
        {"odd first row and column", 64, 32, 64, 32, {0, 0}, {{7, 3, 21, 12}, {33, 1, 34, 2}}},
        {"odd start moved by an odd origin", 64, 32, 80, 40, {3, 1}, {{5, 5, 50, 27}}},
        {"inverted and empty regions skipped", 64, 32, 64, 32, {0, 0},
         {{30, 10, 20, 20}, {10, 20, 20, 10}, {5, 5, 5, 9}, {3, 3, 9, 9}}},
        {"region wholly outside the picture", 64, 32, 128, 64, {0, 0}, {{64, 0, 100, 20}, {0, 32, 20, 40}}},
        {"odd picture size", 33, 17, 40, 20, {0, 0}, {{0, 0, 40, 20}}},
        {"origin far beyond the image", 64, 32, 64, 32, {INT_MAX - 8, INT_MAX - 8}, {{0, 0, 64, 32}}},
        {"origin far before the image", 64, 32, 64, 32, {INT_MIN, INT_MIN}, {{0, 0, 0xFFFF, 0xFFFF}}},
        {"largest rectangle", 64, 32, 64, 32, {0, 0}, {{0, 0, 0xFFFF, 0xFFFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        decoder.width = c.pictureWidth;
        decoder.height = c.pictureHeight;
        // Padding makes the strides differ from the width, so code that steps by the width reads
        // wrong samples. A width of 33 gives strides 36 and 17 + 5 = 22.
        decoder.lumaStride = c.pictureWidth + 3;
        decoder.chromaStride = (c.pictureWidth + 1) / 2 + 5;
        auto target = std::make_shared<H264TestSurface>(c.imageWidth, c.imageHeight);
        const QImage before = target->image.copy();
        auto context = makeContext();
        Message message(h264_test::avc420Bitmap(c.rects, kAccessUnit));
        // Clipping is not a failure: the result is 1 even where no pixel reaches the image.
        ASSERT_EQ(context->decode(message.cmd, &target->image, c.origin), 1);
        EXPECT_TRUE(sameImage(target->image, expected(before, c.rects, c.origin)));
    }
}

} // namespace
