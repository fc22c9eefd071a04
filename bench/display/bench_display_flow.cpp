// The flow control's own cost and what it achieves.
//
// Cost: one PacketSent plus one PacketAcknowledged on a ring full of
// records (1000 packets every 20 ms, five outstanding, the block reaching
// its 10 s back) beside the browser session building and writing one
// display packet (the frame end, the packet-size message, the flush to a
// socket that takes everything): of ten fills, the cheapest packet there
// is, and of one 64 x 64 image tile, the smallest frame of the region-based
// detector. Target: the flow control at most 0.1 x the packet. Outside the
// sanitizer build the heap allocations per pair are counted ("allocs/op"),
// expected 0.
//
// Effect: the link simulation of the tests (full-screen changes every
// 20 ms for 2 s on an 800 x 600 desktop, the region-based detector) swept
// over bandwidth B and one-way latency D, one run per point; its counters:
// frames delivered per second while the host draws, mean and largest
// outstanding bytes, the limit when they were largest, their ratio, the
// collapse episodes and bytes per frame. The table of the sweep and the
// ratio of the cost pair are printed after the benchmark table.

#include "DisplayFakes.h"
#include "FerrowRdpSession.h"
#include "LinkSimulation.h"
#include "common/AllocationCounter.h"
#include "common/TimesReporter.h"
#include "display/flow/FlowControlPacketHistory.h"
#include "display/flow/WebSocketFlowControlThroughput_V1.h"
#include "display/flow/WebSocketsFlowControl.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>


