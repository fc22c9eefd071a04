// RemoteFX decoding of screen content encoded by the tests' encoder: one
// 64 x 64 tile and whole 1920 x 1080 frames, set beside the program's memcpy
// of the same output, and the decoding steps one by one. Target: 500 Mpx/s
// per core where the codec allows.
#include "CodecBenchSupport.h"
#include "GdiFakes.h"
#include "RfxTestEncoder.h"

#include "display/ScreenContent.h"
#include "graphics/codec/RfxContext.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using screen_content::Kind;

// Paints into its image and keeps nothing else.
class BenchSurface : public gdi_fakes::FakeGdi {
public:
    BenchSurface(int w, int h) : FakeGdi(w, h, 0) {}
    // Every request gets the whole image, whatever the rectangle, so the caller has to keep its
    // own writes inside that rectangle. The image stays owned by the surface.
    QImage* before_paint_codec(const QRect&) override { return &image; }
    void after_paint_codec(const QRect&) override {}
    void draw_image(const QRect& rect, const QImage& tile) override
    {
        // Cuts the tile to the image: a 64 x 64 tile at row 1024 of a 1080-row image keeps rows
        // 1024 to 1079, 56 in all. Source offsets are taken from the uncut rectangle, so the kept
        // part still comes from the right place in the tile.
        const QRect area = rect.intersected(image.rect());
        // QRect's bottom() is the last row inside, hence <=. An empty intersection has its bottom
        // above its top and copies nothing.
        for (int y = area.top(); y <= area.bottom(); ++y)
            std::memcpy(image.scanLine(y) + area.left() * 4,
                        tile.constScanLine(y - rect.top()) + (area.left() - rect.left()) * 4, size_t(area.width()) * 4);
    }
    void ui_set_clip(const QRect&) override {}
    void ui_reset_clip() override {}
    void rfx_started(bool) override {}
};

const char* kindName(int kind)
{
    // Indexed by the integer value of a Kind with no bounds check, so the order here has to follow
    // that enumeration.
    static const char* names[] = {"text", "photo", "flat-ui"};
    return names[kind];
}

struct Input {
    int width, height;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> message;
};

// Builds each input on first use and keeps it for the life of the program, so repeated runs decode
// identical bytes and encoding stays outside the timed loop. The mode is part of the key because
// it changes the message.
const Input& input(int kind, int width, int height, RLGR_MODE mode)
{
    static std::map<std::tuple<int, int, int, int>, std::unique_ptr<Input>> cache;
    // operator[] inserts a null pointer for a new key, which is what marks the input as not yet
    // made.
    std::unique_ptr<Input>& in = cache[std::make_tuple(kind, width, height, int(mode))];
    if (!in) {
        in = std::make_unique<Input>();
        in->width = width;
        in->height = height;
        in->pixels = screen_content::make(Kind(kind), width, height, width);
        in->message = rfx_test::encodeFrame(in->pixels.data(), width, height, width, mode);
    }
    return *in;
}

