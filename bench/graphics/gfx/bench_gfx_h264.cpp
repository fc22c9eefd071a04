// AVC420 decoding of 1920 x 1080 screen streams made by the installed
// OpenH264's encoder: the H.264 context's whole path (metablock, decode,
// conversion of the regions into the session image) as "h264/ours/<case>",
// timed in turn with the bare OpenH264 decode calls on the same access
// units. Target: ours at most 1.10 times bare. The byte rate counts every
// picture's whole 32-bit image.
#include <benchmark/benchmark.h>

#include "graphics/codec/H264.h"

#include "AlternatingPair.h"
#include "H264TestStreams.h"
#include "display/ScreenContent.h"

#include <QImage>

#include <map>
#include <utility>
#include <memory>
#include <vector>

namespace {

using screen_content::Kind;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 8;

struct Stream {
    std::vector<std::vector<uint8_t>> accessUnits; // the first is an IDR picture
    std::vector<std::vector<uint8_t>> bitmaps;     // the same in AVC420 metablocks
    std::vector<std::vector<uint8_t>> unpainted;   // the same with metablocks naming no region
};

// How the screen changes from frame to frame.
enum class Motion {
    // The whole screen scrolls by 8 rows: every picture carries real work
    // and every metablock names the whole picture.
    Scroll,
    // A 640 x 360 window of photo content plays over a still screen; the
    // metablocks name the window only (after the first, whole picture).
    Window,
};

constexpr int kWindowLeft = 640, kWindowTop = 360, kWindowWidth = 640, kWindowHeight = 360;

const Stream& stream(Kind kind, Motion motion)
{
    static std::map<std::pair<Kind, Motion>, Stream> cache;
    auto found = cache.find({kind, motion});
    if (found != cache.end())
        return found->second;
    Stream s;
    const std::vector<uint32_t> tall = screen_content::make(kind, kWidth, kHeight + 8 * kFrames, kWidth);
    const std::vector<uint32_t> video =
        screen_content::make(Kind::Photo, kWindowWidth + 8 * kFrames, kWindowHeight, kWindowWidth + 8 * kFrames);
    std::vector<uint32_t> screen(tall.begin(), tall.begin() + size_t(kWidth) * kHeight);
    h264_test::Encoder encoder(kWidth, kHeight, 24);
    const RDPGFX_RECT16 whole = {0, 0, kWidth, kHeight};
    const RDPGFX_RECT16 window = {kWindowLeft, kWindowTop, kWindowLeft + kWindowWidth, kWindowTop + kWindowHeight};
    for (int f = 0; f < kFrames && encoder.ok(); ++f) {
        const uint32_t* picture = nullptr;
        if (motion == Motion::Scroll) {
            picture = tall.data() + size_t(8 * f) * kWidth;
        } else {
            for (int y = 0; y < kWindowHeight; ++y)
                for (int x = 0; x < kWindowWidth; ++x)
                    screen[size_t(kWindowTop + y) * kWidth + kWindowLeft + x] =
                        video[size_t(y) * (kWindowWidth + 8 * kFrames) + x + 8 * f];
            picture = screen.data();
        }
        s.accessUnits.push_back(encoder.encode(h264_test::rgbToI420(picture, kWidth, kHeight, kWidth)));
        const bool all = motion == Motion::Scroll || f == 0;
        s.bitmaps.push_back(h264_test::avc420Bitmap({all ? whole : window}, s.accessUnits.back()));
        s.unpainted.push_back(h264_test::avc420Bitmap({}, s.accessUnits.back()));
    }
    return cache.emplace(std::make_pair(kind, motion), std::move(s)).first->second;
}

// Ours and the bare calls in turn on the same access units (see
// AlternatingPair.h): the ratio holds on a loaded machine. With `paint`
// false the metablocks name no region, so ours decodes and converts
// nothing: the ratio of those rows is what two decoder objects differ by
// on the same work (where their buffers happen to lie), the floor against
// which the painted rows' conversion shows.
void BM_H264(benchmark::State& state, Kind kind, Motion motion, bool paint)
{
    const Stream& s = stream(kind, motion);
    h264_test::BareDecoder decoder;
    if (!is_h264_supported() || !decoder.ok() || s.bitmaps.size() != size_t(kFrames)) {
        state.SkipWithError("OpenH264 or its encoder is missing");
        return;
    }
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(0u);
    H264_CONTEXT context(nullptr, std::weak_ptr<IRdpGdi>());
    const auto ours = [&] {
        for (const std::vector<uint8_t>& bitmap : paint ? s.bitmaps : s.unpainted) {
            wStreamView view(bitmap.data(), uint32_t(bitmap.size()));
            RDPGFX_SURFACE_COMMAND cmd;
            cmd.codecId = 11;
            cmd.right = cmd.width = kWidth;
            cmd.bottom = cmd.height = kHeight;
            cmd.endOffset = uint32_t(bitmap.size());
            cmd.stream = &view;
            if (context.decode(cmd, &image, QPoint()) != 1)
                return false;
        }
        benchmark::DoNotOptimize(image.constBits());
        return true;
    };
    const auto bare = [&] {
        for (const std::vector<uint8_t>& au : s.accessUnits)
            if (!decoder.decodeOnly(au.data(), int(au.size())))
                return false;
        return true;
    };
    graphicsbench::alternate(state, int64_t(kFrames) * kWidth * kHeight * 4, ours, bare);
    state.counters["frames/s"] =
        benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

#define H264_CASE(label, kind, motion)                                                                               \
    BENCHMARK_CAPTURE(BM_H264, label, kind, motion, true)                                                             \
        ->Name("h264/ours/" #label)                                                                                   \
        ->UseManualTime()                                                                                             \
        ->Unit(benchmark::kMillisecond);                                                                              \
    BENCHMARK_CAPTURE(BM_H264, label##_unpainted, kind, motion, false)                                                \
        ->Name("h264/ours/" #label "_no_regions")                                                                     \
        ->UseManualTime()                                                                                             \
        ->Unit(benchmark::kMillisecond)

H264_CASE(text_scroll_1920x1080, Kind::Text, Motion::Scroll);
H264_CASE(photo_scroll_1920x1080, Kind::Photo, Motion::Scroll);
H264_CASE(flat_ui_scroll_1920x1080, Kind::FlatUi, Motion::Scroll);
H264_CASE(text_video_window_1920x1080, Kind::Text, Motion::Window);

} // namespace
