#pragma once

// Splits a fuzz input into the parts of a sequence: each part is a
// length in front of its bytes; a length past the end takes what is left.

#include <cstddef>
#include <cstdint>

namespace bulkfuzz {

class Chunks {
public:
    Chunks(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool more() const { return m_at < m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t u16() {
        const uint16_t low = byte();
        return uint16_t(low | (uint16_t(byte()) << 8));
    }
    // The next n bytes, or fewer at the end; *n is set to what was taken.
    const uint8_t* take(size_t* n) {
        const size_t left = m_size - m_at;
        if (*n > left)
            *n = left;
        const uint8_t* p = m_data + m_at;
        m_at += *n;
        return p;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace bulkfuzz