void finish(benchmark::State& state, int width, int height, const char* label)
{
    state.SetLabel(label);
    // The library multiplies this by the iterations and divides by the time: a 1920 x 1080 frame
    // counts 2.0736 Mpx per iteration, a tile 0.004096.
    state.counters["Mpx/s"] = benchmark::Counter(double(width) * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void rfxDecode(benchmark::State& state, int kind, codec_bench::Size size, RLGR_MODE mode)
{
    const Input& in = input(kind, size.width, size.height, mode);
    auto surface = std::make_shared<BenchSurface>(size.width, size.height);
    // One context serves all iterations, so its construction is not timed and whatever state it
    // holds carries over from frame to frame.
    RFX_CONTEXT rfx(nullptr, surface);
    const QRect rect(0, 0, size.width, size.height);
    for (auto _ : state) {
        if (!rfx.rfx_process_message(in.message.data(), uint32_t(in.message.size()), rect))
            state.SkipWithError("decode failed");
        benchmark::ClobberMemory();
    }
    finish(state, size.width, size.height, kindName(kind));
    state.counters["bytes/px"] = double(in.message.size()) / double(size.pixels());
}

// Named <codec>/<content>/<size> like the other decoders, so that the
// summary sets each beside the memcpy of its size in the same run.
const bool kRegistered = [] {
    // Runs during static initialisation, so the cases are registered before main starts; the bool
    // exists only to give the lambda something to initialise.
    for (const codec_bench::Size& size : codec_bench::kSizes)
        for (const codec_bench::Content& content : codec_bench::kContents)
            for (RLGR_MODE mode : {RLGR1, RLGR3}) {
                const std::string name = std::string(mode == RLGR3 ? "rfx-rlgr3/" : "rfx-rlgr1/") + content.name +
                                         "/" + size.name();
                benchmark::RegisterBenchmark(name.c_str(), rfxDecode, int(content.kind), size, mode);
            }
    return true;
}();

// ---------------------------------------------------------------- the steps of one component

struct Component {
    std::vector<uint8_t> bytes;
    // SSE2's aligned loads and stores need 16-byte addresses, which both buffers guarantee.
    alignas(16) int16_t plane[kRfxPlaneValues];
    alignas(16) int16_t scratch[kRfxPlaneValues];
};

// Hands out one shared component per kind, 0 to 2. The step benchmarks write into its plane, so a
// run finds there what the previous one left.
Component& component(int kind)
{
    static std::unique_ptr<Component> made[3];
    if (!made[kind]) {
        made[kind] = std::make_unique<Component>();
        const std::vector<uint32_t> px = screen_content::make(Kind(kind), 64, 64, 64);
        // Only the y part of the tile is kept. It is encoded as RLGR3, which BM_RfxStepRlgr3 must
        // name again when decoding.
        made[kind]->bytes = rfx_test::encodeTile(px.data(), 64, 64, 64, rfx_test::QuantSet(), RLGR3).y;
    }
    return *made[kind];
}

void BM_RfxStepRlgr3(benchmark::State& state)
{
    Component& c = component(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(rfx_rlgr_decode(RLGR3, c.bytes.data(), uint32_t(c.bytes.size()), c.plane, kRfxTileValues));
    finish(state, 64, 64, kindName(int(state.range(0))));
}
BENCHMARK(BM_RfxStepRlgr3)->DenseRange(0, 2)->ArgName("kind");

void BM_RfxStepDequantise(benchmark::State& state)
{
    Component& c = component(0);
    const uint32_t quant[10] = {6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    // Chosen before the loop, so both versions are timed through the same kind of indirect call.
    const auto fn = state.range(0) ? dequantise_tile_sse2 : rfx_quantization_decode;
    for (auto _ : state) {
        // Dequantising works in place, so without a refill each pass would scale the previous
        // result again. Every value becomes 0x0101, or 257; the fill is timed in both versions
        // alike.
        std::memset(c.plane, 1, sizeof c.plane);
        fn(c.plane, quant);
        benchmark::ClobberMemory();
    }
    finish(state, 64, 64, state.range(0) ? "sse2" : "plain");
}
BENCHMARK(BM_RfxStepDequantise)->DenseRange(0, 1)->ArgName("sse2");

void BM_RfxStepInverseDwt(benchmark::State& state)
{
    Component& c = component(0);
    const auto fn = state.range(0) ? inverse_wavelet_decode_sse2 : rfx_dwt_2d_decode;
    for (auto _ : state) {
        // Nothing refills the plane here: each pass transforms the output of the one before.
        fn(c.plane, c.scratch);
        benchmark::ClobberMemory();
    }
    finish(state, 64, 64, state.range(0) ? "sse2" : "plain");
}
BENCHMARK(BM_RfxStepInverseDwt)->DenseRange(0, 1)->ArgName("sse2");

} // namespace
