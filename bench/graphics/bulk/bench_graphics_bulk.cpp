// MPPC 5.0 and RDP 6.0 bulk decompression of compressed screen content,
// PDU after PDU on one history as a connection sees it, beside a memcpy of
// the same output in the same pieces. Target: at least 1 GB/s of output
// per core. After the table the program prints both rates and the time of
// the decompressor divided by the memcpy's.
#include "graphics/GraphicsBenchReporter.h"

#include "BulkEncoders.h"
#include "ScreenContent.h"

#include "graphics/bulk/Mppc.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using screen_content::Kind;

// The packets of one picture in the order they were compressed, with sizes[i] the output bytes of
// packets[i]. One compressor makes them all, so they are only meant to be decoded in that order
// from the first. The two totals feed the byte rate and the ratio in finish().
struct Stream {
    std::vector<bulktest::Packet> packets;
    std::vector<uint32_t> sizes; // output bytes of each packet
    size_t input = 0;
    size_t output = 0;
};

std::vector<uint8_t> screen(Kind kind) {
    const int width = 1920, height = 1080;
    const std::vector<uint32_t> pixels = screen_content::make(kind, width, height, width);
    std::vector<uint8_t> bytes(pixels.size() * 4);
    std::memcpy(bytes.data(), pixels.data(), bytes.size());
    return bytes;
}

// A screen as a host sends it: PDUs of up to pduBytes of bitmap data.
template <class Compressor>
Stream compressScreen(Kind kind, Compressor& compressor, size_t pduBytes) {
    const std::vector<uint8_t> bytes = screen(kind);
    Stream s;
    // 1920 x 1080 x 4 is 8,294,400 bytes, so pieces of 16,000 give 518 full packets and a last one
    // of 6,400.
    for (size_t at = 0; at < bytes.size(); at += pduBytes) {
        const size_t n = std::min(pduBytes, bytes.size() - at);
        s.packets.push_back(compressor.compress(bytes.data() + at, n));
        s.sizes.push_back(uint32_t(n));
        s.input += s.packets.back().data.size();
        s.output += n;
    }
    return s;
}

// Compresses a kind on its first use and keeps it, so that the decoder run and its memcpy run
// share one stream and repeated calls don't compress again. The reference stays valid because a
// std::map doesn't move its entries. The map has no lock: benchmarks that use it must stay on one
// thread.
const Stream& mppcStream(Kind kind) {
    static std::map<Kind, Stream> streams;
    auto found = streams.find(kind);
    if (found == streams.end()) {
        bulktest::MppcCompressor compressor(true, 32);
        found = streams.emplace(kind, compressScreen(kind, compressor, 16000)).first;
    }
    return found->second;
}

const Stream& rdp6Stream(Kind kind) {
    static std::map<Kind, Stream> streams;
    auto found = streams.find(kind);
    if (found == streams.end()) {
        bulktest::Rdp6Compressor compressor(32);
        found = streams.emplace(kind, compressScreen(kind, compressor, 16000)).first;
    }
    return found->second;
}

// The byte rate counts output, not compressed input, so that it compares directly with the memcpy.
// A ratio of 4 would mean 8,294,400 bytes out of 2,073,600.
void finish(benchmark::State& state, const Stream& s) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.output));
    state.counters["ratio"] = double(s.output) / double(s.input);
}

void decode(benchmark::State& state, const Stream& s) {
    // One decoder serves all packets and iterations, so each packet finds the history that the
    // ones before it left, and construction isn't timed.
    rdp_mppc_dec dec;
    for (auto _ : state) {
        for (const bulktest::Packet& p : s.packets) {
            uint32_t roff = 0, rlen = 0;
            // The output stays in the decoder's history, where roff says it starts; no copy out of
            // it is timed.
            if (dec.decompress(p.data.data(), int(p.data.size()), p.flags, &roff, &rlen) != bulk::BulkResult::Ok) {
                state.SkipWithError("decompression failed");
                return;
            }
            benchmark::DoNotOptimize(dec.history() + roff);
        }
        benchmark::ClobberMemory();
    }
    finish(state, s);
}

void copy(benchmark::State& state, const Stream& s) {
    // Each piece is copied between the fronts of the same two buffers, so no piece may be longer
    // than kHistoryBytes. Only the sizes of the stream matter here, not its packets.
    std::vector<uint8_t> from(bulk::kHistoryBytes, 0x5A), to(bulk::kHistoryBytes);
    for (auto _ : state) {
        for (uint32_t n : s.sizes) {
            std::memcpy(to.data(), from.data(), n);
            benchmark::DoNotOptimize(to.data());
        }
        benchmark::ClobberMemory();
    }
    finish(state, s);
}

struct Content {
    const char* name;
    Kind kind;
} const kContents[] = {{"text", Kind::Text}, {"flat-ui", Kind::FlatUi}, {"photo", Kind::Photo}};

} // namespace

int main(int argc, char** argv) {
    for (const Content& c : kContents) {
        // The lambdas run after this loop has ended, so they hold the kind by value. Streams are
        // made when a benchmark runs, not here.
        const Kind kind = c.kind;
        const std::string suffix = std::string(c.name) + "/1920x1080";
        benchmark::RegisterBenchmark(("mppc5/ours/" + suffix).c_str(),
                                     [kind](benchmark::State& s) { decode(s, mppcStream(kind)); });
        benchmark::RegisterBenchmark(("mppc5/memcpy/" + suffix).c_str(),
                                     [kind](benchmark::State& s) { copy(s, mppcStream(kind)); });
        benchmark::RegisterBenchmark(("rdp6/ours/" + suffix).c_str(),
                                     [kind](benchmark::State& s) { decode(s, rdp6Stream(kind)); });
        benchmark::RegisterBenchmark(("rdp6/memcpy/" + suffix).c_str(),
                                     [kind](benchmark::State& s) { copy(s, rdp6Stream(kind)); });
    }
    // "memcpy" must match the middle part of the names above: the summary looks up
    // "mppc5/ours/text/1920x1080" as "mppc5/memcpy/text/1920x1080".
    return graphicsbench::runWithRatios(argc, argv, "memcpy",
                                        "decompressor / memcpy of its output (target >= 1 GB/s)");
}
