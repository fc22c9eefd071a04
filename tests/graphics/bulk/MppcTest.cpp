// MPPC with the 8 KiB (RDP 4.0) and 64 KiB (RDP 5.0) histories: every
// token class against a byte-by-byte model of the ring, the flags, the
// limits, and round trips through a host-like compressor.
#include "BulkTestSupport.h"

#include "graphics/bulk/Mppc.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace bulktest;
using bulk::BulkResult;

namespace {

// Tests an MPPC decoder at both ring sizes by feeding it hand-built or compressor-made bit streams
// and comparing the output with literal bytes or with RingModel, which replays the same tokens one
// byte at a time. Decoder and model carry state from PDU to PDU, so they must see the same data in
// the same order. FLUSHED or AT_FRONT on a PDU has to be mirrored by resetting the model's
// position. Most checks cover the result code, the bytes produced and the history pointer
// afterwards, since a wrong pointer would only show up in a later PDU.
constexpr uint32_t k4 = bulk::PACKET_COMPR_TYPE_8K;
constexpr uint32_t k5 = bulk::PACKET_COMPR_TYPE_64K;
constexpr uint32_t kC = bulk::PACKET_COMPRESSED;
constexpr uint32_t kFront = bulk::PACKET_AT_FRONT;
constexpr uint32_t kFlush = bulk::PACKET_FLUSHED;

uint32_t ringOf(bool large) { return large ? bulk::kHistoryBytes : bulk::kHistoryBytes8K; }
uint32_t typeOf(bool large) { return large ? k5 : k4; }

// A full ring of old bytes, then half a ring of new ones from the front: the
// history pointer sits in the middle with old bytes behind and ahead of it.
void prime(rdp_mppc_dec& dec, RingModel& model, bool large) {
    // Steps must keep this order. The first PDU fills the ring to its last byte; the second
    // carries AT_FRONT without FLUSHED, which sends the pointer back to 0 but keeps the old bytes.
    // With the 8K ring, bytes 0 to 4095 are then fresh, 4096 to 8191 are old, and the pointer is
    // 4096. The ASSERT macros need a void function and, on failure, return from this helper only.
    const uint32_t ring = ringOf(large);
    const Bytes old = pseudoRandom(ring, 1);
    const Bytes fresh = pseudoRandom(ring / 2, 2);
    ASSERT_EQ(run(dec, typeOf(large) | kFlush, old).result, BulkResult::Ok);
    ASSERT_EQ(run(dec, typeOf(large) | kFront, fresh).result, BulkResult::Ok);
    model.bytes(old);
    // Mirrors AT_FRONT: only the position moves, the model's bytes stay.
    model.pos = 0;
    model.bytes(fresh);
    ASSERT_EQ(dec.historyOffset(), model.pos);
}

} // namespace

// Checks the compressor's tokens first, then the decoder on the same packet, so a failure shows
// which of the two is off. The first copy starts at 24 - 16 = 8, the dot before "the", and yields
// ".the.bell.tolls"; the second goes back from 40 to 0 for "for."; the third goes from 44 to 25
// for "the".
TEST(MppcExample, BellTollsGivesThePublishedTuplesAndDecodesAtBothHistories) {
    // MS-RDPBCGR 3.1.8.2.3: for.whom.the.bell.tolls,<16,15>.<40,4><19,3>e!
    const Bytes input = text("for.whom.the.bell.tolls,.the.bell.tolls.for.thee!");
    std::vector<MppcToken> expected;
    for (uint8_t c : text("for.whom.the.bell.tolls,"))
        expected.push_back({false, c, 0, 0});
    expected.push_back({true, 0, 16, 15});
    expected.push_back({false, '.', 0, 0});
    expected.push_back({true, 0, 40, 4});
    expected.push_back({true, 0, 19, 3});
    expected.push_back({false, 'e', 0, 0});
    expected.push_back({false, '!', 0, 0});

    for (bool large : {false, true}) {
        MppcCompressor compressor(large);
        std::vector<MppcToken> tokens;
        const Packet packet = compressor.compress(input.data(), input.size(), &tokens);
        EXPECT_EQ(tokens, expected) << large;
        // A packet sent raw would also decode to the input, without a single token being tested.
        EXPECT_TRUE(packet.flags & kC);

        rdp_mppc_dec dec;
        const Decoded d = run(dec, packet.flags, packet.data);
        ASSERT_EQ(d.result, BulkResult::Ok) << large;
        EXPECT_EQ(d.roff, 0u);
        EXPECT_EQ(d.out, input) << large;
        // 24 literals, 15 copied bytes, a dot, 4 and 3 copied bytes, then two literals make 49.
        EXPECT_EQ(dec.historyOffset(), 49u);
    }
}

