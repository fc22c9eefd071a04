#include "graphics/codec/Planar.h"

#include "graphics/codec/BitmapLimits.h"
#include "graphics/codec/CodecKernels.h"

#include <algorithm>
#include <cstring>

namespace {

// A delta byte d stands for (d >> 1) with its sign in bit 0: 0, -1, 1, -2, ...
// (MS-RDPEGDI 3.1.9.2.3), taken modulo 256.
inline uint8_t deltaValue(uint8_t d) {
    return d & 1 ? uint8_t(~(d >> 1)) : uint8_t(d >> 1);
}

// Eight bytes at once, as words: the delta values of eight delta bytes,
// and eight byte-wise sums modulo 256.
constexpr uint64_t kLowBits = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t deltaValues8(uint64_t d) {
    return ((d >> 1) & ~kHighBits) ^ ((d & kLowBits) * 0xFF);
}

inline uint64_t addBytes8(uint64_t a, uint64_t b) {
    return ((a & ~kHighBits) + (b & ~kHighBits)) ^ ((a ^ b) & kHighBits);
}

inline uint64_t load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store8(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

struct PlaneGeometry {
    uint32_t width;
    uint32_t height;
    size_t size() const { return size_t(width) * height; }
};

} // namespace

int64_t decode_planar_rle_plane(const uint8_t* src, size_t length, uint32_t width, uint32_t height, uint8_t* plane) {
    const uint8_t* p = src;
    const uint8_t* const end = src + length;
    for (uint32_t row = 0; row < height; ++row) {
        uint8_t* out = plane + size_t(row) * width;
        const uint8_t* below = row ? out - width : nullptr;
        // A run repeats the last raw value of its scanline (0 before any).
        uint8_t runValue = 0;
        uint32_t x = 0;
        while (x < width) {
            if (p >= end)
                return -1;
            const uint8_t control = *p++;
            uint32_t run = control & 0x0F;
            uint32_t raw = control >> 4;
            // Run lengths 1 and 2 are long runs of 16 and 32 plus the high
            // nibble, without raw values.
            if (run == 1 || run == 2) {
                run = run * 16 + raw;
                raw = 0;
            }
            if (uint64_t(x) + raw + run > width || size_t(end - p) < raw)
                return -1;
            // Where the scanline has sixteen bytes left from x (and the
            // input sixteen from p), raw values and runs go sixteen bytes at
            // a time; the bytes past them are written over by the segments
            // that follow on the scanline.
            if (!below) {
                if (raw && uint64_t(x) + 16 <= width && end - p >= 16) {
                    std::memcpy(out + x, p, 16);
                    runValue = p[raw - 1];
                    p += raw;
                    x += raw;
                } else {
                    for (uint32_t i = 0; i < raw; ++i)
                        out[x++] = runValue = *p++;
                }
                if (run && uint64_t(x) + 16 <= width && run <= 16) {
                    const uint64_t fill = runValue * kLowBits;
                    store8(out + x, fill);
                    store8(out + x + 8, fill);
                } else {
                    std::memset(out + x, runValue, run);
                }
            } else {
                if (raw && uint64_t(x) + 16 <= width && end - p >= 16) {
                    const uint64_t low = deltaValues8(load8(p)), high = deltaValues8(load8(p + 8));
                    store8(out + x, addBytes8(load8(below + x), low));
                    store8(out + x + 8, addBytes8(load8(below + x + 8), high));
                    runValue = uint8_t(raw > 8 ? high >> (8 * (raw - 9)) : low >> (8 * (raw - 1)));
                    p += raw;
                    x += raw;
                } else {
                    for (uint32_t i = 0; i < raw; ++i, ++x) {
                        runValue = deltaValue(*p++);
                        out[x] = uint8_t(below[x] + runValue);
                    }
                }
                const uint64_t add = runValue * kLowBits;
                uint32_t i = x;
                if (runValue == 0) {
                    // Delta 0, common in flat content: the scanline below.
                    for (; i < x + run && uint64_t(i) + 16 <= width; i += 16)
                        std::memcpy(out + i, below + i, 16);
                }
                for (; i < x + run && uint64_t(i) + 16 <= width; i += 16) {
                    store8(out + i, addBytes8(load8(below + i), add));
                    store8(out + i + 8, addBytes8(load8(below + i + 8), add));
                }
                for (; i < x + run; ++i)
                    out[i] = uint8_t(below[i] + runValue);
            }
            x += run;
        }
    }
    return p - src;
}

bool BITMAP_PLANAR_CONTEXT::planar_decompress(const uint8_t* data, size_t length, uint32_t* dst, int width,
                                              int height) {
    const bool decoded = decode(data, length, dst, width, height);
    if (m_planes.capacity() > kKeptPlaneBytes)
        std::vector<uint8_t>().swap(m_planes);
    return decoded;
}

bool BITMAP_PLANAR_CONTEXT::decode(const uint8_t* data, size_t length, uint32_t* dst, int width, int height) {
    if (!dst || !bitmap_dimensions_valid(width, height))
        return false;
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    const size_t pixels = size_t(w) * h;
    auto fail = [&] {
        std::memset(dst, 0, pixels * 4);
        return false;
    };
    if (!data || length < 1)
        return fail();

    const uint8_t header = data[0];
    const uint8_t colorLoss = header & PLANAR_FORMAT_HEADER_CLL_MASK;
    const bool rle = header & PLANAR_FORMAT_HEADER_RLE;
    const bool alpha = !(header & PLANAR_FORMAT_HEADER_NA);
    // Chroma subsampling only applies to AYCoCg planes (MS-RDPEGDI 2.2.2.5.1).
    const bool subsampled = colorLoss != 0 && (header & PLANAR_FORMAT_HEADER_CS);

    const PlaneGeometry full{w, h};
    const PlaneGeometry chroma = subsampled ? PlaneGeometry{(w + 1) / 2, (h + 1) / 2} : full;
    const PlaneGeometry geometry[3] = {full, chroma, chroma};
    const size_t offsets[3] = {0, full.size(), full.size() + chroma.size()};

    const uint8_t* src = data + 1;
    size_t left = length - 1;
    bool exact = false;
    const uint8_t *p0 = nullptr, *p1 = nullptr, *p2 = nullptr;
    if (rle) {
        // Run-length planes are decoded into the scratch planes first.
        m_planes.resize(std::max(m_planes.size(), full.size() + 2 * chroma.size()));
        uint8_t* const planes = m_planes.data();
        p0 = planes + offsets[0];
        p1 = planes + offsets[1];
        p2 = planes + offsets[2];
        // The alpha plane is decoded only to find where it ends: every pixel
        // is opaque.
        if (alpha) {
            const int64_t used = decode_planar_rle_plane(src, left, w, h, planes);
            if (used < 0)
                return fail();
            src += used;
            left -= size_t(used);
        }
        for (int i = 0; i < 3; ++i) {
            const int64_t used =
                decode_planar_rle_plane(src, left, geometry[i].width, geometry[i].height, planes + offsets[i]);
            if (used < 0)
                return fail();
            src += used;
            left -= size_t(used);
        }
        exact = left == 0;
    } else {
        // Raw planes back to back, then one pad byte (MS-RDPEGDI 2.2.2.5.1).
        const uint64_t needed =
            (alpha ? uint64_t(full.size()) : 0) + full.size() + 2 * uint64_t(chroma.size());
        if (left < needed)
            return fail();
        // The planes are read where they stand.
        if (alpha)
            src += full.size();
        p0 = src + offsets[0];
        p1 = src + offsets[1];
        p2 = src + offsets[2];
        exact = left == needed + 1;
    }

    if (colorLoss == 0) {
        // Red, green and blue planes; the stream's first scanline is the
        // bottom row.
        for (uint32_t r = 0; r < h; ++r) {
            uint32_t* out = dst + size_t(h - 1 - r) * w;
            const size_t at = size_t(r) * w;
            for (uint32_t x = 0; x < w; ++x)
                out[x] = 0xFF000000u | (uint32_t(p0[at + x]) << 16) | (uint32_t(p1[at + x]) << 8) | p2[at + x];
        }
        return exact;
    }

    // Luma, orange chroma and green chroma planes through the YCoCg rows
    // NSCodec uses (the same transform); a subsampled chroma value covers a
    // 2 x 2 block of the stream's scanlines, and the stream's first
    // scanline is the bottom row.
    const codec_kernels_t* kernels = codec_kernels_get();
    const int chromaShift = (colorLoss - 1) & 7;
    uint8_t* bottom = reinterpret_cast<uint8_t*>(dst + size_t(h - 1) * w);
    const ptrdiff_t upwards = -ptrdiff_t(w) * 4;
    if (subsampled)
        kernels->nsc_rows_subsampled(p0, p1, p2, w, chroma.width, bottom, upwards, w, h, chromaShift);
    else
        kernels->nsc_rows(p0, p1, p2, w, w, bottom, upwards, w, h, chromaShift);
    return exact;
}
