#pragma once

// What the bulk decoders' bit readers (LsbBitReader.h, MsbBitReader.h) and
// their history copies share: the forced inlining of their small helpers
// and the copy of a back reference.

#include <cstdint>
#include <cstring>

// The decoders' inner loops rely on these small helpers being inlined.
#define BULK_INLINE inline __attribute__((always_inline))

namespace bulk {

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
