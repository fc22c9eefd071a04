#include "graphics/bulk/Zgfx.h"

#include "graphics/bulk/BitReader.h"
#include "runtime/Stream.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

using zgfx::ZgfxResult;

namespace {

// One entry of the token table of MS-RDPEGFX 3.1.9.1.1: a prefix code, then
// valueBits bits; a literal is the byte valueBase + value, a match has the
// distance valueBase + value.
struct Token {
    uint8_t prefixLength;
    uint16_t prefixCode;
    uint8_t valueBits;
    bool match;
    uint32_t valueBase;
};

constexpr Token kTokens[] = {
    {1, 0, 8, false, 0},              // 0
    {5, 17, 5, true, 0},              // 10001
    {5, 18, 7, true, 32},             // 10010
    {5, 19, 9, true, 160},            // 10011
    {5, 20, 10, true, 672},           // 10100
    {5, 21, 12, true, 1696},          // 10101
    {5, 24, 0, false, 0x00},          // 11000
    {5, 25, 0, false, 0x01},          // 11001
    {6, 44, 14, true, 5792},          // 101100
    {6, 45, 15, true, 22176},         // 101101
    {6, 52, 0, false, 0x02},          // 110100
    {6, 53, 0, false, 0x03},          // 110101
    {6, 54, 0, false, 0xFF},          // 110110
    {7, 92, 18, true, 54944},         // 1011100
    {7, 93, 20, true, 317088},        // 1011101
    {7, 110, 0, false, 0x04},         // 1101110
    {7, 111, 0, false, 0x05},         // 1101111
    {7, 112, 0, false, 0x06},         // 1110000
    {7, 113, 0, false, 0x07},         // 1110001
    {7, 114, 0, false, 0x08},         // 1110010
    {7, 115, 0, false, 0x09},         // 1110011
    {7, 116, 0, false, 0x0A},         // 1110100
    {7, 117, 0, false, 0x0B},         // 1110101
    {7, 118, 0, false, 0x3A},         // 1110110
    {7, 119, 0, false, 0x3B},         // 1110111
    {7, 120, 0, false, 0x3C},         // 1111000
    {7, 121, 0, false, 0x3D},         // 1111001
    {7, 122, 0, false, 0x3E},         // 1111010
    {7, 123, 0, false, 0x3F},         // 1111011
    {7, 124, 0, false, 0x40},         // 1111100
    {7, 125, 0, false, 0x80},         // 1111101
    {8, 188, 20, true, 1365664},      // 10111100
    {8, 189, 21, true, 2414240},      // 10111101
    {8, 252, 0, false, 0x0C},         // 11111100
    {8, 253, 0, false, 0x38},         // 11111101
    {8, 254, 0, false, 0x39},         // 11111110
    {8, 255, 0, false, 0x66},         // 11111111
    {9, 380, 22, true, 4511392},      // 101111100
    {9, 381, 23, true, 8705696},      // 101111101
    {9, 382, 24, true, 17094304},     // 101111110
};
constexpr int kTokenCount = int(sizeof kTokens / sizeof kTokens[0]);
static_assert(kTokenCount == 40, "the token table has 40 entries");

constexpr unsigned kLongestPrefix = 9;
constexpr uint8_t kNoToken = 0xFF;

// For every value of the next nine bits, the first token in table order
// whose prefix they begin with; nine bits that begin no prefix (10000xxxx,
// 101111111) have none.
constexpr std::array<uint8_t, (1u << kLongestPrefix)> buildTokenLookup() {
    std::array<uint8_t, (1u << kLongestPrefix)> lookup{};
    for (unsigned bits = 0; bits < lookup.size(); ++bits) {
        lookup[bits] = kNoToken;
        for (int t = 0; t < kTokenCount; ++t) {
            if ((bits >> (kLongestPrefix - kTokens[t].prefixLength)) == kTokens[t].prefixCode) {
                lookup[bits] = uint8_t(t);
                break;
            }
        }
    }
    return lookup;
}
constexpr std::array<uint8_t, (1u << kLongestPrefix)> kTokenLookup = buildTokenLookup();

// For every value of the next nine bits that starts with a whole literal
// (the nine bits of "0" and a byte, or one of the short literal codes), the
// literal's bits and its byte; 0 bits for everything else. Literals take
// nine bits at most, so one table step decodes each of them.
struct Literal {
    uint8_t bits;
    uint8_t value;
};
constexpr std::array<Literal, (1u << kLongestPrefix)> buildLiteralLookup() {
    std::array<Literal, (1u << kLongestPrefix)> lookup{};
    for (unsigned bits = 0; bits < lookup.size(); ++bits) {
        const uint8_t t = kTokenLookup[bits];
        lookup[bits] = {0, 0};
        if (t == kNoToken || kTokens[t].match)
            continue;
        const Token& token = kTokens[t];
        const unsigned length = token.prefixLength + token.valueBits;
        const unsigned value = (bits >> (kLongestPrefix - length)) & ((1u << token.valueBits) - 1);
        lookup[bits] = {uint8_t(length), uint8_t(token.valueBase + value)};
    }
    return lookup;
}
constexpr std::array<Literal, (1u << kLongestPrefix)> kLiteralLookup = buildLiteralLookup();
static_assert(kLiteralLookup[0].bits == 9 && kLiteralLookup[0x1FF].bits == 8 && kLiteralLookup[0x1FF].value == 0x66,
              "literal table");

// memcpy for the few bytes most matches and flushes move, without a call;
// the two ranges do not overlap.
BULK_INLINE void copyBytes(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n <= 16) {
        if (n >= 8) {
            uint64_t head, tail;
            std::memcpy(&head, src, 8);
            std::memcpy(&tail, src + n - 8, 8);
            std::memcpy(dst, &head, 8);
            std::memcpy(dst + n - 8, &tail, 8);
        } else if (n >= 4) {
            uint32_t head, tail;
            std::memcpy(&head, src, 4);
            std::memcpy(&tail, src + n - 4, 4);
            std::memcpy(dst, &head, 4);
            std::memcpy(dst + n - 4, &tail, 4);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                dst[i] = src[i];
        }
        return;
    }
    std::memcpy(dst, src, n);
}

