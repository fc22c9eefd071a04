// Bitmap decoding of screen content: raw conversion at each depth, planar
// (run-length RGB, raw planes, AYCoCg) and interleaved RLE at each depth,
// 64 x 64 tiles and 1920 x 1080 screens, beside a memcpy of the same output.
// Targets: raw and planar at most 2 x the memcpy, RLE at least 500 Mpx/s on
// one core.

#include "CodecBenchSupport.h"

#include "PlanarEncoder.h"
#include "RleEncoder.h"
#include "graphics/codec/ColorConverter.h"

#include <memory>

namespace {

using namespace codec_bench;

// The picture at a depth: the bytes of an uncompressed bitmap (rows bottom
// up, padded to 4 bytes) and the values an RLE stream carries.
struct DepthData {
    std::vector<uint8_t> raw;
    // One value per pixel in the same bottom-up row order as raw, but without padding between
    // rows.
    std::vector<uint32_t> held;
};

// Reduces each 32-bit pixel to the depth by dropping the low bits of its channels; the top byte of
// the source is ignored.
DepthData atDepth(const std::vector<uint32_t>& argb, const Size& size, int bpp) {
    const int bytes = bpp == 8 ? 1 : bpp <= 16 ? 2 : bpp == 24 ? 3 : 4;
    // Rounds a row up to a multiple of 4 bytes: 5 pixels of 3 bytes are 15, and (15 + 3) & ~3
    // gives 16. Both widths in kSizes come out even without padding.
    const size_t stride = (size_t(size.width) * bytes + 3) & ~size_t(3);
    DepthData d;
    d.raw.assign(stride * size.height, 0);
    d.held.resize(argb.size());
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const uint32_t v = argb[size_t(y) * size.width + x];
            const uint32_t r = v >> 16 & 0xFF, g = v >> 8 & 0xFF, b = v & 0xFF;
            uint32_t value = 0;
            switch (bpp) {
            // Three bits of red, three of green, two of blue: r 255, g 128, b 64 becomes 224 | 16
            // | 1 = 241.
            case 8: value = (r >> 5) << 5 | (g >> 5) << 2 | b >> 6; break;
            case 15: value = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3; break;
            // Green keeps six bits here and five at depth 15. The same colour becomes 0xF800 |
            // 0x0400 | 0x0008 = 0xFC08.
            case 16: value = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3; break;
            default: value = b | g << 8 | r << 16; break;
            }
            // Flips the picture: at a height of 64, source row 0 is stored as row 63.
            const size_t row = size_t(size.height - 1 - y);
            uint8_t* out = d.raw.data() + row * stride + size_t(x) * bytes;
            for (int i = 0; i < bytes; ++i)
                out[i] = uint8_t(value >> (8 * i));
            // At 24 bits the encoder's values have red in the low byte, the reverse of the raw
            // bytes. For r 0x11, g 0x22, b 0x33 raw holds 33 22 11 and held is 0xFF332211.
            d.held[row * size.width + x] = bpp == 24 ? 0xFF000000u | b << 16 | g << 8 | r : value;
        }
    return d;
}

// The converter is constructed with the address of depth, so depth has to stay declared before it.
// Output is 32 bits per pixel at every input depth, which is why setRates() can count 4 bytes per
// pixel throughout.
struct Fixture {
    int32_t depth = 32;
    CLRCONV clrconv{&depth};
    std::vector<uint32_t> out;
};

void rawConvert(benchmark::State& state, Kind kind, Size size, int bpp) {
    const DepthData d = atDepth(screen_content::make(kind, size.width, size.height, size.width), size, bpp);
    Fixture f;
    f.out.resize(size.pixels());
    for (auto _ : state) {
        if (!f.clrconv.bitmap_convert(d.raw.data(), d.raw.size(), f.out.data(), size.width, size.height, bpp))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(f.out.data());
    }
    setRates(state, size);
}

// The encoder takes bytes per pixel, not depth: 1 for 8, 3 for 24, and 2 for both 15 and 16. A
// depth of 32 has no case here and must not be passed.
void rleDecode(benchmark::State& state, Kind kind, Size size, int bpp) {
    const DepthData d = atDepth(screen_content::make(kind, size.width, size.height, size.width), size, bpp);
    const std::vector<uint8_t> stream =
        rle_test::encode(d.held, size.width, size.height, bpp == 8 ? 1 : bpp == 24 ? 3 : 2);
    Fixture f;
    // Sets the depth the converter was given a pointer to, before the first decode; the raw and
    // planar runs leave it at 32.
    f.depth = bpp;
    f.out.resize(size.pixels());
    for (auto _ : state) {
        if (!f.clrconv.bitmap_decompress(stream.data(), stream.size(), f.out.data(), size.width, size.height, bpp))
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(f.out.data());
    }
    setRates(state, size);
    state.counters["bytes/px"] = double(stream.size()) / double(size.pixels());
}

// Encodes the picture as it is, without atDepth(). It calls the same bitmap_decompress() as
// rleDecode(), and the depth of 32 goes with planar data where the lower depths go with RLE.
void planarDecode(benchmark::State& state, Kind kind, Size size, planar_test::Options options) {
    const std::vector<uint32_t> argb = screen_content::make(kind, size.width, size.height, size.width);
    const std::vector<uint8_t> stream =
        planar_test::encode(argb.data(), uint32_t(size.width), uint32_t(size.height), options);
    Fixture f;
    f.out.resize(size.pixels());
    for (auto _ : state) {
        if (!f.clrconv.bitmap_decompress(stream.data(), stream.size(), f.out.data(), size.width, size.height, 32))
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(f.out.data());
    }
    setRates(state, size);
    state.counters["bytes/px"] = double(stream.size()) / double(size.pixels());
}

} // namespace

int main(int argc, char** argv) {
    struct PlanarKind {
        const char* name;
        planar_test::Options options;
    } planarKinds[] = {
        {"planar-rle", {true, false, 0, false}},
        {"planar-raw", {false, false, 0, false}},
        {"planar-aycocg", {true, false, 3, true}},
    };
    // Twelve benchmarks for each of the six pairs of size and content, 72 in all. The size must
    // remain the last part of a name, because the summary takes the text after the last slash to
    // find "memcpy/64x64".
    for (const Size& size : kSizes)
        for (const Content& content : kContents) {
            const std::string suffix = std::string(content.name) + "/" + size.name();
            for (int bpp : {8, 15, 16, 24, 32})
                benchmark::RegisterBenchmark(("raw" + std::to_string(bpp) + "/" + suffix).c_str(), rawConvert,
                                             content.kind, size, bpp);
            for (const PlanarKind& p : planarKinds)
                benchmark::RegisterBenchmark((std::string(p.name) + "/" + suffix).c_str(), planarDecode, content.kind,
                                             size, p.options);
            for (int bpp : {8, 15, 16, 24})
                benchmark::RegisterBenchmark(("rle" + std::to_string(bpp) + "/" + suffix).c_str(), rleDecode,
                                             content.kind, size, bpp);
        }
    // This also registers the memcpy baselines. A decoder whose baseline didn't run, for example
    // because of a filter, gets no line in the summary.
    return codec_bench::runWithRatios(
        argc, argv, "targets: raw and planar time / memcpy <= 2.00; rle >= 500 Mpx/s on one core");
}
