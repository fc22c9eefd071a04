#include "graphics/codec/NSCodec.h"

#include "graphics/codec/BitmapLimits.h"

#include <QImage>
#include <QRect>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// NSCODEC_BITMAP_STREAM header: four 32-bit plane byte counts, colour loss
// level, chroma subsampling level and two reserved bytes (MS-RDPNSC 2.2.2).
constexpr size_t kHeaderSize = 20;
// A run-length coded plane ends with its last four bytes as they stand
// (EndData, MS-RDPNSC 2.2.2.1).
constexpr uint32_t kRleEndBytes = 4;

inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint8_t clampByte(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Run-length decodes `size` bytes of plane data into `out` (`count` bytes).
bool rleDecode(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t count) {
    if (count < kRleEndBytes || size < kRleEndBytes)
        return false;
    const uint8_t* const end = in + size;
    uint32_t left = count;
    while (left > kRleEndBytes) {
        if (end - in < 1)
            return false;
        const uint8_t value = *in++;
        if (left == kRleEndBytes + 1) {
            *out++ = value;
            --left;
            continue;
        }
        if (in < end && *in == value) {
            ++in;
            if (end - in < 1)
                return false;
            uint64_t run = *in++;
            if (run < 0xFF) {
                run += 2;
            } else {
                if (end - in < 4)
                    return false;
                run = readU32(in);
                in += 4;
            }
            // A run must leave room for the end bytes of its plane.
            if (run > left - kRleEndBytes)
                return false;
            std::memset(out, value, size_t(run));
            out += run;
            left -= uint32_t(run);
        } else {
            *out++ = value;
            --left;
        }
    }
    if (end - in < kRleEndBytes)
        return false;
    std::memcpy(out, in, kRleEndBytes);
    return true;
}

} // namespace

bool NSC_STREAM::nsc_stream_initialize(const uint8_t* data, size_t length, const QRect& rect) {
    if (!data || length < kHeaderSize || !bitmap_dimensions_valid(rect.width(), rect.height()))
        return false;
    uint64_t planeBytes = 0;
    for (int i = 0; i < 4; ++i) {
        PlaneByteCount[i] = readU32(data + 4 * i);
        planeBytes += PlaneByteCount[i];
    }
    const uint8_t colorLoss = data[16];
    // MS-RDPNSC 2.2.2: ColorLossLevel is 1 to 7.
    if (colorLoss < 1 || colorLoss > 7 || planeBytes > length - kHeaderSize)
        return false;
    ColorLossLevel = colorLoss;
    ChromaSubsamplingLevel = data[17] != 0;
    dataPosition = data + kHeaderSize;

    width = uint32_t(rect.width());
    height = uint32_t(rect.height());
    const uint64_t w8 = (uint64_t(width) + 7) & ~uint64_t(7);
    const uint64_t h2 = (uint64_t(height) + 1) & ~uint64_t(1);
    const size_t needed = size_t(w8 * h2);
    if (bufferLength < needed) {
        for (auto& plane : planes)
            if (plane.size() < needed) {
                plane.clear();
                plane.resize(needed);
            }
        bufferLength = needed;
    }
    if (ChromaSubsamplingLevel) {
        OrgByteCount[0] = uint32_t(w8 * height);
        OrgByteCount[1] = OrgByteCount[2] = uint32_t((w8 / 2) * (h2 / 2));
    } else {
        OrgByteCount[0] = OrgByteCount[1] = OrgByteCount[2] = width * height;
    }
    OrgByteCount[3] = width * height;
    return true;
}

bool NSC_STREAM::nsc_rle_decompress_data() {
    for (int i = 0; i < 3; ++i) {
        const uint32_t size = PlaneByteCount[i];
        const uint32_t count = OrgByteCount[i];
        uint8_t* out = planes[i].data();
        if (size == 0)
            std::memset(out, 0xFF, count);
        else if (size >= count)
            std::memcpy(out, dataPosition, count);
        else if (!rleDecode(dataPosition, size, out, count))
            return false;
        dataPosition += size;
    }
    return true;
}

NSC_CONTEXT::NSC_CONTEXT(std::weak_ptr<IRdpGdi> surface) : surface(std::move(surface)) {}

