#pragma once

// A test-only NSCodec encoder following MS-RDPNSC 3.1.8: RGB to YCoCg,
// colour loss reduction, chroma subsampling over the width rounded up to 8
// and the height rounded up to 2, and the plane run-length encoding with
// its four raw end bytes. It also hands back the planes before run-length
// coding, from which a test computes the pixels a decoder must produce.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace nsc_test {

struct Planes {
    std::vector<uint8_t> luma, co, cg;
    uint32_t lumaWidth = 0, chromaWidth = 0; // bytes per plane row
};

struct Options {
    int colorLoss = 3;
    bool subsample = true;
    bool rle = true; // false: every plane raw
};

inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// MS-RDPNSC 2.2.2.1: runs of two or more as value, value, count - 2 (0xFF
// and a 32-bit count for long runs), single values as they are, and the last
// four bytes of the plane raw. Falls back to the raw plane when that is not
// shorter.
inline std::vector<uint8_t> rle(const std::vector<uint8_t>& plane) {
    const size_t n = plane.size();
    if (n <= 4)
        return plane;
    std::vector<uint8_t> out;
    const size_t body = n - 4;
    size_t i = 0;
    while (i < body) {
        const uint8_t v = plane[i];
        size_t run = 1;
        while (i + run < body && plane[i + run] == v)
            ++run;
        if (run >= 2 && i + 1 < n - 5 + 1) {
            out.push_back(v);
            out.push_back(v);
            if (run - 2 < 0xFF) {
                out.push_back(uint8_t(run - 2));
            } else {
                out.push_back(0xFF);
                putU32(out, uint32_t(run));
            }
            i += run;
        } else {
            out.push_back(v);
            ++i;
        }
    }
    out.insert(out.end(), plane.end() - 4, plane.end());
    return out.size() < n ? out : plane;
}

inline Planes makePlanes(const uint32_t* argb, uint32_t width, uint32_t height, const Options& o) {
    Planes p;
    const uint32_t w8 = (width + 7) & ~7u, h2 = (height + 1) & ~1u;
    const bool sub = o.subsample;
    // Full-resolution planes over the padded size; padding repeats the last
    // column and row.
    const uint32_t fw = sub ? w8 : width, fh = sub ? h2 : height;
    std::vector<uint8_t> y(size_t(fw) * fh);
    std::vector<int> co(y.size()), cg(y.size());
    for (uint32_t r = 0; r < fh; ++r)
        for (uint32_t x = 0; x < fw; ++x) {
            const uint32_t v = argb[size_t(std::min(r, height - 1)) * width + std::min(x, width - 1)];
            const int red = int(v >> 16 & 0xFF), g = int(v >> 8 & 0xFF), b = int(v & 0xFF);
            const size_t at = size_t(r) * fw + x;
            y[at] = uint8_t((red + 2 * g + b) >> 2);
            co[at] = red - b;
            cg[at] = g - ((red + b) >> 1);
        }
    p.lumaWidth = fw;
    p.luma.assign(y.begin(), y.begin() + size_t(fw) * height);
    if (sub) {
        p.chromaWidth = w8 / 2;
        const uint32_t chh = h2 / 2;
        p.co.resize(size_t(p.chromaWidth) * chh);
        p.cg.resize(p.co.size());
        for (uint32_t r = 0; r < chh; ++r)
            for (uint32_t x = 0; x < p.chromaWidth; ++x) {
                int sco = 0, scg = 0;
                for (uint32_t d = 0; d < 4; ++d) {
                    const size_t at = size_t(2 * r + d / 2) * fw + 2 * x + d % 2;
                    sco += co[at];
                    scg += cg[at];
                }
                p.co[size_t(r) * p.chromaWidth + x] = uint8_t((sco / 4) >> o.colorLoss);
                p.cg[size_t(r) * p.chromaWidth + x] = uint8_t((scg / 4) >> o.colorLoss);
            }
    } else {
        p.chromaWidth = width;
        p.co.resize(size_t(width) * height);
        p.cg.resize(p.co.size());
        for (size_t i = 0; i < p.co.size(); ++i) {
            p.co[i] = uint8_t(co[i] >> o.colorLoss);
            p.cg[i] = uint8_t(cg[i] >> o.colorLoss);
        }
    }
    return p;
}

// The NSCODEC_BITMAP_STREAM of a top-down 0xAARRGGBB picture, its first row
// first (decode it top-down).
inline std::vector<uint8_t> encode(const uint32_t* argb, uint32_t width, uint32_t height, const Options& o,
                                   Planes* planesOut = nullptr) {
    const Planes p = makePlanes(argb, width, height, o);
    const std::vector<uint8_t> luma = o.rle ? rle(p.luma) : p.luma;
    const std::vector<uint8_t> co = o.rle ? rle(p.co) : p.co;
    const std::vector<uint8_t> cg = o.rle ? rle(p.cg) : p.cg;
    std::vector<uint8_t> out;
    putU32(out, uint32_t(luma.size()));
    putU32(out, uint32_t(co.size()));
    putU32(out, uint32_t(cg.size()));
    putU32(out, 0); // no alpha plane
    out.push_back(uint8_t(o.colorLoss));
    out.push_back(o.subsample ? 1 : 0);
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), luma.begin(), luma.end());
    out.insert(out.end(), co.begin(), co.end());
    out.insert(out.end(), cg.begin(), cg.end());
    if (planesOut)
        *planesOut = p;
    return out;
}

// What a decoder must make of the planes, top-down, 0xFFRRGGBB.
inline std::vector<uint32_t> expectedPixels(const Planes& p, uint32_t width, uint32_t height, int colorLoss,
                                            bool subsample) {
    auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    std::vector<uint32_t> out(size_t(width) * height);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x) {
            const int yv = p.luma[size_t(r) * p.lumaWidth + x];
            const size_t c = subsample ? size_t(r / 2) * p.chromaWidth + x / 2 : size_t(r) * p.chromaWidth + x;
            const int co = int8_t(uint8_t(p.co[c] << (colorLoss - 1)));
            const int cg = int8_t(uint8_t(p.cg[c] << (colorLoss - 1)));
            out[size_t(r) * width + x] =
                0xFF000000u | clamp(yv + co - cg) << 16 | clamp(yv + cg) << 8 | clamp(yv - co - cg);
        }
    return out;
}

} // namespace nsc_test
