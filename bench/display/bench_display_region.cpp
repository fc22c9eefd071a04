// The region-based frame detector on scripted 1920 x 1080 content, through
// the real drawing surface and browser session (recording socket), beside
// the bare work:
//
//   bytes: WebSocket bytes per frame of typing (one 8 x 16 glyph), a text
//   scroll (a screen copy and one new line), a 640 x 360 video (64-pixel
//   tiles of a moving picture) and full-screen bitmaps, beside the bare
//   TurboJPEG encode of the pixels that changed, at the qualities the
//   frame was sent with (the screen copy travels as a command and has no
//   bare counterpart). Target: at most 1.25 (instruction, strip and
//   framing overhead).
//   fullFrame/sent: a whole-screen change, from the paint to the bytes
//   queued on the socket, beside the bare JPEG of that frame at the
//   quality it was sent with. Target: at most 1.10 times the bare JPEG.
//   fullFrame/detect: the same frame with the browser's display encoders
//   gone: change collection, tiling and classification only, beside the
//   bare JPEG of the frame. Target: at most 0.15 of it.
//   Beside them the time of one plain read of the frame's pixels, the
//   floor of any pass over them ("read_ms"). Outside the sanitizer build
//   the detection's heap allocations per
//   frame are counted ("allocs/frame").
//   Both time ours and the bare call alternately in one loop, on the same
//   pixels (the screen image after the paint), each iteration starting
//   with the other one, so that the machine's load of the moment enters
//   both sides of the ratio alike; the thread's CPU time is counted.
//   idleTick: a tick of the browser session's data pump with the detector
//   installed and no host data; outside the sanitizer build its heap
//   allocations per tick ("allocs/tick"). Target: 0.
//   idlePass/8192: one pass of host data that paints nothing, on the
//   largest desktop (8192 x 8192), 25 ms after the one before.
//
// The figures and ratios are printed after the table.

#include "Alternation.h"
#include "DetectorFixture.h"
#include "display/detectors/FrameDetectionRegionBased3.h"
#include "rdp/core/DesktopLimits.h"

#include "common/AllocationCounter.h"
#include "common/TimesReporter.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QThread>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

using namespace displaytest;
using benchdisplay::Alternation;
using benchdisplay::threadSeconds;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A terminal-like picture: dark glyph strokes on white, in 8 x 16 cells.
QImage textPicture(int width, int height, int shift)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(0xFFFFFFFFu);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int cell = (x / 8 + (y / 16) * 7 + shift) % 11;
            const int cx = x % 8, cy = y % 16;
            const bool stroke = cy > 2 && cy < 13 && cx < 6 && ((cx + cell) % 5 == 0 || (cy + cell) % 7 == 0);
            if (stroke)
                row[x] = 0xFF202020u;
        }
    }
    return image;
}

// A smooth moving picture.
QImage videoPicture(int width, int height, int frame)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb(int(127 + 120 * std::sin((x + 3 * frame) / 23.0)),
                          int(127 + 120 * std::cos((y + 2 * frame) / 17.0)),
                          int(127 + 100 * std::sin((x + y + frame) / 31.0)));
    }
    return image;
}

// The bare JPEG size of a rectangle of the image at the quality: the
// compressor the gateway uses, called directly (BGRX, 4:2:2).
long bareJpeg(tjhandle handle, const QImage& image, const QRect& rect, int quality)
{
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const uchar* first = image.constBits() + qsizetype(rect.top()) * image.bytesPerLine() + rect.left() * 4;
    if (tjCompress2(handle, first, rect.width(), image.bytesPerLine(), rect.height(), TJPF_BGRX, &out, &size,
                    TJSAMP_422, quality, 0)
        != 0)
        size = 0;
    tjFree(out);
    return long(size);
}

