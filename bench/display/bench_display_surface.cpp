// The drawing surface's paint bracket beside the bare work it wraps: a
// 64 x 1 fill through RdpGdi (announce, clip rule, paint, report, with a
// detector that does nothing) beside the same QPainter fill, and a 64 x 64
// codec paint (before_paint_codec, the tile's rows copied into the screen
// image, after_paint_codec) beside the bare row copies; the forwarded fill,
// which also builds the PatBlt instruction for the browser, is shown for
// comparison. And paint() of a whole 1920 x 1080 screen, whose image views
// the screen memory: outside the sanitizer build it counts the heap
// allocations and the bytes they ask for per call ("allocs/op",
// "bytes/op"), against the 8 MB a copy of the pixels would take.
//
// Also the changed area of an unchanged 64 x 64 and 1920 x 1080 bitmap
// beside memcmp of its rows, and an overlapping full-screen pixel move
// beside memmove of the rows.
//
// Target: each at most 1.5 x the bare work. The ratios are printed after
// the table.

#include "DisplayFakes.h"

#include "common/AllocationCounter.h"
#include "common/TimesReporter.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>


namespace {

using namespace displaytest;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTile = 64;

// A detector that is told every paint and does nothing with it.
class IdleDetector : public FrameDetector {
public:
    using FrameDetector::FrameDetector;
    void flushAllFrames(int) override {}
    void beforeParse() override {}
    void afterParse() override {}
    void beforeDrawRect(const QRect&, const QRect&, RdpImageType, RdpCommand, const QPoint&) override {}
    void afterDrawRect(const QRect&, const QRect&, RdpImageType, RdpCommand, const QPoint&) override {}
    int computeCompressionQualityForClientCachedImage(const QImage&) override { return 90; }
    bool shouldGenerateDisplayCommands() override { return commands; }
    bool commands = true;
};

FrameDetectorFactory idleDetectors(bool commands)
{
    return [commands](FrameDetectionAlgorithm, RdpGdi* surface, std::weak_ptr<IDisplaySession> session,
                      std::weak_ptr<RdpApiDisplay> api) -> std::unique_ptr<FrameDetector> {
        auto detector = std::make_unique<IdleDetector>(surface, std::move(session), std::move(api));
        detector->commands = commands;
        return detector;
    };
}

// A 1920 x 1080 surface with an idle detector and no browser session.
struct Surface {
    std::shared_ptr<FakeDisplaySession> session = std::make_shared<FakeDisplaySession>();
    RdpGdi gdi{session, idleDetectors(true), QThread::currentThread()};
    Surface()
    {
        session->desktop = QSize(kWidth, kHeight);
        gdi.createScreenImage(session->desktop);
        gdi.initFrameDetection(false, -1);
    }
};

// The fills walk over the screen so that no cache line stays hot.
QRect fillAt(int64_t i)
{
    return QRect(int(i * 67 % (kWidth - kTile)), int(i * 13 % kHeight), kTile, 1);
}

void bareFill(benchmark::State& state)
{
    QImage screen(kWidth, kHeight, QImage::Format_RGB32);
    screen.fill(0xFF000000u);
    QPainter painter(&screen);
    int64_t i = 0;
    for (auto _ : state) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(fillAt(i++), QColor(0x10, 0x80, 0xF0));
    }
    benchmark::DoNotOptimize(screen.constBits());
}

void bracketFill(benchmark::State& state)
{
    Surface surface;
    int64_t i = 0;
    for (auto _ : state)
        surface.gdi.patblt_solid_color(RASTEROP_COPYPEN, fillAt(i++), QColor(0x10, 0x80, 0xF0));
    benchmark::DoNotOptimize(surface.gdi.screenImage()->constBits());
}

// With a real browser session: the PatBlt instruction is built too.
class ForwardingSession : public SurfaceFixture {
public:
    void TestBody() override {}
    void begin()
    {
        display->desktop = QSize(kWidth, kHeight);
        SetUp();
        start();
    }
    void end() { TearDown(); }
    RdpGdi& gdi() { return *surface; }
    PortavoSession& browserSession() { return *session; }
};

void forwardedFill(benchmark::State& state)
{
    ForwardingSession fixture;
    fixture.begin();
    int64_t i = 0;
    for (auto _ : state) {
        fixture.gdi().patblt_solid_color(RASTEROP_COPYPEN, fillAt(i++), QColor(0x10, 0x80, 0xF0));
        // The frame buffer is emptied now and then, as sending would.
        if ((i & 1023) == 0)
            fixture.browserSession().frameBuffer().resize(0);
    }
    fixture.end();
}

QImage tile()
{
    QImage image(kTile, kTile, QImage::Format_RGB32);
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 4, (x ^ y) * 4));
    return image;
}

QRect tileAt(int64_t i)
{
    return QRect(int(i * kTile % (kWidth - kTile)), int(i * 7 % (kHeight - kTile)), kTile, kTile);
}

void copyTile(QImage& screen, const QImage& source, const QRect& at)
{
    for (int y = 0; y < kTile; ++y)
        std::memcpy(screen.scanLine(at.top() + y) + at.left() * 4, source.constScanLine(y), kTile * 4);
}

void bareTile(benchmark::State& state)
{
    QImage screen(kWidth, kHeight, QImage::Format_RGB32);
    screen.fill(0xFF000000u);
    const QImage source = tile();
    int64_t i = 0;
    for (auto _ : state)
        copyTile(screen, source, tileAt(i++));
    benchmark::DoNotOptimize(screen.constBits());
}

