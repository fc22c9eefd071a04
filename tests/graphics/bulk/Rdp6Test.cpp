// RDP 6.0 bulk decompression: the code tables, the published element
// examples, the offset cache, the slide-back of PACKET_AT_FRONT, the
// limits, and round trips through a host-like compressor.
#include "BulkTestSupport.h"

#include "graphics/bulk/Mppc.h"
#include "graphics/bulk/Rdp6Tables.h"

#include <gtest/gtest.h>

#include <array>

using namespace bulktest;
using bulk::BulkResult;

namespace {

constexpr uint32_t k6 = bulk::PACKET_COMPR_TYPE_RDP6;
constexpr uint32_t kC = bulk::PACKET_COMPRESSED;
constexpr uint32_t kFront = bulk::PACKET_AT_FRONT;
constexpr uint32_t kFlush = bulk::PACKET_FLUSHED;

// The codes form a complete prefix code: no code begins another (codes are
// read least significant bit first, so a prefix is the low bits), and the
// code space is used up exactly.
template <size_t N>
void expectCompletePrefixCode(const uint16_t (&codes)[N], const uint8_t (&lengths)[N], int maxBits) {
    uint64_t space = 0;
    for (size_t a = 0; a < N; ++a) {
        ASSERT_GE(lengths[a], 1);
        ASSERT_LE(lengths[a], maxBits);
        ASSERT_LT(codes[a], 1u << lengths[a]) << a;
        space += uint64_t(1) << (maxBits - lengths[a]);
        for (size_t b = 0; b < N; ++b) {
            if (a == b || lengths[b] < lengths[a])
                continue;
            EXPECT_NE(codes[b] & ((1u << lengths[a]) - 1), codes[a]) << "code " << a << " begins code " << b;
        }
    }
    EXPECT_EQ(space, uint64_t(1) << maxBits);
}

Bytes withEnd(LsbBitWriter& w) {
    rdp6EndOfData(w);
    return w.bytes();
}

std::array<uint16_t, 4> cacheOf(const rdp_mppc_dec& dec) {
    const uint16_t* c = dec.offsetCache();
    return {c[0], c[1], c[2], c[3]};
}

} // namespace

TEST(Rdp6Tables, CodesAreCompletePrefixCodesWithThePublishedValues) {
    expectCompletePrefixCode(rdp6::HuffCodeLEC, rdp6::HuffLengthLEC, rdp6::kLecMaxBits);
    expectCompletePrefixCode(rdp6::HuffCodeLOM, rdp6::HuffLengthLOM, rdp6::kLomMaxBits);
    for (int s = 0; s < rdp6::kLecSymbols; ++s)
        EXPECT_NE(rdp6::HuffLengthLEC[s], 12) << s;
    // MS-RDPEGDI 3.1.8.1.4.3 and 3.1.8.1.4.4.
    EXPECT_EQ(rdp6::HuffCodeLEC[263], 0x0034);
    EXPECT_EQ(rdp6::HuffLengthLEC[263], 6);
    EXPECT_EQ(rdp6::CopyOffsetBaseLUT[6], 9u);
    EXPECT_EQ(rdp6::CopyOffsetBitsLUT[6], 2);
    EXPECT_EQ(rdp6::HuffCodeLOM[0], 0x0001);
    EXPECT_EQ(rdp6::HuffLengthLOM[0], 4);
    EXPECT_EQ(rdp6::LoMBaseLUT[0], 2);
    EXPECT_EQ(rdp6::HuffCodeLOM[23], 0x01df);
    EXPECT_EQ(rdp6::HuffLengthLOM[23], 9);
    EXPECT_EQ(rdp6::LoMBaseLUT[23], 114);
    EXPECT_EQ(rdp6::LoMBitsLUT[23], 4);
    // Every copy offset class follows on from the one before, up to 65535.
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(rdp6::CopyOffsetBaseLUT[i], rdp6::CopyOffsetBaseLUT[i - 1] + (1u << rdp6::CopyOffsetBitsLUT[i - 1]));
    EXPECT_EQ(rdp6::CopyOffsetBaseLUT[31] - 1 + (1u << rdp6::CopyOffsetBitsLUT[31]) - 1, 65535u);
}

