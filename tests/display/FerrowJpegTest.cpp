/*
 * Checks the JPEG compressor against the real TurboJPEG library and against tables of replaced
 * entry points. The round trips make a picture, compress it into a buffer sized as the gateway
 * sizes it, decode the result with the library and compare pixels. The handle and failure tests
 * pass in functions that count calls or fail on purpose, then look at the return value, the error
 * text and the cancellations recorded by the session. A positive result is the image's size in
 * bytes, 0 means the compressor could not be set up, and -3 means the call was refused or broke
 * off. The call counters are globals, so tests that read them use the fixture that resets them.
 */
#include "display/FerrowJpeg.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "ShellFakes.h"
#include "display/ScreenContent.h"
#include "runtime/MessageCapture.h"

using screen_content::Kind;

namespace {

// The compressor's session is where its failure is reported: its state
// machine's canceller.
using FakeSession = FakeCanceller;

// The output reservation the browser gateway makes for an image.
int gatewayReservation(int width, int height) {
    // Both sides are rounded up to whole blocks of 16 pixels, with 1536 bytes for each block and
    // 2048 on top. A 64 by 64 tile has 4 by 4 blocks and gets 26624 bytes; a single pixel still
    // gets 3584.
    return ((width + 15) >> 4) * ((height + 15) >> 4) * 1536 + 2048;
}

// An empty bgrx means that decoding failed, even if the dimensions were read, so tests check it
// before indexing into it.
struct Decoded {
    int width = 0, height = 0, subsampling = -1;
    std::vector<unsigned char> bgrx;
};

Decoded decode(const unsigned char* jpeg, int size) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int colourspace = 0;
    if (tjDecompressHeader3(h, jpeg, (unsigned long)size, &d.width, &d.height, &d.subsampling,
                            &colourspace) == 0) {
        d.bgrx.resize(size_t(d.width) * d.height * 4);
        // Pitch 0 asks for rows packed without gaps, width times 4 bytes each, which is how the
        // buffer was sized and how the comparisons index it.
        if (tjDecompress2(h, jpeg, (unsigned long)size, d.bgrx.data(), d.width, 0, d.height,
                          TJPF_BGRX, 0) != 0)
            d.bgrx.clear();
    }
    tjDestroy(h);
    return d;
}