// Decodes one token per case and compares it with the model. The value is the class base plus the
// bits after the prefix: 10 1100111 is 0x80 + 0x67 = 0xE7, 1110 01000000 is offset 64 + 64 = 128,
// and 110 111 is length 8 + 7 = 15. Padding up to the next byte is under eight bits, so it starts
// no further token.
TEST(MppcTokens, PublishedRdp40BitStringsDecode) {
    // The bit strings of MS-RDPBCGR 3.1.8.4.1 after a primed history.
    struct Case {
        const char* bits;
        int literal; // -1: a copy
        uint32_t offset, length;
    } cases[] = {
        {"01010110", 0x56, 0, 0},
        {"101100111", 0xE7, 0, 0},
        {"1111 000011  0", -1, 3, 3},
        {"1110 01000000  110 111", -1, 128, 15},
        {"110 0001011000000  111110 111000", -1, 1024, 120},
        {"1111 000011  111111111110 000000000001", -1, 3, 4097},
    };
    for (const Case& c : cases) {
        // A new decoder per case keeps the primer at 0 to 1999 and the start at 2000, whatever the
        // earlier cases wrote.
        rdp_mppc_dec dec;
        RingModel model(bulk::kHistoryBytes8K);
        const Bytes primer = pseudoRandom(2000, 7);
        ASSERT_EQ(run(dec, k4 | kFlush, primer).result, BulkResult::Ok);
        model.bytes(primer);
        const uint32_t start = model.pos;
        if (c.literal >= 0)
            model.literal(uint8_t(c.literal));
        else
            model.copy(c.offset, c.length);
        const Decoded d = run(dec, k4 | kC, msbBits(c.bits));
        ASSERT_EQ(d.result, BulkResult::Ok) << c.bits;
        EXPECT_EQ(d.roff, start);
        EXPECT_EQ(d.out, model.since(start)) << c.bits;
    }
}

// Puts a copy at the edges of the offset and length classes between two literals. If the decoder
// read one bit too many or too few for the copy, the literal after it would come out wrong, so the
// bit count is tested along with the copied bytes.
TEST(MppcTokens, EveryLiteralOffsetAndLengthClassAtBothHistories) {
    struct Case {
        bool large;
        uint32_t offset, length;
    };
    std::vector<Case> cases;
    // Offsets at each class edge; those beyond the pointer reach the old
    // bytes at the ring's end.
    for (uint32_t offset : {1u, 2u, 63u, 64u, 319u, 320u, 4095u, 4097u, 8191u})
        cases.push_back({false, offset, 5});
    // The 64K ring has one offset class more than the 8K ring, with its edge between 2367 and
    // 2368. The pointer is 32769 after the first literal, so offset 32769 reaches byte 0 and 65535
    // wraps round to byte 32770.
    for (uint32_t offset : {1u, 63u, 64u, 319u, 320u, 2367u, 2368u, 32767u, 32769u, 65535u})
        cases.push_back({true, offset, 5});
    // Lengths at each class edge, up to the room behind the pointer.
    for (uint32_t length : {3u, 4u, 7u, 8u, 15u, 16u, 255u, 256u, 2047u, 2048u, 4095u, 4096u}) {
        // Offset 1000 is shorter than many of these lengths, so such copies go on to read bytes
        // they have just written.
        cases.push_back({false, 1000, length});
        cases.push_back({true, 1000, length});
    }
    for (uint32_t length : {8191u, 8192u, 16383u, 16384u, 32767u, 32768u})
        cases.push_back({true, 7, length});

    for (const Case& c : cases) {
        rdp_mppc_dec dec;
        RingModel model(ringOf(c.large));
        prime(dec, model, c.large);
        // The 2 stands for the two literals around the copy. With the 8K ring the room is 8192 -
        // 4096 = 4096, so length 2048 runs while 4095 is skipped, as 2 + 4095 = 4097.
        if (2 + c.length > model.size - model.pos)
            continue; // the lengths of the top classes: below, from an empty history
        const uint32_t start = model.pos;
        // Literals of both forms around the copy.
        MsbBitWriter w;
        mppcLiteral(w, 0x7F);
        mppcCopy(w, c.offset, c.length, c.large);
        mppcLiteral(w, 0x80);
        model.literal(0x7F);
        model.copy(c.offset, c.length);
        model.literal(0x80);
        const Decoded d = run(dec, typeOf(c.large) | kC, w.bytes());
        ASSERT_EQ(d.result, BulkResult::Ok) << c.large << " " << c.offset << " " << c.length;
        EXPECT_EQ(d.out, model.since(start)) << c.large << " " << c.offset << " " << c.length;
        EXPECT_EQ(dec.historyOffset(), model.pos);
    }
}

