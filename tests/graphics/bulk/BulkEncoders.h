#pragma once

// Test-only compressors for the bulk decompressors: MPPC with the 8 KiB and
// 64 KiB histories (MS-RDPBCGR 3.1.8.4), RDP 6.0 (MS-RDPEGDI 3.1.8.1) and
// ZGFX (MS-RDPEGFX 3.1.9.1). Each has a bit writer that emits single tokens,
// for hand-made fixtures, and a greedy compressor that keeps its own history
// the way a host does, for round trips, fuzzing and the benchmarks. None of
// this is product code: the server never compresses.

#include "graphics/bulk/Mppc.h"
#include "graphics/bulk/Rdp6Tables.h"
#include "graphics/bulk/Zgfx.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bulktest {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- bit writers

// Most significant bit first; the last byte is padded with zero bits.
class MsbBitWriter {
public:
    void put(uint64_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (m_bits % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= uint8_t(0x80 >> (m_bits % 8));
            ++m_bits;
        }
    }
    // Ones, then a zero.
    void unary(unsigned ones) {
        for (unsigned i = 0; i < ones; ++i)
            put(1, 1);
        put(0, 1);
    }
    void alignToByte() { m_bits = (m_bits + 7) & ~uint64_t(7); }
    void putBytes(const uint8_t* data, size_t n) {
        alignToByte();
        m_bytes.insert(m_bytes.end(), data, data + n);
        m_bits += uint64_t(n) * 8;
    }
    uint64_t bitCount() const { return m_bits; }
    // Unused bits of the last byte.
    unsigned padding() const { return unsigned((8 - m_bits % 8) % 8); }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    uint64_t m_bits = 0;
};

// Least significant bit first.
class LsbBitWriter {
public:
    void put(uint64_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            if (m_bits % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= uint8_t(1u << (m_bits % 8));
            ++m_bits;
        }
    }
    uint64_t bitCount() const { return m_bits; }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    uint64_t m_bits = 0;
};

// ---------------------------------------------------------------- match finding

struct Match {
    uint32_t distance = 0;
    uint32_t length = 0;
};

// Hash chains over a window of bytes: the longest earlier match of at least
// minLength bytes, the most recent one among equally long ones.
class MatchFinder {
public:
    // An entry of m_prev is written when its position is inserted and read
    // only after that, so it needs no filling.
    explicit MatchFinder(size_t capacity, unsigned maxChain = 1u << 30)
        : m_hashBits(capacity <= 8192 ? 12 : 16), m_head(size_t(1) << m_hashBits, kNone),
          m_prev(new uint32_t[capacity]), m_maxChain(maxChain) {}

    void clear() { std::fill(m_head.begin(), m_head.end(), kNone); }

    // Makes position pos (with at least 3 bytes at data + pos) findable.
    void insert(const uint8_t* data, uint32_t pos) {
        const uint32_t h = hash(data + pos);
        m_prev[pos] = m_head[h];
        m_head[h] = pos;
    }

    Match find(const uint8_t* data, uint32_t pos, uint32_t end, uint32_t minLength, uint32_t maxLength,
               uint32_t maxDistance) const {
        Match best;
        if (end - pos < 3)
            return best;
        const uint32_t limit = std::min(end - pos, maxLength);
        unsigned chain = 0;
        for (uint32_t cand = m_head[hash(data + pos)]; cand != kNone && chain < m_maxChain;
             cand = m_prev[cand], ++chain) {
            if (cand >= pos || pos - cand > maxDistance)
                break;
            uint32_t n = 0;
            while (n < limit && data[cand + n] == data[pos + n])
                ++n;
            if (n > best.length) {
                best.length = n;
                best.distance = pos - cand;
                if (n == limit)
                    break;
            }
        }
        if (best.length < minLength)
            best = Match{};
        return best;
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    uint32_t hash(const uint8_t* p) const {
        return ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - m_hashBits);
    }
    unsigned m_hashBits;
    std::vector<uint32_t> m_head;
    std::unique_ptr<uint32_t[]> m_prev;
    unsigned m_maxChain;
};