// The next `count` bits of a window whose first bit is bit 63.
inline uint32_t takeBits(uint64_t window, unsigned skip, unsigned count) {
    return count ? uint32_t((window << skip) >> (64 - count)) : 0;
}

} // namespace

// ---------------------------------------------------------------- context

ZGFX_CONTEXT::ZGFX_CONTEXT()
    : m_output(new uint8_t[zgfx::kSegmentBytes]()), m_history(new uint8_t[zgfx::kHistoryBytes]()) {}

void ZGFX_CONTEXT::reset(bool flush) {
    m_historyIndex = 0;
    if (flush)
        std::memset(m_history.get(), 0, m_historySize);
}

void ZGFX_CONTEXT::historyWrite(const uint8_t* src, uint32_t count) {
    const uint32_t size = m_historySize;
    if (count > size) {
        // Only the last ring-full survives; the index moves as if all had
        // been written.
        const uint32_t skipped = count - size;
        m_historyIndex = uint32_t((uint64_t(m_historyIndex) + skipped) % size);
        src += skipped;
        count = size;
    }
    const uint32_t first = count < size - m_historyIndex ? count : size - m_historyIndex;
    copyBytes(m_history.get() + m_historyIndex, src, first);
    if (count > first)
        std::memcpy(m_history.get(), src + first, count - first);
    // Below two ring sizes: one subtraction is the remainder.
    m_historyIndex += count;
    if (m_historyIndex >= size)
        m_historyIndex -= size;
}

void ZGFX_CONTEXT::historyRead(uint32_t distance, uint8_t* dst, uint32_t count) const {
    const uint32_t size = m_historySize;
    if (count == 0)
        return;
    // A distance of a whole ring (or none) starts at the oldest byte.
    const uint32_t back = distance < size ? distance : distance % size;
    const uint32_t from = m_historyIndex >= back ? m_historyIndex - back : m_historyIndex + size - back;
    const uint32_t span = back == 0 ? size : back;
    const uint32_t direct = count < span ? count : span;
    const uint32_t first = direct < size - from ? direct : size - from;
    copyBytes(dst, m_history.get() + from, first);
    if (direct > first)
        std::memcpy(dst + first, m_history.get(), direct - first);
    if (count > direct)
        bulk::copyBackReference(dst + direct, span, count - direct);
}

