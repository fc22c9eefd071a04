#pragma once

// Bit readers over one compressed buffer for the bulk decoders. A decoder
// peeks a 64-bit window, takes a whole token out of it and then skips the
// token's bits, so the bounds check is one comparison per token. Past the
// end of the input the window reads zeros; a token that used them shows as
// overrun(), and the decoder refuses it before acting on it.

#include <cstdint>
#include <cstring>

// The decoders' inner loops rely on these small helpers being inlined.
#define BULK_INLINE inline __attribute__((always_inline))

namespace bulk {

// Bits most significant first within each byte (MPPC, MS-RDPBCGR 3.1.8.4;
// ZGFX, MS-RDPEGFX 3.1.9.1.1).
class MsbBitReader {
public:
    MsbBitReader(const uint8_t* data, uint32_t length, uint64_t bits)
        : m_data(data), m_length(length), m_bits(bits) {}

    // The next bits, first bit in bit 63. At least kWindowBits are valid.
    BULK_INLINE uint64_t peek() const {
        const uint64_t at = m_pos >> 3;
        uint64_t word = 0;
        if (at + 8 <= m_length) {
            std::memcpy(&word, m_data + at, 8);
            word = __builtin_bswap64(word);
        } else {
            for (unsigned i = 0; i < 8 && at + i < m_length; ++i)
                word |= uint64_t(m_data[at + i]) << (56 - 8 * i);
        }
        return word << (m_pos & 7);
    }
    void skip(uint64_t bits) { m_pos += bits; }
    // Moves on to the next byte boundary.
    void alignToByte() { m_pos = (m_pos + 7) & ~uint64_t(7); }
    uint64_t position() const { return m_pos; }
    // Bits of the input not yet taken; 0 once a token ran past the end.
    uint64_t left() const { return m_pos < m_bits ? m_bits - m_pos : 0; }
    bool overrun() const { return m_pos > m_bits; }

    static constexpr unsigned kWindowBits = 57;

private:
    const uint8_t* m_data;
    uint64_t m_length; // bytes that may be read
    uint64_t m_bits;   // bits that count as input (the last byte may be padding)
    uint64_t m_pos = 0;
};

// Bits least significant first within each byte (RDP 6.0, MS-RDPEGDI
// 3.1.8.1).
class LsbBitReader {
public:
    LsbBitReader(const uint8_t* data, uint32_t length) : m_data(data), m_length(length), m_bits(uint64_t(length) * 8) {}

    // The next bits, first bit in bit 0. At least kWindowBits are valid.
    BULK_INLINE uint64_t peek() const {
        const uint64_t at = m_pos >> 3;
        uint64_t word = 0;
        if (at + 8 <= m_length) {
            std::memcpy(&word, m_data + at, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            word = __builtin_bswap64(word);
#endif
        } else {
            for (unsigned i = 0; i < 8 && at + i < m_length; ++i)
                word |= uint64_t(m_data[at + i]) << (8 * i);
        }
        return word >> (m_pos & 7);
    }
    void skip(uint64_t bits) { m_pos += bits; }
    uint64_t left() const { return m_pos < m_bits ? m_bits - m_pos : 0; }
    bool overrun() const { return m_pos > m_bits; }

    static constexpr unsigned kWindowBits = 57;

private:
    const uint8_t* m_data;
    uint64_t m_length;
    uint64_t m_bits;
    uint64_t m_pos = 0;
};

// Copies `length` bytes to dst from `distance` bytes before it, as a byte
// by byte copy in increasing order would: a distance shorter than the
// length repeats the last `distance` bytes. The source lies wholly before
// dst (distance >= 1). Only the `length` bytes at dst are written: the
// bytes after them may still be history a later copy reads.
BULK_INLINE void copyBackReference(uint8_t* dst, uint64_t distance, uint64_t length) {
    const uint8_t* from = dst - distance;
    if (distance >= length) {
        // Apart: short copies as two overlapping words, both read first.
        if (length >= 8 && length <= 16) {
            uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + length - 8, 8);
            std::memcpy(dst, &head, 8);
            std::memcpy(dst + length - 8, &tail, 8);
        } else if (length >= 4 && length < 8) {
            uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + length - 4, 4);
            std::memcpy(dst, &head, 4);
            std::memcpy(dst + length - 4, &tail, 4);
        } else if (length < 4) {
            for (uint64_t i = 0; i < length; ++i)
                dst[i] = from[i];
        } else {
            std::memcpy(dst, from, length);
        }
        return;
    }
    if (distance == 1) {
        std::memset(dst, *from, length);
        return;
    }
    if (distance >= 8 && length <= 64) {
        // Every word read lies at least 8 bytes back: already written.
        uint64_t i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, from + i, 8);
            std::memcpy(dst + i, &word, 8);
        }
        for (; i < length; ++i)
            dst[i] = from[i];
        return;
    }
    if (length <= 32) {
        for (uint64_t i = 0; i < length; ++i)
            dst[i] = from[i];
        return;
    }
    // The bytes from `from` repeat with period `distance`, so each round may
    // copy everything produced so far: the block doubles every time.
    uint8_t* out = dst;
    while (length) {
        const uint64_t chunk = length < uint64_t(out - from) ? length : uint64_t(out - from);
        std::memcpy(out, from, chunk);
        out += chunk;
        length -= chunk;
    }
}

} // namespace bulk
