// Host bytes through the main socket layer as the receive path moves them
// once the socket's read has put them into the scratch buffer: the append
// to the cyclic receive buffer (which wraps, since neither the chunks nor
// the PDUs divide its size) and PDU-sized read_bytes by the RDP core;
// against two plain copies of the same bytes in the same pieces, through
// the same amount of memory. The ratio
// of the two (layer / copies) is the figure to watch; it should stay at or
// below 1.5.
#include "gateway/session/BrowserSide.h"
#include "session/HostConnection.h"
#include "session/SessionHostConnection.h"
#include "settings/RdpSetup.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kChunk = 20000;          // what one socket read brings
constexpr int kPdus[] = {1452, 60, 16384, 3, 777};  // what the core asks for
constexpr int kChunksPerRound = 64;

std::vector<char> source()
{
    std::vector<char> bytes(kChunk);
    for (int i = 0; i < kChunk; ++i)
        bytes[size_t(i)] = char(i * 31 + 7);
    return bytes;
}

void MainLayer(benchmark::State& state)
{
    const std::vector<char> scratch = source();
    std::vector<char> pdu(16384);
    // A layer of no session: nothing but its buffers is used.
    const std::shared_ptr<rdpContext> context;
    uint32_t received = 0;
    uint32_t sent = 0;
    const std::weak_ptr<RdpSession> lifetime;
    const RdpSetup setup;
    const BrowserSide browser;
    const bool reported = false;
    SessionHostConnection host(SessionHostConnection::View{context, nullptr, received, sent, lifetime, setup, {}, {},
                                                           browser.link, browser.pass, reported, {},
                                                           [] { return qint64(0); }});
    SocketWrapper socket(0, host, 262144, 262144);
    size_t next = 0;
    for (auto _ : state) {
        for (int c = 0; c < kChunksPerRound; ++c) {
            socket.appendReceived(scratch.data(), kChunk);
            while (socket.bytes_available() >= 16384) {
                const int want = kPdus[next++ % (sizeof kPdus / sizeof kPdus[0])];
                benchmark::DoNotOptimize(socket.read_bytes(pdu.data(), want));
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChunksPerRound * kChunk);
}

void TwoCopies(benchmark::State& state)
{
    const std::vector<char> from = source();
    // The same memory the receive buffer walks through: 256 KiB, the next
    // chunk where the last one ended.
    std::vector<char> middle(262144);
    std::vector<char> pdu(16384);
    size_t next = 0;
    int offset = 0;
    for (auto _ : state) {
        for (int c = 0; c < kChunksPerRound; ++c) {
            if (offset + kChunk > int(middle.size()))
                offset = 0;
            char* const chunk = middle.data() + offset;
            offset += kChunk;
            std::memcpy(chunk, from.data(), kChunk);
            for (int at = 0; at < kChunk;) {
                const int piece = kPdus[next++ % (sizeof kPdus / sizeof kPdus[0])];
                const int want = piece < kChunk - at ? piece : kChunk - at;
                std::memcpy(pdu.data(), chunk + at, size_t(want));
                benchmark::DoNotOptimize(pdu.data());
                at += want;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChunksPerRound * kChunk);
}

BENCHMARK(MainLayer);
BENCHMARK(TwoCopies);

} // namespace