// A 1920 x 1080 browser session and surface with the region-based detector
// on a clock of the benchmark.
class Bench : public DetectorFixture {
public:
    void TestBody() override {}
    void begin(bool withEncoders = true)
    {
        install(QSize(kWidth, kHeight), withEncoders);
        surface->draw_image(QRect(0, 0, kWidth, kHeight), textPicture(kWidth, kHeight, 0));
    }
    // The session and surface on a desktop of the size, the screen black.
    void install(QSize desktop, bool withEncoders)
    {
        display->desktop = desktop;
        DetectorFixture::SetUp();
        uint64_t* time = &clock;
        FrameDetectorFactory factory = [time, withEncoders](FrameDetectionAlgorithm, RdpGdi* gdi,
                                                            std::weak_ptr<IDisplaySession> link,
                                                            std::weak_ptr<RdpApiDisplay> api) -> std::unique_ptr<FrameDetector> {
            return std::make_unique<FrameDetectionRegionBased3>(
                gdi, std::move(link), withEncoders ? std::move(api) : std::weak_ptr<RdpApiDisplay>(),
                [time] { return *time; });
        };
        side->surface.reset();
        // Without the encoders neither the detector nor the surface's image
        // path reaches the browser session.
        if (!withEncoders)
            display->api.reset();
        surface = std::make_shared<RdpGdi>(display, factory, QThread::currentThread());
        side->surface = surface;
        display->flags.frameDetectionAlgorithm = FrameDetectionRegionBased;
        start();
        region().setNotConsistentWithRdp8();
        handle = tjInitCompress();
    }
    void end()
    {
        tjDestroy(handle);
        TearDown();
    }
    FrameDetectionRegionBased3& region() { return *static_cast<FrameDetectionRegionBased3*>(surface->currentDetector()); }
    void imagePaint(const QRect& rect, const QImage& pixels)
    {
        surface->before_paint_codec(rect);
        surface->draw_image(rect, pixels);
        surface->after_paint_codec(rect);
    }
    // Ends the frame by age and sends it; returns the socket's bytes.
    long sendFrame()
    {
        clock += 200;
        region().flushAllFrames(100);
        session->SendCurrentData("bench");
        long bytes = 0;
        for (const sessiontest::SentFrame& frame : socketLog->written)
            bytes += frame.bytes.size();
        socketLog->written.clear();
        return bytes;
    }
    // The first JPEG quality of the frame (the detector's choice).
    int frameQuality()
    {
        const int q = side->qualities.isEmpty() ? 80 : side->qualities.first();
        side->qualities.clear();
        return q;
    }

    using DetectorFixture::pumpHostData;
    using SessionFixture::session;
    using SessionFixture::socketLog;
    using SurfaceFixture::screen;
    using SurfaceFixture::surface;

    uint64_t clock = 1000;
    tjhandle handle = nullptr;
};

std::map<std::string, double> s_bytesRatio;

// One frame of each kind per iteration; the bytes ratio over all frames.
template <class Frame>
void contentFrames(benchmark::State& state, const char* name, Frame frame)
{
    Bench bench;
    bench.begin();
    long sent = 0, bare = 0;
    int n = 0;
    for (auto _ : state) {
        bench.region().beforeParse();
        const QList<QRect> changed = frame(bench, n++);
        sent += bench.sendFrame();
        const int quality = bench.frameQuality();
        for (const QRect& rect : changed)
            bare += bareJpeg(bench.handle, bench.screen(), rect, quality);
    }
    state.counters["bytes/frame"] = double(sent) / double(state.iterations());
    state.counters["bare/frame"] = double(bare) / double(state.iterations());
    if (bare > 0)
        s_bytesRatio[name] = double(sent) / double(bare);
    bench.end();
}

void typing(benchmark::State& state)
{
    const QImage glyphs = textPicture(8 * 200, 16, 3);
    contentFrames(state, "typing", [&](Bench& bench, int n) {
        const int column = n % 200;
        const QRect rect(8 * column, 512, 8, 16);
        bench.imagePaint(rect, glyphs.copy(8 * column, 0, 8, 16));
        return QList<QRect>{rect};
    });
}

