#pragma once

// A bit reader (most significant bit first) over one compressed buffer for
// the bulk decoders. A decoder peeks a 64-bit window, takes a whole token
// out of it and then skips the token's bits, so the bounds check is one
// comparison per token. Past the end of the input the window reads zeros; a
// token that used them shows as overrun(), and the decoder refuses it before
// acting on it.

#include "graphics/bulk/BitReader.h"

#include <cstdint>
#include <cstring>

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

} // namespace bulk
