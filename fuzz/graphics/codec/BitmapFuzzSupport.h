#pragma once

// Shared check of the bitmap decoder fuzz targets: a decode must not depend
// on what the destination held before. Two buffers filled with different
// patterns must come out equal with the same result, so "true" means every
// pixel was written and "false" leaves no byte of the old contents.

#include <cstdint>
#include <cstdlib>
#include <vector>

template <typename Decode>
void checkNoStalePixels(size_t pixels, Decode decode) {
    std::vector<uint32_t> first(pixels, 0x00000000u), second(pixels, 0xA5C3E1F0u);
    const bool a = decode(first.data());
    const bool b = decode(second.data());
    if (a != b || first != second)
        std::abort();
}