void scroll(benchmark::State& state)
{
    contentFrames(state, "scroll", [&](Bench& bench, int n) {
        bench.surface->ui_scrblt(QRect(0, 0, kWidth, kHeight - 16), QPoint(0, 16), RASTEROP_COPYPEN);
        const QRect line(0, kHeight - 16, kWidth, 16);
        bench.imagePaint(line, textPicture(kWidth, 16, n));
        return QList<QRect>{line};
    });
}

void video(benchmark::State& state)
{
    const QRect area(640, 360, 640, 360);
    contentFrames(state, "video", [&](Bench& bench, int n) {
        const QImage picture = videoPicture(area.width(), area.height(), n);
        for (int y = 0; y < area.height(); y += 64)
            for (int x = 0; x < area.width(); x += 64) {
                const QRect tile = QRect(x, y, 64, 64).intersected(QRect(QPoint(0, 0), area.size()));
                bench.imagePaint(tile.translated(area.topLeft()), picture.copy(tile));
            }
        return QList<QRect>{area};
    });
}

void fullScreenBitmaps(benchmark::State& state)
{
    contentFrames(state, "fullScreen", [&](Bench& bench, int n) {
        const QImage picture = (n & 1) ? videoPicture(kWidth, kHeight, n) : textPicture(kWidth, kHeight, n);
        for (int y = 0; y < kHeight; y += 64)
            for (int x = 0; x < kWidth; x += 64) {
                const QRect tile = QRect(x, y, 64, 64).intersected(QRect(0, 0, kWidth, kHeight));
                bench.imagePaint(tile, picture.copy(tile));
            }
        return QList<QRect>{QRect(0, 0, kWidth, kHeight)};
    });
}

// A whole-screen change as one paint, paint to bytes queued, alternating
// with the bare JPEG of the painted screen at the frame's quality; the
// pictures are made before the clock runs.
void fullFrameSent(benchmark::State& state)
{
    Bench bench;
    bench.begin(true);
    const QImage pictures[2] = {videoPicture(kWidth, kHeight, 1), videoPicture(kWidth, kHeight, 2)};
    const QRect all(0, 0, kWidth, kHeight);
    Alternation times;
    int n = 0;
    int quality = 80;
    for (auto _ : state) {
        const QImage& picture = pictures[n++ & 1];
        // The bare call that goes first encodes the pixels about to be
        // painted, so that both sides read the same ones.
        times.run(
            [&] {
                bench.region().beforeParse();
                bench.imagePaint(all, picture);
                benchmark::DoNotOptimize(bench.sendFrame());
                quality = bench.frameQuality();
            },
            [&] { benchmark::DoNotOptimize(bareJpeg(bench.handle, picture, all, quality)); });
    }
    times.report(state);
    bench.end();
}

// The detector's own part of that frame: the pixels are put into the screen
// image with the clock stopped, then the paint is announced and reported
// and the frame flushed, with no encoder behind it (collection, tiling,
// the lossless test and the classification of every tile); beside the
// bare JPEG of the screen at quality 80.
// Argument 0: a moving picture; 1: text.
QImage framePicture(int kind, int n)
{
    return kind == 0 ? videoPicture(kWidth, kHeight, n) : textPicture(kWidth, kHeight, n);
}

// Every 64-bit word of the image's rows or-ed together.
uint64_t readAll(const QImage& image)
{
    uint64_t any[4] = {};
    const int words = image.width() / 2;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x + 4 <= words; x += 4)
            for (int k = 0; k < 4; ++k) {
                uint64_t word;
                std::memcpy(&word, row + 8 * (x + k), 8);
                any[k] |= word;
            }
    }
    return any[0] | any[1] | any[2] | any[3];
}