// ---------------------------------------------------------------- MPPC

// Token writers of MS-RDPBCGR 3.1.8.4.1 (large = false) and 3.1.8.4.2.
inline void mppcLiteral(MsbBitWriter& w, uint8_t byte) {
    if (byte < 0x80)
        w.put(byte, 8);
    else
        w.put(0x100 | (byte & 0x7F), 9); // 10 + 7 bits
}

inline void mppcCopyOffset(MsbBitWriter& w, uint32_t offset, bool large) {
    if (large) {
        if (offset < 64)
            w.put((0x1Fu << 6) | offset, 11);
        else if (offset < 320)
            w.put((0x1Eu << 8) | (offset - 64), 13);
        else if (offset < 2368)
            w.put((0xEu << 11) | (offset - 320), 15);
        else
            w.put((0x6u << 16) | (offset - 2368), 19);
    } else {
        if (offset < 64)
            w.put((0xFu << 6) | offset, 10);
        else if (offset < 320)
            w.put((0xEu << 8) | (offset - 64), 12);
        else
            w.put((0x6u << 13) | (offset - 320), 16);
    }
}

inline void mppcLength(MsbBitWriter& w, uint32_t length) {
    if (length == 3) {
        w.put(0, 1);
        return;
    }
    unsigned valueBits = 2; // lengths 4..7
    while ((length >> valueBits) > 1)
        ++valueBits;
    w.unary(valueBits - 1);
    w.put(length - (1u << valueBits), valueBits);
}

inline void mppcCopy(MsbBitWriter& w, uint32_t offset, uint32_t length, bool large) {
    mppcCopyOffset(w, offset, large);
    mppcLength(w, length);
}

struct MppcToken {
    bool copy;
    uint8_t literal;
    uint32_t offset;
    uint32_t length;
    bool operator==(const MppcToken& o) const {
        return copy == o.copy && (copy ? offset == o.offset && length == o.length : literal == o.literal);
    }
};

struct Packet {
    uint32_t flags = 0;
    Bytes data;
};

// A host's MPPC compressor: greedy longest matches of at least 3 bytes in
// the history written since the last PACKET_AT_FRONT, the most recent one
// among equals. The first packet is flushed; a packet that does not fit
// behind the history starts at the front again.
class MppcCompressor {
public:
    explicit MppcCompressor(bool large, unsigned maxChain = 1u << 30)
        : m_large(large), m_ring(large ? bulk::kHistoryBytes : bulk::kHistoryBytes8K), m_history(m_ring),
          m_finder(m_ring, maxChain) {}

    Packet compress(const uint8_t* data, size_t n, std::vector<MppcToken>* tokens = nullptr) {
        Packet packet;
        packet.flags = (m_large ? bulk::PACKET_COMPR_TYPE_64K : bulk::PACKET_COMPR_TYPE_8K) | bulk::PACKET_COMPRESSED;
        if (m_first) {
            packet.flags |= bulk::PACKET_FLUSHED;
            m_first = false;
        }
        if (n > m_ring - m_pos) {
            packet.flags |= bulk::PACKET_AT_FRONT;
            m_pos = 0;
            m_finder.clear();
        }
        if (n)
            std::memcpy(m_history.data() + m_pos, data, n);
        const uint32_t end = m_pos + uint32_t(n);
        const uint32_t maxLength = m_large ? 65535 : 8191;
        MsbBitWriter w;
        uint32_t pos = m_pos;
        while (pos < end) {
            const Match m = m_finder.find(m_history.data(), pos, end, 3, maxLength, m_ring - 1);
            if (m.length) {
                mppcCopy(w, m.distance, m.length, m_large);
                if (tokens)
                    tokens->push_back({true, 0, m.distance, m.length});
                for (uint32_t i = 0; i < m.length; ++i, ++pos)
                    if (end - pos >= 3)
                        m_finder.insert(m_history.data(), pos);
            } else {
                mppcLiteral(w, m_history[pos]);
                if (tokens)
                    tokens->push_back({false, m_history[pos], 0, 0});
                if (end - pos >= 3)
                    m_finder.insert(m_history.data(), pos);
                ++pos;
            }
        }
        m_pos = end;
        packet.data = w.bytes();
        return packet;
    }

private:
    bool m_large;
    uint32_t m_ring;
    Bytes m_history;
    MatchFinder m_finder;
    uint32_t m_pos = 0;
    bool m_first = true;
};

