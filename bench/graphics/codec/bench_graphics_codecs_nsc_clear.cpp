// NSCodec and ClearCodec decoding of screen content made by the test
// encoders, 64 x 64 tiles and 1920 x 1080 screens, beside a memcpy of the
// same output. Target: at least 500 Mpx/s on one core where the codec
// allows. The benchmarks register themselves; the program's main is in
// bench_graphics_codecs_main.cpp.

#include "CodecBenchSupport.h"

#include "ClearWriter.h"
#include "NscEncoder.h"
#include "graphics/codec/ClearCodec.h"
#include "graphics/codec/NSCodec.h"
#include "runtime/Stream.h"

#include <QImage>
#include <QRect>

#include <set>

namespace {

using namespace codec_bench;
using clear_test::Bytes;

// Encodes the picture once, then decodes that stream into the same image again and again; only the
// decoding is timed.
void nscDecode(benchmark::State& state, Kind kind, Size size, nsc_test::Options options) {
    const std::vector<uint32_t> argb = screen_content::make(kind, size.width, size.height, size.width);
    const Bytes stream = nsc_test::encode(argb.data(), uint32_t(size.width), uint32_t(size.height), options);
    NSC_CONTEXT nsc({});
    QImage target(size.width, size.height, QImage::Format_RGB32);
    // QImage leaves new pixels uninitialised. Filling them also touches the memory before timing
    // starts, so the first decode doesn't pay for it.
    target.fill(0u);
    const QRect rect(0, 0, size.width, size.height);
    for (auto _ : state) {
        if (!nsc.nsc_process_message(true, stream.data(), stream.size(), target, rect))
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(target.constBits());
    }
    setRates(state, size);
    state.counters["bytes/px"] = double(stream.size()) / double(size.pixels());
}

// Joins the rows of a rectangle into one array without gaps. Nothing is clipped, so the rectangle
// must lie inside the picture. At a width of 1920, x0 64, y0 2 and w 64, the first row copied is
// pixels 3904 to 3967.
std::vector<uint32_t> tileOf(const std::vector<uint32_t>& argb, const Size& size, int x0, int y0, int w, int h) {
    std::vector<uint32_t> tile;
    for (int y = y0; y < y0 + h; ++y)
        tile.insert(tile.end(), argb.begin() + long(size_t(y) * size.width + x0),
                    argb.begin() + long(size_t(y) * size.width + x0 + w));
    return tile;
}

// Subcodec rectangles of 64 x 64: RLEX where a tile has at most 127
// colours, else uncompressed.
Bytes subcodecLayer(const std::vector<uint32_t>& argb, const Size& size) {
    Bytes layer;
    for (int y = 0; y < size.height; y += 64)
        for (int x = 0; x < size.width; x += 64) {
            // Tiles at the right and bottom edges shrink to what is left. A 1920 x 1080 screen has
            // 30 x 17 tiles, and those of the last row are 1080 - 1024 = 56 high.
            const int w = std::min(64, size.width - x), h = std::min(64, size.height - y);
            const std::vector<uint32_t> tile = tileOf(argb, size, x, y, w, h);
            const std::set<uint32_t> colours(tile.begin(), tile.end());
            // Exactly 127 colours still takes RLEX and 128 does not. The number passed before the
            // data, 2 or 0, names the form of the data, so the two must change together.
            if (colours.size() <= 127)
                clear_test::subcodec(layer, uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), 2,
                                     clear_test::rlexOf(tile));
            else
                clear_test::subcodec(layer, uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), 0,
                                     clear_test::uncompressed(tile));
        }
    return layer;
}

// Runs of equal pixels over the whole bitmap.
Bytes residualLayer(const std::vector<uint32_t>& argb) {
    Bytes layer;
    for (size_t i = 0; i < argb.size();) {
        // A run starts with its own first pixel, so i advances by at least one and the loop ends.
        // Runs carry on across row ends: pixels A A A B give a run of 3 and one of 1, and the
        // lengths add up to the pixel count.
        size_t n = 1;
        while (i + n < argb.size() && argb[i + n] == argb[i])
            ++n;
        clear_test::residualRun(layer, clear_test::Bgr::of(argb[i]), uint32_t(n));
        i += n;
    }
    return layer;
}

