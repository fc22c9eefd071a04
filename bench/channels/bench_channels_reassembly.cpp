// Reassembly of 1 MiB and 16 MiB channel messages sent in 1600-byte chunks:
// through the static channel manager (rdpc_channels_data, one plugin), and
// through the dynamic channel manager (a DYNVC_DATA_FIRST, then DYNVC_DATA
// pieces), each beside a memcpy of the same chunks into one buffer; and the
// send side, cutting a message into chunks with their headers over a
// transport that discards what it gets, beside a memcpy of the chunks.
// Each benchmark times both in every iteration and reports MB/s of each and
// their ratio (targets: reassembly at most 2x memcpy, sending at most 3x).

#include "RdpFakes.h"

#include "channels/framework/Dvcman.h"
#include "channels/framework/StaticChannels.h"
#include "channels/framework/SvcPlugin.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "runtime/Stream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kChunk = 1600;

std::vector<uint8_t> message(size_t size) {
    std::vector<uint8_t> m(size);
    for (size_t i = 0; i < size; ++i)
        m[i] = static_cast<uint8_t>(i * 31 + 7);
    return m;
}

// The baseline: the same chunks copied one by one into one buffer.
double memcpyChunks(const std::vector<uint8_t>& m, std::vector<uint8_t>& into) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < m.size(); at += kChunk)
        std::memcpy(into.data() + at, m.data() + at, std::min(kChunk, m.size() - at));
    benchmark::DoNotOptimize(into.data());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, size_t bytes, double opSeconds, double copySeconds) {
    const double mb = double(bytes) * double(state.iterations()) / 1e6;
    state.counters["MB/s"] = mb / opSeconds;
    state.counters["memcpy_MB/s"] = mb / copySeconds;
    state.counters["ratio"] = opSeconds / copySeconds;
}

uint8_t g_sink = 0;

class SinkPlugin : public rdpSvcPlugin {
public:
    SinkPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints) : rdpSvcPlugin(entryPoints, "bench", 0xC0000000) {
        receive_callback = [](rdpSvcPlugin*, wStreamView* s) {
            g_sink ^= Stream_Buffer(s)[Stream_Length(s) - 1];
            return 1;
        };
    }
};

void BM_StaticReassembly(benchmark::State& state) {
    quietLog();
    const size_t size = size_t(state.range(0));
    const std::vector<uint8_t> m = message(size);
    std::vector<uint8_t> copy(size);
    rdpChannels manager;
    CHANNEL_ENTRY_POINTS_EX entryPoints;
    entryPoints.channels = &manager;
    new SinkPlugin(&entryPoints);  // owned by the manager
    manager.staticChannels()[0].channelId = 1004;
    manager.rdpc_channels_post_connect(INIT_EVENT_EXTERNAL_ADDINS);

    double op = 0, base = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < size; at += kChunk) {
            const size_t n = std::min(kChunk, size - at);
            const uint32_t flags = (at == 0 ? 0x01 : 0) | (at + n == size ? 0x02 : 0);
            manager.rdpc_channels_data(1004, m.data() + at, uint32_t(n), flags, uint32_t(size));
        }
        op += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        base += memcpyChunks(m, copy);
    }
    benchmark::DoNotOptimize(g_sink);
    report(state, size, op, base);
}

struct SinkCallback : IWTSVirtualChannelCallback {};
struct SinkListener : IWTSListenerCallback {};

void BM_DynamicReassembly(benchmark::State& state) {
    quietLog();
    const size_t size = size_t(state.range(0));
    const std::vector<uint8_t> m = message(size);
    std::vector<uint8_t> copy(size);
    DVCMAN manager(nullptr);
    SinkListener listener;
    listener.OnNewChannelConnection = [](IWTSListenerCallback*, IWTSVirtualChannel*, const uint8_t*, int*,
                                         IWTSVirtualChannelCallback** out) {
        static SinkCallback callback;
        callback.OnDataReceived = [](IWTSVirtualChannelCallback*, uint32_t n, const uint8_t* data) {
            g_sink ^= data[n - 1];
            return 0;
        };
        *out = &callback;
        return 0;
    };
    manager.CreateListener(&manager, "bench", 0, &listener, nullptr);
    manager.dvcman_create_channel(3, "bench");

    double op = 0, base = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // DYNVC_DATA_FIRST carries 1596 bytes, each DYNVC_DATA 1598.
        manager.dvcman_receive_channel_data_first(3, size, m.data(), 1596);
        for (size_t at = 1596; at < size; at += 1598)
            manager.dvcman_receive_channel_data(3, m.data() + at, std::min<size_t>(1598, size - at));
        op += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        base += memcpyChunks(m, copy);
    }
    benchmark::DoNotOptimize(g_sink);
    report(state, size, op, base);
}

void BM_StaticSend(benchmark::State& state) {
    quietLog();
    const size_t size = size_t(state.range(0));
    const std::vector<uint8_t> m = message(size);
    std::vector<uint8_t> copy(size);
    auto session = std::make_shared<FakeSession>();
    session->graphics = nullptr;
    session->channels = std::make_shared<FakeChannels>();
    session->channels->list = {{QByteArray("bench"), 0xC0000000, 1004, true}};
    rdpContext* context = session->makeContext();
    if (!context) {
        state.SkipWithError("no context");
        return;
    }
    rdpRdp* rdp = context->rdp();
    rdp->mcs.userId = 1007;
    session->host.recordSends = false;  // the transport discards what it gets
    const rdpChannelDef channel = session->channels->list[0];

    double op = 0, base = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rdp->channelSender.rdpc_channel_send(channel, m.data(), size);
        op += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        base += memcpyChunks(m, copy);
    }
    report(state, size, op, base);
}

}  // namespace

BENCHMARK(BM_StaticReassembly)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DynamicReassembly)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticSend)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
