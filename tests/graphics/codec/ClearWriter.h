#pragma once

// Test-only writers of ClearCodec bitmaps, layer by layer, from the
// structures of MS-RDPEGFX 2.2.4.1: the bitmap header, the composition
// header, residual runs, bands with their vertical bars, and subcodec
// rectangles (uncompressed, NSCodec, RLEX).

#include <cstdint>
#include <vector>

namespace clear_test {

using Bytes = std::vector<uint8_t>;

struct Bgr {
    uint8_t b, g, r;
    uint32_t argb() const { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b; }
    static Bgr of(uint32_t argb) { return Bgr{uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16)}; }
};

inline void u8(Bytes& out, uint32_t v) { out.push_back(uint8_t(v)); }
inline void u16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void u32(Bytes& out, uint32_t v) {
    u16(out, v);
    u16(out, v >> 16);
}
inline void bgr(Bytes& out, Bgr c) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
}
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// runLengthFactor1, and factor 2 or 3 where the length needs them.
inline void runLength(Bytes& out, uint32_t run) {
    if (run < 0xFF) {
        u8(out, run);
    } else if (run < 0xFFFF) {
        u8(out, 0xFF);
        u16(out, run);
    } else {
        u8(out, 0xFF);
        u16(out, 0xFFFF);
        u32(out, run);
    }
}

// CLEARCODEC_BITMAP_STREAM up to the composition: flags, seqNumber and, with
// flag 0x01, glyphIndex.
inline Bytes header(uint8_t flags, uint8_t seq, uint16_t glyphIndex = 0) {
    Bytes out{flags, seq};
    if (flags & 0x01)
        u16(out, glyphIndex);
    return out;
}

// A whole composite bitmap from its three layers.
inline Bytes composite(uint8_t flags, uint8_t seq, const Bytes& residual, const Bytes& bands, const Bytes& subcodecs,
                       uint16_t glyphIndex = 0) {
    Bytes out = header(flags, seq, glyphIndex);
    u32(out, uint32_t(residual.size()));
    u32(out, uint32_t(bands.size()));
    u32(out, uint32_t(subcodecs.size()));
    append(out, residual);
    append(out, bands);
    append(out, subcodecs);
    return out;
}

// CLEARCODEC_RGB_RUN_SEGMENT.
inline void residualRun(Bytes& out, Bgr colour, uint32_t run) {
    bgr(out, colour);
    runLength(out, run);
}

// CLEARCODEC_BAND header; the bars follow, one per column.
inline void band(Bytes& out, uint16_t xStart, uint16_t xEnd, uint16_t yStart, uint16_t yEnd, Bgr background) {
    u16(out, xStart);
    u16(out, xEnd);
    u16(out, yStart);
    u16(out, yEnd);
    bgr(out, background);
}
inline void vBarHit(Bytes& out, uint16_t index) { u16(out, 0x8000 | (index & 0x7FFF)); }
inline void shortVBarHit(Bytes& out, uint16_t index, uint8_t yOn) {
    u16(out, 0x4000 | (index & 0x3FFF));
    u8(out, yOn);
}
inline void shortVBarMiss(Bytes& out, uint8_t yOn, const std::vector<Bgr>& pixels) {
    u8(out, yOn);
    u8(out, uint32_t(yOn + pixels.size()));
    for (const Bgr& p : pixels)
        bgr(out, p);
}

// CLEARCODEC_SUBCODEC with its data.
inline void subcodec(Bytes& out, uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t id, const Bytes& data) {
    u16(out, x);
    u16(out, y);
    u16(out, w);
    u16(out, h);
    u32(out, uint32_t(data.size()));
    u8(out, id);
    append(out, data);
}

// Uncompressed subcodec data of top-down 0xAARRGGBB pixels.
inline Bytes uncompressed(const std::vector<uint32_t>& pixels) {
    Bytes out;
    for (uint32_t p : pixels)
        bgr(out, Bgr::of(p));
    return out;
}

// CLEARCODEC_SUBCODEC_RLEX: palette, then segments of (stopIndex,
// suiteDepth, run): a run of palette[stop - depth], then palette[stop -
// depth] .. palette[stop].
struct RlexSegment {
    uint8_t stopIndex, suiteDepth;
    uint32_t run;
};
inline int rlexBits(size_t paletteCount) {
    int bits = 1;
    while (bits < 7 && paletteCount > (size_t(1) << bits))
        ++bits;
    return bits;
}
inline Bytes rlex(const std::vector<Bgr>& palette, const std::vector<RlexSegment>& segments) {
    Bytes out;
    u8(out, uint32_t(palette.size()));
    for (const Bgr& c : palette)
        bgr(out, c);
    const int bits = rlexBits(palette.size());
    for (const RlexSegment& s : segments) {
        u8(out, uint32_t(s.stopIndex | s.suiteDepth << bits));
        runLength(out, s.run);
    }
    return out;
}

// RLEX data of top-down pixels with at most 127 colours: each segment a run
// of one colour closed by one more pixel of it (suite depth 0).
inline Bytes rlexOf(const std::vector<uint32_t>& pixels) {
    std::vector<uint32_t> colours;
    std::vector<RlexSegment> segments;
    for (size_t i = 0; i < pixels.size();) {
        size_t n = 1;
        while (i + n < pixels.size() && pixels[i + n] == pixels[i])
            ++n;
        size_t index = 0;
        while (index < colours.size() && colours[index] != pixels[i])
            ++index;
        if (index == colours.size())
            colours.push_back(pixels[i]);
        segments.push_back(RlexSegment{uint8_t(index), 0, uint32_t(n - 1)});
        i += n;
    }
    std::vector<Bgr> palette;
    for (uint32_t c : colours)
        palette.push_back(Bgr::of(c));
    return rlex(palette, segments);
}

} // namespace clear_test