// ---------------------------------------------------------------- RDP 6.0

inline void rdp6Symbol(LsbBitWriter& w, int symbol) { w.put(rdp6::HuffCodeLEC[symbol], rdp6::HuffLengthLEC[symbol]); }

inline void rdp6EndOfData(LsbBitWriter& w) { rdp6Symbol(w, rdp6::kLecEndOfData); }

// A copy offset class symbol and its extra bits (offset 1 and up).
inline void rdp6CopyOffset(LsbBitWriter& w, uint32_t offset) {
    const uint32_t value = offset + 1;
    int lut = 31;
    while (rdp6::CopyOffsetBaseLUT[lut] > value)
        --lut;
    rdp6Symbol(w, rdp6::kLecCopyOffsetFirst + lut);
    w.put(value - rdp6::CopyOffsetBaseLUT[lut], rdp6::CopyOffsetBitsLUT[lut]);
}

inline void rdp6CacheReference(LsbBitWriter& w, int entry) { rdp6Symbol(w, rdp6::kLecCacheFirst + entry); }

// Lengths 2 to 16385.
inline void rdp6Length(LsbBitWriter& w, uint32_t length) {
    int lut = 0;
    if (length > 769) {
        lut = 28;
    } else {
        lut = 27;
        while (rdp6::LoMBaseLUT[lut] > length)
            --lut;
    }
    w.put(rdp6::HuffCodeLOM[lut], rdp6::HuffLengthLOM[lut]);
    w.put(length - rdp6::LoMBaseLUT[lut], rdp6::LoMBitsLUT[lut]);
}

// A host's RDP 6.0 compressor: greedy longest matches of at least 3 bytes,
// coded through the offset cache when the offset is in it. The first packet
// is flushed; a packet that does not fit slides the last 32 KiB of history
// to the front.
class Rdp6Compressor {
public:
    static constexpr uint32_t kMaxPacket = bulk::kRdp6SlideBytes;
    static constexpr uint32_t kMaxLength = 16385;

    explicit Rdp6Compressor(unsigned maxChain = 1u << 30)
        : m_history(bulk::kHistoryBytes), m_finder(bulk::kHistoryBytes, maxChain) {}

    // n <= kMaxPacket.
    Packet compress(const uint8_t* data, size_t n) {
        Packet packet;
        packet.flags = bulk::PACKET_COMPR_TYPE_RDP6 | bulk::PACKET_COMPRESSED;
        if (m_first) {
            packet.flags |= bulk::PACKET_FLUSHED;
            m_first = false;
        }
        if (n > bulk::kHistoryBytes - m_pos) {
            packet.flags |= bulk::PACKET_AT_FRONT;
            std::memmove(m_history.data(), m_history.data() + m_pos - bulk::kRdp6SlideBytes, bulk::kRdp6SlideBytes);
            m_pos = bulk::kRdp6SlideBytes;
            m_finder.clear();
            for (uint32_t p = 0; p + 3 <= m_pos; ++p)
                m_finder.insert(m_history.data(), p);
        }
        if (n)
            std::memcpy(m_history.data() + m_pos, data, n);
        const uint32_t end = m_pos + uint32_t(n);
        LsbBitWriter w;
        uint32_t pos = m_pos;
        while (pos < end) {
            const Match m = m_finder.find(m_history.data(), pos, end, 3, kMaxLength, bulk::kHistoryBytes - 1);
            if (m.length) {
                const int entry = cacheEntry(m.distance);
                if (entry >= 0) {
                    rdp6CacheReference(w, entry);
                    std::swap(m_cache[0], m_cache[entry]);
                } else {
                    rdp6CopyOffset(w, m.distance);
                    std::memmove(m_cache + 1, m_cache, 3 * sizeof m_cache[0]);
                    m_cache[0] = uint16_t(m.distance);
                }
                rdp6Length(w, m.length);
                for (uint32_t i = 0; i < m.length; ++i, ++pos)
                    if (end - pos >= 3)
                        m_finder.insert(m_history.data(), pos);
            } else {
                rdp6Symbol(w, m_history[pos]);
                if (end - pos >= 3)
                    m_finder.insert(m_history.data(), pos);
                ++pos;
            }
        }
        rdp6EndOfData(w);
        m_pos = end;
        packet.data = w.bytes();
        return packet;
    }

private:
    int cacheEntry(uint32_t distance) const {
        for (int i = 0; i < 4; ++i)
            if (m_cache[i] == distance)
                return i;
        return -1;
    }

