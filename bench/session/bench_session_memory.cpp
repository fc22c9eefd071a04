// What one browser session costs in memory once it is connected and has
// drawn a picture, through the real session as the server wires it (the
// host-fault fixture of tests/server: a scripted host on loopback TCP, the
// real RDP session, graphics decoding, display pipeline, flow control and
// browser session; a model browser on the other end). A first session is
// opened and left open so that what the process makes once (the Qt
// application, translations, tables) is not counted; then kSessions more
// are opened and each draws tiles of noise, which the display classifies
// as photographic and sends as JPEG. The counters are the growth of the
// heap in use (mallinfo2) and of the resident size (VmRSS) per session.
// The two output buffers every browser session reserves (2 x 1,000,000
// bytes) are part of the figure.
//
// Each session's tiles are followed by a marker bitmap, and the session
// counts only once the browser shows the marker's exact colour: the
// browser takes LZ4 images, so that the marker's tile, small as LZ4, goes
// lossless beside the noise's JPEG tiles. A session that does not connect
// or never shows its marker ends the run with a nonzero status, so the
// program also serves as a check (it runs under CTest).
//
// It needs the tests configured (the fixture and its fakes):
//   cmake --build build/rel --target bench_session_memory
//   build/rel/bench/bench_session_memory

#include "HostGraphicsFixture.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace hostgraphics;

constexpr int kSessions = 8;
constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;
constexpr int kTile = 64;

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// An uncompressed 32 bpp bitmap rectangle of pseudo-random pixels, in a
// slow-path Bitmap Update data PDU (as solidBitmapUpdate, rows bottom-up).
QByteArray noiseBitmapUpdate(int left, int top, int width, int height, uint32_t seed)
{
    QByteArray pixels;
    uint32_t x = seed * 2654435761u + 1u;
    for (int i = 0; i < width * height; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        pixels += le32(x | 0xFF000000u);
    }
    const QByteArray rect = le16(uint32_t(left)) + le16(uint32_t(top)) + le16(uint32_t(left + width - 1)) +
                            le16(uint32_t(top + height - 1)) + le16(uint32_t(width)) + le16(uint32_t(height)) +
                            le16(32) + le16(0) + le16(uint32_t(pixels.size())) + pixels;
    return host::dataPdu(2, le16(1) + le16(1) + rect);
}

class OneSession : public HostGraphicsTest {
public:
    void TestBody() override {}

    bool open()
    {
        desktop = QSize(kDesktopWidth, kDesktopHeight);
        SetUp();
        activated(QStringLiteral("screen mode id:i:1\nimage compression:s:lz4\n"));
        if (state() != QStringLiteral("Connected") || HasFailure())
            return false;
        // A lossy quality, so that photographic regions go as JPEG.
        browser->profile().setImageQuality(80, 0);
        // Tiles of noise over a quarter of the desktop, then a marker that
        // shows they were handled and sent (its wait fails the session when
        // the browser's picture never shows it).
        for (int y = 64; y < 64 + 4 * kTile; y += kTile)
            for (int x = 0; x < 8 * kTile; x += kTile)
                hostSends(ScriptedHost::io(noiseBitmapUpdate(x, y, kTile, kTile, uint32_t(x * 7919 + y))));
        handled();
        if (HasFailure())
            return false;
        settle();
        for (int i = 0; i < 10; ++i)
            tick();
        return state() == QStringLiteral("Connected");
    }
};

// Set when a session did not connect or did not show its marker.
bool s_failed = false;

void fail(benchmark::State& state, const char* what)
{
    s_failed = true;
    state.SkipWithError(what);
}

void SessionMemory(benchmark::State& state)
{
    static std::vector<OneSession*> sessions;
    for (auto _ : state) {
        auto* first = new OneSession;
        if (!first->open()) {
            fail(state, "the first session did not connect or show its marker");
            return;
        }
        sessions.push_back(first);
        malloc_trim(0);
        const size_t heapBefore = mallinfo2().uordblks;
        const long rssBefore = residentKiB();
        for (int i = 0; i < kSessions; ++i) {
            auto* s = new OneSession;
            if (!s->open()) {
                fail(state, "a session did not connect or show its marker");
                return;
            }
            sessions.push_back(s);
        }
        malloc_trim(0);
        const size_t heapAfter = mallinfo2().uordblks;
        const long rssAfter = residentKiB();
        state.counters["heap_bytes_per_session"] = double(heapAfter - heapBefore) / kSessions;
        state.counters["rss_KiB_per_session"] = double(rssAfter - rssBefore) / kSessions;
    }
    // The sessions stay until the process ends.
}

} // namespace

BENCHMARK(SessionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (s_failed)
        std::fprintf(stderr, "bench_session_memory: a session failed; its figures do not count\n");
    return s_failed ? 1 : 0;
}
