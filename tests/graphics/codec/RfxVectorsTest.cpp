// The RemoteFX example of MS-RDPRFX 4.2: its messages parse to the
// annotated values, its tile's streams entropy-decode to the printed
// coefficients within their lengths, and every later step matches within
// the tolerances the example allows.
#include "RecordingSurface.h"
#include "RfxTestData.h"

#include "graphics/codec/RfxContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace rfx_test;

namespace {

// The tile of decode-tileset.hex: the 19-byte tile header starts behind the
// tile set's fields and one 5-byte quantisation set.
struct SampleTile {
    // The tile holds raw data pointers rather than copies of the runs, so this buffer must stay
    // alive, with its storage unmoved, for as long as the tile is used.
    std::vector<uint8_t> bytes;
    RFX_TILE tile;
};

SampleTile sampleTile()
{
    SampleTile s;
    s.bytes = hexBytes("decode-tileset.hex");
    // block header 6, channel 2, subtype/idx/properties 6, numQuant 1,
    // tileSize 1, numTiles 2, tilesDataSize 4, quant 5, tile header 6.
    const size_t tileBody = 6 + 2 + 6 + 1 + 1 + 2 + 4 + 5 + 6;
    // The offset comes to 33, so 2878 - 33 = 2845 bytes remain: the other 13 bytes of the tile
    // header, then runs of 942, 975 and 915 bytes.
    wStreamView v(s.bytes.data() + tileBody, uint32_t(s.bytes.size() - tileBody));
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. A failed read therefore still returns the tile to the caller.
    EXPECT_TRUE(s.tile.read(&v));
    return s;
}

// In set order, LL3 first and LH before HL, which differs from the order of the bands in the plane
// (see kBands).
const uint32_t kSampleQuant[10] = {6, 6, 6, 6, 7, 7, 8, 8, 8, 9};

// The length and data fields are pointers to members, so one loop can run the same checks on all
// three components of a tile.
struct Component {
    const char* coefficients;
    const char* reconstructed;
    uint16_t RFX_TILE::*length;
    const uint8_t* RFX_TILE::*data;
};
const Component kComponents[] = {
    {"decode-coeffs-y.txt", "decode-11.5/y.txt", &RFX_TILE::YLen, &RFX_TILE::YData},
    {"decode-coeffs-cb.txt", "decode-11.5/cb.txt", &RFX_TILE::CbLen, &RFX_TILE::CbData},
    {"decode-coeffs-cr.txt", "decode-11.5/cr.txt", &RFX_TILE::CrLen, &RFX_TILE::CrData},
};

std::vector<int16_t> decodeCoefficients(const uint8_t* data, uint16_t length, size_t* bits = nullptr)
{
    // Filled with a pattern instead of zeros, so a value the decoder failed to write can't pass
    // for a decoded zero.
    std::vector<int16_t> out(kRfxTileValues, 0x5555);
    const int n = rfx_rlgr_decode_bits(RLGR3, data, length, out.data(), kRfxTileValues, bits);
    EXPECT_EQ(n, kRfxTileValues);
    return out;
}

// The 4096th value is reached within the run's bytes, and only the
// encoder's closing run terminator (1 + k bits, k at most 10) and its
// padding may follow it: less than 3 bytes.
void expectUsesItsBytes(size_t bits, uint16_t length)
{
    EXPECT_LE(bits, size_t(length) * 8);
    // For a run of 942 bytes, or 7536 bits, the two checks together accept 7513 to 7536 bits.
    EXPECT_GT(bits + 24, size_t(length) * 8);
}

} // namespace

