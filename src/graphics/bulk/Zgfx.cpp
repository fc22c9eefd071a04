#include "graphics/bulk/Zgfx.h"

#include "graphics/bulk/BitReader.h"
#include "graphics/bulk/MsbBitReader.h"
#include "runtime/Stream.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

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

// What the next nine bits say, for the decoding loop: a whole literal (its
// bits and byte), the prefix of a match (the prefix and value bits of its
// distance and the distance base), or neither (nine bits no token starts
// with). One step of the table decodes every literal, since literals take
// nine bits at most.
enum TokenKind : uint8_t { kLiteralToken, kMatchToken, kNoMatchingToken };
struct Step {
    TokenKind kind;
    uint8_t bits;       // literal: all its bits; match: prefix and distance value
    uint8_t prefixBits; // match only
    uint8_t valueBits;  // match only
    uint32_t base;      // literal: the byte; match: the distance base
};
constexpr std::array<Step, (1u << kLongestPrefix)> buildSteps() {
    std::array<Step, (1u << kLongestPrefix)> steps{};
    for (unsigned bits = 0; bits < steps.size(); ++bits) {
        const uint8_t t = kTokenLookup[bits];
        if (t == kNoToken) {
            steps[bits] = {kNoMatchingToken, 0, 0, 0, 0};
            continue;
        }
        const Token& token = kTokens[t];
        if (token.match) {
            steps[bits] = {kMatchToken, uint8_t(token.prefixLength + token.valueBits), token.prefixLength,
                           token.valueBits, token.valueBase};
            continue;
        }
        const unsigned length = token.prefixLength + token.valueBits;
        const unsigned value = (bits >> (kLongestPrefix - length)) & ((1u << token.valueBits) - 1);
        steps[bits] = {kLiteralToken, uint8_t(length), 0, 0, uint32_t(uint8_t(token.valueBase + value))};
    }
    return steps;
}
constexpr std::array<Step, (1u << kLongestPrefix)> kSteps = buildSteps();
static_assert(kSteps[0].kind == kLiteralToken && kSteps[0].bits == 9 && kSteps[0x1FF].bits == 8 &&
                  kSteps[0x1FF].base == 0x66 && kSteps[0x17F].kind == kNoMatchingToken,
              "decoding steps");

// Bytes read past the end of the output buffer and the history by the
// 16-byte copies of short matches: they are allocated this much larger.
constexpr uint32_t kCopySlack = 32;

BULK_INLINE uint64_t loadBigEndian64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return __builtin_bswap64(word);
}

BULK_INLINE void copy16(uint8_t* dst, const uint8_t* src) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + 8, &b, 8);
}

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