namespace {

// One pixel of the YCoCg transform (MS-RDPNSC 3.1.9.1): the chroma bytes
// shifted left by `shift` and read as signed.
inline uint32_t nscPixel(int luma, uint8_t orangeByte, uint8_t greenByte, int shift) {
    const int orange = int8_t(uint8_t(orangeByte << shift));
    const int green = int8_t(uint8_t(greenByte << shift));
    const int t = luma - green;
    return 0xFF000000u | uint32_t(clampByte(t + orange)) << 16 | uint32_t(clampByte(luma + green)) << 8 |
           clampByte(t - orange);
}

#if defined(__SSE2__)
// Sixteen pixels at a time in 16-bit lanes (every x86-64 processor has
// SSE2); the packing to bytes saturates, which is the clamp. Answers
// how many pixels it converted.
template <bool Subsampled>
uint32_t nscRowSse2(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, uint32_t width, int shift) {
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(char(0xFF));
    const __m128i count = _mm_cvtsi32_si128(shift);
    // A chroma byte in the high half of a 16-bit lane, shifted, then moved
    // back down with its sign.
    auto chroma = [&](__m128i bytes, bool high) {
        const __m128i lanes = high ? _mm_unpackhi_epi8(zero, bytes) : _mm_unpacklo_epi8(zero, bytes);
        return _mm_srai_epi16(_mm_sll_epi16(lanes, count), 8);
    };
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        __m128i o, g;
        if (Subsampled) {
            const __m128i o8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(co + x / 2));
            const __m128i g8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cg + x / 2));
            o = _mm_unpacklo_epi8(o8, o8);
            g = _mm_unpacklo_epi8(g8, g8);
        } else {
            o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(co + x));
            g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cg + x));
        }
        __m128i r[2], gr[2], b[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i l = half ? _mm_unpackhi_epi8(luma, zero) : _mm_unpacklo_epi8(luma, zero);
            const __m128i orange = chroma(o, half), green = chroma(g, half);
            const __m128i t = _mm_sub_epi16(l, green);
            r[half] = _mm_add_epi16(t, orange);
            gr[half] = _mm_add_epi16(l, green);
            b[half] = _mm_sub_epi16(t, orange);
        }
        const __m128i r8 = _mm_packus_epi16(r[0], r[1]), g8 = _mm_packus_epi16(gr[0], gr[1]),
                      b8 = _mm_packus_epi16(b[0], b[1]);
        const __m128i bgLow = _mm_unpacklo_epi8(b8, g8), bgHigh = _mm_unpackhi_epi8(b8, g8);
        const __m128i raLow = _mm_unpacklo_epi8(r8, opaque), raHigh = _mm_unpackhi_epi8(r8, opaque);
        __m128i* dst = reinterpret_cast<__m128i*>(out + 4 * x);
        _mm_storeu_si128(dst, _mm_unpacklo_epi16(bgLow, raLow));
        _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(bgLow, raLow));
        _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
        _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
    }
    return x;
}
#endif

template <bool Subsampled>
void nscRow(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, uint32_t width, int shift) {
    uint32_t x = 0;
#if defined(__SSE2__)
    x = nscRowSse2<Subsampled>(y, co, cg, out, width, shift);
#endif
    for (; x < width; ++x) {
        const uint32_t c = Subsampled ? x >> 1 : x;
        const uint32_t v = nscPixel(y[x], co[c], cg[c], shift);
        std::memcpy(out + 4 * x, &v, 4);
    }
}

} // namespace

void NSC_CONTEXT::nsc_decode(bool bottomUp, QImage& target, const QRect& rect) {
    const uint32_t w = stream.width, h = stream.height;
    const int shift = int(stream.ColorLossLevel) - 1;
    const bool subsampled = stream.ChromaSubsamplingLevel;
    const size_t w8 = (size_t(w) + 7) & ~size_t(7);
    uchar* bits = target.bits();
    const qsizetype step = target.bytesPerLine();
    for (uint32_t r = 0; r < h; ++r) {
        const int row = bottomUp ? rect.bottom() - int(r) : rect.top() + int(r);
        uint8_t* out = bits + qsizetype(row) * step + qsizetype(rect.left()) * 4;
        // With subsampling the luma rows are W8 wide and one chroma row
        // serves two rows (MS-RDPNSC 3.1.8.2.1).
        const uint8_t* y = stream.planes[0].data() + (subsampled ? r * w8 : size_t(r) * w);
        const uint8_t* co = stream.planes[1].data() + (subsampled ? (r >> 1) * (w8 / 2) : size_t(r) * w);
        const uint8_t* cg = stream.planes[2].data() + (subsampled ? (r >> 1) * (w8 / 2) : size_t(r) * w);
        if (subsampled)
            nscRow<true>(y, co, cg, out, w, shift);
        else
            nscRow<false>(y, co, cg, out, w, shift);
    }
}

bool NSC_CONTEXT::nsc_process_message(bool bottomUp, const uint8_t* data, size_t length, QImage& target,
                                      const QRect& rect) {
    if (!useReported) {
        if (auto drawing = surface.lock()) {
            drawing->nsc_used(true);
            useReported = true;
        }
    }
    if (target.depth() != 32 || rect.isEmpty() || !target.rect().contains(rect))
        return false;
    if (!stream.nsc_stream_initialize(data, length, rect) || !stream.nsc_rle_decompress_data())
        return false;
    nsc_decode(bottomUp, target, rect);
    return true;
}

bool NSC_CONTEXT::nsc_process_message(bool bottomUp, const uint8_t* data, size_t length, const QRect& rect) {
    const std::shared_ptr<IRdpGdi> drawing = surface.lock();
    if (!drawing)
        return false;
    QImage* image = drawing->before_paint_codec(rect);
    const bool decoded = image && nsc_process_message(bottomUp, data, length, *image, rect);
    drawing->after_paint_codec(rect);
    return decoded;
}