// PSNR over the three colour bytes of the picture's pixels.
double psnr(const std::vector<uint32_t>& original, int width, int height, int pitchPixels,
            const std::vector<unsigned char>& bgrx) {
    double squared = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The source is stepped by its pitch and the decoded picture by its width, because
            // only the source may have padding. Shifts of 0, 8 and 16 bits pick blue, green and
            // red, in the order of the decoded bytes.
            const uint32_t p = original[size_t(y) * pitchPixels + x];
            const unsigned char* q = &bgrx[(size_t(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double diff = double((p >> (8 * c)) & 0xFF) - double(q[c]);
                squared += diff * diff;
            }
        }
    const double mse = squared / (double(width) * height * 3);
    // Identical pictures have no error to divide by, so they get a fixed 99. Otherwise a mean
    // squared error of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ---------------------------------------------------------------- entry-point fakes

int g_inits = 0;
// The entry-point table holds plain function pointers, which cannot carry state of their own, so
// the counts live in globals.
int g_destroys = 0;
int g_compressCalls = 0;

// The counting functions pass their arguments on to the library, so tests that use them get real
// handles and real images as well as counts.
void* countingInit() {
    ++g_inits;
    return tjInitCompress();
}
int countingDestroy(void* handle) {
    ++g_destroys;
    return tjDestroy(handle);
}
int countingCompress(void* h, const unsigned char* p, int w, int pitch, int ht, int pf,
                     unsigned char** out, unsigned long* size, int ss, int q, int flags) {
    ++g_compressCalls;
    return tjCompress2(h, p, w, pitch, ht, pf, out, size, ss, q, flags);
}
// Ignores the handle, so it also gives its text when initialisation returned null and there is no
// handle to ask about.
const char* fixedError(void*) { return "fake library error"; }
void* failingInit() {
    ++g_inits;
    return nullptr;
}
// Writes the start of a JPEG, reports its length, then fails: what a
// compression that breaks off half-way leaves behind.
int halfWayCompress(void*, const unsigned char*, int, int, int, int, unsigned char** out,
                    unsigned long* size, int, int, int) {
    // Needs room for at least 100 bytes at the output pointer; the 16 by 16 picture it is used
    // with reserves 3584.
    ++g_compressCalls;
    std::memset(*out, 0xFF, 100);
    *size = 100;
    return -1;
}
void* fakeHandle() {
    ++g_inits;
    // The address of a static gives a handle that is not null and stays valid. It is no TurboJPEG
    // handle, so it has to be paired with fakeDestroy(), which does not hand it to the library.
    static int token;
    return &token;
}
int fakeDestroy(void*) {
    ++g_destroys;
    return 0;
}

// The last entry is the library's own tjBufSize in all three tables, so the check of the output
// size works on real bounds even when the other functions are fakes.
const TurboJpegEntryPoints kCounting{&countingInit, &countingCompress, &countingDestroy,
                                     &fixedError, &tjBufSize};
// Compression still points to the counting function, so a call made in spite of the failed
// initialisation would show in g_compressCalls.
const TurboJpegEntryPoints kFailingInit{&failingInit, &countingCompress, &countingDestroy,
                                        &fixedError, &tjBufSize};
const TurboJpegEntryPoints kHalfWay{&fakeHandle, &halfWayCompress, &fakeDestroy, &fixedError,
                                    &tjBufSize};

class FerrowJpegTest : public ::testing::Test {
protected:
    // The counters outlive each test, so without this reset a count would depend on which tests
    // ran before.
    void SetUp() override { g_inits = g_destroys = g_compressCalls = 0; }
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
};

// ---------------------------------------------------------------- round trips

struct RoundTripCase {
    const char* name;
    Kind kind;
    // padPixels is added to the width to give the pitch: 37 pixels with 11 of padding make rows of
    // 48 pixels, or 192 bytes.
    int width, height, padPixels, quality;
    double minPsnr;
};

class FerrowJpegRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(FerrowJpegRoundTrip, DecodesBackToThePixelsThatWentIn) {
    const RoundTripCase& c = GetParam();
    const int pitchPixels = c.width + c.padPixels;
    const std::vector<uint32_t> pixels = screen_content::make(c.kind, c.width, c.height, pitchPixels);
    auto session = std::make_shared<FakeSession>();
    FerrowJpeg jpeg(session);

    std::vector<unsigned char> out(size_t(gatewayReservation(c.width, c.height)));
    std::string error;
    // The size in pixels and the pitch in bytes are separate arguments, so the pitch in pixels is
    // multiplied by 4 here.
    const int size = jpeg.turbo_jpeg_compress(out.data(), int(out.size()), c.width, c.height,
                                              pixels.data(), 4, pitchPixels * 4, c.quality, error);
    ASSERT_GT(size, 0) << error;

    const Decoded d = decode(out.data(), size);
    ASSERT_EQ(d.width, c.width);
    ASSERT_EQ(d.height, c.height);
    // Pins the chroma layout, which a comparison of pixels alone would not reliably notice if it
    // changed.
    EXPECT_EQ(d.subsampling, TJSAMP_422);
    ASSERT_FALSE(d.bgrx.empty());
    EXPECT_GE(psnr(pixels, c.width, c.height, pitchPixels, d.bgrx), c.minPsnr);
    EXPECT_TRUE(session->cancels.isEmpty());
}

// The name becomes part of the test's name, so it must be unique in this list and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Content, FerrowJpegRoundTrip,
    ::testing::Values(
        RoundTripCase{"text_tile_q90", Kind::Text, 64, 64, 0, 90, 25.0},
        RoundTripCase{"photo_tile_q60", Kind::Photo, 64, 64, 0, 60, 28.0},
        RoundTripCase{"flat_ui_q90", Kind::FlatUi, 200, 120, 0, 90, 38.0},
        // Saturated bars bleed at their edges under 4:2:2; a swapped channel
        // order would score far below this.
        RoundTripCase{"colour_bars_q100", Kind::ColourBars, 64, 16, 0, 100, 20.0},
        // Padded rows: the padding pattern must not leak into the image.
        RoundTripCase{"padded_rows_odd_size", Kind::Photo, 37, 23, 11, 95, 30.0}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(FerrowJpegColour, RedGreenAndBlueComeOutWhereTheyWentIn) {
    // 0xAARRGGBB words lie in memory as blue, green, red, alpha.
    const int width = 64, height = 16;
    const auto pixels = screen_content::make(Kind::ColourBars, width, height, width);
    FerrowJpeg jpeg(std::make_shared<FakeSession>());
    std::vector<unsigned char> out(size_t(gatewayReservation(width, height)));
    std::string error;
    const int size = jpeg.turbo_jpeg_compress(out.data(), int(out.size()), width, height,
                                              pixels.data(), 4, width * 4, 100, error);
    ASSERT_GT(size, 0) << error;
    const Decoded d = decode(out.data(), size);
    ASSERT_EQ(d.bgrx.size(), size_t(width) * height * 4);
    for (int bar = 0; bar < 4; ++bar) {
        // Samples the middle of each bar, 16 pixels wide, at x = 8, 24, 40 and 56. Colour shared
        // between neighbouring pixels blurs the edges there, while the centres stay close enough
        // for a tolerance of 6.
        const int x = bar * 16 + 8, y = 8;
        const uint32_t want = pixels[size_t(y) * width + x];
        const unsigned char* got = &d.bgrx[(size_t(y) * width + x) * 4];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(got[c]), int((want >> (8 * c)) & 0xFF), 6) << "bar " << bar << " byte " << c;
    }
}

// ---------------------------------------------------------------- handle life

TEST_F(FerrowJpegTest, FirstCompressionCreatesTheHandleLaterOnesReuseIt) {
    const auto pixels = screen_content::make(Kind::FlatUi, 32, 32, 32);
    std::vector<unsigned char> out(size_t(gatewayReservation(32, 32)));
    {
        // The inner block ends the compressor's life before the test does, so the handle can be
        // seen to survive both compressions and to be destroyed once afterwards.
        FerrowJpeg jpeg(session, kCounting);
        EXPECT_FALSE(jpeg.hasCompressor());
        std::string error;
        EXPECT_GT(jpeg.turbo_jpeg_compress(out.data(), int(out.size()), 32, 32, pixels.data(), 4,
                                           128, 80, error), 0);
        // A different quality must not lead to a new handle, since quality is given with each
        // call.
        EXPECT_GT(jpeg.turbo_jpeg_compress(out.data(), int(out.size()), 32, 32, pixels.data(), 4,
                                           128, 30, error), 0);
        EXPECT_EQ(g_inits, 1);
        EXPECT_EQ(g_compressCalls, 2);
        EXPECT_EQ(g_destroys, 0);
    }
    EXPECT_EQ(g_destroys, 1);
}

TEST_F(FerrowJpegTest, FailingSetUpReturnsZeroRetriesAndCancelsTheSession) {
    const auto pixels = screen_content::make(Kind::FlatUi, 16, 16, 16);
    // Filled with a known byte so that the loop at the end can show that failed calls wrote
    // nothing.
    std::vector<unsigned char> out(size_t(gatewayReservation(16, 16)), 0xAB);
    FerrowJpeg jpeg(session, kFailingInit);
    for (int i = 0; i < 3; ++i) {
        std::string error;
        EXPECT_EQ(jpeg.turbo_jpeg_compress(out.data(), int(out.size()), 16, 16, pixels.data(), 4,
                                           64, 90, error), 0);
        EXPECT_EQ(error, "fake library error");
    }
    EXPECT_EQ(g_inits, 3);  // no handle, so every compression tries again
    EXPECT_EQ(g_compressCalls, 0);
    // One cancellation for each attempt: the report is repeated with every failure, not kept to
    // the first.
    ASSERT_EQ(session->cancels.size(), 3);
    for (const StateMessage& call : session->cancels) {
        EXPECT_EQ(call.type, eFailedToLoadLibrary);
        // Pins the enumerator's numeric value as well as its name, so renumbering the enum fails
        // here.
        EXPECT_EQ(call.type, 1);
        EXPECT_EQ(call.details, "CorvanFerrow");
        EXPECT_EQ(call.code, 0);
    }
    for (unsigned char b : out) ASSERT_EQ(b, 0xAB);
}

TEST_F(FerrowJpegTest, FailingSetUpWithTheSessionGoneReportsNothing) {
    const auto pixels = screen_content::make(Kind::FlatUi, 16, 16, 16);
    std::vector<unsigned char> out(size_t(gatewayReservation(16, 16)));
    FerrowJpeg jpeg(session, kFailingInit);
    // Drops the last strong reference. The compressor does not keep the session alive, so at the
    // failure there is nobody to cancel; the call still returns 0 and leaves one debug message.
    session.reset();
    MessageCapture messages;
    std::string error;
    EXPECT_EQ(jpeg.turbo_jpeg_compress(out.data(), int(out.size()), 16, 16, pixels.data(), 4, 64,
                                       90, error), 0);
    ASSERT_EQ(messages.debugs.size(), 1);
    EXPECT_TRUE(messages.debugs[0].startsWith("lock not acquired: "));
}

// ---------------------------------------------------------------- failures

TEST_F(FerrowJpegTest, CompressionThatBreaksOffGivesTheFailureCodeNotAPartialImage) {
    const auto pixels = screen_content::make(Kind::Photo, 16, 16, 16);
    std::vector<unsigned char> out(size_t(gatewayReservation(16, 16)));
    FerrowJpeg jpeg(session, kHalfWay);
    std::string error;
    // The fake has already set a length of 100, which must not be returned as if an image were
    // complete. The session is not cancelled, unlike after a failed set-up.
    EXPECT_EQ(jpeg.turbo_jpeg_compress(out.data(), int(out.size()), 16, 16, pixels.data(), 4, 64,
                                       90, error), -3);
    EXPECT_EQ(error, "fake library error");
    EXPECT_TRUE(session->cancels.isEmpty());
}

TEST_F(FerrowJpegTest, LibraryRefusalGivesMinusThreeWithItsText) {
    // JPEG frames carry 16-bit dimensions; libjpeg refuses more than 65500.
    const int width = 70000;
    const std::vector<uint32_t> pixels(size_t(width), 0xFF336699u);
    FerrowJpeg jpeg(session);
    std::vector<unsigned char> out(jpeg.requiredOutputSize(width, 1));
    // An empty buffer would be a reason of its own to refuse the call, and the -3 below would then
    // say nothing about the width.
    ASSERT_FALSE(out.empty());
    std::string error;
    EXPECT_EQ(jpeg.turbo_jpeg_compress(out.data(), int(out.size()), width, 1, pixels.data(), 4,
                                       width * 4, 90, error), -3);
    EXPECT_FALSE(error.empty());
}

struct BadArgumentCase {
    const char* name;
    // The deltas are added to valid values, so 0 leaves an argument good and a row can spoil one
    // thing at a time. For a width of 64, a pitchDelta of -4 gives 252 bytes where a row needs
    // 256.
    int width, height, pixelSize, pitchDelta, quality, outputDelta;
};

class FerrowJpegBadArguments : public ::testing::TestWithParam<BadArgumentCase> {};

TEST_P(FerrowJpegBadArguments, AreRefusedBeforeTheLibraryTouchesAByte) {
    const BadArgumentCase& c = GetParam();
    const std::vector<uint32_t> pixels(64 * 64, 0xFF808080u);
    auto session = std::make_shared<FakeSession>();
    FerrowJpeg jpeg(session);
    // A width or height that is not positive is replaced by 1 here alone, so that a buffer can be
    // allocated; the call below still gets the bad value.
    const long bound = long(jpeg.requiredOutputSize(c.width > 0 ? c.width : 1, c.height > 0 ? c.height : 1));
    // A canary region after the room the caller claims.
    std::vector<unsigned char> out(size_t(bound + 64), 0x5A);
    const int outputSize = int(bound + c.outputDelta);
    std::string error;
    EXPECT_EQ(jpeg.turbo_jpeg_compress(out.data(), outputSize, c.width, c.height, pixels.data(),
                                       c.pixelSize, c.width * 4 + c.pitchDelta, c.quality, error),
              -3);
    EXPECT_FALSE(error.empty());
    // Covers the claimed room as well as the canary behind it: a refused call may not write to
    // either.
    for (unsigned char b : out) ASSERT_EQ(b, 0x5A);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, FerrowJpegBadArguments,
    ::testing::Values(BadArgumentCase{"output_one_byte_short", 64, 64, 4, 0, 90, -1},
                      BadArgumentCase{"negative_output_size", 8, 8, 4, 0, 90, -100000},
                      BadArgumentCase{"pitch_shorter_than_a_row", 64, 64, 4, -4, 90, 0},
                      BadArgumentCase{"quality_zero", 8, 8, 4, 0, 0, 0},
                      BadArgumentCase{"quality_above_100", 8, 8, 4, 0, 101, 0},
                      BadArgumentCase{"pixel_size_two", 8, 8, 2, 0, 90, 0},
                      BadArgumentCase{"zero_width", 0, 8, 4, 0, 90, 0},
                      BadArgumentCase{"negative_height", 8, -1, 4, 0, 90, 0}),
    [](const ::testing::TestParamInfo<BadArgumentCase>& info) { return info.param.name; });

TEST_F(FerrowJpegTest, GatewayReservationCoversTheWorstCase) {
    FerrowJpeg jpeg(session);
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{
             {1, 1}, {15, 17}, {64, 64}, {65, 7}, {1920, 1080}, {4096, 2160}}) {
        EXPECT_GT(jpeg.requiredOutputSize(w, h), 0u);
        // Partial blocks are where the two formulas could part: 65 by 7 pixels take 5 by 1 blocks,
        // hence 9728 bytes. An output one byte below the bound is refused, so a reservation
        // smaller than the bound would lose images.
        EXPECT_LE(jpeg.requiredOutputSize(w, h), (unsigned long)gatewayReservation(w, h))
            << w << "x" << h;
    }
}

TEST_F(FerrowJpegTest, OutputOfExactlyTheBoundIsEnough) {
    // High-frequency noise at quality 100: near the worst case.
    std::vector<uint32_t> pixels(48 * 40);
    uint32_t x = 1;
    // Each pixel is the next state of a generator that wraps at 32 bits. It starts from a fixed 1,
    // so the first pixel is 1015568748 and the noise is the same on every run.
    for (uint32_t& p : pixels) p = (x = x * 1664525u + 1013904223u);
    FerrowJpeg jpeg(session);
    std::vector<unsigned char> out(jpeg.requiredOutputSize(48, 40));
    std::string error;
    const int size = jpeg.turbo_jpeg_compress(out.data(), int(out.size()), 48, 40, pixels.data(), 4,
                                              48 * 4, 100, error);
    // Together with the case that is one byte short, this fixes the limit from both sides: the
    // bound itself is accepted, one byte less is not.
    ASSERT_GT(size, 0) << error;
    EXPECT_LE(size_t(size), out.size());
    EXPECT_EQ(decode(out.data(), size).width, 48);
}

}  // namespace