ZGFX_CONTEXT::HistoryPages::HistoryPages(size_t bytes) {
    const long page = ::sysconf(_SC_PAGESIZE);
    m_pageBytes = page > 0 ? size_t(page) : 4096;
    const size_t pages = (bytes + m_pageBytes - 1) / m_pageBytes;
    m_mappingBytes = (pages + 2) * m_pageBytes;
    void* mapping = ::mmap(nullptr, m_mappingBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    m_mapping = static_cast<uint8_t*>(mapping);
    if (::mprotect(m_mapping + m_pageBytes, pages * m_pageBytes, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(m_mapping, m_mappingBytes);
        throw std::bad_alloc();
    }
    m_data = m_mapping + (pages + 1) * m_pageBytes - bytes;
}

ZGFX_CONTEXT::HistoryPages::~HistoryPages() {
    ::munmap(m_mapping, m_mappingBytes);
}

void ZGFX_CONTEXT::HistoryPages::zero() {
    // Pages given back read as zero again; a mapping that keeps them (it
    // should not) is zero-filled.
    const size_t accessible = m_mappingBytes - 2 * m_pageBytes;
    if (::madvise(m_mapping + m_pageBytes, accessible, MADV_DONTNEED) != 0)
        std::memset(m_mapping + m_pageBytes, 0, accessible);
}

ZGFX_CONTEXT::ZGFX_CONTEXT()
    : m_output(new uint8_t[zgfx::kSegmentBytes + kCopySlack]()), m_history(zgfx::kHistoryBytes + kCopySlack) {}

void ZGFX_CONTEXT::reset(bool flush) {
    m_historyIndex = 0;
    if (flush)
        m_history.zero();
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

namespace {

// A segment's output and the history it refers to. The history is written
// only once the segment has decoded, so while it decodes the ring holds
// exactly what came before the segment, and a match reads either there or
// in the output.
struct SegmentWindow {
    uint8_t* out;
    const uint8_t* ring;
    uint32_t index; // where the segment will go in the ring
    uint32_t size;  // of the ring
};

// Copies a match of `length` bytes from `distance` back to out + n, as a
// byte by byte copy over the history followed by the output would. The
// caller has checked that the output has room.
void copyMatch(const SegmentWindow& w, uint32_t n, uint32_t distance, uint32_t length) {
    uint8_t* dst = w.out + n;
    if (distance >= w.size) {
        // Past a whole ring the distance counts from the oldest byte again.
        distance %= w.size;
        if (distance == 0) {
            // A whole ring back is the byte this one will replace: bytes the
            // segment has not reached yet, so still as they were.
            uint32_t from = w.index + n;
            if (from >= w.size)
                from -= w.size;
            const uint32_t first = std::min(length, w.size - from);
            std::memcpy(dst, w.ring + from, first);
            std::memcpy(dst + first, w.ring, length - first);
            return;
        }
    }
    if (distance <= n) {
        bulk::copyBackReference(dst, distance, length);
        return;
    }
    // The source starts `back` bytes before the segment, in the ring, and
    // may run on into the segment's own output.
    const uint32_t back = distance - n;
    const uint32_t from = w.index >= back ? w.index - back : w.index + w.size - back;
    const uint32_t direct = std::min(length, back);
    const uint32_t first = std::min(direct, w.size - from);
    copyBytes(dst, w.ring + from, first);
    if (direct > first)
        std::memcpy(dst + first, w.ring, direct - first);
    if (length > direct)
        bulk::copyBackReference(dst + direct, distance, length - direct);
}

// Decodes tokens from bit `pos` while at least 16 whole bytes of counted
// bits are ahead of the bit buffer: the buffer takes whole bytes, always 56
// bits or more at the start of a token, so no token reads outside the
// segment or into its padding (which a hostile host may make longer than a
// byte), and no token needs a bounds check of the input. `countedBytes` is
// the counted bits' whole bytes. Stops at the end of that stretch, or before
// a token that is rare or may fail (unencoded bytes, bits no token starts
// with, a token of more than 47 bits, a match longer than 255 bytes or one
// past the output's room), which the careful step then decodes. Returns the
// bit position reached.
//
// The loop is bound by the chain from one token's bits to the next token's
// table step, so the next step is looked up as soon as a token's bits are
// known, before the buffer is topped up: a token of at most 47 bits leaves
// the nine bits of the next step in the buffer.
uint64_t decodeFast(const SegmentWindow& w, const uint8_t* coded, uint32_t countedBytes, uint64_t pos,
                    uint32_t& nOut) {
    if (countedBytes < 16 || (pos >> 3) > countedBytes - 16)
        return pos;
    const uint8_t* p = coded + (pos >> 3);
    const uint8_t* const last = coded + (countedBytes - 16);
    uint8_t* const out = w.out;
    uint32_t n = nOut;
    // The top `count` bits of `buffer` are the input from bit
    // 8 * (p - coded) - count on; the bits below them are zero or the next
    // bits of the input.
    uint64_t buffer = 0;
    unsigned count = 0;
    const auto refill = [](uint64_t& buf, unsigned& cnt, const uint8_t*& at) {
        buf |= loadBigEndian64(at) >> cnt;
        at += (63 - cnt) >> 3;
        cnt |= 56;
    };
    refill(buffer, count, p);
    buffer <<= (pos & 7);
    count -= unsigned(pos & 7);
    refill(buffer, count, p);
    constexpr unsigned kMostTokenBits = 56 - kLongestPrefix;

    Step step = kSteps[buffer >> (64 - kLongestPrefix)];
    while (p <= last) {
        unsigned used;
        if (step.kind == kLiteralToken) {
            if (n >= zgfx::kSegmentBytes)
                break;
            out[n++] = uint8_t(step.base);
            used = step.bits;
        } else {
            if (step.kind != kMatchToken)
                break;
            const uint32_t distance =
                step.base + uint32_t((buffer << step.prefixBits) >> (64 - step.valueBits));
            // The length of match follows the distance: 0 for 3; else k + 1
            // one-bits and a zero, then k + 2 bits for 2^(k+2) + those bits.
            const uint64_t lengthBits = buffer << step.bits;
            const unsigned ones = unsigned(__builtin_clzll(~lengthBits | 1));
            if (distance == 0 || ones > 6)
                break;
            const unsigned valueBits = ones + 1;
            const uint32_t length =
                ones ? (1u << valueBits) + uint32_t((lengthBits << valueBits) >> (64 - valueBits)) : 3;
            used = step.bits + (ones ? 2 * valueBits : 1);
            if (used > kMostTokenBits || length > zgfx::kSegmentBytes - n)
                break;
            // A short match whose source lies apart from its destination,
            // wholly in the output or wholly in the ring without wrapping,
            // moves as one 16-byte copy; the bytes past its end are
            // overwritten by what follows or never handed out.
            const bool inOutput = distance <= n;
            const uint32_t back = distance - n;
            const uint32_t from = w.index >= back ? w.index - back : w.index + w.size - back;
            const bool apart = inOutput ? distance >= length : (back >= length && from + length <= w.size);
            if (length <= 16 && distance < w.size && apart)
                copy16(out + n, inOutput ? out + (n - distance) : w.ring + from);
            else
                copyMatch(w, n, distance, length);
            n += length;
        }
        buffer <<= used;
        count -= used;
        step = kSteps[buffer >> (64 - kLongestPrefix)];
        refill(buffer, count, p);
    }
    nOut = n;
    return uint64_t(p - coded) * 8 - count;
}

} // namespace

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
    const SegmentWindow window = {out, m_history.get(), m_historyIndex, m_historySize};

    uint32_t n = 0;
    uint64_t pos = 0;
    for (;;) {
        pos = decodeFast(window, coded, uint32_t(bits >> 3), pos, n);
        if (pos >= bits)
            break;

        // One token, every read checked against the counted bits.
        bulk::MsbBitReader in(coded, codedBytes, bits);
        in.skip(pos);
        const uint64_t w = in.peek();
        const uint8_t t = kTokenLookup[w >> (64 - kLongestPrefix)];
        if (t == kNoToken) {
            // Nine bits no token starts with are dropped.
            in.skip(kLongestPrefix);
            if (in.overrun())
                return ZgfxResult::BitsShort;
            pos = in.position();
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
            pos = in.position();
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
            pos = in.position();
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
        copyMatch(window, n, distance, length);
        n += length;
        pos = in.position();
    }

    historyWrite(out, n);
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
