#include "graphics/bulk/Mppc.h"

#include "graphics/bulk/BitReader.h"
#include "graphics/bulk/LsbBitReader.h"
#include "graphics/bulk/MsbBitReader.h"
#include "graphics/bulk/Rdp6Tables.h"

#include <cstring>
#include <new>

using bulk::BulkResult;

namespace {

// Length-of-match prefixes longer than this many one-bits encode nothing
// (MS-RDPBCGR 3.1.8.4.1: lengths up to 8191 in RDP 4.0; 3.1.8.4.2: up to
// 65535 in RDP 5.0).
constexpr unsigned kMaxLengthOnes4 = 11;
constexpr unsigned kMaxLengthOnes5 = 14;

// Copy offset classes by the first five bits of a token that begins 11:
// prefix length, value bits and the value's base (MS-RDPBCGR 3.1.8.4.1 and
// 3.1.8.4.2). One look-up instead of a chain of tests on noisy data.
struct OffsetClass {
    uint8_t prefixBits;
    uint8_t valueBits;
    uint16_t base;
};
constexpr OffsetClass kOffsetClasses8K[32] = {
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {},
    {3, 13, 320}, {3, 13, 320}, {3, 13, 320}, {3, 13, 320}, // 110
    {4, 8, 64}, {4, 8, 64},                                   // 1110
    {4, 6, 0}, {4, 6, 0},                                     // 1111
};
constexpr OffsetClass kOffsetClasses64K[32] = {
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {},
    {3, 16, 2368}, {3, 16, 2368}, {3, 16, 2368}, {3, 16, 2368}, // 110
    {4, 11, 320}, {4, 11, 320},                                   // 1110
    {5, 8, 64},                                                   // 11110
    {5, 6, 0},                                                    // 11111
};

// Copies `length` bytes to history + pos from `offset` bytes back in a ring
// of Ring bytes (a power of two): a source before the buffer start
// continues at the same distance from the ring's end, then on from the
// start. The caller has made sure that pos + length <= Ring.
template <uint32_t Ring>
BULK_INLINE void copyFromRing(uint8_t* history, uint32_t pos, uint32_t offset, uint32_t length) {
    static_assert((Ring & (Ring - 1)) == 0, "the ring is a power of two");
    offset &= Ring - 1;
    if (offset == 0)
        return; // each byte would be copied onto itself
    if (offset > pos) {
        // The first bytes come from the ring's end. They lie ahead of the
        // bytes being written, so a forward copy reads them before any is
        // overwritten.
        const uint32_t fromEnd = offset - pos;
        const uint32_t first = length < fromEnd ? length : fromEnd;
        std::memmove(history + pos, history + (Ring - fromEnd), first);
        pos += first;
        length -= first;
        if (length == 0)
            return;
    }
    bulk::copyBackReference(history + pos, offset, length);
}

// MPPC tokens (MS-RDPBCGR 3.1.8.4.1 for the 8 KiB history, 3.1.8.4.2 for
// 64 KiB), read most significant bit first, from history + start on.
// Decoding ends when fewer than 8 bits are left: the last byte's unused
// bits. On Ok *end is the position after the output.
template <bool Large>
BulkResult decodeMppcTokens(uint8_t* const history, const uint8_t* data, uint32_t length, uint32_t start,
                            uint32_t* end) {
    constexpr uint32_t ring = Large ? bulk::kHistoryBytes : bulk::kHistoryBytes8K;
    constexpr unsigned maxOnes = Large ? kMaxLengthOnes5 : kMaxLengthOnes4;
    bulk::MsbBitReader in(data, length, uint64_t(length) * 8);
    uint32_t pos = start;

    while (in.left() >= 8) {
        const uint64_t w = in.peek();
        if ((w >> 62) != 3) {
            // Literals: 0 + 7 bits below 0x80, 10 + 7 bits for 0x80 and up.
            const unsigned high = unsigned(w >> 63);
            in.skip(8 + high);
            if (in.overrun())
                return BulkResult::InputShort;
            if (pos >= ring)
                return BulkResult::OutputFull;
            history[pos++] = uint8_t(uint8_t(w >> (56 - high)) | (high << 7));
            continue;
        }

        // Copy offset: its class from the prefix, then the value bits.
        const OffsetClass& cls = (Large ? kOffsetClasses64K : kOffsetClasses8K)[(w >> 59) & 0x1F];
        const uint32_t offset = cls.base + uint32_t((w << cls.prefixBits) >> (64 - cls.valueBits));
        unsigned used = cls.prefixBits + cls.valueBits;
        if (offset == 0) {
            // No length follows, nothing is copied.
            in.skip(used);
            if (in.overrun())
                return BulkResult::InputShort;
            continue;
        }

        // Length of match: 0 for 3; else k one-bits, a zero and k + 1 bits
        // for 2^(k+1) + those bits.
        const uint64_t lw = w << used; // the low `used` bits are zero, so lw has a zero bit
        const unsigned ones = unsigned(__builtin_clzll(~lw));
        if (ones > maxOnes) {
            // Undecodable: passed over, as the format has no such length.
            in.skip(used + maxOnes + 1);
            if (in.overrun())
                return BulkResult::InputShort;
            continue;
        }
        const unsigned valueBits = ones + 1;
        const uint32_t value = uint32_t((lw << valueBits) >> (64 - valueBits));
        const uint32_t matchLength = ones ? (1u << valueBits) + value : 3;
        used += ones ? 2 * valueBits : 1;
        in.skip(used);
        if (in.overrun())
            return BulkResult::InputShort;
        if (matchLength > ring - pos)
            return BulkResult::OutputFull;
        copyFromRing<ring>(history, pos, offset, matchLength);
        pos += matchLength;
    }
    *end = pos;
    return BulkResult::Ok;
}

} // namespace

