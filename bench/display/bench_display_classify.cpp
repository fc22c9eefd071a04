// The region classification as the frame detectors run it
// (CompressionSegmentation::classifyRegion with each classifier version,
// behind a session that answers at once) on 64 x 64 tiles of text, photo
// and flat content in a 1920-pixel-wide screen image, beside the JPEG of
// the same tile at quality 90 through FerrowJpeg; and one classification
// pass over every 64 x 64 tile of a 1920 x 1080 screen beside one JPEG of
// that screen.
//
// Targets: a tile's classification costs at most 0.25 x its JPEG; no heap
// allocation per classification (counted outside the sanitizer build, as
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

#include "common/AllocationCounter.h"
#include "common/TimesReporter.h"
#include "display/FerrowJpeg.h"
#include "display/ScreenContent.h"
#include "display/analysis/ClassificationFakes.h"


namespace {

using screen_content::Kind;

constexpr int kTile = 64;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kJpegQuality = 90;

struct Content {
    const char* name;
    Kind kind;
};
const Content kContents[] = {{"text", Kind::Text}, {"photo", Kind::Photo}, {"flat", Kind::FlatUi}};

// A screen image whose tiles all hold the 64 x 64 picture of kindAt(column,
// row), as the tile benchmarks see it.
template <class KindAt>
QImage screenOf(KindAt kindAt)
{
    QImage screen(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
    std::map<int, std::vector<uint32_t>> tiles;
    for (int top = 0; top < kScreenHeight; top += kTile)
        for (int left = 0; left < kScreenWidth; left += kTile) {
            const Kind kind = kindAt(left / kTile, top / kTile);
            std::vector<uint32_t>& tile = tiles[int(kind)];
            if (tile.empty())
                tile = screen_content::make(kind, kTile, kTile, kTile);
            for (int y = 0; y < kTile && top + y < kScreenHeight; ++y)
                std::memcpy(screen.scanLine(top + y) + left * 4, tile.data() + size_t(y) * kTile,
                            size_t(qMin(kTile, kScreenWidth - left)) * 4);
        }
    return screen;
}

// A desktop: a text window over the left 60 %, a photo at the top right,
// the rest flat.
Kind desktopKind(int column, int row)
{
    if (column < 18)
        return Kind::Text;
    if (row < 9)
        return Kind::Photo;
    return Kind::FlatUi;
}

struct Classification {
    std::shared_ptr<FakeClassificationSession> session = std::make_shared<FakeClassificationSession>();
    FerrowJpeg jpeg{{}};
    CompressionSegmentation segmentation{session, nullptr};
    explicit Classification(int version)
    {
        session->settings.classifierVersion = version;
        session->jpeg = &jpeg;
    }
};

const QRect kTileRect(640, 256, kTile, kTile);

void classifyTile(benchmark::State& state, Kind kind, int version)
{
    const QImage screen = screenOf([kind](int, int) { return kind; });
    Classification c(version);
    benchmark::DoNotOptimize(c.segmentation.classifyRegion(screen, kTileRect, false));
    const benchcommon::AllocationMark before;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.segmentation.classifyRegion(screen, kTileRect, false));
    benchcommon::countAllocations(state, before);
}

void jpegTile(benchmark::State& state, Kind kind)
{
    const QImage screen = screenOf([kind](int, int) { return kind; });
    FerrowJpeg compressor{{}};
    std::vector<unsigned char> out(compressor.requiredOutputSize(kTile, kTile));
    const unsigned int* start =
        reinterpret_cast<const unsigned int*>(screen.constScanLine(kTileRect.top()) + kTileRect.left() * 4);
    std::string error;
    int size = compressor.turbo_jpeg_compress(out.data(), int(out.size()), kTile, kTile, start, 4,
                                              screen.bytesPerLine(), kJpegQuality, error);
    // TurboJPEG allocates its working memory on every compression; the
    // count shows what the estimate adds to it.
    const benchcommon::AllocationMark before;
    for (auto _ : state) {
        size = compressor.turbo_jpeg_compress(out.data(), int(out.size()), kTile, kTile, start, 4,
                                              screen.bytesPerLine(), kJpegQuality, error);
        if (size <= 0)
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(size);
    }
    benchcommon::countAllocations(state, before);
    state.counters["bytes"] = size;
}

// The estimate through the session's compressor: its work buffer is kept,
// so after the first call it allocates nothing either.
void estimateTile(benchmark::State& state, Kind kind)
{
    const QImage screen = screenOf([kind](int, int) { return kind; });
    Classification c(5);
    benchmark::DoNotOptimize(c.segmentation.getCompressedSize(kJpegQuality, screen, kTileRect));
    const benchcommon::AllocationMark before;
    int size = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(size = c.segmentation.getCompressedSize(kJpegQuality, screen, kTileRect));
    benchcommon::countAllocations(state, before);
    state.counters["bytes"] = size;
}

// Every 64 x 64 tile of the screen, cut to it, as the frame detector's
// performance analysis does.
void classifyScreen(benchmark::State& state, const QImage* screen, int version)
{
    Classification c(version);
    const benchcommon::AllocationMark before;
    int text = 0;
    for (auto _ : state) {
        text = 0;
        for (int top = 0; top < kScreenHeight; top += kTile)
            for (int left = 0; left < kScreenWidth; left += kTile)
                text += c.segmentation.classifyRegion(*screen, QRect(left, top, kTile, kTile), false) == RegionText;
    }
    benchcommon::countAllocations(state, before);
    state.counters["text tiles"] = text;
}

void jpegScreen(benchmark::State& state, const QImage* screen)
{
    FerrowJpeg compressor{{}};
    std::vector<unsigned char> out(compressor.requiredOutputSize(kScreenWidth, kScreenHeight));
    std::string error;
    int size = 0;
    for (auto _ : state) {
        size = compressor.turbo_jpeg_compress(out.data(), int(out.size()), kScreenWidth, kScreenHeight,
                                              reinterpret_cast<const unsigned int*>(screen->constBits()), 4,
                                              screen->bytesPerLine(), kJpegQuality, error);
        if (size <= 0)
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(size);
    }
    state.counters["bytes"] = size;
}

// Keeps the CPU time per iteration of every run, for the ratios: on a
// shared machine it leaves out the time the benchmark was not running.
class RatioReporter : public benchcommon::TimesReporter {
public:
    explicit RatioReporter(std::vector<std::string> screens) : TimesReporter(Clock::Cpu), m_screens(std::move(screens)) {}
    void printSummary() const override
    {
        std::printf("\nclassifyRegion / JPEG q%d of the same 64 x 64 tile (target <= 0.25):\n", kJpegQuality);
        for (const Content& content : kContents)
            printAgainst(std::string("tile/jpeg/") + content.name, "tile/classify/", std::string("/") + content.name);
        std::printf("\ngetCompressedSize / FerrowJpeg of the same tile:\n");
        for (const Content& content : kContents)
            printAgainst(std::string("tile/jpeg/") + content.name, "tile/getCompressedSize",
                         std::string("/") + content.name);
        std::printf("\none classification pass over 1920 x 1080 / one JPEG q%d of the screen:\n", kJpegQuality);
        for (const std::string& screen : m_screens)
            printAgainst("screen/jpeg/" + screen, "screen/classify/", "/" + screen);
    }

private:
    void printAgainst(const std::string& reference, const std::string& prefix, const std::string& suffix) const
    {
        const auto base = m_times.find(reference);
        if (base == m_times.end() || base->second <= 0)
            return;
        for (const auto& entry : m_times) {
            const std::string& name = entry.first;
            if (name.rfind(prefix, 0) == 0 && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                std::printf("  %-36s %.3f\n", name.c_str(), entry.second / base->second);
        }
    }
    std::vector<std::string> m_screens;
};

} // namespace

int main(int argc, char** argv)
{
    for (const Content& content : kContents) {
        const std::string suffix = std::string("/") + content.name;
        benchmark::RegisterBenchmark(("tile/jpeg" + suffix).c_str(), jpegTile, content.kind);
        benchmark::RegisterBenchmark(("tile/getCompressedSize" + suffix).c_str(), estimateTile, content.kind);
        for (int version = 5; version >= 1; --version)
            benchmark::RegisterBenchmark(("tile/classify/V" + std::to_string(version) + suffix).c_str(),
                                         classifyTile, content.kind, version);
    }

    static const QImage textScreen = screenOf([](int, int) { return Kind::Text; });
    static const QImage photoScreen = screenOf([](int, int) { return Kind::Photo; });
    static const QImage flatScreen = screenOf([](int, int) { return Kind::FlatUi; });
    static const QImage desktopScreen = screenOf(&desktopKind);
    const std::vector<std::pair<std::string, const QImage*>> screens = {
        {"text", &textScreen}, {"photo", &photoScreen}, {"flat", &flatScreen}, {"desktop", &desktopScreen}};
    std::vector<std::string> screenNames;
    for (const auto& screen : screens) {
        screenNames.push_back(screen.first);
        benchmark::RegisterBenchmark(("screen/jpeg/" + screen.first).c_str(), jpegScreen, screen.second)
            ->Unit(benchmark::kMillisecond);
        for (int version = 5; version >= 1; --version)
            benchmark::RegisterBenchmark(("screen/classify/V" + std::to_string(version) + "/" + screen.first).c_str(),
                                         classifyScreen, screen.second, version)
                ->Unit(benchmark::kMillisecond);
    }

    RatioReporter reporter(screenNames);
    return benchcommon::runBenchmarks(argc, argv, reporter);
}
