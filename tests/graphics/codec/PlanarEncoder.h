#pragma once

// A test-only RDP 6.0 bitmap encoder (MS-RDPEGDI 3.1.9): RGB or AYCoCg
// planes with colour loss and 2 x 2 chroma subsampling, raw or run-length
// coded with delta scanlines. Used for round trips and benchmark input.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace planar_test {

struct Options {
    bool rle = true;
    bool alpha = false;     // send an alpha plane (the decoder still makes every pixel opaque)
    int colorLoss = 0;      // 0: RGB planes; 1-7: AYCoCg with this colour loss level
    bool subsample = false; // chroma planes at half width and height (AYCoCg only)
};

// The planes in stream order (bottom row first): alpha, then red/luma,
// green/orange chroma, blue/green chroma, with their sizes.
struct Planes {
    std::vector<uint8_t> plane[4];
    uint32_t width[4] = {};
    uint32_t height[4] = {};
};

// Scanline delta coding (MS-RDPEGDI 3.1.9.2.1): row 0 as it is, later rows
// as the difference to the row before, sign in bit 0.
inline std::vector<uint8_t> deltaCode(const std::vector<uint8_t>& plane, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out(plane);
    for (uint32_t r = 1; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x) {
            const int8_t d = int8_t(uint8_t(plane[size_t(r) * width + x] - plane[size_t(r - 1) * width + x]));
            out[size_t(r) * width + x] = d >= 0 ? uint8_t(2 * d) : uint8_t(-2 * d - 1);
        }
    return out;
}

// RDP6_RLE_SEGMENTS of one delta-coded plane: raw values, then a run of the
// last raw value of the scanline (0 before any); runs of 16-47 without raw
// values take control bytes with run length 1 or 2.
inline void rleScanline(const uint8_t* values, uint32_t width, std::vector<uint8_t>& out) {
    uint32_t i = 0;
    uint8_t runValue = 0;
    std::vector<uint8_t> raws;
    auto segment = [&](uint32_t run) {
        out.push_back(uint8_t(raws.size() << 4 | run));
        out.insert(out.end(), raws.begin(), raws.end());
        if (!raws.empty())
            runValue = raws.back();
        raws.clear();
    };
    while (i < width) {
        const uint8_t rv = raws.empty() ? runValue : raws.back();
        uint32_t run = 0;
        while (i + run < width && values[i + run] == rv)
            ++run;
        if (run >= 3) {
            if (!raws.empty()) {
                run = std::min(run, 15u);
                segment(run);
            } else if (run >= 32) {
                run = std::min(run, 47u);
                out.push_back(uint8_t((run - 32) << 4 | 2));
            } else if (run >= 16) {
                out.push_back(uint8_t((run - 16) << 4 | 1));
            } else {
                segment(run);
            }
            i += run;
            continue;
        }
        raws.push_back(values[i++]);
        if (raws.size() == 15)
            segment(0);
    }
    if (!raws.empty())
        segment(0);
}

inline std::vector<uint8_t> rlePlane(const std::vector<uint8_t>& plane, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> deltas = deltaCode(plane, width, height);
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < height; ++r)
        rleScanline(deltas.data() + size_t(r) * width, width, out);
    return out;
}

// The planes of a top-down 0xAARRGGBB picture.
inline Planes makePlanes(const uint32_t* argb, uint32_t width, uint32_t height, const Options& o) {
    Planes p;
    const bool ycocg = o.colorLoss > 0;
    const bool sub = ycocg && o.subsample;
    const uint32_t cw = sub ? (width + 1) / 2 : width, ch = sub ? (height + 1) / 2 : height;
    // Alpha and red or luma at full size, the other two at the chroma size.
    for (int i = 0; i < 4; ++i) {
        p.width[i] = i >= 2 ? cw : width;
        p.height[i] = i >= 2 ? ch : height;
    }
    for (int i = 0; i < 4; ++i)
        p.plane[i].assign(size_t(p.width[i]) * p.height[i], 0);
    // Stream row r is picture row height - 1 - r.
    auto pixel = [&](uint32_t r, uint32_t x) { return argb[size_t(height - 1 - r) * width + x]; };
    std::vector<int> co(size_t(width) * height), cg(size_t(width) * height);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = pixel(r, x);
            const int a = int(v >> 24), red = int(v >> 16 & 0xFF), g = int(v >> 8 & 0xFF), b = int(v & 0xFF);
            const size_t at = size_t(r) * width + x;
            p.plane[0][at] = uint8_t(a);
            if (!ycocg) {
                p.plane[1][at] = uint8_t(red);
                p.plane[2][at] = uint8_t(g);
                p.plane[3][at] = uint8_t(b);
            } else {
                // MS-RDPEGDI 3.1.9.1.2: Y = R/4 + G/2 + B/4, Co = R - B,
                // Cg = G - (R + B)/2 (Co and Cg are halved by the decoder's
                // one bit less of shift).
                p.plane[1][at] = uint8_t((red + 2 * g + b) >> 2);
                co[at] = red - b;
                cg[at] = g - ((red + b) >> 1);
            }
        }
    if (ycocg) {
        for (uint32_t r = 0; r < ch; ++r)
            for (uint32_t x = 0; x < cw; ++x) {
                int sco = 0, scg = 0, n = 0;
                for (uint32_t dy = 0; dy < (sub ? 2u : 1u); ++dy)
                    for (uint32_t dx = 0; dx < (sub ? 2u : 1u); ++dx) {
                        const uint32_t sr = std::min(height - 1, (sub ? 2 * r : r) + dy);
                        const uint32_t sx = std::min(width - 1, (sub ? 2 * x : x) + dx);
                        sco += co[size_t(sr) * width + sx];
                        scg += cg[size_t(sr) * width + sx];
                        ++n;
                    }
                // Colour loss drops the low bits (MS-RDPEGDI 3.1.9.1.4).
                p.plane[2][size_t(r) * cw + x] = uint8_t((sco / n) >> o.colorLoss);
                p.plane[3][size_t(r) * cw + x] = uint8_t((scg / n) >> o.colorLoss);
            }
    }
    return p;
}

inline std::vector<uint8_t> encode(const uint32_t* argb, uint32_t width, uint32_t height, const Options& o,
                                   Planes* planesOut = nullptr) {
    const Planes p = makePlanes(argb, width, height, o);
    std::vector<uint8_t> out;
    uint8_t header = uint8_t(o.colorLoss & 7);
    if (o.colorLoss > 0 && o.subsample)
        header |= 0x08;
    if (o.rle)
        header |= 0x10;
    if (!o.alpha)
        header |= 0x20;
    out.push_back(header);
    for (int i = o.alpha ? 0 : 1; i < 4; ++i) {
        if (o.rle) {
            const std::vector<uint8_t> coded = rlePlane(p.plane[i], p.width[i], p.height[i]);
            out.insert(out.end(), coded.begin(), coded.end());
        } else {
            out.insert(out.end(), p.plane[i].begin(), p.plane[i].end());
        }
    }
    if (!o.rle)
        out.push_back(0); // pad byte after raw planes
    if (planesOut)
        *planesOut = p;
    return out;
}

} // namespace planar_test
