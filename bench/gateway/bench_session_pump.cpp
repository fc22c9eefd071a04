// The data pump runs every 20 ms for every connection. On a tick with no
// host data, no queued debug command and no completed frame it must stay a
// handful of checks: this measures its time and, outside the sanitizer
// build, counts the heap allocations it makes (expected: none).

#include "OperationsFakes.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PUMP_BENCH_NO_COUNTING 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PUMP_BENCH_NO_COUNTING 1
#endif

namespace {
std::atomic<long> s_allocations{0};
} // namespace

#ifndef PUMP_BENCH_NO_COUNTING
// Qt's containers allocate with malloc, the rest with operator new, which
// ends in malloc too: counting at malloc sees both. glibc keeps its own
// entry points beside the public ones.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size)
{
    ++s_allocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    ++s_allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size)
{
    ++s_allocations;
    return __libc_realloc(p, size);
}
}
#endif

namespace {

using namespace sessiontest;

// An RDP session with an active connection whose detector and touch
// channel have nothing to do and record nothing.
class QuietDetector : public UnconnectedFrameDetection {
public:
    void flushAllFrames(int) override {}
    void beforeParse() override {}
    void afterParse() override {}
    void showCompressionRegions(std::shared_ptr<RdpSide>, const QImage&) override {}
    bool first() const override { return true; }
};

class QuietRdpSession : public FakeRdpSession {
public:
    FrameDetection* frameDetector() override { return &detector; }
    bool hasConnectionContext() const override { return true; }
    int engineConnectionState() const override { return RdpSide::kConnectionStateActive; }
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
    const long before = s_allocations.load();
    for (auto _ : state)
        session.OnRdpData(false, 0);
#ifndef PUMP_BENCH_NO_COUNTING
    state.counters["allocs/tick"] =
        benchmark::Counter(double(s_allocations.load() - before) / double(state.iterations()));
#else
    (void)before; // the sanitizer's allocator is not counted
#endif
    fixture.stop();
}
BENCHMARK(BM_IdleTick);

} // namespace
