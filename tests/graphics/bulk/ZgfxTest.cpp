// ZGFX: the published samples, the history ring, each limit of a message
// and a segment, and round trips through a host-like compressor.
#include "BulkTestSupport.h"

#include "graphics/bulk/Zgfx.h"

#include <gtest/gtest.h>

#include <memory>

using namespace bulktest;
using zgfx::ZgfxResult;

namespace {

struct Message {
    ZgfxResult result;
    Bytes out;
};

Message decode(ZGFX_CONTEXT& ctx, const Bytes& data) {
    ZgfxBuffer buffer;
    uint32_t size = 0;
    Message m;
    m.result = ctx.decompress(data.data(), uint32_t(data.size()), buffer, size);
    if (m.result == ZgfxResult::Ok && size)
        m.out.assign(buffer.get(), buffer.get() + size);
    else
        EXPECT_EQ(size, 0u);
    return m;
}

// A segment's bits, as a single-segment message.
Bytes single(const MsbBitWriter& w) { return zgfxSingle(zgfxSegment(w)); }

std::unique_ptr<ZGFX_CONTEXT> context() { return std::make_unique<ZGFX_CONTEXT>(); }

const Bytes kFox = text("The quick brown fox jumps over the lazy dog");

} // namespace

TEST(ZgfxSamples, PublishedExamplesDecode) {
    // MS-RDPEGFX 4.2.1.1.1 to 4.2.1.1.4, each into a fresh history.
    struct Case {
        const char* name;
        Bytes message;
        Bytes expected;
    };
    Bytes abc;
    for (int i = 0; i < 20; ++i)
        abc.insert(abc.end(), {'A', 'B', 'C'});
    const Case cases[] = {
        {"example 1", {0xe0, 0x24, 0xce, 0x9b, 0x19, 0x62, 0x18, 0x00}, {0x01, 0x02, 0xff, 0x65, 0x65, 0x65, 0x65, 0x65}},
        {"example 2", zgfxSingle(zgfxRawSegment(kFox.data(), kFox.size())), kFox},
        {"example 3", {0xe0, 0x24, 0x20, 0x90, 0x88, 0x71, 0x1f, 0xb2, 0x01}, abc},
        {"example 4",
         {0xe1, 0x03, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x04, 0x54, 0x68, 0x65, 0x20, 0x71,
          0x75, 0x69, 0x63, 0x6b, 0x20, 0x62, 0x72, 0x6f, 0x77, 0x6e, 0x20, 0x0e, 0x00, 0x00, 0x00, 0x04, 0x66,
          0x6f, 0x78, 0x20, 0x6a, 0x75, 0x6d, 0x70, 0x73, 0x20, 0x6f, 0x76, 0x65, 0x10, 0x00, 0x00, 0x00, 0x24,
          0x39, 0x08, 0x0e, 0x91, 0xf8, 0xd8, 0x61, 0x3d, 0x1e, 0x44, 0x06, 0x43, 0x79, 0x9c, 0x02},
         kFox},
    };
    ASSERT_EQ(cases[1].message[1], 0x04);
    for (const Case& c : cases) {
        auto ctx = context();
        const Message m = decode(*ctx, c.message);
        ASSERT_EQ(m.result, ZgfxResult::Ok) << c.name;
        EXPECT_EQ(m.out, c.expected) << c.name;
        EXPECT_EQ(ctx->historyIndex(), c.expected.size()) << c.name;
        EXPECT_EQ(Bytes(ctx->history(), ctx->history() + c.expected.size()), c.expected) << c.name;
    }
}

TEST(ZgfxSamples, CompressedDynamicChannelDataSharesOneHistory) {
    // MS-RDPEDYC 4.3.3 and 4.3.4: a literal "q" and a match of distance 1,
    // then a match of distance 1 into the previous message's output.
    auto ctx = context();
    const Message first = decode(*ctx, {0xe0, 0x26, 0x38, 0xc4, 0x3f, 0xf4, 0x74, 0x01});
    ASSERT_EQ(first.result, ZgfxResult::Ok);
    EXPECT_EQ(first.out, Bytes(1595, 0x71));
    const Message second = decode(*ctx, {0xe0, 0x26, 0x88, 0x7f, 0xe8, 0xf4, 0x02});
    ASSERT_EQ(second.result, ZgfxResult::Ok);
    EXPECT_EQ(second.out, Bytes(1597, 0x71));
    // Printed without a descriptor: not a message of the graphics pipeline.
    EXPECT_EQ(decode(*ctx, {0x06, 0x71, 0x71, 0x71}).result, ZgfxResult::BadDescriptor);
}