// Starts from an empty history so that the whole ring is free. One literal plus 8,191 or 65,535
// copied bytes ends exactly at the ring's end, which must still count as fitting. A limit check
// that is off by one would refuse these PDUs.
TEST(MppcTokens, LongestLengthsUpToTheWholeHistory) {
    // One literal and a long copy of it; the longest fills the whole buffer,
    // 8,192 or 65,536 bytes in one PDU.
    struct Case {
        bool large;
        uint32_t length;
    } cases[] = {{false, 4095}, {false, 4096}, {false, 8190}, {false, 8191},
                 {true, 16384}, {true, 32767}, {true, 32768}, {true, 65535}};
    for (const Case& c : cases) {
        rdp_mppc_dec dec;
        MsbBitWriter w;
        mppcLiteral(w, 'q');
        mppcCopy(w, 1, c.length, c.large);
        const Decoded d = run(dec, typeOf(c.large) | kC | kFlush, w.bytes());
        ASSERT_EQ(d.result, BulkResult::Ok) << c.length;
        EXPECT_EQ(d.rlen, c.length + 1);
        EXPECT_EQ(d.out, Bytes(c.length + 1, 'q'));
    }
}

// The copy is longer than its offset, so after two bytes its source is its own output. It has to
// run byte by byte from the front: 2 literals and 10 copied bytes give six "xy" pairs. A block
// copy taken beforehand would pick up the zeros of the flushed history instead.
TEST(MppcTokens, OverlappingCopyRepeatsTheLastBytes) {
    rdp_mppc_dec dec;
    MsbBitWriter w;
    mppcLiteral(w, 'x');
    mppcLiteral(w, 'y');
    mppcCopy(w, 2, 10, true);
    const Decoded d = run(dec, k5 | kC | kFlush, w.bytes());
    ASSERT_EQ(d.result, BulkResult::Ok);
    EXPECT_EQ(d.out, text("xyxyxyxyxyxy"));
}

TEST(MppcTokens, OffsetZeroHasNoLengthAndCopiesNothing) {
    for (bool large : {false, true}) {
        rdp_mppc_dec dec;
        // The eight bits 01000001 are the literal 'A'. Were a length read after offset zero, the
        // leading 0 of 'A' would be taken as length 3 and the literal lost.
        const Bytes bits = msbBits(std::string(large ? "11111 000000" : "1111 000000") + "01000001");
        const Decoded d = run(dec, typeOf(large) | kC | kFlush, bits);
        ASSERT_EQ(d.result, BulkResult::Ok);
        EXPECT_EQ(d.out, text("A"));
    }
}

TEST(MppcTokens, LengthBeyondTheFormatIsPassedOver) {
    // Twelve one-bits (RDP 4.0) or fifteen (RDP 5.0) start no length; the
    // token copies nothing and the literal after it still decodes.
    for (bool large : {false, true}) {
        rdp_mppc_dec dec;
        const std::string offset = large ? "11111 000011" : "1111 000011";
        // One more 1 than the longest valid length prefix has. The decoder must consume exactly
        // these bits: stopping early or taking the 0 that begins 'A' would shift the literal.
        const std::string ones(large ? 15 : 12, '1');
        const Decoded d = run(dec, typeOf(large) | kC | kFlush, msbBits(offset + ones + "01000001"));
        ASSERT_EQ(d.result, BulkResult::Ok) << large;
        EXPECT_EQ(d.out, text("A"));
    }
}

