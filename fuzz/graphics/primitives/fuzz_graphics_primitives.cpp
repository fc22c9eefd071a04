// Differential fuzzing of the image primitives: the same operation through
// the plain table and a vector table filled for the processor level the
// input names, on buffers at the alignment the input names. The results
// must be equal, or differ only as the vector versions are defined to.
#include "graphics/primitives/Primitives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Room for the input's values at a chosen offset from a 64-byte boundary.
struct Area {
    // Rounding up to the boundary takes at most 63 bytes and the offsets used here at most 15, so
    // at least 50 of the 128 extra bytes stay behind the values. The 0x5A fill makes two untouched
    // areas compare equal.
    explicit Area(size_t bytes, size_t offset) : raw(bytes + 128, 0x5A)
    {
        p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw.data()) + 63) & ~uintptr_t(63)) + offset;
    }
    std::vector<uint8_t> raw;
    // Points into raw, so a copied Area would still refer to the buffer of the one it was copied
    // from.
    uint8_t* p;
};

// Blends each channel, alpha included, as d + floor((s - d) * (a + 1) / 256). Alpha 255 gives
// exactly s.
uint32_t perChannel(uint32_t s, uint32_t d)
{
    const int a = int(s >> 24);
    uint32_t out = 0;
    for (int c = 0; c < 32; c += 8) {
        const int sc = int((s >> c) & 0xFF), dc = int((d >> c) & 0xFF);
        const int prod = (sc - dc) * (a + 1);
        // C++ division rounds towards zero, so negative products are rounded down by hand. With s
        // = 0, d = 255, a = 127 the product is -32640 and q is -128, giving 127; plain division
        // would give -127 and so 128.
        const int q = prod >= 0 ? prod / 256 : -((-prod + 255) / 256);
        out |= uint32_t((dc + q) & 0xFF) << c;
    }
    return out;
}

} // namespace