rdp_mppc_dec::rdp_mppc_dec() : m_history(new uint8_t[bulk::kHistoryBytes]()) {}

BulkResult rdp_mppc_dec::decompress(const uint8_t* data, int length, uint32_t flags, uint32_t* roff,
                                    uint32_t* rlen) {
    switch (flags & bulk::PACKET_COMPR_TYPE_MASK) {
    case bulk::PACKET_COMPR_TYPE_8K:
        return decompress4(data, length, flags, roff, rlen);
    case bulk::PACKET_COMPR_TYPE_64K:
        return decompress5(data, length, flags, roff, rlen);
    case bulk::PACKET_COMPR_TYPE_RDP6:
        return decompress6(data, length, flags, roff, rlen);
    default:
        // RDP 6.1 and the undefined types: the history stays as it is.
        return BulkResult::Unsupported;
    }
}

BulkResult rdp_mppc_dec::storeUncompressed(const uint8_t* data, uint32_t length, uint32_t ring, uint32_t* rlen) {
    if (length > ring - m_historyOffset)
        return BulkResult::OutputFull;
    if (length)
        std::memcpy(m_history.get() + m_historyOffset, data, length);
    m_historyOffset += length;
    *rlen = length;
    return BulkResult::Ok;
}

BulkResult rdp_mppc_dec::prologueMppc(const uint8_t* data, int length, uint32_t flags, uint32_t* roff,
                                      uint32_t* rlen) {
    if (!roff || !rlen)
        return BulkResult::BadArgument;
    *rlen = 0;
    *roff = m_historyOffset;
    if (length < 0 || (length > 0 && !data))
        return BulkResult::BadArgument;
    // The old contents stay after PACKET_AT_FRONT: the history is a ring,
    // and the first copies may reach back into its end (MS-RDPBCGR 3.1.8.3).
    if (flags & bulk::PACKET_AT_FRONT)
        m_historyOffset = 0;
    if (flags & bulk::PACKET_FLUSHED) {
        std::memset(m_history.get(), 0, bulk::kHistoryBytes);
        m_historyOffset = 0;
    }
    *roff = m_historyOffset;
    return BulkResult::Ok;
}

BulkResult rdp_mppc_dec::decompress4(const uint8_t* data, int length, uint32_t flags, uint32_t* roff,
                                     uint32_t* rlen) {
    const BulkResult prologue = prologueMppc(data, length, flags, roff, rlen);
    if (prologue != BulkResult::Ok)
        return prologue;
    // An RDP 4.0 history that grew past 8 KiB in a 5.0 or 6.0 PDU before
    // has no place in the 8 KiB ring.
    if (m_historyOffset > bulk::kHistoryBytes8K)
        return BulkResult::OutputFull;
    if (!(flags & bulk::PACKET_COMPRESSED))
        return storeUncompressed(data, uint32_t(length), bulk::kHistoryBytes8K, rlen);
    return decodeMppc(data, uint32_t(length), false, m_historyOffset, rlen);
}