// Shows that AT_FRONT alone moves the pointer and keeps the bytes, so an offset larger than the
// pointer wraps to the ring's end. The 300 bytes come out as the last 100 old bytes three times
// over, because after 100 bytes the source has wrapped to what was just written at 0.
TEST(MppcFlags, AtFrontCopiesReachIntoTheEndOfTheRing) {
    for (bool large : {false, true}) {
        const uint32_t ring = ringOf(large);
        rdp_mppc_dec dec;
        RingModel model(ring);
        const Bytes full = pseudoRandom(ring, 3);
        ASSERT_EQ(run(dec, typeOf(large) | kFlush, full).result, BulkResult::Ok);
        model.bytes(full);
        model.pos = 0;
        // 100 bytes from the ring's end, then on from its start.
        MsbBitWriter w;
        mppcCopy(w, 100, 300, large);
        model.copy(100, 300);
        const Decoded d = run(dec, typeOf(large) | kC | kFront, w.bytes());
        ASSERT_EQ(d.result, BulkResult::Ok);
        EXPECT_EQ(d.roff, 0u);
        EXPECT_EQ(d.out, model.since(0)) << large;
        // Checked against the original data as well, so an error shared by model and decoder would
        // still show.
        EXPECT_EQ(Bytes(d.out.begin(), d.out.begin() + 100), Bytes(full.end() - 100, full.end()));
    }
}

// The first PDU leaves random bytes at the ring's end, where a copy from 50 back would find them
// if the history were kept. FLUSHED has to clear the buffer before the tokens are decoded, so the
// copy reads zeros.
TEST(MppcFlags, FlushedEmptiesTheHistory) {
    for (bool large : {false, true}) {
        rdp_mppc_dec dec;
        ASSERT_EQ(run(dec, typeOf(large) | kFlush, pseudoRandom(ringOf(large), 4)).result, BulkResult::Ok);
        MsbBitWriter w;
        mppcCopy(w, 50, 20, large);
        const Decoded d = run(dec, typeOf(large) | kC | kFlush | kFront, w.bytes());
        ASSERT_EQ(d.result, BulkResult::Ok);
        EXPECT_EQ(d.roff, 0u);
        EXPECT_EQ(d.out, Bytes(20, 0));
        // The whole 64 KiB buffer is compared for both ring sizes; the 20 copied bytes are zeros
        // too and leave no trace.
        EXPECT_EQ(Bytes(dec.history(), dec.history() + bulk::kHistoryBytes), Bytes(bulk::kHistoryBytes, 0));
    }
}

// Without the COMPRESSED flag the bytes go out unchanged, yet they must also be stored and the
// pointer advanced by 5, or the next PDU's copy would find nothing to refer to. That second PDU
// omits FLUSHED to keep them.
TEST(MppcFlags, UncompressedDataEntersTheHistory) {
    rdp_mppc_dec dec;
    const Decoded raw = run(dec, k5 | kFlush, text("hello"));
    ASSERT_EQ(raw.result, BulkResult::Ok);
    EXPECT_EQ(raw.out, text("hello"));
    MsbBitWriter w;
    mppcCopy(w, 5, 5, true);
    const Decoded d = run(dec, k5 | kC, w.bytes());
    ASSERT_EQ(d.result, BulkResult::Ok);
    EXPECT_EQ(d.roff, 5u);
    EXPECT_EQ(d.out, text("hello"));
}

TEST(MppcFlags, Rdp61AndUndefinedTypesFailWithoutTouchingTheHistory) {
    // MS-RDPEGDI 4.7's first RDP 6.1 packet, with every flag set.
    const Bytes rdp61 = {0x16, 0x80, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a};
    rdp_mppc_dec dec;
    ASSERT_EQ(run(dec, k5 | kFlush, pseudoRandom(3000, 5)).result, BulkResult::Ok);
    // The snapshot covers the bytes beyond the pointer too, so a write there would show as well.
    const Bytes before(dec.history(), dec.history() + bulk::kHistoryBytes);
    // Types 0 to 2 are the 8K, 64K and RDP 6.0 formats. The type must be refused before the flags
    // take effect: had FLUSHED or AT_FRONT been applied first, the pointer would no longer be
    // 3000.
    for (uint32_t type = 3; type <= 15; ++type) {
        uint32_t roff = 0, rlen = 0;
        EXPECT_EQ(decompress_rdp(&dec, rdp61.data(), int(rdp61.size()), int(type | kC | kFront | kFlush), &roff,
                                 &rlen),
                  0)
            << type;
        EXPECT_EQ(rlen, 0u);
        EXPECT_EQ(dec.historyOffset(), 3000u);
    }
    EXPECT_EQ(decompress_rdp_61(&dec, rdp61.data(), int(rdp61.size()), int(3 | kC), nullptr, nullptr), 0);
    EXPECT_EQ(Bytes(dec.history(), dec.history() + bulk::kHistoryBytes), before);
}