TEST(ZgfxSamples, PartEntryPointsHandOutAndFreeTheMessage) {
    auto ctx = context();
    const Bytes message = {0xe0, 0x24, 0xce, 0x9b, 0x19, 0x62, 0x18, 0x00};
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 0;
    ASSERT_EQ(zgfx_decompress(ctx.get(), message.data(), uint32_t(message.size()), &out, &size, 0), 1);
    ASSERT_EQ(size, 8u);
    EXPECT_EQ(Bytes(out, out + size), (Bytes{0x01, 0x02, 0xff, 0x65, 0x65, 0x65, 0x65, 0x65}));
    zgfx_free(out);

    const Bytes bad = {0xe2, 0x04, 0x41};
    out = reinterpret_cast<uint8_t*>(1);
    size = 5;
    EXPECT_EQ(zgfx_decompress(ctx.get(), bad.data(), uint32_t(bad.size()), &out, &size, 0), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(zgfx_decompress(nullptr, message.data(), uint32_t(message.size()), &out, &size, 0), -1);
    EXPECT_EQ(zgfx_decompress(ctx.get(), message.data(), 0, &out, &size, 0), -1);
    EXPECT_EQ(zgfx_decompress(ctx.get(), message.data(), uint32_t(message.size()), nullptr, &size, 0), -1);

    EXPECT_EQ(zgfx_decompress_segment(ctx.get(), message.data() + 1, uint32_t(message.size() - 1)), 1);
    EXPECT_EQ(ctx->outputCount(), 8u);
    EXPECT_EQ(zgfx_decompress_segment(ctx.get(), nullptr, 3), -1);
    EXPECT_EQ(zgfx_decompress_segment(ctx.get(), message.data(), 0), -1);
    EXPECT_EQ(zgfx_decompress_segment(nullptr, message.data(), 1), -1);
}

TEST(ZgfxTokens, RawSegmentsMatchesAndUnencodedBytes) {
    auto ctx = context();
    // A raw segment enters the history: a later match copies from it.
    ASSERT_EQ(decode(*ctx, zgfxSingle(zgfxRawSegment(kFox.data(), kFox.size()))).result, ZgfxResult::Ok);
    MsbBitWriter w;
    zgfxMatch(w, 43, 9); // "The quick"
    zgfxLiteral(w, '!');
    zgfxMatch(w, 1, 10); // ten more '!'
    zgfxRaw(w, kFox.data() + 4, 5); // "quick", unencoded
    zgfxLiteral(w, 0x66);
    zgfxLiteral(w, 0x00);
    zgfxLiteral(w, 0xE7); // a byte without a short code
    const Message m = decode(*ctx, single(w));
    ASSERT_EQ(m.result, ZgfxResult::Ok);
    Bytes expected = text("The quick!!!!!!!!!!!quick");
    expected.insert(expected.end(), {0x66, 0x00, 0xE7});
    EXPECT_EQ(m.out, expected);
    EXPECT_EQ(ctx->historyIndex(), kFox.size() + expected.size());
}

TEST(ZgfxTokens, UnmatchedPrefixesAreDropped) {
    // Nine bits that begin 10000 or the nine bits 101111111 start no token.
    auto ctx = context();
    MsbBitWriter w;
    w.put(0x100, 9); // 100000000
    zgfxLiteral(w, 'a');
    w.put(0x17F, 9); // 101111111
    zgfxLiteral(w, 'b');
    const Message m = decode(*ctx, single(w));
    ASSERT_EQ(m.result, ZgfxResult::Ok);
    EXPECT_EQ(m.out, text("ab"));
}

TEST(ZgfxHistory, StartsZeroFilledAndMatchesWrapAtItsStart) {
    auto ctx = context();
    // A new context's history is zeros as far back as a match can reach.
    MsbBitWriter far;
    zgfxMatch(far, 2000000, 16);
    zgfxMatch(far, zgfx::kHistoryBytes, 8);
    const Message zeros = decode(*ctx, single(far));
    ASSERT_EQ(zeros.result, ZgfxResult::Ok);
    EXPECT_EQ(zeros.out, Bytes(24, 0));

    // Fill the ring so that its end holds known bytes, and restart at 0: a
    // match reaches from the ring's end on into its start.
    ctx->reset(false);
    const Bytes tail = pseudoRandom(100, 31);
    Bytes filler(zgfx::kHistoryBytes - tail.size(), 0x11);
    zgfx_history_buffer_ring_write(ctx.get(), filler.data(), uint32_t(filler.size()));
    zgfx_history_buffer_ring_write(ctx.get(), tail.data(), uint32_t(tail.size()));
    ASSERT_EQ(ctx->historyIndex(), 0u);
    MsbBitWriter w;
    zgfxLiteral(w, 'x');
    zgfxMatch(w, 11, 30); // 10 bytes of the tail, 'x', then these 11 again
    const Message m = decode(*ctx, single(w));
    ASSERT_EQ(m.result, ZgfxResult::Ok);
    Bytes unit(tail.end() - 10, tail.end());
    unit.push_back('x');
    Bytes expected = {'x'};
    while (expected.size() < 31)
        expected.push_back(unit[(expected.size() - 1) % 11]);
    EXPECT_EQ(m.out, expected);

    // A flush clears what a plain reset keeps.
    ctx->reset(true);
    EXPECT_EQ(ctx->historyIndex(), 0u);
    EXPECT_EQ(Bytes(ctx->history() + zgfx::kHistoryBytes - 100, ctx->history() + zgfx::kHistoryBytes), Bytes(100, 0));
    EXPECT_EQ(Bytes(ctx->history(), ctx->history() + 100), Bytes(100, 0));
    EXPECT_EQ(std::count(ctx->history(), ctx->history() + zgfx::kHistoryBytes, 0), std::ptrdiff_t(zgfx::kHistoryBytes));
}

TEST(ZgfxHistory, RingWriteKeepsTheLastBytesAndReadRepeats) {
    auto ctx = context();
    const Bytes big = pseudoRandom(zgfx::kHistoryBytes + 1000, 32);
    zgfx_history_buffer_ring_write(ctx.get(), big.data(), uint32_t(big.size()));
    EXPECT_EQ(ctx->historyIndex(), 1000u);
    Bytes last(5);
    zgfx_history_buffer_ring_read(ctx.get(), 5, last.data(), 5);
    EXPECT_EQ(last, Bytes(big.end() - 5, big.end()));
    Bytes repeated(10);
    zgfx_history_buffer_ring_read(ctx.get(), 3, repeated.data(), 10);
    const Bytes unit(big.end() - 3, big.end());
    for (size_t i = 0; i < repeated.size(); ++i)
        EXPECT_EQ(repeated[i], unit[i % 3]) << i;
}

TEST(ZgfxMessages, MultipartSegmentsFollowOneAnother) {
    auto ctx = context();
    MsbBitWriter w;
    zgfxMatch(w, 5, 5); // the first segment's bytes
    const Bytes message = zgfxMultipart({zgfxRawSegment(kFox.data(), 5), zgfxSegment(w)}, 10);
    const Message m = decode(*ctx, message);
    ASSERT_EQ(m.result, ZgfxResult::Ok);
    EXPECT_EQ(m.out, text("The qThe q"));
    // No segments, or only empty ones, and a total of 0 is an empty message.
    for (const Bytes& message : {zgfxMultipart({}, 0), zgfxMultipart({{0x04}, {0x04}}, 0)}) {
        const Message empty = decode(*ctx, message);
        ASSERT_EQ(empty.result, ZgfxResult::Ok);
        EXPECT_TRUE(empty.out.empty());
    }
}

TEST(ZgfxLimits, EachLimitFailsTheMessage) {
    const Bytes raw4 = zgfxRawSegment(kFox.data(), 4);
    const Bytes rawMax(zgfx::kSegmentBytes + 1, 0x04);      // header and 65,536 bytes
    const Bytes rawOver(zgfx::kSegmentBytes + 2, 0x04);     // one byte too many
    auto bits = [](void (*encode)(MsbBitWriter&)) {
        MsbBitWriter w;
        encode(w);
        return zgfxSegment(w);
    };
    Bytes padTooLarge = {0x24, 0x41, 0x09};               // 9 unused bits of 8
    Bytes tokenCut = bits([](MsbBitWriter& w) { zgfxMatch(w, 100, 3); });
    tokenCut.back() = 4;                                  // the last 4 bits are padding now
    Bytes rawCountCut = bits([](MsbBitWriter& w) {
        w.put(17, 5);
        w.put(0, 5);
        w.put(3, 15); // three bytes, two follow
        w.alignToByte();
        w.put(0x4142, 16);
    });
    Bytes matchTooLong = bits([](MsbBitWriter& w) {
        zgfxLiteral(w, 'a');
        zgfxMatch(w, 1, 65535);
        zgfxMatch(w, 1, 3);
    });
    Bytes lengthRun = bits([](MsbBitWriter& w) {
        zgfxLiteral(w, 'a');
        zgfxDistance(w, 1);
        w.unary(16); // a length of 2^18 and more
        w.put(0, 17);
    });
    Bytes literalTooMany = bits([](MsbBitWriter& w) {
        zgfxRaw(w, Bytes(30000, 7).data(), 30000);
        zgfxRaw(w, Bytes(30000, 8).data(), 30000);
        zgfxRaw(w, Bytes(5536, 9).data(), 5536);
        zgfxLiteral(w, 'z');
    });

    struct Case {
        const char* name;
        Bytes message;
        ZgfxResult result;
    };
    Bytes sizePastEnd = zgfxMultipart({raw4}, 4);
    sizePastEnd[7] = 6; // the segment's size says 6 of the 5 bytes left
    Bytes secondBad = zgfxMultipart({raw4, padTooLarge}, 5);
    Bytes missingSegment = zgfxMultipart({raw4, raw4}, 8);
    missingSegment.resize(missingSegment.size() - 9); // the second size and segment
    const Case cases[] = {
        {"unknown descriptor", {0xe2, 0x04, 0x41}, ZgfxResult::BadDescriptor},
        {"descriptor alone", {0xe0}, ZgfxResult::Truncated},
        {"multipart header cut", {0xe1, 0x01, 0x00, 0x04, 0x00}, ZgfxResult::Truncated},
        {"segment size cut", {0xe1, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00}, ZgfxResult::Truncated},
        {"segment size past the message", sizePastEnd, ZgfxResult::Truncated},
        {"segment of size 0", zgfxMultipart({Bytes()}, 0), ZgfxResult::Truncated},
        {"fewer segments than announced", missingSegment, ZgfxResult::Truncated},
        {"total beyond the segments' room", zgfxMultipart({raw4}, zgfx::kSegmentBytes + 1), ZgfxResult::TotalTooLarge},
        {"total beyond the message limit",
         [] {
             Bytes m = {0xe1, 0xff, 0xff};
             putU32(m, zgfx::kMaxMessageBytes + 1);
             return m;
         }(),
         ZgfxResult::TotalTooLarge},
        {"total larger than produced", zgfxMultipart({raw4, raw4}, 9), ZgfxResult::TotalMismatch},
        {"total smaller than produced", zgfxMultipart({raw4, raw4}, 7), ZgfxResult::TotalMismatch},
        {"raw segment over 65,536", zgfxSingle(rawOver), ZgfxResult::SegmentTooLarge},
        {"match past 65,536", zgfxSingle(matchTooLong), ZgfxResult::SegmentTooLarge},
        {"length run past 65,536", zgfxSingle(lengthRun), ZgfxResult::SegmentTooLarge},
        {"unencoded bytes past 65,536", zgfxSingle(literalTooMany), ZgfxResult::SegmentTooLarge},
        {"padding above the coded bits", zgfxSingle(padTooLarge), ZgfxResult::BitsShort},
        {"compressed segment without padding byte", {0xe0, 0x24}, ZgfxResult::BitsShort},
        {"token past the counted bits", zgfxSingle(tokenCut), ZgfxResult::BitsShort},
        {"unencoded bytes past the segment", zgfxSingle(rawCountCut), ZgfxResult::BitsShort},
        {"a failing second segment", secondBad, ZgfxResult::BitsShort},
    };
    for (const Case& c : cases) {
        auto ctx = context();
        const Message m = decode(*ctx, c.message);
        EXPECT_EQ(m.result, c.result) << c.name;
        EXPECT_TRUE(m.out.empty()) << c.name;
        uint8_t* out = nullptr;
        uint32_t size = 1;
        EXPECT_EQ(zgfx_decompress(ctx.get(), c.message.data(), uint32_t(c.message.size()), &out, &size, 0), -1)
            << c.name;
        EXPECT_EQ(out, nullptr);
    }
    // The largest raw segment is fine.
    auto ctx = context();
    const Message largest = decode(*ctx, zgfxSingle(rawMax));
    ASSERT_EQ(largest.result, ZgfxResult::Ok);
    EXPECT_EQ(largest.out.size(), zgfx::kSegmentBytes);
}

TEST(ZgfxRoundTrip, HostCompressorOutputDecodesAcrossMessages) {
    // Screen-like rows: runs of pixels, repeated rows, repeats of older rows.
    Bytes content;
    uint32_t seed = 41;
    while (content.size() < 3000000) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 24) % 4 == 0 && content.size() > 8000) {
            const size_t back = 4 * (1 + (seed >> 4) % 200000);
            const size_t from = content.size() > back ? content.size() - back : 0;
            const Bytes repeat(content.begin() + from, content.begin() + from + 1600);
            content.insert(content.end(), repeat.begin(), repeat.end());
            continue;
        }
        const uint32_t pixel = 0xFF000000u | (seed & 0x3F3F3F);
        for (int i = 0; i < 1 + int((seed >> 8) % 12); ++i)
            for (int b = 0; b < 4; ++b)
                content.push_back(uint8_t(pixel >> (8 * b)));
    }
    ZgfxCompressor compressor(content.size(), 8);
    auto ctx = context();
    size_t at = 0, multipart = 0;
    while (at < content.size()) {
        const size_t n = std::min<size_t>(content.size() - at, 1000 + (at * 13) % 200000);
        const Bytes message = compressor.compress(content.data() + at, n);
        multipart += message[0] == zgfx::ZGFX_SEGMENTED_MULTIPART;
        const Message m = decode(*ctx, message);
        ASSERT_EQ(m.result, ZgfxResult::Ok) << at;
        ASSERT_EQ(m.out, Bytes(content.begin() + at, content.begin() + at + n)) << at;
        at += n;
    }
    EXPECT_GT(multipart, 3u);
}