ZgfxResult ZGFX_CONTEXT::decompressSegment(const uint8_t* segment, uint32_t size) {
    m_outputCount = 0;
    if (!segment || size == 0)
        return ZgfxResult::BadArgument;
    uint8_t* const out = m_output.get();
    const uint8_t header = segment[0];

    if (!(header & zgfx::ZGFX_PACKET_COMPRESSED)) {
        const uint32_t raw = size - 1;
        if (raw > zgfx::kSegmentBytes)
            return ZgfxResult::SegmentTooLarge;
        std::memcpy(out, segment + 1, raw);
        historyWrite(segment + 1, raw);
        m_outputCount = raw;
        return ZgfxResult::Ok;
    }

    // The coded bytes lie between the header and the last byte, which
    // counts the unused bits of the last coded byte (MS-RDPEGFX 2.2.5.3).
    if (size < 2)
        return ZgfxResult::BitsShort;
    const uint8_t* coded = segment + 1;
    const uint32_t codedBytes = size - 2;
    const uint8_t padding = segment[size - 1];
    if (padding > uint64_t(codedBytes) * 8)
        return ZgfxResult::BitsShort;
    const uint64_t bits = uint64_t(codedBytes) * 8 - padding;
    bulk::MsbBitReader in(coded, codedBytes, bits);

    // Output not yet written to the history: it goes there in blocks, and
    // always before the history is read.
    uint32_t n = 0;
    uint32_t pending = 0;
    const auto flush = [&] {
        historyWrite(out + pending, n - pending);
        pending = n;
    };

    while (in.left() > 0) {
        const uint64_t w = in.peek();
        {
            // Runs of literals from one window: each step needs nine valid
            // bits at the top, so the first 48 bits of the window start
            // literals; a literal that would use bits the segment does not
            // have, or a full output, is left to the token path below.
            const uint64_t left = in.left();
            const uint32_t room = zgfx::kSegmentBytes - n;
            unsigned used = 0;
            uint32_t count = 0;
            while (used <= 48 && count < room) {
                const Literal literal = kLiteralLookup[(w << used) >> (64 - kLongestPrefix)];
                if (literal.bits == 0 || used + literal.bits > left)
                    break;
                out[n + count++] = literal.value;
                used += literal.bits;
            }
            if (count) {
                n += count;
                in.skip(used);
                continue;
            }
        }
        const uint8_t t = kTokenLookup[w >> (64 - kLongestPrefix)];
        if (t == kNoToken) {
            // Nine bits no token starts with are dropped.
            in.skip(kLongestPrefix);
            if (in.overrun())
                return ZgfxResult::BitsShort;
            continue;
        }
        const Token& token = kTokens[t];
        const uint32_t value = takeBits(w, token.prefixLength, token.valueBits);
        in.skip(token.prefixLength + token.valueBits);
        if (in.overrun())
            return ZgfxResult::BitsShort;

        if (!token.match) {
            if (n >= zgfx::kSegmentBytes)
                return ZgfxResult::SegmentTooLarge;
            out[n++] = uint8_t(token.valueBase + value);
            continue;
        }

        const uint32_t distance = token.valueBase + value;
        if (distance == 0) {
            // Unencoded bytes: a 15-bit count, then the bytes from the next
            // byte boundary (MS-RDPEGFX 3.1.9.1.1).
            const uint32_t count = takeBits(in.peek(), 0, 15);
            in.skip(15);
            in.alignToByte();
            if (in.overrun() || uint64_t(count) * 8 > in.left())
                return ZgfxResult::BitsShort;
            if (count > zgfx::kSegmentBytes - n)
                return ZgfxResult::SegmentTooLarge;
            std::memcpy(out + n, coded + in.position() / 8, count);
            n += count;
            in.skip(uint64_t(count) * 8);
            continue;
        }

        // Length of match: 0 for 3; else 1, k more one-bits and a zero, then
        // k + 2 bits for 2^(k+2) + those bits.
        const uint64_t lw = in.peek();
        uint32_t length;
        if (!(lw >> 63)) {
            length = 3;
            in.skip(1);
        } else {
            // Any length above kSegmentBytes fails, so runs of more than 15
            // one-bits need not be counted to their end.
            const unsigned ones = unsigned(__builtin_clzll(~lw | 1));
            const unsigned valueBits = ones + 1; // k + 2 with k = ones - 1
            if (valueBits > 16)
                return ZgfxResult::SegmentTooLarge;
            length = (1u << valueBits) + takeBits(lw, ones + 1, valueBits);
            in.skip(ones + 1 + valueBits);
        }
        if (in.overrun())
            return ZgfxResult::BitsShort;
        if (length > zgfx::kSegmentBytes - n)
            return ZgfxResult::SegmentTooLarge;
        if (distance <= n) {
            // The source lies in this segment's own output.
            bulk::copyBackReference(out + n, distance, length);
        } else if (distance < m_historySize && distance > n - pending && length <= distance - (n - pending)) {
            // The source lies wholly in what the history already holds:
            // read there, `distance` back from this output position, with
            // the output not yet written counted off. Nothing is flushed.
            const uint32_t back = distance - (n - pending);
            const uint32_t from =
                m_historyIndex >= back ? m_historyIndex - back : m_historyIndex + m_historySize - back;
            if (length <= m_historySize - from)
                copyBytes(out + n, m_history.get() + from, length);
            else
                historyRead(back, out + n, length);
        } else {
            flush();
            historyRead(distance, out + n, length);
        }
        n += length;
    }

    flush();
    m_outputCount = n;
    return ZgfxResult::Ok;
}