// Places the pointer with raw data, then sends a PDU that goes just past one limit. OutputFull
// cases overrun the ring: 65534 + 3 = 65537 and 8000 + 193 = 8193. InputShort cases end inside a
// token: a 64K offset after 110 needs 16 bits and gets 13. Some of these decode an 'A' first, so
// the pointer must go back to where the PDU began, not stay where decoding stopped.
TEST(MppcLimits, EachLimitFailsThePduAndKeepsThePointer) {
    struct Case {
        const char* name;
        bool large;
        uint32_t fill; // history bytes before the PDU
        // Combined with the ring's type; 0 means raw data.
        uint32_t flags;
        Bytes data;
        BulkResult result;
    };
    auto copy = [](uint32_t offset, uint32_t length, bool large) {
        MsbBitWriter w;
        mppcCopy(w, offset, length, large);
        return w.bytes();
    };
    auto literal = [](uint8_t b) {
        MsbBitWriter w;
        mppcLiteral(w, b);
        return w.bytes();
    };
    const Case cases[] = {
        {"literal past a full 8K ring", false, 8192, kC, literal('a'), BulkResult::OutputFull},
        {"high literal past a full 64K ring", true, 65536, kC, literal(0xC0), BulkResult::OutputFull},
        {"copy longer than the room", true, 65534, kC, copy(1, 3, true), BulkResult::OutputFull},
        {"copy longer than the 8K room", false, 8000, kC, copy(1, 193, false), BulkResult::OutputFull},
        {"uncompressed past the end", true, 65535, 0, text("ab"), BulkResult::OutputFull},
        {"uncompressed past the 8K end", false, 8190, 0, text("abc"), BulkResult::OutputFull},
        {"offset bits past the input", true, 10, kC, msbBits("110 0000000000000"), BulkResult::InputShort},
        {"length bits past the input", false, 10, kC, msbBits("1111 000011 1111111"), BulkResult::InputShort},
        {"high literal with 8 bits left", true, 10, kC, msbBits("01000001 10110011"), BulkResult::InputShort},
        {"offset zero past the input", false, 10, kC, msbBits("01000001 1111 0000"), BulkResult::InputShort},
    };
    for (const Case& c : cases) {
        rdp_mppc_dec dec;
        ASSERT_EQ(run(dec, typeOf(c.large) | kFlush, pseudoRandom(c.fill, 6)).result, BulkResult::Ok) << c.name;
        // The odd starting value of rlen proves that the failing call sets it to 0.
        uint32_t roff = 0, rlen = 99;
        EXPECT_EQ(dec.decompress(c.data.data(), int(c.data.size()), typeOf(c.large) | c.flags, &roff, &rlen), c.result)
            << c.name;
        EXPECT_EQ(rlen, 0u) << c.name;
        EXPECT_EQ(dec.historyOffset(), c.fill) << c.name;
        // The C entry point reports only 0 or 1. It runs on the same decoder without a new fill,
        // which works because the failed call above left the pointer in place.
        EXPECT_EQ(decompress_rdp(&dec, c.data.data(), int(c.data.size()), int(typeOf(c.large) | c.flags), &roff, &rlen),
                  0)
            << c.name;
    }
}

TEST(MppcLimits, FewerThanEightBitsLeftEndTheInput) {
    // The 9-bit literal 0xC1, then seven bits that would begin a copy
    // offset: the last byte's padding.
    rdp_mppc_dec dec;
    // Prefix 10 adds 0x80 to the seven bits 1000001, giving 0x80 + 0x41 = 0xC1. The 9 + 7 bits
    // fill two bytes exactly, so no padding is added.
    const Decoded d = run(dec, k4 | kC | kFlush, msbBits("10 1000001 1111111"));
    ASSERT_EQ(d.result, BulkResult::Ok);
    EXPECT_EQ(d.out, Bytes{0xC1});
    // No input at all decodes to nothing.
    const Decoded empty = run(dec, k4 | kC, Bytes());
    ASSERT_EQ(empty.result, BulkResult::Ok);
    EXPECT_EQ(empty.rlen, 0u);
}