TEST(RfxVectors, HeaderAndDataMessagesParseToTheAnnotatedValues)
{
    std::vector<uint8_t> message = hexBytes("encode-header.hex");
    ASSERT_EQ(message.size(), 47u);
    const std::vector<uint8_t> data = hexBytes("encode-data.hex");
    ASSERT_EQ(data.size(), 1030u);
    // The data blocks rely on the state set up by the header blocks, so both go through the
    // context as one buffer of 47 + 1030 bytes.
    message.insert(message.end(), data.begin(), data.end());

    auto surface = std::make_shared<RecordingSurface>(64, 64);
    RFX_CONTEXT rfx(nullptr, surface);
    const QRect rect(0, 0, 64, 64);
    ASSERT_TRUE(rfx.rfx_process_message(message.data(), uint32_t(message.size()), rect));

    EXPECT_EQ(rfx.mode, RLGR3);
    EXPECT_EQ(rfx.channelRect, QRect(0, 0, 64, 64));
    // Fatal on failure, because rects[0] is read next.
    ASSERT_EQ(rfx.message.numRects, 1);
    EXPECT_EQ(rfx.message.rects[0].width, 64);
    EXPECT_EQ(rfx.message.rects[0].height, 64);
    EXPECT_EQ(rfx.message.numTiles, 1);
    ASSERT_EQ(rfx.numQuant, 1);
    EXPECT_EQ(rfx.quantTable, std::vector<uint32_t>(kSampleQuant, kSampleQuant + 10));
    EXPECT_EQ(rfx.tile.xIdx, 0);
    EXPECT_EQ(rfx.tile.yIdx, 0);
    EXPECT_EQ(rfx.tile.YLen, 294);
    EXPECT_EQ(rfx.tile.CbLen, 317);
    EXPECT_EQ(rfx.tile.CrLen, 328);

    // One region equal to the channel: no clip, the tile written straight
    // into the image, and rect announced and reported once.
    const std::vector<RecordingSurface::Event> expected = {
        {RecordingSurface::Before, rect}, {RecordingSurface::Started, QRect()}, {RecordingSurface::After, rect}};
    EXPECT_EQ(surface->events, expected);

    // No published pixels: the tile shows red, green and blue vertical bars.
    auto dominant = [&](int x) {
        // Each of the 64 rows votes for its strongest channel. A tie between red and green above
        // blue counts as green, and a grey pixel counts as blue.
        int votes[3] = {0, 0, 0};
        for (int y = 0; y < 64; ++y) {
            const uint32_t p = surface->pixel(x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            votes[r > g && r > b ? 0 : g > b ? 1 : 2]++;
        }
        return int(std::max_element(votes, votes + 3) - votes);
    };
    // The sampled columns lie well inside the three bars, away from the edges where quantisation
    // blurs the colours.
    EXPECT_EQ(dominant(10), 0);
    EXPECT_EQ(dominant(32), 1);
    EXPECT_EQ(dominant(54), 2);
    EXPECT_EQ(surface->pixel(0, 0) >> 24, 0xFFu);
}

TEST(RfxVectors, EncodeDataStreamsEachYield4096CoefficientsWithinTheirLengths)
{
    const std::vector<uint8_t> data = hexBytes("encode-data.hex");
    // YData starts at 0x53 and the three runs follow each other.
    const uint16_t lengths[3] = {294, 317, 328};
    // The runs cover 83 + 294 + 317 + 328 = 1022 of the 1030 bytes. Only the value count and the
    // bits used are checked here, not the coefficients.
    size_t offset = 0x53;
    for (uint16_t len : lengths) {
        size_t bits = 0;
        decodeCoefficients(data.data() + offset, len, &bits);
        expectUsesItsBytes(bits, len);
        offset += len;
    }
}

TEST(RfxVectors, Rlgr3DecodesThePrintedCoefficientsUsingExactlyTheirBytes)
{
    SampleTile s = sampleTile();
    EXPECT_EQ(s.tile.YLen, 942);
    EXPECT_EQ(s.tile.CbLen, 975);
    EXPECT_EQ(s.tile.CrLen, 915);
    for (const Component& c : kComponents) {
        SCOPED_TRACE(c.coefficients);
        size_t bits = 0;
        const uint16_t len = s.tile.*c.length;
        EXPECT_EQ(decodeCoefficients(s.tile.*c.data, len, &bits), numbers(c.coefficients));
        expectUsesItsBytes(bits, len);
    }
}

namespace {
// Where each band lies in the 4096-value plane: finest level first, HL, LH, HH within a level, and
// LL3 last at 4032. Each offset is the sum of the counts before it, for example 3 * 1024 = 3072
// for HL2.
struct Band {
    const char* file;
    int offset;
    int count;
};
const Band kBands[] = {{"hl1", 0, 1024}, {"lh1", 1024, 1024}, {"hh1", 2048, 1024}, {"hl2", 3072, 256},
                       {"lh2", 3328, 256}, {"hh2", 3584, 256}, {"hl3", 3840, 64}, {"lh3", 3904, 64},
                       {"hh3", 3968, 64}, {"ll3", 4032, 64}};

std::vector<int16_t> dequantisedY(rfx_quantization_decode_t dequantise)
{
    std::vector<int16_t> plane = numbers("decode-coeffs-y.txt");
    plane.resize(kRfxPlaneValues);
    // LL3 is coded as differences, so its 64 values are summed up first, undoing the encoder's
    // steps in reverse order.
    rfx_differential_decode(plane.data() + 4032, 64);
    dequantise(plane.data(), kSampleQuant);
    return plane;
}

struct Routines {
    const char* name;
    rfx_quantization_decode_t dequantise;
    rfx_dwt_2d_decode_t dwt;
};
// Both sets are named directly instead of being taken from a context, so each test covers the
// plain and the SSE2 code in the same run.
const Routines kRoutines[] = {{"plain", rfx_quantization_decode, rfx_dwt_2d_decode},
                              {"sse2", dequantise_tile_sse2, inverse_wavelet_decode_sse2}};
} // namespace

TEST(RfxVectors, DequantisationMatchesEveryBandExactly)
{
    for (const Routines& r : kRoutines) {
        SCOPED_TRACE(r.name);
        const std::vector<int16_t> plane = dequantisedY(r.dequantise);
        for (const Band& b : kBands) {
            SCOPED_TRACE(b.file);
            EXPECT_EQ(std::vector<int16_t>(plane.begin() + b.offset, plane.begin() + b.offset + b.count),
                      numbers(std::string("decode-11.5/") + b.file + ".txt"));
        }
    }
}

TEST(RfxVectors, InverseTransformMatchesLevelThreeExactlyAndThePlanesWithinTwo)
{
    for (const Routines& r : kRoutines) {
        SCOPED_TRACE(r.name);
        std::vector<int16_t> plane = dequantisedY(r.dequantise);
        alignas(16) int16_t scratch[kRfxPlaneValues] = {};
        // Level 3 alone: the horizontal rows L2 and H2, then LL2.
        std::vector<int16_t> level3 = plane;
        // Works in place on the last 256 values, HL3, LH3, HH3 and LL3 of 8 x 8 each, and leaves
        // the 16 x 16 LL2 there as input for level 2. This is the same routine in both passes;
        // only the dequantised input comes from r.
        inverse_wavelet_level_decode(level3.data() + 3840, scratch, 8);
        EXPECT_EQ(std::vector<int16_t>(scratch, scratch + 128), numbers("decode-11.5/l2.txt"));
        EXPECT_EQ(std::vector<int16_t>(scratch + 128, scratch + 256), numbers("decode-11.5/h2.txt"));
        EXPECT_EQ(std::vector<int16_t>(level3.begin() + 3840, level3.begin() + 4096), numbers("decode-11.5/ll2.txt"));
    }

    SampleTile s = sampleTile();
    for (const Routines& r : kRoutines) {
        for (const Component& c : kComponents) {
            SCOPED_TRACE(std::string(r.name) + " " + c.reconstructed);
            std::vector<int16_t> plane = decodeCoefficients(s.tile.*c.data, s.tile.*c.length);
            // The transform works on a buffer of kRfxPlaneValues, so the decoded tile values are
            // extended with zeros to that size.
            plane.resize(kRfxPlaneValues);
            rfx_differential_decode(plane.data() + 4032, 64);
            r.dequantise(plane.data(), kSampleQuant);
            alignas(16) int16_t scratch[kRfxPlaneValues];
            r.dwt(plane.data(), scratch);
            const std::vector<int16_t> expected = numbers(c.reconstructed);
            int worst = 0;
            for (int i = 0; i < kRfxTileValues; ++i)
                worst = std::max(worst, std::abs(plane[i] - expected[i]));
            // In 11.5 fixed point a difference of 2 is 2/32, a sixteenth of one colour level.
            EXPECT_LE(worst, 2);
        }
    }
}

TEST(RfxVectors, DecodedTileMatchesThePrintedImageWithinOnePerChannel)
{
    const std::vector<uint8_t> tileset = hexBytes("decode-tileset.hex");
    ASSERT_EQ(tileset.size(), 2878u);
    const std::vector<uint32_t> expected = words("decode-xrgb.txt");
    ASSERT_EQ(expected.size(), 4096u);

    for (bool vector : {false, true}) {
        SCOPED_TRACE(vector ? "vector" : "plain");
        // Declared before the context, which keeps a pointer to it, so that the table is destroyed
        // after the context.
        primitives_t table{};
        primitives_fill(&table, vector ? primitives_cpu_detect() : PrimitivesCpu{});
        auto surface = std::make_shared<RecordingSurface>(64, 64);
        RFX_CONTEXT rfx(nullptr, surface);
        rfx.primitives = &table;
        // The primitives table doesn't cover these two steps, so the plain pass replaces them
        // separately. The vector pass keeps the routines the context chose itself.
        if (!vector) {
            rfx.quantization_decode = rfx_quantization_decode;
            rfx.dwt_2d_decode = rfx_dwt_2d_decode;
        }
        // Sync for the work planes, the example's context (RLGR3) and
        // channel, then its tile set.
        std::vector<uint8_t> message = hexBytes("encode-header.hex");
        message.insert(message.end(), tileset.begin(), tileset.end());
        ASSERT_TRUE(rfx.rfx_process_message(message.data(), uint32_t(message.size()), QRect(0, 0, 64, 64)));

        int worst = 0, off = 0;
        for (int i = 0; i < 4096; ++i) {
            // The expected words run row by row from the top left, so index 65 is pixel (1, 1).
            const uint32_t got = surface->pixel(i % 64, i / 64);
            int d = 0;
            // Shifts 0, 8 and 16 compare blue, green and red and leave out the top byte. The
            // pixel's error is the largest of the three, not their sum.
            for (int c = 0; c < 24; c += 8)
                d = std::max(d, std::abs(int((got >> c) & 0xFF) - int((expected[i] >> c) & 0xFF)));
            worst = std::max(worst, d);
            off += d != 0;
        }
        EXPECT_LE(worst, 1) << off << " pixels differ";
    }
}