// Bands of up to 52 rows, every column a short bar miss of the band's
// height: a first sight of the content, storing every bar.
Bytes bandsLayer(const std::vector<uint32_t>& argb, const Size& size) {
    Bytes layer;
    for (int y = 0; y < size.height; y += 52) {
        // 1080 rows make 20 bands of 52 and one of 40; 64 rows make one of 52 and one of 12.
        const int h = std::min(52, size.height - y);
        // Both ends of a band are inclusive, hence the - 1 on the width and on the last row. A bar
        // must follow for each column from 0 to width - 1.
        clear_test::band(layer, 0, uint16_t(size.width - 1), uint16_t(y), uint16_t(y + h - 1), clear_test::Bgr{0, 0, 0});
        for (int x = 0; x < size.width; ++x) {
            std::vector<clear_test::Bgr> bar;
            for (int r = 0; r < h; ++r)
                bar.push_back(clear_test::Bgr::of(argb[size_t(y + r) * size.width + x]));
            clear_test::shortVBarMiss(layer, 0, bar);
        }
    }
    return layer;
}

// Says which one of the three layers of a stream carries the whole picture, so that each is
// measured by itself.
enum class ClearLayer { Subcodecs, Residual, Bands };

void clearDecode(benchmark::State& state, Kind kind, Size size, ClearLayer which) {
    const std::vector<uint32_t> argb = screen_content::make(kind, size.width, size.height, size.width);
    const Bytes layer = which == ClearLayer::Subcodecs ? subcodecLayer(argb, size)
                        : which == ClearLayer::Residual ? residualLayer(argb)
                                                        : bandsLayer(argb, size);
    // The layers go in by position: residual, bands, subcodecs. The two not being measured are
    // empty, and the order must agree with the choice of layer above.
    const Bytes stream = clear_test::composite(0, 0, which == ClearLayer::Residual ? layer : Bytes{},
                                               which == ClearLayer::Bands ? layer : Bytes{},
                                               which == ClearLayer::Subcodecs ? layer : Bytes{});
    CLEAR_CONTEXT clear({}, std::make_shared<NSC_CONTEXT>(std::weak_ptr<IRdpGdi>{}));
    QImage target(size.width, size.height, QImage::Format_RGB32);
    target.fill(0u);
    const QRect rect(0, 0, size.width, size.height);
    for (auto _ : state) {
        // The same stream is decoded in every iteration, so the context is reset first and no
        // decode builds on what the one before left. The reset is part of the measured time.
        clear.reset();
        // A new view for each iteration makes the decoder start at the first byte again.
        wStreamView s(stream.data(), uint32_t(stream.size()));
        if (clear.clear_decompress(&s, stream.size(), target, rect) != CLEAR_OK)
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(target.constBits());
    }
    setRates(state, size);
    state.counters["bytes/px"] = double(stream.size()) / double(size.pixels());
}

// The lambda runs while the program's statics are initialised, before main() starts the
// benchmarks, and registers them as a side effect; the value itself is not read. It should use
// only things that are ready by then, such as the constant tables of the included header.
const bool kRegistered = [] {
    struct NscKind {
        const char* name;
        nsc_test::Options options;
    } nscKinds[] = {
        {"nsc-cll3-subsampled", {3, true, true}},
        {"nsc-cll1", {1, false, true}},
    };
    struct ClearKind {
        const char* name;
        ClearLayer layer;
    } clearKinds[] = {
        {"clear-subcodecs", ClearLayer::Subcodecs},
        {"clear-residual", ClearLayer::Residual},
        {"clear-bands", ClearLayer::Bands},
    };
    // Five benchmarks for each of the six pairs of size and content, 30 in all. The name has to
    // end in the size, since the summary finds the matching memcpy by it.
    for (const Size& size : kSizes)
        for (const Content& content : kContents) {
            const std::string suffix = std::string(content.name) + "/" + size.name();
            for (const NscKind& n : nscKinds)
                benchmark::RegisterBenchmark((std::string(n.name) + "/" + suffix).c_str(), nscDecode, content.kind,
                                             size, n.options);
            for (const ClearKind& c : clearKinds)
                benchmark::RegisterBenchmark((std::string(c.name) + "/" + suffix).c_str(), clearDecode, content.kind,
                                             size, c.layer);
        }
    return true;
}();

} // namespace