BulkResult rdp_mppc_dec::decompress5(const uint8_t* data, int length, uint32_t flags, uint32_t* roff,
                                     uint32_t* rlen) {
    const BulkResult prologue = prologueMppc(data, length, flags, roff, rlen);
    if (prologue != BulkResult::Ok)
        return prologue;
    if (!(flags & bulk::PACKET_COMPRESSED))
        return storeUncompressed(data, uint32_t(length), bulk::kHistoryBytes, rlen);
    return decodeMppc(data, uint32_t(length), true, m_historyOffset, rlen);
}

BulkResult rdp_mppc_dec::decodeMppc(const uint8_t* data, uint32_t length, bool large, uint32_t start,
                                    uint32_t* rlen) {
    uint32_t end = start;
    const BulkResult result = large ? decodeMppcTokens<true>(m_history.get(), data, length, start, &end)
                                    : decodeMppcTokens<false>(m_history.get(), data, length, start, &end);
    if (result != BulkResult::Ok)
        return result;
    *rlen = end - start;
    m_historyOffset = end;
    return BulkResult::Ok;
}

BulkResult rdp_mppc_dec::decompress6(const uint8_t* data, int length, uint32_t flags, uint32_t* roff,
                                     uint32_t* rlen) {
    if (!roff || !rlen)
        return BulkResult::BadArgument;
    *rlen = 0;
    *roff = m_historyOffset;
    if (length < 0 || (length > 0 && !data))
        return BulkResult::BadArgument;
    if (flags & bulk::PACKET_FLUSHED) {
        // A flush empties what a slide-back would have kept, so with both
        // flags only the flush counts.
        std::memset(m_history.get(), 0, bulk::kHistoryBytes);
        std::memset(m_offsetCache, 0, sizeof m_offsetCache);
        m_historyOffset = 0;
    } else if (flags & bulk::PACKET_AT_FRONT) {
        // The last 32 KiB of history move to the front (MS-RDPEGDI 3.1.8.1).
        if (m_historyOffset < bulk::kRdp6SlideBytes)
            return BulkResult::HistoryShort;
        std::memmove(m_history.get(), m_history.get() + (m_historyOffset - bulk::kRdp6SlideBytes),
                     bulk::kRdp6SlideBytes);
        m_historyOffset = bulk::kRdp6SlideBytes;
    }
    *roff = m_historyOffset;
    if (!(flags & bulk::PACKET_COMPRESSED))
        return storeUncompressed(data, uint32_t(length), bulk::kHistoryBytes, rlen);
    return decodeRdp6(data, uint32_t(length), m_historyOffset, rlen);
}