TEST(Rdp6Tokens, PublishedCopyOffsetAndLengthExamplesDecode) {
    // MS-RDPEGDI 3.1.8.1.4.3 / 3.1.8.1.4.4: offset 8 is code 263 with extra
    // bits 00, offset 11 the same code with 11; length 2 is LOM code 0x0001
    // in 4 bits, length 117 code 0x01df in 9 bits and the extra bits 0011.
    const Bytes letters = text("ABCDEFGHIJKL");
    LsbBitWriter w;
    for (uint8_t c : letters)
        rdp6Symbol(w, c);
    w.put(0x0034, 6);
    w.put(0, 2);
    w.put(0x0001, 4);
    w.put(0x0034, 6);
    w.put(3, 2);
    w.put(0x01df, 9);
    w.put(3, 4);
    RingModel model(bulk::kHistoryBytes);
    model.bytes(letters);
    model.copy(8, 2);
    model.copy(11, 117);

    rdp_mppc_dec dec;
    const Decoded d = run(dec, k6 | kC | kFlush, withEnd(w));
    ASSERT_EQ(d.result, BulkResult::Ok);
    EXPECT_EQ(d.out, model.since(0));
    EXPECT_EQ(d.out.size(), 12u + 2 + 117);
    EXPECT_EQ(cacheOf(dec), (std::array<uint16_t, 4>{11, 8, 0, 0}));
}

TEST(Rdp6Tokens, OffsetCachePushesNewOffsetsAndSwapsReferences) {
    rdp_mppc_dec dec;
    RingModel model(bulk::kHistoryBytes);
    const Bytes primer = pseudoRandom(100, 11);
    ASSERT_EQ(run(dec, k6 | kFlush, primer).result, BulkResult::Ok);
    model.bytes(primer);

    struct Step {
        int cacheEntry;  // -1: a new copy offset
        uint32_t offset; // for a new offset
        uint32_t length;
        std::array<uint16_t, 4> after;
    } steps[] = {
        {-1, 10, 3, {10, 0, 0, 0}},
        {-1, 20, 5, {20, 10, 0, 0}},
        {-1, 30, 3, {30, 20, 10, 0}},
        {-1, 40, 9, {40, 30, 20, 10}},
        {-1, 50, 3, {50, 40, 30, 20}}, // 10 drops out
        {2, 30, 4, {30, 40, 50, 20}},  // entry 2 swaps with entry 0
        {0, 30, 3, {30, 40, 50, 20}},  // entry 0 stays
        {3, 20, 6, {20, 40, 50, 30}},
        {1, 40, 2, {40, 20, 50, 30}},
    };
    for (const Step& s : steps) {
        LsbBitWriter w;
        if (s.cacheEntry < 0)
            rdp6CopyOffset(w, s.offset);
        else
            rdp6CacheReference(w, s.cacheEntry);
        rdp6Length(w, s.length);
        const uint32_t start = model.pos;
        model.copy(s.offset, s.length);
        const Decoded d = run(dec, k6 | kC, withEnd(w));
        ASSERT_EQ(d.result, BulkResult::Ok) << s.offset;
        EXPECT_EQ(d.out, model.since(start)) << s.offset;
        EXPECT_EQ(cacheOf(dec), s.after) << s.offset;
    }
}

TEST(Rdp6Tokens, EndOfDataSymbolAndMeaninglessSymbols) {
    // Symbol 293 and a copy offset of 0 (class 257) produce nothing, and no
    // length follows them; nothing after the end-of-data symbol counts.
    LsbBitWriter w;
    rdp6Symbol(w, 293);
    rdp6Symbol(w, 'A');
    rdp6Symbol(w, rdp6::kLecCopyOffsetFirst);
    rdp6Symbol(w, 'B');
    rdp6CacheReference(w, 1); // an empty entry
    rdp6Symbol(w, 'C');
    rdp6EndOfData(w);
    for (int i = 0; i < 8; ++i)
        rdp6Symbol(w, 'Z');
    rdp_mppc_dec dec;
    const Decoded d = run(dec, k6 | kC | kFlush, w.bytes());
    ASSERT_EQ(d.result, BulkResult::Ok);
    EXPECT_EQ(d.out, text("ABC"));
    EXPECT_EQ(cacheOf(dec), (std::array<uint16_t, 4>{0, 0, 0, 0}));
}

