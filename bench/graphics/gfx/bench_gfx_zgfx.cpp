// ZGFX decompression of graphics pipeline messages carrying screen content,
// message after message on one history, timed in turn with a memcpy of the
// same output in the same pieces ("bare"). Target: at least 1 GB/s of
// output per core.
#include <benchmark/benchmark.h>

#include "AlternatingPair.h"
#include "BulkEncoders.h"
#include "ScreenContent.h"

#include "graphics/bulk/Zgfx.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

using screen_content::Kind;

struct Messages {
    std::vector<bulktest::Bytes> messages;
    std::vector<uint32_t> sizes;
    size_t input = 0;
    size_t output = 0;
    uint64_t tokens = 0;
};

// A 1920 x 1080 screen as surface commands of up to 256 KiB of pixels:
// multipart messages of four segments, one history for all.
const Messages& zgfxMessages(Kind kind) {
    static std::map<Kind, Messages> cache;
    auto found = cache.find(kind);
    if (found != cache.end())
        return found->second;
    const int width = 1920, height = 1080;
    const std::vector<uint32_t> pixels = screen_content::make(kind, width, height, width);
    std::vector<uint8_t> bytes(pixels.size() * 4);
    std::memcpy(bytes.data(), pixels.data(), bytes.size());
    bulktest::ZgfxCompressor compressor(bytes.size(), 32);
    Messages m;
    constexpr size_t kMessageBytes = 256 * 1024;
    for (size_t at = 0; at < bytes.size(); at += kMessageBytes) {
        const size_t n = std::min(kMessageBytes, bytes.size() - at);
        m.messages.push_back(compressor.compress(bytes.data() + at, n));
        m.sizes.push_back(uint32_t(n));
        m.input += m.messages.back().size();
        m.output += n;
    }
    m.tokens = compressor.tokens();
    return cache.emplace(kind, std::move(m)).first->second;
}

// Ours and the copies in turn (see AlternatingPair.h).
void decodeBeside(benchmark::State& state, Kind kind) {
    const Messages& m = zgfxMessages(kind);
    auto ctx = std::make_unique<ZGFX_CONTEXT>();
    std::vector<uint8_t> from(256 * 1024, 0x5A);
    const auto ours = [&] {
        for (const bulktest::Bytes& message : m.messages) {
            ZgfxBuffer out;
            uint32_t size = 0;
            if (ctx->decompress(message.data(), uint32_t(message.size()), out, size) != zgfx::ZgfxResult::Ok)
                return false;
            benchmark::DoNotOptimize(out.get());
        }
        benchmark::ClobberMemory();
        return true;
    };
    // The same output sizes, each into a new buffer as the decompressor
    // hands out.
    const auto bare = [&] {
        for (uint32_t n : m.sizes) {
            std::unique_ptr<uint8_t[]> to(new uint8_t[n]);
            std::memcpy(to.get(), from.data(), n);
            benchmark::DoNotOptimize(to.get());
        }
        benchmark::ClobberMemory();
        return true;
    };
    graphicsbench::alternate(state, int64_t(m.output), ours, bare);
    state.counters["ratio"] = double(m.output) / double(m.input);
    // Tokens per output byte: a decoder's time is mostly one dependent step
    // per token, so this says how far a content can go.
    state.counters["tokens/B"] = double(m.tokens) / double(m.output);
}

void zgfxText(benchmark::State& s) { decodeBeside(s, Kind::Text); }
void zgfxFlat(benchmark::State& s) { decodeBeside(s, Kind::FlatUi); }
void zgfxPhoto(benchmark::State& s) { decodeBeside(s, Kind::Photo); }

BENCHMARK(zgfxText)->Name("zgfx/ours/text/1920x1080")->UseManualTime();
BENCHMARK(zgfxFlat)->Name("zgfx/ours/flat-ui/1920x1080")->UseManualTime();
BENCHMARK(zgfxPhoto)->Name("zgfx/ours/photo/1920x1080")->UseManualTime();

} // namespace