// The first four bytes choose level, operation, alignment and parameter; the rest is operand data.
// Each case runs both tables on the same sources into twin buffers and aborts on a difference it
// does not allow.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6 || size > 8192)
        return 0;
    // Levels 0-3: none, SSE2, SSE3, SSSE3; with bit 2 also AVX2 at level 3.
    const uint8_t level = data[0] & 3;
    const PrimitivesCpu cpu = {level >= 1, level >= 2, level >= 3, level >= 3 && (data[0] & 4) != 0};
    primitives_t plain{}, vector{};
    primitives_fill(&plain, PrimitivesCpu{});
    primitives_fill(&vector, cpu);
    // Operations 8 and 9 both land in the default case, so YUV gets two of the ten values.
    const uint8_t op = data[1] % 10;
    const size_t offset = data[2] & 15;
    const uint8_t param = data[3];
    const uint8_t* in = data + 4;
    // At least 2, by the size check; the YCbCr case relies on this when it divides by n - 1.
    const size_t n = size - 4;

    switch (op) {
    case 0: {  // fills
        const int32_t len = int32_t(n);
        // The buffers are reused for 32-bit fills of len words, hence four bytes per input byte
        // and an offset rounded down to a multiple of 4.
        Area a(n * 4, offset & ~size_t(3)), b(n * 4, offset & ~size_t(3));
        plain.set_8u(param, a.p, len);
        vector.set_8u(param, b.p, len);
        // Must come before the 32-bit fill, which overwrites the byte after the first n that is
        // expected to hold 0x5A still.
        check(std::memcmp(a.p, b.p, n) == 0 && b.p[n] == 0x5A);
        plain.set_32u(uint32_t(param) * 0x01010101u, reinterpret_cast<uint32_t*>(a.p), len);
        vector.set_32u(uint32_t(param) * 0x01010101u, reinterpret_cast<uint32_t*>(b.p), len);
        check(std::memcmp(a.p, b.p, n * 4) == 0);
        break;
    }
    case 1:
    case 2: {  // addition, sign, and the shifts by 1 to 31
        // Each result needs two 16-bit operands, four input bytes. With n = 10, len is 2: a gets
        // bytes 0 to 3 and b bytes 4 to 7.
        const int32_t len = int32_t(n / 4);
        const size_t off = offset & ~size_t(1);
        // The second source sits 6 bytes further on, modulo 16, so the two sources never share an
        // alignment within 16 bytes.
        Area s1(n, off), s2(n, (off + 6) & 15), d1(n, off), d2(n, off);
        std::memcpy(s1.p, in, size_t(len) * 2);
        std::memcpy(s2.p, in + len * 2, size_t(len) * 2);
        auto* a = reinterpret_cast<int16_t*>(s1.p);
        auto* b = reinterpret_cast<int16_t*>(s2.p);
        auto* x = reinterpret_cast<int16_t*>(d1.p);
        auto* y = reinterpret_cast<int16_t*>(d2.p);
        if (op == 1) {
            plain.add_16s(a, b, x, len);
            vector.add_16s(a, b, y, len);
            check(std::memcmp(x, y, size_t(len) * 2) == 0);
            plain.sign_16s(a, x, len);
            vector.sign_16s(a, y, len);
            check(std::memcmp(x, y, size_t(len) * 2) == 0);
        } else {
            // Counts from 16 up exceed the element width, and both tables must agree on those too.
            const int32_t shift = 1 + param % 31;
            for (auto pair : {std::make_pair(plain.lShiftC_16s, vector.lShiftC_16s),
                              std::make_pair(plain.rShiftC_16s, vector.rShiftC_16s)}) {
                pair.first(a, shift, x, len);
                pair.second(a, shift, y, len);
                check(std::memcmp(x, y, size_t(len) * 2) == 0);
            }
            // The unsigned shifts take another pointer type, so they cannot join the list of pairs
            // above.
            auto* ua = reinterpret_cast<uint16_t*>(a);
            plain.rShiftC_16u(ua, shift, reinterpret_cast<uint16_t*>(x), len);
            vector.rShiftC_16u(ua, shift, reinterpret_cast<uint16_t*>(y), len);
            check(std::memcmp(x, y, size_t(len) * 2) == 0);
            plain.lShiftC_16u(ua, shift, reinterpret_cast<uint16_t*>(x), len);
            vector.lShiftC_16u(ua, shift, reinterpret_cast<uint16_t*>(y), len);
            check(std::memcmp(x, y, size_t(len) * 2) == 0);
        }
        break;
    }
    case 3: {  // AND / OR with a non-zero constant
        const int32_t len = int32_t(n / 4);
        const size_t off = offset & ~size_t(3);
        Area s(n, (off + 4) & 15), d1(n, off), d2(n, off);
        std::memcpy(s.p, in, size_t(len) * 4);
        // The fixed bits keep the constant non-zero even for param 0; param 0x12 gives 0x01001201.
        const uint32_t c = uint32_t(param) << 8 | 0x01000001u;
        auto* src = reinterpret_cast<uint32_t*>(s.p);
        plain.andC_32u(src, c, reinterpret_cast<uint32_t*>(d1.p), len);
        vector.andC_32u(src, c, reinterpret_cast<uint32_t*>(d2.p), len);
        check(std::memcmp(d1.p, d2.p, size_t(len) * 4) == 0);
        plain.orC_32u(src, c, reinterpret_cast<uint32_t*>(d1.p), len);
        vector.orC_32u(src, c, reinterpret_cast<uint32_t*>(d2.p), len);
        check(std::memcmp(d1.p, d2.p, size_t(len) * 4) == 0);
        break;
    }
    case 4: {  // alpha composition: the plain value or the per-channel one
        const int32_t width = 1 + param % 24;
        // A pixel uses 8 input bytes, 4 for each source. With n = 100 and width 5 there are 12
        // pixels, so 2 full rows.
        const int32_t height = int32_t(n / 8 / size_t(width));
        if (height == 0)
            return 0;
        const size_t px = size_t(width) * height;
        const size_t off = offset & ~size_t(3);
        Area f(px * 4, off), g(px * 4, (off + 4) & 15), d1(px * 4, off), d2(px * 4, off);
        std::memcpy(f.p, in, px * 4);
        std::memcpy(g.p, in + px * 4, px * 4);
        plain.alphaComp_argb(f.p, width * 4, g.p, width * 4, d1.p, width * 4, width, height);
        vector.alphaComp_argb(f.p, width * 4, g.p, width * 4, d2.p, width * 4, width, height);
        for (size_t i = 0; i < px; ++i) {
            uint32_t a, b, s, bg;
            std::memcpy(&a, d1.p + 4 * i, 4);
            std::memcpy(&b, d2.p + 4 * i, 4);
            std::memcpy(&s, f.p + 4 * i, 4);
            std::memcpy(&bg, g.p + 4 * i, 4);
            // The choice is made pixel by pixel: a vector result that differs from the plain one
            // must equal the per-channel formula exactly, with no tolerance.
            check(a == b || b == perChannel(s, bg));
        }
        break;
    }
    case 5:
    case 6: {  // YCbCr to RGB within one; RGB to RGB equal for byte values
        const int32_t width = 8 * (1 + param % 8), height = 1 + int32_t(n / size_t(width * 6)) % 4;
        const bool aligned = (offset & 1) == 0;
        alignas(16) int16_t planes[3][64 * 4 + 8], a[3][64 * 4], b[3][64 * 4];
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 64 * 4; ++i) {
                // The index wraps at n - 1 so that k + 1 is still inside the input: with n = 10,
                // value 5 of the first plane reads bytes 1 and 2.
                const size_t k = (size_t(c) * 256 + i) * 2 % (n - 1);
                const int16_t v = int16_t(in[k] | (in[k + 1] << 8));
                // The signed remainder keeps the sign, giving -4095 to 4095 (-5000 becomes -904);
                // the unsigned one gives 0 to 255.
                planes[c][i] = op == 5 ? int16_t(v % 4096) : int16_t(uint16_t(v) % 256);
            }
        // An odd offset moves just the first plane off its 16-byte boundary, by one value.
        const int16_t* const src[3] = {planes[0] + (aligned ? 0 : 1), planes[1], planes[2]};
        int16_t* const x[3] = {a[0], a[1], a[2]};
        int16_t* const y[3] = {b[0], b[1], b[2]};
        const prim_size_t roi = {width, height};
        if (op == 5) {
            // Steps are in bytes: 128 is 64 values of 16 bits, which is why the comparison indexes
            // rows by r * 64.
            plain.yCbCrToRGB_16s16s_P3P3(src, 128, x, 128, &roi);
            vector.yCbCrToRGB_16s16s_P3P3(src, 128, y, 128, &roi);
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < height; ++r)
                    for (int i = 0; i < width; ++i)
                        check(std::abs(a[c][r * 64 + i] - b[c][r * 64 + i]) <= 1);
        } else {
            alignas(16) uint8_t p1[64 * 4 * 4], p2[64 * 4 * 4];
            plain.RGBToRGB_16s8u_P3AC4R(src, 128, p1, 256, &roi);
            vector.RGBToRGB_16s8u_P3AC4R(src, 128, p2, 256, &roi);
            // The output arrays start uninitialised, so just the width * 4 bytes of each row may
            // be compared.
            for (int r = 0; r < height; ++r)
                check(std::memcmp(p1 + r * 256, p2 + r * 256, size_t(width) * 4) == 0);
        }
        break;
    }
    case 7: {  // YCoCg
        const int32_t width = 1 + param % 40;
        const int32_t height = int32_t(n / 4 / size_t(width));
        if (height == 0)
            return 0;
        const size_t bytes = size_t(width) * height * 4;
        const size_t off = offset & ~size_t(3);
        // The source is never 4-byte aligned, since off is a multiple of 4 and 3 is added; the
        // destinations are.
        Area s(bytes, (off + 3) & 15), d1(bytes, off), d2(bytes, off);
        std::memcpy(s.p, in, bytes);
        // Runs from 0 to 8 and follows the alignment byte: offset 12 gives shift 3.
        const uint8_t shift = uint8_t(offset % 9);
        plain.YCoCgToRGB_8u_AC4R(s.p, width * 4, d1.p, width * 4, uint32_t(width), uint32_t(height), shift,
                                 param & 1, param & 2);
        vector.YCoCgToRGB_8u_AC4R(s.p, width * 4, d2.p, width * 4, uint32_t(width), uint32_t(height), shift,
                                  param & 1, param & 2);
        check(std::memcmp(d1.p, d2.p, bytes) == 0);
        break;
    }
    default: {  // 4:2:0 YUV, nothing written beyond the width
        const int32_t width = 1 + param % 48;
        const int32_t cw = (width + 1) / 2;
        // The input length sets just the height, at most 16 rows: width 10 and n = 100 give 100 /
        // 22 = 4.
        const int32_t height = int32_t(std::min<size_t>(n / size_t(width * 2 + 2), 16));
        if (height == 0)
            return 0;
        const int32_t ch = (height + 1) / 2;
        std::vector<uint8_t> y(size_t(width) * height), u(size_t(cw) * ch), v(size_t(cw) * ch);
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = in[i % n];
        // Different strides and starting bytes keep the two chroma planes from being plain copies
        // of each other or of the luma.
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = in[(i * 3 + 1) % n];
            v[i] = in[(i * 5 + 2) % n];
        }
        const uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
        const int32_t steps[3] = {width, cw, cw};
        // The 16 spare bytes per row hold 0x5A in both areas, so comparing whole steps also shows
        // a vector write past the width that the plain version did not make.
        const size_t dstStep = size_t(width) * 4 + 16;
        Area d1(dstStep * height, offset), d2(dstStep * height, offset);
        const prim_size_t roi = {width, height};
        plain.YUV420ToRGB_8u_P3AC4R(planes, steps, d1.p, int32_t(dstStep), &roi);
        vector.YUV420ToRGB_8u_P3AC4R(planes, steps, d2.p, int32_t(dstStep), &roi);
        check(std::memcmp(d1.p, d2.p, dstStep * size_t(height)) == 0);
        break;
    }
    }
    return 0;
}