TEST(Rdp6Tokens, FewerThanEightBitsLeftEndTheInput) {
    // Literal 0 has a 6-bit code: one byte holds it and two padding bits.
    LsbBitWriter w;
    rdp6Symbol(w, 0);
    ASSERT_EQ(w.bytes().size(), 1u);
    rdp_mppc_dec dec;
    const Decoded d = run(dec, k6 | kC | kFlush, w.bytes());
    ASSERT_EQ(d.result, BulkResult::Ok);
    EXPECT_EQ(d.out, Bytes{0});
}

TEST(Rdp6Flags, AtFrontSlidesTheLast32KiBToTheFront) {
    rdp_mppc_dec dec;
    const Bytes old = pseudoRandom(40000, 12);
    ASSERT_EQ(run(dec, k6 | kFlush, old).result, BulkResult::Ok);
    ASSERT_EQ(run(dec, k6 | kC, [] {
                  LsbBitWriter w;
                  rdp6CopyOffset(w, 1000);
                  rdp6Length(w, 4);
                  return withEnd(w);
              }()).result,
              BulkResult::Ok);
    const Bytes kept(dec.history() + 40004 - 32768, dec.history() + 40004);

    // Offsets 32768 and 5 into the slid history; the cache survives.
    LsbBitWriter w;
    rdp6CopyOffset(w, 32768);
    rdp6Length(w, 10);
    rdp6CacheReference(w, 1);
    rdp6Length(w, 3);
    const Decoded d = run(dec, k6 | kC | kFront, withEnd(w));
    ASSERT_EQ(d.result, BulkResult::Ok);
    EXPECT_EQ(d.roff, 32768u);
    EXPECT_EQ(Bytes(dec.history(), dec.history() + 32768), kept);
    Bytes expected(kept.begin(), kept.begin() + 10);
    const Bytes afterCopy(dec.history() + 32768 + 10 - 1000, dec.history() + 32768 + 10 - 1000 + 3);
    expected.insert(expected.end(), afterCopy.begin(), afterCopy.end());
    EXPECT_EQ(d.out, expected);
    EXPECT_EQ(cacheOf(dec), (std::array<uint16_t, 4>{1000, 32768, 0, 0}));
}

TEST(Rdp6Flags, AtFrontNeedsThirtyTwoKiBOfHistory) {
    rdp_mppc_dec dec;
    ASSERT_EQ(run(dec, k6 | kFlush, pseudoRandom(32767, 13)).result, BulkResult::Ok);
    const Bytes before(dec.history(), dec.history() + bulk::kHistoryBytes);
    LsbBitWriter w;
    rdp6Symbol(w, 'A');
    const Bytes data = withEnd(w);
    uint32_t roff = 0, rlen = 0;
    EXPECT_EQ(dec.decompress(data.data(), int(data.size()), k6 | kC | kFront, &roff, &rlen), BulkResult::HistoryShort);
    EXPECT_EQ(decompress_rdp(&dec, data.data(), int(data.size()), int(k6 | kC | kFront), &roff, &rlen), 0);
    EXPECT_EQ(dec.historyOffset(), 32767u);
    EXPECT_EQ(Bytes(dec.history(), dec.history() + bulk::kHistoryBytes), before);
}

TEST(Rdp6Flags, AtFrontWithFlushedStartsEmpty) {
    rdp_mppc_dec dec;
    ASSERT_EQ(run(dec, k6 | kFlush, pseudoRandom(100, 14)).result, BulkResult::Ok);
    LsbBitWriter prime;
    rdp6CopyOffset(prime, 7);
    rdp6Length(prime, 3);
    ASSERT_EQ(run(dec, k6 | kC, withEnd(prime)).result, BulkResult::Ok);
    ASSERT_EQ(cacheOf(dec)[0], 7);

    LsbBitWriter w;
    rdp6CacheReference(w, 0); // empty now: copies nothing
    rdp6Symbol(w, 'A');
    const Decoded d = run(dec, k6 | kC | kFront | kFlush, withEnd(w));
    ASSERT_EQ(d.result, BulkResult::Ok);
    EXPECT_EQ(d.roff, 0u);
    EXPECT_EQ(d.out, text("A"));
    EXPECT_EQ(cacheOf(dec), (std::array<uint16_t, 4>{0, 0, 0, 0}));
}