    Bytes m_history;
    MatchFinder m_finder;
    uint16_t m_cache[4] = {0, 0, 0, 0};
    uint32_t m_pos = 0;
    bool m_first = true;
};

// ---------------------------------------------------------------- ZGFX

// Token writers of MS-RDPEGFX 3.1.9.1.1.
inline void zgfxLiteral(MsbBitWriter& w, uint8_t byte) {
    struct Short {
        uint8_t byte;
        unsigned bits;
        unsigned code;
    };
    static const Short kShort[] = {
        {0x00, 5, 24},  {0x01, 5, 25},  {0x02, 6, 52},  {0x03, 6, 53},  {0xFF, 6, 54},  {0x04, 7, 110},
        {0x05, 7, 111}, {0x06, 7, 112}, {0x07, 7, 113}, {0x08, 7, 114}, {0x09, 7, 115}, {0x0A, 7, 116},
        {0x0B, 7, 117}, {0x3A, 7, 118}, {0x3B, 7, 119}, {0x3C, 7, 120}, {0x3D, 7, 121}, {0x3E, 7, 122},
        {0x3F, 7, 123}, {0x40, 7, 124}, {0x80, 7, 125}, {0x0C, 8, 252}, {0x38, 8, 253}, {0x39, 8, 254},
        {0x66, 8, 255},
    };
    for (const Short& s : kShort) {
        if (s.byte == byte) {
            w.put(s.code, s.bits);
            return;
        }
    }
    w.put(byte, 9); // 0 + 8 bits
}

// Distances 1 to 2^24 + 17094303.
inline void zgfxDistance(MsbBitWriter& w, uint32_t distance) {
    struct Range {
        unsigned bits, code, valueBits;
        uint32_t base;
    };
    static const Range kRanges[] = {
        {5, 17, 5, 0},         {5, 18, 7, 32},        {5, 19, 9, 160},        {5, 20, 10, 672},
        {5, 21, 12, 1696},     {6, 44, 14, 5792},     {6, 45, 15, 22176},     {7, 92, 18, 54944},
        {7, 93, 20, 317088},   {8, 188, 20, 1365664}, {8, 189, 21, 2414240},  {9, 380, 22, 4511392},
        {9, 381, 23, 8705696}, {9, 382, 24, 17094304},
    };
    for (const Range& r : kRanges) {
        if (distance - r.base < (uint64_t(1) << r.valueBits)) {
            w.put(r.code, r.bits);
            w.put(distance - r.base, r.valueBits);
            return;
        }
    }
}

// Lengths 3 and up.
inline void zgfxLength(MsbBitWriter& w, uint32_t length) {
    if (length == 3) {
        w.put(0, 1);
        return;
    }
    unsigned valueBits = 2; // 2^(k+2) + k+2 bits, k = valueBits - 2
    while ((length >> valueBits) > 1)
        ++valueBits;
    w.unary(valueBits - 1); // the leading 1 and k more, then 0
    w.put(length - (1u << valueBits), valueBits);
}