TEST(ZgfxRoundTrip, LiteralHeavyNoiseDecodesAtEveryMessageSize) {
    // Photo-like noise: mostly literals (long and short codes) with short
    // matches far back, so runs of literals meet segment ends, padding bits
    // and matches into the history at every bit position.
    Bytes content;
    uint32_t seed = 7;
    while (content.size() < 600000) {
        seed = seed * 1103515245u + 12345u;
        const int n = int((seed >> 16) & 15) - 8;
        content.push_back(uint8_t(128 + n));
        content.push_back(uint8_t((seed >> 20) & 0x0F));
        content.push_back(uint8_t(seed >> 24));
        content.push_back(0xFF);
    }
    ZgfxCompressor compressor(content.size(), 8);
    auto ctx = context();
    size_t at = 0;
    for (size_t i = 0; at < content.size(); ++i) {
        const size_t n = std::min<size_t>(content.size() - at, 1 + (i * 7919) % 90000);
        const Bytes message = compressor.compress(content.data() + at, n);
        const Message m = decode(*ctx, message);
        ASSERT_EQ(m.result, ZgfxResult::Ok) << at;
        ASSERT_EQ(m.out, Bytes(content.begin() + at, content.begin() + at + n)) << at;
        at += n;
    }
}

namespace {
// What a byte by byte decoder gives: each match byte is the byte `distance`
// back in everything decoded so far, which starts with a ring of zeros.
struct SentBytes {
    Bytes all = Bytes(zgfx::kHistoryBytes, 0);
    void literal(uint8_t b, Bytes& out) {
        all.push_back(b);
        out.push_back(b);
    }
    void match(uint32_t distance, uint32_t length, Bytes& out) {
        for (uint32_t i = 0; i < length; ++i) {
            const uint8_t b = all[all.size() - distance];
            all.push_back(b);
            out.push_back(b);
        }
    }
};
} // namespace