namespace {

// A socket that takes every message and reports the bytes written.
class SinkSocket : public IBrowserSocket {
public:
    void AddTextPacket(const char*, int length, bool urgent) override
    {
        if (!urgent)
            m_pending += length + 4;
    }
    void AddBinaryPacket(const QByteArray& bytes, bool urgent) override
    {
        if (!urgent)
            m_pending += bytes.size() + 4;
    }
    void DoFlushDownstream() override
    {
        const int count = m_pending;
        m_pending = 0;
        if (count > 0 && session)
            session->OnPendingSendCallback(count);
    }
    int pendingSize() const override { return m_pending; }
    void DoEnableLZ4() override {}
    void StopTimer() override {}
    void OnGoodbye(const QByteArray&) override {}
    void DoSendUpstream(const QByteArray&) override {}
    void writeLog(const QString&) override {}
    QString GetWebSocketUserAgent() const override { return QString(); }
    QString GetClientID() const override { return QString(); }
    std::shared_ptr<ConnectionBudget> connectionBudget() const override { return nullptr; }
    PortavoSession* session = nullptr;

private:
    int m_pending = 0;
};

class CollapsingDetector : public FrameDetectionStandIn {
public:
    bool supportsCollapseMode() override { return true; }
    void setCollapseFrameMode(bool on) override { collapse = on; }
    bool getCollapseFrameMode() override { return collapse; }
    bool collapse = false;
};

// The RDP side with the real JPEG compressor.
class Side : public FerrowRdpSession {
public:
    IFrameDetection* frameDetector() override { return &collapsing; }
    CollapsingDetector collapsing;
};

// A browser session over the sink, with or without the throughput flow
// control, on a clock of its own.
struct Session {
    explicit Session(bool paced)
    {
        SessionServices services;
        std::weak_ptr<Side> weak = side;
        auto machine = std::make_shared<sessiontest::MachineLog>();
        services.makeStateMachine = [weak, machine](std::shared_ptr<PortavoSession>) {
            return std::make_shared<sessiontest::FakeStateMachine>(weak.lock(), machine);
        };
        services.makeImageCompressor = compressorOf(weak);
        if (paced)
            services.makeFlowControl = [this](PortavoSession* s) -> std::unique_ptr<IOutputPacing> {
                auto made = std::make_unique<WebSocketFlowControlThroughput_V1>(s);
                flow = made.get();
                return made;
            };
        services.clock = [this] { return now; };
        auto socket = std::make_unique<SinkSocket>();
        SinkSocket* raw = socket.get();
        browser = std::make_shared<PortavoSession>(std::move(socket), services);
        raw->session = browser.get();
        browser->init();
        browser->SetInfo();
    }
    int64_t now = 0;
    std::shared_ptr<Side> side = std::make_shared<Side>();
    std::shared_ptr<PortavoSession> browser;
    WebSocketFlowControlThroughput_V1* flow = nullptr;
};

// One PacketSent and one PacketAcknowledged with the ring full: packets of
// 3000 bytes every 20 ms, each acknowledged 100 ms after it left.
void flowControlPair(benchmark::State& state)
{
    Session s(true);
    constexpr int kBehind = 5;
    int number = 0;
    const auto step = [&] {
        s.now += 20;
        PacketCreationInfo info;
        info.time = uint64_t(s.now);
        info.packetNumber = ++number;
        info.m_PhysicalSize = 3000;
        info.m_LogicalSize = 3000;
        s.flow->PacketSent(info);
        if (number > kBehind)
            s.flow->PacketAcknowledged(number - kBehind);
    };
    for (int i = 0; i < 2 * FlowControlPacketHistory::kInitialRecords; ++i)
        step();
    const benchcommon::AllocationMark before;
    for (auto _ : state)
        step();
    benchcommon::countAllocations(state, before);
    state.counters["ring"] = benchmark::Counter(s.flow->history().size());
}

// The browser session builds and writes one display packet.
void gatewayPacket(benchmark::State& state)
{
    Session s(false);
    const std::shared_ptr<RdpApi> api = s.browser->rdpApi();
    for (auto _ : state) {
        s.now += 20;
        for (int i = 0; i < 10; ++i)
            api->display.PatBlt(12, QRect(10 * i, 20, 64, 16), QColor(0x20, 0x40, 0x60));
        s.browser->frameCompleted(false);
        benchmark::DoNotOptimize(s.browser->SendCurrentData("bench"));
    }
}

// The browser session builds and writes the smallest image frame the
// region-based detector sends: one 64 x 64 tile into the browser's image
// cache (JPEG at the session's quality) and the blit of it.
void gatewayImagePacket(benchmark::State& state)
{
    Session s(false);
    const std::shared_ptr<RdpApi> api = s.browser->rdpApi();
    QImage tile(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            tile.setPixel(x, y, qRgb(4 * x, 4 * y, 2 * (x + y)));
    for (auto _ : state) {
        s.now += 20;
        api->display.CacheImage(-1, 0, tile, 80);
        api->display.MemBlt(12, QRect(128, 64, 64, 64), -1, 0, QPoint(0, 0));
        s.browser->frameCompleted(false);
        benchmark::DoNotOptimize(s.browser->SendCurrentData("bench"));
    }
}

struct SweepRow {
    double bytesPerSecond;
    int latencyMs;
    linksim::Result result;
};
std::vector<SweepRow> s_sweep;

void sweep(benchmark::State& state)
{
    linksim::Settings settings;
    settings.bytesPerSecond = double(state.range(0));
    settings.latencyMs = int(state.range(1));
    settings.activity = linksim::Activity::FullScreen;
    settings.activeMs = 2000;
    linksim::Result result;
    for (auto _ : state)
        result = linksim::simulate(settings);
    state.counters["fps"] = result.framesDeliveredPerSecond();
    state.counters["meanO"] = result.meanOutstanding;
    state.counters["maxO"] = double(result.maxOutstanding);
    state.counters["L"] = double(result.limitAtMaxOutstanding);
    state.counters["collapses"] = result.collapseEpisodes;
    state.counters["B/frame"] = result.bytesPerPacket();
    s_sweep.push_back({settings.bytesPerSecond, settings.latencyMs, result});
}

class RatioReporter : public benchcommon::TimesReporter {
public:
    RatioReporter() : TimesReporter(Clock::Cpu) {}
    void printSummary() const override;
    void printRatio() const
    {
        std::printf("\nflow control pair / the gateway building and writing the packet (target <= 0.1):\n");
        for (const char* packet : {"flow/gatewayPacket", "flow/gatewayImagePacket"}) {
            const auto a = m_times.find("flow/sentAndAcknowledged"), b = m_times.find(packet);
            if (a != m_times.end() && b != m_times.end() && b->second > 0)
                std::printf("  %-24s %.3f\n", packet, a->second / b->second);
        }
    }
};

void printSweep()
{
    if (s_sweep.empty())
        return;
    std::printf("\n%10s %5s %8s %8s %9s %9s %7s %9s %8s %9s %9s\n", "B (B/s)", "D(ms)", "fps", "detected", "meanO",
                "maxO", "maxO/L", "L", "collapse", "B/frame", "catch-up");
    for (const SweepRow& row : s_sweep) {
        const linksim::Result& r = row.result;
        const double limit = double(r.limitAtMaxOutstanding);
        std::printf("%10.0f %5d %8.1f %8llu %9.0f %9llu %7.2f %9llu %8d %9.0f %7lldms%s\n", row.bytesPerSecond,
                    row.latencyMs, r.framesDeliveredPerSecond(), static_cast<unsigned long long>(r.framesDetected),
                    r.meanOutstanding, static_cast<unsigned long long>(r.maxOutstanding),
                    limit > 0 ? double(r.maxOutstanding) / limit : 0.0,
                    static_cast<unsigned long long>(r.limitAtMaxOutstanding), r.collapseEpisodes, r.bytesPerPacket(),
                    static_cast<long long>(r.lastArrival - r.stopTime), r.converged ? "" : " (picture differs)");
    }
}

void RatioReporter::printSummary() const
{
    printRatio();
    printSweep();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("flow/sentAndAcknowledged", flowControlPair);
    benchmark::RegisterBenchmark("flow/gatewayPacket", gatewayPacket);
    benchmark::RegisterBenchmark("flow/gatewayImagePacket", gatewayImagePacket);
    auto* sweepRuns = benchmark::RegisterBenchmark("flow/simulation", sweep);
    for (long b : {64000L, 256000L, 1000000L, 10000000L, 100000000L})
        for (long d : {1L, 20L, 100L, 300L})
            sweepRuns->Args({b, d});
    sweepRuns->Iterations(1)->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    return benchcommon::runBenchmarks(argc, argv, reporter);
}