TEST(Rdp6Limits, EachLimitFailsThePdu) {
    struct Case {
        const char* name;
        uint32_t fill;
        Bytes data;
        BulkResult result;
    };
    auto literal = [] {
        LsbBitWriter w;
        rdp6Symbol(w, 'A');
        return withEnd(w);
    };
    auto copy = [](uint32_t offset, uint32_t length) {
        LsbBitWriter w;
        rdp6CopyOffset(w, offset);
        rdp6Length(w, length);
        return withEnd(w);
    };
    // Bits past the input read as zeros, so each cut-off token below is one
    // whose missing bits are zeros: only the count of bits shows it short.
    const auto offsetCut = [] {
        LsbBitWriter w;
        rdp6Symbol(w, 'A');
        rdp6Symbol(w, 288); // 14 extra bits follow, 6 are there
        w.put(0, 6);
        return w.bytes();
    }();
    const auto lengthCut = [] {
        LsbBitWriter w;
        rdp6Symbol(w, 'A');
        rdp6CopyOffset(w, 8);
        w.put(rdp6::HuffCodeLOM[28] & 0x7F, 7); // 7 of a 9-bit length code
        return w.bytes();
    }();
    const auto symbolCut = [] {
        LsbBitWriter w;
        rdp6Symbol(w, 0);
        rdp6Symbol(w, 0);
        w.put(rdp6::HuffCodeLEC[177], 11); // 11 of its 13 bits, the top two zero
        return w.bytes();
    }();
    const Case cases[] = {
        {"literal past the end", 65536, literal(), BulkResult::OutputFull},
        {"copy past the end", 65000, copy(1, 537), BulkResult::OutputFull},
        {"offset extra bits past the input", 10, offsetCut, BulkResult::InputShort},
        {"length code past the input", 10, lengthCut, BulkResult::InputShort},
        {"literal code past the input", 10, symbolCut, BulkResult::InputShort},
    };
    for (const Case& c : cases) {
        rdp_mppc_dec dec;
        ASSERT_EQ(run(dec, k6 | kFlush, pseudoRandom(c.fill, 15)).result, BulkResult::Ok) << c.name;
        uint32_t roff = 0, rlen = 7;
        EXPECT_EQ(dec.decompress(c.data.data(), int(c.data.size()), k6 | kC, &roff, &rlen), c.result) << c.name;
        EXPECT_EQ(rlen, 0u);
        EXPECT_EQ(dec.historyOffset(), c.fill) << c.name;
    }
}

TEST(Rdp6RoundTrip, HostCompressorOutputDecodesAcrossSlideBacks) {
    Bytes content;
    uint32_t seed = 21;
    while (content.size() < 400000) {
        seed = seed * 1103515245u + 12345u;
        // Runs of a few 4-byte pixels with repeats near and far.
        const uint32_t pixel = 0xFF000000u | ((seed >> 8) & 0x0F0F0F);
        const int run = 1 + int((seed >> 4) % 9);
        for (int i = 0; i < run; ++i)
            for (int b = 0; b < 4; ++b)
                content.push_back(uint8_t(pixel >> (8 * b)));
        if ((seed >> 20) % 7 == 0 && content.size() > 5000) {
            const size_t back = 1000 + (seed % 4000);
            const Bytes repeat(content.end() - back, content.end() - back + 200);
            content.insert(content.end(), repeat.begin(), repeat.end());
        }
    }
    Rdp6Compressor compressor;
    rdp_mppc_dec dec;
    size_t at = 0, fronts = 0;
    while (at < content.size()) {
        const size_t n = std::min<size_t>({content.size() - at, Rdp6Compressor::kMaxPacket, 3000 + (at * 31) % 20000});
        const Packet packet = compressor.compress(content.data() + at, n);
        fronts += (packet.flags & kFront) != 0;
        const Decoded d = run(dec, packet.flags, packet.data);
        ASSERT_EQ(d.result, BulkResult::Ok) << at;
        ASSERT_EQ(d.out, Bytes(content.begin() + at, content.begin() + at + n)) << at;
        at += n;
    }
    EXPECT_GT(fronts, 2u);
}
