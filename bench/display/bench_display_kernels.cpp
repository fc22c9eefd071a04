// The region classifier kernels on 64 x 64 tiles of text, photo and flat
// content, beside the JPEG of the same tile at quality 90 (FerrowJpeg,
// what a tile costs when it is sent), and the LZ4 estimate beside the bare
// LZ4_compress_default of the already packed rows. The tiles lie in a
// 1920-pixel-wide screen image, as the frame detectors pass them.
//
// Targets: a classification costs at most 0.25 x the tile's JPEG; the LZ4
// estimate at most 1.10 x the bare call; no heap allocation per
// classification or estimate (counted outside the sanitizer build, as
// "allocs/op"). The ratios are printed after the table.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QImage>
#include <benchmark/benchmark.h>
#include <lz4.h>

#include "common/AllocationCounter.h"
#include "common/TimesReporter.h"
#include "display/FerrowJpeg.h"
#include "display/ScreenContent.h"
#include "display/analysis/ClassifierKernels.h"
#include "display/analysis/Lz4Size.h"


namespace {

using screen_content::Kind;

constexpr int kTile = 64;
constexpr int kScreenPitch = 1920;
constexpr int kJpegQuality = 90;

struct Content {
    const char* name;
    Kind kind;
};
const Content kContents[] = {{"text", Kind::Text}, {"photo", Kind::Photo}, {"flat", Kind::FlatUi}};

struct Tile {
    explicit Tile(Kind kind, int pitch = kScreenPitch)
        : pixels(screen_content::make(kind, kTile, kTile, pitch)),
          image(reinterpret_cast<const uchar*>(pixels.data()), pitch, kTile, pitch * 4, QImage::Format_RGB32)
    {
    }
    const unsigned int* start() const { return pixels.data(); }
    static int rowStep() { return kScreenPitch * 4; }
    std::vector<uint32_t> pixels;
    QImage image;
};

template <class Call>
void measure(benchmark::State& state, Call call)
{
    const benchcommon::AllocationMark before;
    for (auto _ : state)
        benchmark::DoNotOptimize(call());
    benchcommon::countAllocations(state, before);
}

using Classifier = InternalRegionClassification (*)(const unsigned int*, int, int, int);

void classify(benchmark::State& state, Kind kind, Classifier classifier, int side)
{
    const Tile tile(kind);
    measure(state, [&] { return classifier(tile.start(), Tile::rowStep(), side, side); });
}

// Four 32 x 32 quadrants, stopping at the first text one: the work of a
// tile split into quadrants.
void classifyQuadrants(benchmark::State& state, Kind kind)
{
    const Tile tile(kind);
    measure(state, [&] {
        int result = InternalBlank;
        for (int q = 0; q < 4; ++q) {
            const unsigned int* start = tile.start() + (q / 2) * 32 * kScreenPitch + (q % 2) * 32;
            result = ClassifyV5(start, Tile::rowStep(), 32, 32);
            if (result == InternalText)
                break;
        }
        return result;
    });
}

void oldStatistics(benchmark::State& state, Kind kind)
{
    const Tile tile(kind);
    measure(state, [&] {
        int white = 0, smallest = 0, largest = 0, changes = 0;
        oldRegionClassification(tile.start(), Tile::rowStep(), kTile, kTile, &white, &smallest, &largest,
                                &changes);
        return changes + white;
    });
}

void jpeg(benchmark::State& state, Kind kind)
{
    const Tile tile(kind);
    FerrowJpeg compressor{std::weak_ptr<ISessionCanceller>()};
    std::vector<unsigned char> out(compressor.requiredOutputSize(kTile, kTile));
    std::string error;
    int size = 0;
    for (auto _ : state) {
        size = compressor.turbo_jpeg_compress(out.data(), int(out.size()), kTile, kTile, tile.start(), 4,
                                              Tile::rowStep(), kJpegQuality, error);
        if (size <= 0)
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(size);
    }
    state.counters["bytes"] = size;
}

// pitch kScreenPitch: a tile of the screen image; kTile: a 64 x 64 image of
// its own, whose rows lie one after another as in the bare call.
void lz4Ours(benchmark::State& state, Kind kind, int pitch)
{
    const Tile tile(kind, pitch);
    int size = 0;
    measure(state, [&] { return size = lz4Size(tile.image, QRect(0, 0, kTile, kTile)); });
    state.counters["bytes"] = size;
}

void lz4Bare(benchmark::State& state, Kind kind)
{
    const Tile tile(kind);
    std::vector<char> packed(size_t(kTile) * kTile * 4);
    for (int y = 0; y < kTile; ++y)
        std::memcpy(packed.data() + size_t(y) * kTile * 4, tile.start() + size_t(y) * kScreenPitch, kTile * 4);
    std::vector<char> out(size_t(LZ4_compressBound(int(packed.size()))));
    int size = 0;
    for (auto _ : state) {
        size = LZ4_compress_default(packed.data(), out.data(), int(packed.size()), int(out.size()));
        benchmark::DoNotOptimize(size);
    }
    state.counters["bytes"] = size;
}

// Keeps the CPU time per iteration of every run, for the ratios: on a
// shared machine it leaves out the time the benchmark was not running.
class RatioReporter : public benchcommon::TimesReporter {
public:
    RatioReporter() : TimesReporter(Clock::Cpu) {}
    void printSummary() const override
    {
        std::printf("\nkernel / JPEG q%d of the same tile (target for a classification <= 0.25):\n", kJpegQuality);
        for (const Content& content : kContents) {
            const auto jpegTime = m_times.find(std::string("jpeg/") + content.name);
            if (jpegTime == m_times.end() || jpegTime->second <= 0)
                continue;
            for (const auto& entry : m_times) {
                const std::string& name = entry.first;
                const std::string suffix = std::string("/") + content.name;
                if (name.rfind("kernel/", 0) == 0 && name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    std::printf("  %-32s %.3f\n", name.c_str(), entry.second / jpegTime->second);
            }
        }
        std::printf("\nLZ4 estimate / bare LZ4_compress_default of the packed rows (target <= 1.10):\n");
        for (const char* variant : {"lz4/ours/", "lz4/ours-own-image/"}) {
            for (const Content& content : kContents) {
                const auto ours = m_times.find(std::string(variant) + content.name);
                const auto bare = m_times.find(std::string("lz4/bare/") + content.name);
                if (ours != m_times.end() && bare != m_times.end() && bare->second > 0)
                    std::printf("  %-32s %.3f\n", ours->first.c_str(), ours->second / bare->second);
            }
        }
    }

};

} // namespace

int main(int argc, char** argv)
{
    for (const Content& content : kContents) {
        const std::string suffix = std::string("/") + content.name;
        const Kind kind = content.kind;
        benchmark::RegisterBenchmark(("jpeg" + suffix).c_str(), jpeg, kind);
        benchmark::RegisterBenchmark(("kernel/ClassifyV3" + suffix).c_str(), classify, kind, &ClassifyV3, kTile);
        benchmark::RegisterBenchmark(("kernel/ClassifyV4" + suffix).c_str(), classify, kind, &ClassifyV4, kTile);
        benchmark::RegisterBenchmark(("kernel/ClassifyV5" + suffix).c_str(), classify, kind, &ClassifyV5, kTile);
        benchmark::RegisterBenchmark(("kernel/ClassifyV5-quadrants" + suffix).c_str(), classifyQuadrants, kind);
        benchmark::RegisterBenchmark(("kernel/oldRegionClassification" + suffix).c_str(), oldStatistics, kind);
        benchmark::RegisterBenchmark(("lz4/bare" + suffix).c_str(), lz4Bare, kind);
        benchmark::RegisterBenchmark(("lz4/ours" + suffix).c_str(), lz4Ours, kind, kScreenPitch);
        benchmark::RegisterBenchmark(("lz4/ours-own-image" + suffix).c_str(), lz4Ours, kind, kTile);
    }
    RatioReporter reporter;
    return benchcommon::runBenchmarks(argc, argv, reporter);
}