inline void zgfxMatch(MsbBitWriter& w, uint32_t distance, uint32_t length) {
    zgfxDistance(w, distance);
    zgfxLength(w, length);
}

// Distance 0: a 15-bit count and that many bytes from the next byte boundary.
inline void zgfxRaw(MsbBitWriter& w, const uint8_t* data, uint32_t count) {
    w.put(17, 5);
    w.put(0, 5);
    w.put(count, 15);
    w.putBytes(data, count);
}

// A compressed segment from its bits: header 0x24, the bytes, the count of
// unused bits.
inline Bytes zgfxSegment(const MsbBitWriter& w) {
    Bytes segment{0x24};
    segment.insert(segment.end(), w.bytes().begin(), w.bytes().end());
    segment.push_back(uint8_t(w.padding()));
    return segment;
}

inline Bytes zgfxRawSegment(const uint8_t* data, size_t n) {
    Bytes segment{0x04};
    segment.insert(segment.end(), data, data + n);
    return segment;
}

inline Bytes zgfxSingle(const Bytes& segment) {
    Bytes message{zgfx::ZGFX_SEGMENTED_SINGLE};
    message.insert(message.end(), segment.begin(), segment.end());
    return message;
}

inline void putU16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void putU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes zgfxMultipart(const std::vector<Bytes>& segments, uint32_t total) {
    Bytes message{zgfx::ZGFX_SEGMENTED_MULTIPART};
    putU16(message, uint16_t(segments.size()));
    putU32(message, total);
    for (const Bytes& s : segments) {
        putU32(message, uint32_t(s.size()));
        message.insert(message.end(), s.begin(), s.end());
    }
    return message;
}

// A host's ZGFX compressor: greedy matches of at least 3 bytes anywhere in
// the last 2,500,000 bytes it sent, segments of at most 65,535 bytes, one
// segment per message when it fits and a multipart message otherwise.
class ZgfxCompressor {
public:
    static constexpr uint32_t kSegmentInput = 65535;

    // capacity: the most bytes this compressor will ever be given.
    explicit ZgfxCompressor(size_t capacity, unsigned maxChain = 1u << 30)
        : m_finder(capacity, maxChain), m_capacity(capacity) {
        m_sent.reserve(capacity);
    }

    Bytes compress(const uint8_t* data, size_t n) {
        if (n > m_capacity - m_sent.size())
            throw std::length_error("ZgfxCompressor: capacity exceeded");
        std::vector<Bytes> segments;
        size_t done = 0;
        do {
            const size_t chunk = std::min<size_t>(kSegmentInput, n - done);
            segments.push_back(segment(data + done, chunk));
            done += chunk;
        } while (done < n);
        if (segments.size() == 1)
            return zgfxSingle(segments[0]);
        return zgfxMultipart(segments, uint32_t(n));
    }

    // Literals and matches written so far.
    uint64_t tokens() const { return m_tokens; }

private:
    Bytes segment(const uint8_t* data, size_t n) {
        const uint32_t start = uint32_t(m_sent.size());
        if (n)
            m_sent.insert(m_sent.end(), data, data + n);
        const uint32_t end = uint32_t(m_sent.size());
        MsbBitWriter w;
        uint32_t pos = start;
        while (pos < end) {
            const Match m = m_finder.find(m_sent.data(), pos, end, 3, 65535, zgfx::kHistoryBytes);
            ++m_tokens;
            if (m.length) {
                zgfxMatch(w, m.distance, m.length);
                for (uint32_t i = 0; i < m.length; ++i, ++pos)
                    if (end - pos >= 3)
                        m_finder.insert(m_sent.data(), pos);
            } else {
                zgfxLiteral(w, m_sent[pos]);
                if (end - pos >= 3)
                    m_finder.insert(m_sent.data(), pos);
                ++pos;
            }
        }
        return zgfxSegment(w);
    }

    MatchFinder m_finder;
    size_t m_capacity;
    Bytes m_sent;
    uint64_t m_tokens = 0;
};

} // namespace bulktest
