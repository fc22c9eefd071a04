// JPEG compression of screen content through the session's compressor,
// beside the bare TurboJPEG call on the same pixels. Target: the wrapper
// costs at most 1.1 times the bare call.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "display/FerrowJpeg.h"
#include "shell/SessionEnd.h"
#include "display/ScreenContent.h"

namespace {

using screen_content::Kind;

constexpr int kQuality = 80;

struct Picture {
    int width, height;
    std::vector<uint32_t> pixels;
    std::vector<unsigned char> out;
};

// Arguments are kind, width and height. Both benchmarks build their input here, outside the timed
// loop, so they encode equal pixels.
Picture picture(const benchmark::State& state) {
    Picture p;
    p.width = int(state.range(1));
    p.height = int(state.range(2));
    // The last argument is the row pitch in pixels; passing the width packs the rows, which is why
    // both calls give a stride of width * 4 bytes.
    p.pixels = screen_content::make(Kind(state.range(0)), p.width, p.height, p.width);
    // Room for the worst case, since the bare call may not grow the buffer: 1536 bytes per started
    // 16 x 16 block plus 2048. 64 x 64 gives 4 * 4 * 1536 + 2048 = 26624.
    p.out.resize(((p.width + 15) >> 4) * ((p.height + 15) >> 4) * 1536 + 2048);
    return p;
}

void finish(benchmark::State& state, const Picture& p, unsigned long bytes) {
    // Indexed by the number that picture() casts to Kind, so the order must follow that enum.
    static const char* names[] = {"text", "photo", "flat-ui"};
    state.SetLabel(names[state.range(0)]);
    // Pixels of one iteration; the flag multiplies by the iteration count and divides by time.
    state.counters["Mpx/s"] = benchmark::Counter(double(p.width) * p.height / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(bytes);
}

void BM_BareTurboJpeg(benchmark::State& state) {
    Picture p = picture(state);
    tjhandle handle = tjInitCompress();
    unsigned long size = 0;
    for (auto _ : state) {
        unsigned char* dst = p.out.data();
        // Capacity going in, JPEG length coming out, so it is set again before each call.
        size = p.out.size();
        if (tjCompress2(handle, reinterpret_cast<const unsigned char*>(p.pixels.data()), p.width,
                        p.width * 4, p.height, TJPF_BGRX, &dst, &size, TJSAMP_422, kQuality,
                        TJFLAG_NOREALLOC) != 0)
            state.SkipWithError(tjGetErrorStr2(handle));
        benchmark::DoNotOptimize(dst);
    }
    tjDestroy(handle);
    finish(state, p, size);
}

void BM_FerrowJpeg(benchmark::State& state) {
    Picture p = picture(state);
    FerrowJpeg jpeg{std::weak_ptr<ISessionCanceller>()};
    std::string error;
    int size = 0;
    for (auto _ : state) {
        size = jpeg.turbo_jpeg_compress(p.out.data(), int(p.out.size()), p.width, p.height,
                                        p.pixels.data(), 4, p.width * 4, kQuality, error);
        if (size <= 0) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(size);
    }
    finish(state, p, (unsigned long)size);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int kind = 0; kind < 3; ++kind) {
        b->Args({kind, 64, 64});
        b->Args({kind, 1920, 1080});
    }
    b->ArgNames({"kind", "w", "h"});
}

// Both take the same arguments, so rows pair up for the ratio.
BENCHMARK(BM_BareTurboJpeg)->Apply(sizes);
BENCHMARK(BM_FerrowJpeg)->Apply(sizes);

}  // namespace