void codecTile(benchmark::State& state)
{
    Surface surface;
    const QImage source = tile();
    int64_t i = 0;
    for (auto _ : state) {
        const QRect at = tileAt(i++);
        if (QImage* screen = surface.gdi.before_paint_codec(at))
            copyTile(*screen, source, at);
        surface.gdi.after_paint_codec(at);
    }
}

// paint() of the whole screen up to the browser interface: the browser
// session is gone, so the gateway returns at once and what is measured is
// the view and its image record.
void paintScreenView(benchmark::State& state)
{
    auto session = std::make_shared<FakeDisplaySession>();
    session->desktop = QSize(kWidth, kHeight);
    // An RdpApi whose browser session is gone: ImageBlt does nothing.
    auto api = std::make_shared<RdpApi>(std::shared_ptr<PortavoSession>());
    session->api = api;
    RdpGdi gdi(session, idleDetectors(true), QThread::currentThread());
    gdi.createScreenImage(session->desktop);
    const benchcommon::AllocationMark before;
    for (auto _ : state)
        gdi.paint(QRect(0, 0, kWidth, kHeight), 90);
    benchcommon::countAllocations(state, before, "allocs/op", "bytes/op");
    state.counters["copy bytes"] = double(kWidth) * kHeight * 4;
}

// The changed area of an unchanged bitmap: findChangedRect beside the
// memcmp of its rows, which is all the work there is.
void unchangedPixels(QImage& screen, QImage& bitmap, int side)
{
    screen = QImage(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            reinterpret_cast<uint32_t*>(screen.scanLine(y))[x] = 0xFF000000u | uint32_t(x * 7 + y * 131);
    const int height = side == kWidth ? kHeight : side;
    bitmap = screen.copy(0, 0, side, height);
}

void changedAreaBare(benchmark::State& state)
{
    QImage screen, bitmap;
    const int side = int(state.range(0));
    unchangedPixels(screen, bitmap, side);
    for (auto _ : state) {
        int differing = 0;
        for (int y = 0; y < bitmap.height(); ++y)
            differing += std::memcmp(screen.constScanLine(y), bitmap.constScanLine(y), size_t(bitmap.width()) * 4) != 0;
        benchmark::DoNotOptimize(differing);
    }
}

void changedAreaSurface(benchmark::State& state)
{
    QImage screen, bitmap;
    const int side = int(state.range(0));
    unchangedPixels(screen, bitmap, side);
    for (auto _ : state)
        benchmark::DoNotOptimize(RdpGdi::findChangedRect(screen, QPoint(0, 0), bitmap, bitmap.rect()));
}

// A full-screen copy one pixel down and right over itself: the pixel move
// beside memmove of the rows, last row first.
void overlapBare(benchmark::State& state)
{
    QImage screen(kWidth, kHeight, QImage::Format_RGB32);
    screen.fill(0xFF102030u);
    uchar* bits = screen.bits();
    const qsizetype stride = screen.bytesPerLine();
    for (auto _ : state) {
        for (int y = kHeight - 1; y >= 1; --y)
            std::memmove(bits + y * stride + 4, bits + (y - 1) * stride, size_t(kWidth - 1) * 4);
        benchmark::ClobberMemory();
    }
}

void overlapSurface(benchmark::State& state)
{
    Surface surface;
    for (auto _ : state) {
        surface.gdi.moveInRdpScreen(QRect(1, 1, kWidth - 1, kHeight - 1), QPoint(0, 0), RASTEROP_COPYPEN);
        benchmark::ClobberMemory();
    }
}

class RatioReporter : public benchcommon::TimesReporter {
public:
    RatioReporter() : TimesReporter(Clock::Cpu) {}
    void printSummary() const override
    {
        std::printf("\nthrough the surface / bare (target for the bracket <= 1.5):\n");
        printRatio("fill64x1/bracket", "fill64x1/bare");
        printRatio("tile64x64/codec", "tile64x64/bare");
        printRatio("fill64x1/forwarded", "fill64x1/bare");
        std::printf("\nimage blits and copies / bare (target <= 1.5):\n");
        printRatio("changedArea/surface/64", "changedArea/bare/64");
        printRatio("changedArea/surface/1920", "changedArea/bare/1920");
        printRatio("overlap1920x1080/surface", "overlap1920x1080/bare");
    }

private:
    void printRatio(const std::string& name, const std::string& reference) const
    {
        const auto a = m_times.find(name), b = m_times.find(reference);
        if (a != m_times.end() && b != m_times.end() && b->second > 0)
            std::printf("  %-22s %.3f\n", name.c_str(), a->second / b->second);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("fill64x1/bare", bareFill);
    benchmark::RegisterBenchmark("fill64x1/bracket", bracketFill);
    benchmark::RegisterBenchmark("fill64x1/forwarded", forwardedFill);
    benchmark::RegisterBenchmark("tile64x64/bare", bareTile);
    benchmark::RegisterBenchmark("tile64x64/codec", codecTile);
    benchmark::RegisterBenchmark("paint1920x1080/view", paintScreenView);
    benchmark::RegisterBenchmark("changedArea/bare", changedAreaBare)->Arg(64)->Arg(kWidth);
    benchmark::RegisterBenchmark("changedArea/surface", changedAreaSurface)->Arg(64)->Arg(kWidth);
    benchmark::RegisterBenchmark("overlap1920x1080/bare", overlapBare);
    benchmark::RegisterBenchmark("overlap1920x1080/surface", overlapSurface);
    RatioReporter reporter;
    return benchcommon::runBenchmarks(argc, argv, reporter);
}