TEST(ZgfxRoundTrip, MatchesOfEveryKindEqualAByteByByteCopy) {
    // Segments of random tokens with the distances and lengths at which a
    // match changes how it is copied: overlapping its own output, apart from
    // it, reaching from the ring on into the segment, wrapping at the
    // ring's end, a whole ring back and more, short and long. The ring's
    // write position starts near its end so that segments wrap.
    for (uint32_t start : {0u, zgfx::kHistoryBytes - 3000}) {
        SCOPED_TRACE(start);
        auto ctx = context();
        SentBytes sent;
        const Bytes lead = pseudoRandom(start, 3);
        zgfx_history_buffer_ring_write(ctx.get(), lead.data(), uint32_t(lead.size()));
        sent.all.insert(sent.all.end(), lead.begin(), lead.end());
        uint32_t seed = 99;
        auto next = [&](uint32_t bound) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % bound;
        };
        for (int segment = 0; segment < 60; ++segment) {
            MsbBitWriter w;
            Bytes expected;
            const uint32_t tokens = 1 + next(400);
            for (uint32_t t = 0; t < tokens && expected.size() < 60000; ++t) {
                if (next(3) == 0) {
                    const uint8_t b = uint8_t(next(256));
                    zgfxLiteral(w, b);
                    sent.literal(b, expected);
                    continue;
                }
                const uint32_t n = uint32_t(expected.size());
                uint32_t distance = 0;
                switch (next(6)) {
                case 0: distance = 1 + next(20); break;                              // overlapping or near
                case 1: distance = n + 1 + next(20); break;                          // just before the segment
                case 2: distance = n > 20 ? n - next(20) : 1 + next(20); break;      // at the segment's start
                case 3: distance = 1 + next(5000); break;
                case 4: distance = zgfx::kHistoryBytes - 20 + next(40); break;       // about a whole ring
                default: distance = 1 + next(zgfx::kHistoryBytes); break;
                }
                const uint32_t length = next(4) ? 3 + next(30) : 3 + next(3000);
                zgfxMatch(w, distance, length);
                sent.match(distance % zgfx::kHistoryBytes == 0 ? zgfx::kHistoryBytes : distance % zgfx::kHistoryBytes,
                           length, expected);
            }
            const Message m = decode(*ctx, single(w));
            ASSERT_EQ(m.result, ZgfxResult::Ok) << segment;
            ASSERT_EQ(m.out, expected) << segment;
        }
    }
}