TEST(MppcLimits, BadArgumentsFail) {
    rdp_mppc_dec dec;
    uint32_t roff = 0, rlen = 0;
    const uint8_t byte = 0x41;
    EXPECT_EQ(decompress_rdp(nullptr, &byte, 1, int(k5 | kC), &roff, &rlen), 0);
    // A negative length must be refused as an error, unlike length 0, which decodes to nothing.
    EXPECT_EQ(decompress_rdp(&dec, &byte, -1, int(k5 | kC), &roff, &rlen), 0);
    EXPECT_EQ(decompress_rdp(&dec, nullptr, 1, int(k5 | kC), &roff, &rlen), 0);
    EXPECT_EQ(decompress_rdp(&dec, &byte, 1, int(k5 | kC), nullptr, &rlen), 0);
    EXPECT_EQ(decompress_rdp_4(nullptr, &byte, 1, 0, &roff, &rlen), 0);
    EXPECT_EQ(decompress_rdp_5(nullptr, &byte, 1, 0, &roff, &rlen), 0);
    EXPECT_EQ(decompress_rdp_6(nullptr, &byte, 1, 0, &roff, &rlen), 0);
    // The same decoder and byte with valid arguments succeed, so the zeros above come from the bad
    // arguments and leave the decoder usable.
    EXPECT_EQ(decompress_rdp(&dec, &byte, 1, int(k5 | kC), &roff, &rlen), 1);
}

TEST(MppcLifecycle, NewDecompressorHasAnEmptyHistory) {
    MppcDecPtr dec(mppc_dec_new());
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->historyOffset(), 0u);
    const uint8_t* h = dec->history();
    EXPECT_EQ(Bytes(h, h + bulk::kHistoryBytes), Bytes(bulk::kHistoryBytes, 0));
    // Freeing null must simply return; the test passes if it does.
    mppc_dec_free(nullptr);
}

// Runs one compressor and one decoder side by side for each ring size. Every PDU depends on the
// history left by those before it, so they must be decoded in order, and the first mismatch ends
// the test rather than causing a run of follow-on errors.
TEST(MppcRoundTrip, HostCompressorOutputDecodesAcrossManyPdus) {
    // Text-like data in PDUs of varying size; the small history starts at
    // the front several times.
    Bytes content;
    const char* words[] = {"window ", "desktop ", "explorer ", "taskbar ", "start ", "\r\n", "file.txt "};
    // A fixed seed gives the same content on each run. Choices use the higher bits, as the low
    // bits of such a generator repeat after short periods.
    uint32_t seed = 9;
    while (content.size() < 200000) {
        seed = seed * 1103515245u + 12345u;
        const char* word = words[(seed >> 16) % 7];
        content.insert(content.end(), word, word + std::strlen(word));
        // About one word in five is followed by an arbitrary byte, which brings in literals of
        // 0x80 and above and breaks up matches.
        if ((seed >> 8) % 5 == 0)
            content.push_back(uint8_t(seed >> 24));
    }
    for (bool large : {false, true}) {
        MppcCompressor compressor(large);
        rdp_mppc_dec dec;
        size_t at = 0, pdus = 0, fronts = 0;
        while (at < content.size()) {
            // Sizes run from 500 to 5,499 bytes, with a shorter last one possible, so a PDU fits
            // even the 8K ring.
            const size_t n = std::min<size_t>(content.size() - at, 500 + (at * 7919) % 5000);
            const Packet packet = compressor.compress(content.data() + at, n);
            fronts += (packet.flags & kFront) != 0;
            const Decoded d = run(dec, packet.flags, packet.data);
            ASSERT_EQ(d.result, BulkResult::Ok) << large << " at " << at;
            ASSERT_EQ(d.out, Bytes(content.begin() + at, content.begin() + at + n)) << large << " at " << at;
            at += n;
            ++pdus;
        }
        // Guards the test itself: 200,000 bytes are over three times 64 KiB, so even the large
        // ring has to start again at the front more than once.
        EXPECT_GT(fronts, 1u) << large;
        EXPECT_GT(pdus, 40u);
    }
}
