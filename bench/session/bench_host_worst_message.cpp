// The costliest host messages known, one at a time, through the real
// session as the server wires it (the host-fault fixture of tests/server: a
// scripted host on loopback TCP, the real RDP session, graphics decoding,
// display pipeline, flow control and browser session; a model browser on
// the other end) on a 1920 x 1080 desktop. Each iteration sends the message
// and then a small bitmap, and waits until that bitmap reaches the browser;
// its time is the CPU time of the one thread everything runs on, less the
// fixture's own work (the host's protection of its PDUs and the model
// browser's picture, which a browser does on its own machine). What is
// left is the session's work for the message, the marker's and the
// event loop's; the "marker only" row is the part that is not the
// message's. Target: every row at most 50 ms.
//
// It needs the tests configured (the fixture and its fakes):
//   cmake --build build/rel --target bench_host_worst_message
//   taskset -c 3 build/rel/bench/bench_host_worst_message

#include "HostGraphicsFixture.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <functional>

namespace {

using namespace hostgraphics;

constexpr int kDesktopWidth = 1920;
constexpr int kDesktopHeight = 1080;

// One session for every row, opened on first use.
class WorstMessages : public HostGraphicsTest {
public:
    void TestBody() override {}

    bool open()
    {
        desktop = QSize(kDesktopWidth, kDesktopHeight);
        SetUp();
        // A windowed session of the desktop's size (the browser's own size
        // otherwise).
        activated(QStringLiteral("screen mode id:i:1\n"));
        openPipeline();
        // A whole-screen cache entry in slot 1 for the cache pastes.
        const QByteArray whole = rect16(0, 0, kDesktopWidth, kDesktopHeight);
        drawn(gfx(solidFill(0x40C040, whole) + surfaceToCache(1, whole)), 4, 4, 0xFF40C040u);
        return state() == QStringLiteral("Connected");
    }
    void close() { TearDown(); }
    using HostGraphicsTest::desktop;
    using HostGraphicsTest::state;

    // The message, then the marker; the CPU time until the marker is
    // drawn, without the fixture's own share.
    double run(const QVector<HostPdu>& message)
    {
        const double start = threadSeconds(), own = ownSeconds;
        hostSends(message);
        handled();
        return threadSeconds() - start - (ownSeconds - own);
    }

    QVector<HostPdu> orders() const
    {
        // A whole-screen DstBlt, then that order again by one byte each, as
        // many as one PDU of the scripted host holds (its MCS length has 15
        // bits; a real host's PDU holds twice as many, which the budget
        // refuses the same way).
        const int repeats = 32000;
        QByteArray bytesOf = dstBlt(0, 0, kDesktopWidth, kDesktopHeight, 0xFF);
        bytesOf += QByteArray(repeats, char(0x41));
        return {ScriptedHost::io(ordersUpdate(repeats + 1, bytesOf))};
    }
    QVector<HostPdu> pipeline(const QByteArray& pdus) { return gfx(pdus); }
};

// Kept for the whole program: the session goes when the process does.
WorstMessages* session()
{
    static WorstMessages* s = nullptr;
    static bool opened = false;
    if (!s) {
        s = new WorstMessages;
        opened = s->open();
    }
    return opened ? s : nullptr;
}

void runMessage(benchmark::State& state, const std::function<QVector<HostPdu>(WorstMessages&)>& make)
{
    WorstMessages* s = session();
    if (!s) {
        state.SkipWithError("the session did not connect");
        return;
    }
    const QVector<HostPdu> message = make(*s);
    for (auto _ : state)
        state.SetIterationTime(s->run(message));
    if (s->state() != QStringLiteral("Connected"))
        state.SkipWithError("the session left Connected");
}

const QByteArray kWhole = rect16(0, 0, kDesktopWidth, kDesktopHeight);

std::vector<RFX_RECT> manyRects()
{
    std::vector<RFX_RECT> rects;
    for (int i = 0; i < 2048; ++i)
        rects.push_back(RFX_RECT{uint16_t(i % kDesktopWidth), uint16_t(i / kDesktopWidth), 1, 1});
    return rects;
}

void MarkerOnly(benchmark::State& state)
{
    runMessage(state, [](WorstMessages&) { return QVector<HostPdu>(); });
}
void DstBlt32000OneByteOrders(benchmark::State& state)
{
    runMessage(state, [](WorstMessages& s) { return s.orders(); });
}
void CacheToSurface65535Points(benchmark::State& state)
{
    runMessage(state, [](WorstMessages& s) { return s.pipeline(cacheToSurface(1, 65535)); });
}
void SolidFill65535Rectangles(benchmark::State& state)
{
    runMessage(state, [](WorstMessages& s) { return s.pipeline(solidFill(0x2080F0, kWhole, 65535)); });
}
void SurfaceToSurface65535Points(benchmark::State& state)
{
    runMessage(state, [](WorstMessages& s) { return s.pipeline(surfaceToSurface(kWhole, 65535)); });
}
void RemoteFxFourTileSets(benchmark::State& state)
{
    runMessage(state, [](WorstMessages& s) {
        return s.pipeline(remoteFxCommand(s.desktop, 0xE02020, manyRects(), 4, 2048));
    });
}
void RemoteFx2048RectanglesBy2048Tiles(benchmark::State& state)
{
    runMessage(state, [](WorstMessages& s) {
        return s.pipeline(remoteFxCommand(s.desktop, 0x20E020, manyRects(), 1, 2048));
    });
}
void RemoteFxWholeScreenTiles(benchmark::State& state)
{
    runMessage(state, [](WorstMessages& s) {
        return s.pipeline(remoteFxCommand(s.desktop, 0x2020E0, {RFX_RECT{0, 0, kDesktopWidth, kDesktopHeight}}, 1,
                                          4096));
    });
}
// For scale: an uncompressed whole-screen bitmap (8 MB) in one message.
void UncompressedScreen(benchmark::State& state)
{
    runMessage(state, [](WorstMessages& s) {
        QByteArray pixels(kDesktopWidth * kDesktopHeight * 4, char(0x5A));
        return s.pipeline(gfxPdu(0x0001, le16(1) + le16(0) + bytes({0x20}) + kWhole +
                                             le32(uint32_t(pixels.size())) + pixels));
    });
}

#define ROW(f) BENCHMARK(f)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)
ROW(MarkerOnly);
ROW(DstBlt32000OneByteOrders);
ROW(CacheToSurface65535Points);
ROW(SolidFill65535Rectangles);
ROW(SurfaceToSurface65535Points);
ROW(RemoteFxFourTileSets);
ROW(RemoteFx2048RectanglesBy2048Tiles);
ROW(RemoteFxWholeScreenTiles);
ROW(UncompressedScreen);

} // namespace
