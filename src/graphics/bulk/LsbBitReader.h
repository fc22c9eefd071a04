#pragma once

// A bit reader (least significant bit first) over one compressed buffer for
// the bulk decoders. A decoder peeks a 64-bit window, takes a whole token
// out of it and then skips the token's bits, so the bounds check is one
// comparison per token. Past the end of the input the window reads zeros; a
// token that used them shows as overrun(), and the decoder refuses it before
// acting on it.

#include "graphics/bulk/BitReader.h"

#include <cstdint>
#include <cstring>

namespace bulk {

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

} // namespace bulk