// RDP 6.0 tokens (MS-RDPEGDI 3.1.8.1), read least significant bit first: a
// LEC symbol (literal, end of data, copy offset class or offset cache
// entry), after a copy offset its extra bits, a LOM symbol and its extra
// bits. Decoding ends at the end-of-data symbol or when fewer than 8 bits
// are left.
BulkResult rdp_mppc_dec::decodeRdp6(const uint8_t* data, uint32_t length, uint32_t start, uint32_t* rlen) {
    constexpr uint32_t ring = bulk::kHistoryBytes;
    uint8_t* const history = m_history.get();
    bulk::LsbBitReader in(data, length);
    uint32_t pos = start;

    while (in.left() >= 8) {
        const uint64_t w = in.peek();
        const uint16_t lec = rdp6::LecDecode[w & ((1u << rdp6::kLecMaxBits) - 1)];
        unsigned used = unsigned(rdp6::decodeLength(lec));
        const int symbol = rdp6::decodeSymbol(lec);
        if (used == 0)
            return BulkResult::InputShort; // no code starts with these bits
        if (symbol < rdp6::kLecEndOfData) {
            in.skip(used);
            if (in.overrun())
                return BulkResult::InputShort;
            if (pos >= ring)
                return BulkResult::OutputFull;
            history[pos++] = uint8_t(symbol);
            continue;
        }
        if (symbol == rdp6::kLecEndOfData) {
            in.skip(used);
            if (in.overrun())
                return BulkResult::InputShort;
            break;
        }

        uint32_t offset;
        int cacheIndex = -1;
        if (symbol < rdp6::kLecCacheFirst) {
            const int lut = symbol - rdp6::kLecCopyOffsetFirst;
            const unsigned extra = rdp6::CopyOffsetBitsLUT[lut];
            offset = rdp6::CopyOffsetBaseLUT[lut] - 1 + uint32_t((w >> used) & ((1u << extra) - 1));
            used += extra;
        } else if (symbol < rdp6::kLecCacheFirst + 4) {
            cacheIndex = symbol - rdp6::kLecCacheFirst;
            offset = m_offsetCache[cacheIndex];
        } else {
            // A symbol without meaning: nothing to produce.
            in.skip(used);
            if (in.overrun())
                return BulkResult::InputShort;
            continue;
        }
        if (offset == 0) {
            in.skip(used);
            if (in.overrun())
                return BulkResult::InputShort;
            continue;
        }

        const uint16_t lom = rdp6::LomDecode[(w >> used) & ((1u << rdp6::kLomMaxBits) - 1)];
        if (rdp6::decodeLength(lom) == 0)
            return BulkResult::InputShort;
        used += unsigned(rdp6::decodeLength(lom));
        const int lomIndex = rdp6::decodeSymbol(lom);
        const unsigned extra = rdp6::LoMBitsLUT[lomIndex];
        const uint32_t matchLength = rdp6::LoMBaseLUT[lomIndex] + uint32_t((w >> used) & ((1u << extra) - 1));
        used += extra;
        in.skip(used);
        if (in.overrun())
            return BulkResult::InputShort;

        // The offset cache (MS-RDPEGDI 3.1.8.1): a new offset goes to the
        // front and the oldest drops out; a reference to entries 1-3 swaps
        // that entry with entry 0.
        if (cacheIndex < 0) {
            m_offsetCache[3] = m_offsetCache[2];
            m_offsetCache[2] = m_offsetCache[1];
            m_offsetCache[1] = m_offsetCache[0];
            m_offsetCache[0] = uint16_t(offset);
        } else if (cacheIndex > 0) {
            const uint16_t swapped = m_offsetCache[cacheIndex];
            m_offsetCache[cacheIndex] = m_offsetCache[0];
            m_offsetCache[0] = swapped;
        }

        if (matchLength > ring - pos)
            return BulkResult::OutputFull;
        copyFromRing<ring>(history, pos, offset, matchLength);
        pos += matchLength;
    }

    *rlen = pos - start;
    m_historyOffset = pos;
    return BulkResult::Ok;
}

// ---------------------------------------------------------------- entry points

namespace {

int toWire(BulkResult result) { return result == BulkResult::Ok ? 1 : 0; }

} // namespace

int decompress_rdp(rdp_mppc_dec* dec, const uint8_t* data, int length, int flags, uint32_t* roff, uint32_t* rlen) {
    if (!dec)
        return 0;
    return toWire(dec->decompress(data, length, uint32_t(flags), roff, rlen));
}

int decompress_rdp_4(rdp_mppc_dec* dec, const uint8_t* data, int length, int flags, uint32_t* roff, uint32_t* rlen) {
    if (!dec)
        return 0;
    return toWire(dec->decompress4(data, length, uint32_t(flags), roff, rlen));
}

int decompress_rdp_5(rdp_mppc_dec* dec, const uint8_t* data, int length, int flags, uint32_t* roff, uint32_t* rlen) {
    if (!dec)
        return 0;
    return toWire(dec->decompress5(data, length, uint32_t(flags), roff, rlen));
}

int decompress_rdp_6(rdp_mppc_dec* dec, const uint8_t* data, int length, int flags, uint32_t* roff, uint32_t* rlen) {
    if (!dec)
        return 0;
    return toWire(dec->decompress6(data, length, uint32_t(flags), roff, rlen));
}

int decompress_rdp_61(rdp_mppc_dec*, const uint8_t*, int, int, uint32_t*, uint32_t*) { return 0; }

rdp_mppc_dec* mppc_dec_new() {
    try {
        return new rdp_mppc_dec();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void mppc_dec_free(rdp_mppc_dec* dec) { delete dec; }
