#pragma once

// Size limits shared by the bitmap and surface decoders: every size a host
// sends is checked here, in 64-bit arithmetic, before a buffer is made for it.

#include <cstdint>

// No bitmap is wider or taller than the largest desktop a client can ask for
// (desktopWidth and desktopHeight are at most 8192, MS-RDPBCGR 2.2.1.3.2); a
// larger one can only be an attempt to make the server allocate for it, and
// all sessions share one process.
constexpr uint32_t kMaxBitmapDimension = 8192;

// True when a width x height bitmap is at least 1 x 1 and within the limit.
inline bool bitmap_dimensions_valid(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxBitmapDimension && height <= kMaxBitmapDimension;
}

// Bytes of a width x height bitmap of 32-bit pixels, or 0 when the size is
// not valid: what a caller may allocate for a decoder's output.
inline uint64_t bitmap_pixel_bytes(int64_t width, int64_t height) {
    return bitmap_dimensions_valid(width, height) ? uint64_t(width) * uint64_t(height) * 4u : 0u;
}
