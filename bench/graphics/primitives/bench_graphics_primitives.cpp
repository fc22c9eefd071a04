// Each vector primitive beside its plain twin (argument 0 plain, 1 vector)
// on the sizes the codecs use: 4096-value planes, 64 x 64 tiles and a
// 1920-pixel row; after the table, each vector version's speed over its
// plain twin's.
#include "common/TimesReporter.h"
#include "graphics/primitives/Primitives.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Both tables are filled once, on the first call: the plain one from a PrimitivesCpu with no
// feature set, the other from what the running processor reports. The benchmarks call this inside
// their timed loops, so the small lookup cost falls on both versions alike.
const primitives_t& table(const benchmark::State& state)
{
    static primitives_t plain{}, vector{};
    // The initialiser of a local static runs exactly once, even with several threads calling; the
    // bool only carries that guarantee.
    static const bool filled = [] {
        primitives_fill(&plain, PrimitivesCpu{});
        primitives_fill(&vector, primitives_cpu_detect());
        return true;
    }();
    (void)filled;
    return state.range(0) ? vector : plain;
}

void label(benchmark::State& state, double itemsPerIteration)
{
    state.SetLabel(state.range(0) ? "vector" : "plain");
    // Scaled by iterations over time: 4096 items at 1 microsecond per call show as 4096 Mitems/s.
    state.counters["Mitems/s"] = benchmark::Counter(itemsPerIteration / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Also 64 x 64, so the same planes serve as tiles, with rows of 128 bytes for 16-bit values and
// 256 bytes for 32-bit ones.
constexpr int kValues = 4096;

template <typename T>
struct alignas(16) Plane {
    T v[kValues];
};

void BM_set_8u(benchmark::State& state)
{
    static Plane<uint8_t> d;
    for (auto _ : state) {
        table(state).set_8u(0x42, d.v, kValues);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_set_32u(benchmark::State& state)
{
    static Plane<uint32_t> d;
    for (auto _ : state) {
        table(state).set_32u(0x42, d.v, kValues);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_add_16s(benchmark::State& state)
{
    // Static storage keeps these 24 KiB off the stack and starts them at zero, so the operands are
    // defined without a fill.
    static Plane<int16_t> a, b, d;
    for (auto _ : state) {
        table(state).add_16s(a.v, b.v, d.v, kValues);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_andC_32u(benchmark::State& state)
{
    static Plane<uint32_t> a, d;
    for (auto _ : state) {
        // Keeps the lowest and third bytes of each value: 0x12345678 becomes 0x00340078.
        table(state).andC_32u(a.v, 0x00FF00FFu, d.v, kValues);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_orC_32u(benchmark::State& state)
{
    static Plane<uint32_t> a, d;
    for (auto _ : state) {
        table(state).orC_32u(a.v, 0xFF000000u, d.v, kValues);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_lShiftC_16s(benchmark::State& state)
{
    static Plane<int16_t> d;
    for (auto _ : state) {
        // Source and destination are the same plane. It starts at zero and zero shifts to zero, so
        // repeated passes do not drift; the other shift benchmarks rely on this too.
        table(state).lShiftC_16s(d.v, 5, d.v, kValues);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_rShiftC_16s(benchmark::State& state)
{
    static Plane<int16_t> d;
    for (auto _ : state) {
        table(state).rShiftC_16s(d.v, 3, d.v, kValues);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_lShiftC_16u(benchmark::State& state)
{
    static Plane<uint16_t> d;
    for (auto _ : state) {
        table(state).lShiftC_16u(d.v, 5, d.v, kValues);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_rShiftC_16u(benchmark::State& state)
{
    static Plane<uint16_t> d;
    for (auto _ : state) {
        table(state).rShiftC_16u(d.v, 3, d.v, kValues);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_sign_16s(benchmark::State& state)
{
    static Plane<int16_t> a, d;
    for (auto _ : state) {
        table(state).sign_16s(a.v, d.v, kValues);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_alphaComp_argb(benchmark::State& state)
{
    static Plane<uint32_t> f, b, d;
    for (int i = 0; i < kValues; ++i) {
        // The product wraps modulo 2^32 and the shift leaves 24 bits, so the top byte, the alpha,
        // is exactly 0x80 and every pixel needs real blending. For i = 1 the product 0x9E3779B1
        // gives 0x809E3779.
        f.v[i] = 0x80000000u | uint32_t(i * 2654435761u >> 8);
        // Larger products spill into the top byte, but the OR forces it to 0xFF, so the background
        // is opaque throughout.
        b.v[i] = 0xFF000000u | uint32_t(i * 40503u);
    }
    for (auto _ : state) {
        // The steps are in bytes: 64 pixels of 4 bytes make 256.
        table(state).alphaComp_argb(reinterpret_cast<uint8_t*>(f.v), 256, reinterpret_cast<uint8_t*>(b.v), 256,
                                    reinterpret_cast<uint8_t*>(d.v), 256, 64, 64);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}

// Inputs in p and outputs in o are separate, so a conversion never overwrites what the next pass
// reads. The packed buffer holds 4 bytes per pixel.
struct Planes {
    Plane<int16_t> p[3];
    Plane<int16_t> o[3];
    alignas(16) uint8_t packed[kValues * 4];
};
// Refills the inputs with the same values on every call, which the benchmarks make once, before
// timing. Values stay within 0 to 255: at i = 100 the three planes hold 44, 144 and 244.
Planes& planes()
{
    static Planes p;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < kValues; ++i)
            p.p[c].v[i] = int16_t((i * (c + 3)) % 256);
    return p;
}

void BM_yCbCrToRGB_16s16s_P3P3(benchmark::State& state)
{
    Planes& p = planes();
    const int16_t* const in[3] = {p.p[0].v, p.p[1].v, p.p[2].v};
    int16_t* const out[3] = {p.o[0].v, p.o[1].v, p.o[2].v};
    const prim_size_t roi = {64, 64};
    for (auto _ : state) {
        // Row steps are in bytes, not values: 64 values of 2 bytes make 128.
        table(state).yCbCrToRGB_16s16s_P3P3(in, 128, out, 128, &roi);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_RGBToYCbCr_16s16s_P3P3(benchmark::State& state)
{
    Planes& p = planes();
    const int16_t* const in[3] = {p.p[0].v, p.p[1].v, p.p[2].v};
    int16_t* const out[3] = {p.o[0].v, p.o[1].v, p.o[2].v};
    const prim_size_t roi = {64, 64};
    for (auto _ : state) {
        table(state).RGBToYCbCr_16s16s_P3P3(in, 128, out, 128, &roi);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_RGBToRGB_16s8u_P3AC4R(benchmark::State& state)
{
    Planes& p = planes();
    const int16_t* const in[3] = {p.p[0].v, p.p[1].v, p.p[2].v};
    const prim_size_t roi = {64, 64};
    for (auto _ : state) {
        table(state).RGBToRGB_16s8u_P3AC4R(in, 128, p.packed, 256, &roi);
        benchmark::ClobberMemory();
    }
    label(state, kValues);
}
void BM_YCoCgToRGB_8u_AC4R(benchmark::State& state)
{
    // Eight rows of 1920 four-byte pixels. The declarators are initialised in order, so src
    // already has its size when dst asks for it.
    static std::vector<uint8_t> src(size_t(1920) * 4 * 8, 0x55), dst(src.size());
    for (auto _ : state) {
        table(state).YCoCgToRGB_8u_AC4R(src.data(), 1920 * 4, dst.data(), 1920 * 4, 1920, 8, 2, true, false);
        benchmark::ClobberMemory();
    }
    label(state, 1920.0 * 8);
}
void BM_YUV420ToRGB_8u_P3AC4R(benchmark::State& state)
{
    // 4:2:0 halves the chroma both ways: 1920 x 16 luma samples go with 960 x 8 in each of u and
    // v. The row steps and region below must change together with these sizes.
    static std::vector<uint8_t> y(size_t(1920) * 16, 100), u(size_t(960) * 8, 90), v(size_t(960) * 8, 160),
        dst(size_t(1920) * 16 * 4);
    const uint8_t* const in[3] = {y.data(), u.data(), v.data()};
    const int32_t steps[3] = {1920, 960, 960};
    const prim_size_t roi = {1920, 16};
    for (auto _ : state) {
        table(state).YUV420ToRGB_8u_P3AC4R(in, steps, dst.data(), 1920 * 4, &roi);
        benchmark::ClobberMemory();
    }
    label(state, 1920.0 * 16);
}

// Registers each function twice, as "<name>/vector:0" and "<name>/vector:1". SpeedUpReporter
// splits names at that text, so renaming the argument would empty its summary.
#define PLAIN_AND_VECTOR(fn) BENCHMARK(fn)->DenseRange(0, 1)->ArgName("vector")
PLAIN_AND_VECTOR(BM_set_8u);
PLAIN_AND_VECTOR(BM_set_32u);
PLAIN_AND_VECTOR(BM_add_16s);
PLAIN_AND_VECTOR(BM_andC_32u);
PLAIN_AND_VECTOR(BM_orC_32u);
PLAIN_AND_VECTOR(BM_lShiftC_16s);
PLAIN_AND_VECTOR(BM_lShiftC_16u);
PLAIN_AND_VECTOR(BM_rShiftC_16s);
PLAIN_AND_VECTOR(BM_rShiftC_16u);
PLAIN_AND_VECTOR(BM_sign_16s);
PLAIN_AND_VECTOR(BM_alphaComp_argb);
PLAIN_AND_VECTOR(BM_yCbCrToRGB_16s16s_P3P3);
PLAIN_AND_VECTOR(BM_RGBToYCbCr_16s16s_P3P3);
PLAIN_AND_VECTOR(BM_RGBToRGB_16s8u_P3AC4R);
PLAIN_AND_VECTOR(BM_YCoCgToRGB_8u_AC4R);
PLAIN_AND_VECTOR(BM_YUV420ToRGB_8u_P3AC4R);

// Keeps each run's time (the mean when repeated); prints them by slot and
// version.
class SpeedUpReporter : public benchcommon::TimesReporter {
public:
    SpeedUpReporter() : TimesReporter(Clock::Real) {}

    // Pairs the two runs of each function by the name before "/vector:", then prints the plain
    // time over the vector time, so 200 against 50 shows as 4.0. Names without that part are left
    // out.
    void printSummary() const override
    {
        struct Times {
            double plain = 0, vector = 0;
        };
        std::map<std::string, Times> slots;
        for (const auto& entry : m_times) {
            const std::string& name = entry.first;
            const size_t slash = name.find("/vector:");
            if (slash == std::string::npos)
                continue;
            Times& times = slots[name.substr(0, slash)];
            (name.compare(slash, std::string::npos, "/vector:1") == 0 ? times.vector : times.plain) = entry.second;
        }
        std::printf("\n  %-28s %12s %12s %8s\n", "slot", "plain", "vector", "x");
        for (const auto& entry : slots) {
            const Times& t = entry.second;
            // A command-line filter can leave only one version of a slot; such a slot is skipped,
            // which also keeps zero out of the division.
            if (t.plain <= 0 || t.vector <= 0)
                continue;
            // The + 3 drops the "BM_" prefix, so every function registered through the macro has
            // to carry it.
            std::printf("  %-28s %12.1f %12.1f %8.1f\n", entry.first.c_str() + 3, t.plain, t.vector,
                        t.plain / t.vector);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    SpeedUpReporter reporter;
    return benchcommon::runBenchmarks(argc, argv, reporter);
}
