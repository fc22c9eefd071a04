// The data pump runs every 20 ms for every connection. On a tick with no
// host data, no queued debug command and no completed frame it must stay a
// handful of checks: this measures its time and, outside the sanitizer
// build, counts the heap allocations it makes (expected: none).

#include "OperationsFakes.h"
#include "common/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>


namespace {

using namespace sessiontest;

// An RDP session with an active connection whose detector and touch
// channel have nothing to do and record nothing.
class QuietDetector : public FrameDetectionStandIn {
public:
    void flushAllFrames(int) override {}
    void beforeParse() override {}
    void afterParse() override {}
    void showCompressionRegions(std::shared_ptr<ISessionParts>, const QImage&) override {}
    bool first() const override { return true; }
};

class QuietRdpSession : public FakeRdpSession {
public:
    IFrameDetection* frameDetector() override { return &detector; }
    bool hasConnectionContext() const override { return true; }
    EngineState engineState() const override { return EngineState::Active; }
    QuietDetector detector;
};

// A session with an active connection, made once for the benchmark.
class IdleSession : public OperationsFixture {
public:
    IdleSession() { rdp = quiet; }
    std::shared_ptr<QuietRdpSession> quiet = std::make_shared<QuietRdpSession>();
    void TestBody() override {}
    void start()
    {
        SetUp();
        hello(0);
        // Drain what the set-up left, so that the measured ticks find nothing.
        session->OnRdpData(false, 0);
    }
    void stop() { TearDown(); }
    std::shared_ptr<PortavoSession>& browserSession() { return session; }
};

void BM_IdleTick(benchmark::State& state)
{
    IdleSession fixture;
    fixture.start();
    PortavoSession& session = *fixture.browserSession();
    const benchcommon::AllocationMark before;
    for (auto _ : state)
        session.OnRdpData(false, 0);
    benchcommon::countAllocations(state, before, "allocs/tick");
    fixture.stop();
}
BENCHMARK(BM_IdleTick);

} // namespace
