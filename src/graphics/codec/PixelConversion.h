#pragma once

// The widening of 15- and 16-bit RDP colours into the session's 32-bit
// pixels (0xAARRGGBB, alpha 0xFF), shared by the raw conversion and the
// interleaved decoder. Each 5-bit value v becomes (v << 3) | (v >> 2) and the
// 6-bit green g becomes (g << 2) | (g >> 4), so full intensity stays 0xFF.

#include <cstdint>

// Bits 14-10 red, 9-5 green, 4-0 blue (bit 15 ignored).
inline uint32_t rgb555_to_argb(uint32_t v) {
    const uint32_t r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
}

// Bits 15-11 red, 10-5 green, 4-0 blue.
inline uint32_t rgb565_to_argb(uint32_t v) {
    const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// Three bytes blue, green, red.
inline uint32_t bgr24_to_argb(const uint8_t* p) {
    return 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