void fullFrameDetected(benchmark::State& state)
{
    Bench bench;
    bench.begin(false);
    const int kind = int(state.range(0));
    const QImage pictures[2] = {framePicture(kind, 1), framePicture(kind, 2)};
    const QRect all(0, 0, kWidth, kHeight);
    Alternation times;
    double read = 0;
    long allocations = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QImage& screen = bench.screen();
        const QImage& picture = pictures[n++ & 1];
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(screen.scanLine(y), picture.constScanLine(y), size_t(kWidth) * 4);
        state.ResumeTiming();
        times.run(
            [&] {
                const long before = benchcommon::s_allocations.load();
                bench.region().beforeParse();
                bench.surface->before_paint_codec(all);
                bench.surface->after_paint_codec(all);
                benchmark::DoNotOptimize(bench.sendFrame());
                allocations += benchcommon::s_allocations.load() - before;
            },
            [&] { benchmark::DoNotOptimize(bareJpeg(bench.handle, bench.screen(), all, 80)); });
        // The floor of any pass over the frame: one read of its pixels.
        const double start = threadSeconds();
        benchmark::DoNotOptimize(readAll(bench.screen()));
        read += threadSeconds() - start;
    }
    times.report(state);
    state.counters["read_ms"] = read * 1e3 / double(state.iterations());
#ifndef PORTAVO_BENCH_NO_ALLOCATION_COUNTING
    state.counters["allocs/frame"] = double(allocations) / double(state.iterations());
#endif
    bench.end();
}

void idleTick(benchmark::State& state)
{
    Bench bench;
    bench.begin();
    bench.session->OnRdpData(false, 0);
    bench.socketLog->written.clear();
    const benchcommon::AllocationMark before;
    for (auto _ : state)
        bench.session->OnRdpData(false, 0);
    benchcommon::countAllocations(state, before, "allocs/tick");
    bench.end();
}

// One pass of the host's data that paints nothing on a desktop of the
// argument's side, a slice of the movie map (25 ms) after the one before:
// the detector's beforeParse ages and counts its maps.
void idlePass(benchmark::State& state)
{
    Bench bench;
    const int side = int(state.range(0));
    bench.install(QSize(side, side), true);
    for (auto _ : state) {
        bench.clock += MovieDetector::kSliceMilliseconds;
        bench.pumpHostData({});
    }
    bench.end();
}

class RatioReporter : public benchcommon::TimesReporter {
public:
    RatioReporter() : TimesReporter(Clock::Cpu) {}
    void printSummary() const override
    {
        std::printf("\nWebSocket bytes / bare JPEG of the changed pixels (target <= 1.25):\n");
        for (const auto& [name, ratio] : s_bytesRatio)
            std::printf("  %-12s %.3f\n", name.c_str(), ratio);
        const std::string sent = "fullFrame/sent";
        if (m_times.count(sent))
            std::printf("\nfull 1920x1080 change, paint to bytes queued, ours / bare JPEG (target <= 1.10):"
                        " %.3f (%.2f ms / %.2f ms)\n",
                        counter(sent, "ours/bare"), counter(sent, "ours_ms"), counter(sent, "bare_ms"));
        std::printf("detection and classification, ours / bare JPEG of the frame (target <= 0.15):\n");
        const char* kinds[2] = {"moving picture", "text"};
        for (int kind = 0; kind < 2; ++kind) {
            const std::string name = "fullFrame/detect/" + std::to_string(kind);
            if (m_times.count(name))
                std::printf("  %-15s %.3f (%.3f ms / %.2f ms; one read of the frame %.3f ms)\n", kinds[kind],
                            counter(name, "ours/bare"), counter(name, "ours_ms"), counter(name, "bare_ms"),
                            counter(name, "read_ms"));
        }
    }

};

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("bytes/typing", typing);
    benchmark::RegisterBenchmark("bytes/scroll", scroll);
    benchmark::RegisterBenchmark("bytes/video", video);
    benchmark::RegisterBenchmark("bytes/fullScreen", fullScreenBitmaps);
    benchmark::RegisterBenchmark("fullFrame/sent", fullFrameSent)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fullFrame/detect", fullFrameDetected)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("idleTick", idleTick);
    // A set number of passes: every run of the function makes a screen of
    // 256 MB anew, which would otherwise be most of the benchmark's time.
    benchmark::RegisterBenchmark("idlePass", idlePass)
        ->Arg(kMaxDesktopSide)
        ->Iterations(1000)
        ->Unit(benchmark::kMicrosecond);
    RatioReporter reporter;
    return benchcommon::runBenchmarks(argc, argv, reporter);
}