TEST(ZgfxTokens, PaddingOfMoreThanOneByteEndsTheCountedBits) {
    // Long runs of literals whose last bytes are all padding: the padding
    // count says where the coded bits end, however many bytes it covers,
    // and the bits after that (zeros, which read as literals 0x00) are not
    // decoded.
    for (unsigned extraBytes : {1u, 2u, 9u, 17u, 31u}) {
        MsbBitWriter w;
        const Bytes bytes = pseudoRandom(300, 5);
        for (uint8_t b : bytes)
            zgfxLiteral(w, b);
        Bytes segment = zgfxSegment(w);
        const unsigned padding = segment.back() + 8 * extraBytes;
        segment.pop_back();
        segment.insert(segment.end(), extraBytes, 0);
        segment.push_back(uint8_t(padding));
        auto ctx = context();
        const Message m = decode(*ctx, zgfxSingle(segment));
        ASSERT_EQ(m.result, ZgfxResult::Ok) << extraBytes;
        EXPECT_EQ(m.out, bytes) << extraBytes;
    }
}

TEST(ZgfxTokens, LongestTokensDecodeAtEveryBitPosition) {
    // The decoder takes tokens of up to 47 bits in one step and hands longer
    // ones (the widest distances with lengths from 256 on) to a careful
    // step. Pairs of such tokens, at every bit position and followed by
    // enough literals that the quick step reaches them, equal a byte by byte
    // decoder; each case is one segment on the same history.
    const uint32_t ring = zgfx::kHistoryBytes;
    auto ctx = context();
    SentBytes sent;
    const Bytes before = pseudoRandom(64, 7);
    zgfx_history_buffer_ring_write(ctx.get(), before.data(), uint32_t(before.size()));
    sent.all.insert(sent.all.end(), before.begin(), before.end());
    for (uint32_t distance : {2u, 33u, 5000u, 2400000u, 17094304u + 12345u}) {
        for (uint32_t length : {3u, 4u, 255u, 256u, 4095u, 4096u}) {
            for (unsigned lead = 0; lead < 8; ++lead) {
                SCOPED_TRACE(testing::Message() << distance << " " << length << " " << lead);
                MsbBitWriter w;
                Bytes expected;
                for (unsigned i = 0; i < lead; ++i) {
                    zgfxLiteral(w, uint8_t(0x10 + i + length)); // nine bits each
                    sent.literal(uint8_t(0x10 + i + length), expected);
                }
                const uint32_t reach = distance % ring == 0 ? ring : distance % ring;
                for (int twice = 0; twice < 2; ++twice) {
                    zgfxMatch(w, distance, length);
                    sent.match(reach, length, expected);
                }
                for (unsigned i = 0; i < 40; ++i) {
                    zgfxLiteral(w, uint8_t(0x90 + i));
                    sent.literal(uint8_t(0x90 + i), expected);
                }
                const Message m = decode(*ctx, single(w));
                ASSERT_EQ(m.result, ZgfxResult::Ok);
                ASSERT_EQ(m.out, expected);
            }
        }
    }
}