ZgfxResult ZGFX_CONTEXT::decompress(const uint8_t* data, uint32_t size, ZgfxBuffer& out, uint32_t& outSize) {
    out.reset();
    outSize = 0;
    if (!data || size == 0)
        return ZgfxResult::BadArgument;

    wStreamView s(data, size);
    uint8_t descriptor = 0;
    Stream_Read_U8(&s, descriptor);

    if (descriptor == zgfx::ZGFX_SEGMENTED_SINGLE) {
        // A segment needs at least its header byte.
        if (Stream_Left(&s) == 0)
            return ZgfxResult::Truncated;
        const ZgfxResult result = decompressSegment(Stream_Pointer(&s), uint32_t(Stream_Left(&s)));
        if (result != ZgfxResult::Ok)
            return result;
        if (m_outputCount) {
            out.reset(static_cast<uint8_t*>(std::malloc(m_outputCount)));
            if (!out)
                return ZgfxResult::OutOfMemory;
            std::memcpy(out.get(), m_output.get(), m_outputCount);
        }
        outSize = m_outputCount;
        return ZgfxResult::Ok;
    }
    if (descriptor != zgfx::ZGFX_SEGMENTED_MULTIPART)
        return ZgfxResult::BadDescriptor;

    // RDP_SEGMENTED_DATA with segmentArray (MS-RDPEGFX 2.2.5.1, 2.2.5.2).
    uint16_t segmentCount = 0;
    uint32_t total = 0;
    Stream_Read_U16(&s, segmentCount);
    Stream_Read_U32(&s, total);
    if (Stream_ReadFailed(&s))
        return ZgfxResult::Truncated;
    // The total is checked before anything is allocated for it.
    if (uint64_t(total) > uint64_t(segmentCount) * zgfx::kSegmentBytes || total > zgfx::kMaxMessageBytes)
        return ZgfxResult::TotalTooLarge;
    ZgfxBuffer result;
    if (total) {
        result.reset(static_cast<uint8_t*>(std::malloc(total)));
        if (!result)
            return ZgfxResult::OutOfMemory;
    }
    uint32_t produced = 0;
    for (uint32_t i = 0; i < segmentCount; ++i) {
        uint32_t segmentSize = 0;
        if (!Stream_Read_U32(&s, segmentSize))
            return ZgfxResult::Truncated;
        if (segmentSize == 0 || segmentSize > Stream_Left(&s))
            return ZgfxResult::Truncated;
        wStreamView segment = Stream_SubView(&s, segmentSize);
        const ZgfxResult decoded = decompressSegment(Stream_Pointer(&segment), segmentSize);
        if (decoded != ZgfxResult::Ok)
            return decoded;
        if (m_outputCount > total - produced)
            return ZgfxResult::TotalMismatch;
        if (m_outputCount)
            std::memcpy(result.get() + produced, m_output.get(), m_outputCount);
        produced += m_outputCount;
    }
    if (produced != total)
        return ZgfxResult::TotalMismatch;
    out = std::move(result);
    outSize = total;
    return ZgfxResult::Ok;
}

// ---------------------------------------------------------------- entry points

void zgfx_free(uint8_t* buffer) { std::free(buffer); }

int zgfx_decompress(ZGFX_CONTEXT* ctx, const uint8_t* data, uint32_t size, uint8_t** out, uint32_t* outSize,
                    uint32_t /*flags*/) {
    if (!out || !outSize)
        return -1;
    *out = nullptr;
    *outSize = 0;
    if (!ctx)
        return -1;
    ZgfxBuffer buffer;
    uint32_t count = 0;
    if (ctx->decompress(data, size, buffer, count) != ZgfxResult::Ok)
        return -1;
    *out = buffer.release();
    *outSize = count;
    return 1;
}

int zgfx_decompress_segment(ZGFX_CONTEXT* ctx, const uint8_t* segment, uint32_t size) {
    if (!ctx)
        return -1;
    return ctx->decompressSegment(segment, size) == ZgfxResult::Ok ? 1 : -1;
}

void zgfx_history_buffer_ring_write(ZGFX_CONTEXT* ctx, const uint8_t* src, uint32_t count) {
    if (ctx && (src || count == 0))
        ctx->historyWrite(src, count);
}

void zgfx_history_buffer_ring_read(ZGFX_CONTEXT* ctx, uint32_t distance, uint8_t* dst, uint32_t count) {
    if (ctx && (dst || count == 0))
        ctx->historyRead(distance, dst, count);
}
