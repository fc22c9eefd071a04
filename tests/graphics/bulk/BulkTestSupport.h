#pragma once

// Helpers shared by the bulk decompressor tests: bit strings as the
// documents print them, a byte-by-byte model of a history ring, and one
// call of the decompressor with its result and output.

#include "BulkEncoders.h"

#include "graphics/bulk/Mppc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bulktest {

// "110 0001011000000": the bits most significant first, blanks ignored,
// the last byte padded with zeros.
inline Bytes msbBits(const std::string& text) {
    MsbBitWriter w;
    for (char c : text)
        if (c == '0' || c == '1')
            w.put(c == '1', 1);
    return w.bytes();
}

// Reference semantics of a history ring of `size` bytes: each byte is copied
// on its own, in order, from `offset` bytes back, wrapping at the ring's
// start.
struct RingModel {
    explicit RingModel(uint32_t size) : ring(size, 0), size(size) {}
    void literal(uint8_t b) { ring[pos++] = b; }
    void bytes(const Bytes& b) {
        for (uint8_t v : b)
            literal(v);
    }
    void copy(uint32_t offset, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i, ++pos)
            ring[pos] = ring[(pos + size - offset % size) % size];
    }
    Bytes since(uint32_t start) const { return Bytes(ring.begin() + start, ring.begin() + pos); }

    Bytes ring;
    uint32_t size;
    uint32_t pos = 0;
};

struct Decoded {
    bulk::BulkResult result;
    uint32_t roff = 0;
    uint32_t rlen = 0;
    Bytes out;
};

inline Decoded run(rdp_mppc_dec& dec, uint32_t flags, const Bytes& data) {
    Decoded d;
    d.result = dec.decompress(data.data(), int(data.size()), flags, &d.roff, &d.rlen);
    if (d.result == bulk::BulkResult::Ok)
        d.out.assign(dec.history() + d.roff, dec.history() + d.roff + d.rlen);
    return d;
}

inline Bytes pseudoRandom(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) {
        seed = seed * 1103515245u + 12345u;
        v = uint8_t(seed >> 16);
    }
    return b;
}

inline Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

} // namespace bulktest
