// SSE2 twins of the NSCodec colour rows and the 15- and 16-bit colour
// rows. Compiled with -msse2; each row goes in whole vectors, the pixels
// past the last one one at a time.
#include "graphics/codec/CodecKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace codec_detail {

namespace {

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

// Eight 16-bit pixels (every x86-64 processor has SSE2): blue and green
// widened into one 16-bit lane, red and alpha into another, then
// interleaved into four-byte pixels.
template <bool Green6>
inline void widen16Sse2(__m128i v, uint32_t* out) {
    const __m128i low3 = _mm_set1_epi16(0x07), low2 = _mm_set1_epi16(0x03), top5 = _mm_set1_epi16(0xF8),
                  top6 = _mm_set1_epi16(0xFC), alpha = _mm_set1_epi16(short(0xFF00));
    __m128i r, g;
    if (Green6) {
        r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 8), top5), _mm_and_si128(_mm_srli_epi16(v, 13), low3));
        g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 3), top6), _mm_and_si128(_mm_srli_epi16(v, 9), low2));
    } else {
        r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 7), top5), _mm_and_si128(_mm_srli_epi16(v, 12), low3));
        g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), top5), _mm_and_si128(_mm_srli_epi16(v, 7), low3));
    }
    const __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 3), top5), _mm_and_si128(_mm_srli_epi16(v, 2), low3));
    const __m128i gb = _mm_or_si128(_mm_slli_epi16(g, 8), b);
    const __m128i ar = _mm_or_si128(alpha, r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(gb, ar));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(gb, ar));
}

template <bool Green6>
uint32_t rows16Sse2(const uint8_t* in, uint32_t* out, uint32_t width) {
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8)
        widen16Sse2<Green6>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x)), out + x);
    return x;
}

// Eight held colours at a time: each word's low half moved down with its
// sign, so that the saturating pack keeps exactly those 16 bits.
template <bool Green6>
size_t held16Sse2(const uint32_t* in, uint32_t* out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4));
        const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                          _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        widen16Sse2<Green6>(v, out + i);
    }
    return i;
}

} // namespace

void sse2_nsc_rows(const uint8_t* y, const uint8_t* co, const uint8_t* cg, size_t lumaStep, size_t chromaStep,
                   uint8_t* out, ptrdiff_t outStep, uint32_t width, uint32_t height, int shift) {
    nscRows<false>(y, co, cg, lumaStep, chromaStep, out, outStep, width, height, shift,
                   [](const uint8_t* yr, const uint8_t* cor, const uint8_t* cgr, uint8_t* o, uint32_t w, int sh) {
                       const uint32_t whole = w & ~15u;
                       nscRowSse2<false>(yr, cor, cgr, o, whole, sh);
                       nscRowFrom<false>(whole, yr, cor, cgr, o, w, sh);
                   });
}

void sse2_nsc_rows_subsampled(const uint8_t* y, const uint8_t* co, const uint8_t* cg, size_t lumaStep,
                              size_t chromaStep, uint8_t* out, ptrdiff_t outStep, uint32_t width, uint32_t height,
                              int shift) {
    nscRows<true>(y, co, cg, lumaStep, chromaStep, out, outStep, width, height, shift,
                  [](const uint8_t* yr, const uint8_t* cor, const uint8_t* cgr, uint8_t* o, uint32_t w, int sh) {
                      const uint32_t whole = w & ~15u;
                      nscRowSse2<true>(yr, cor, cgr, o, whole, sh);
                      nscRowFrom<true>(whole, yr, cor, cgr, o, w, sh);
                  });
}

void sse2_rgb555_rows(const uint8_t* in, size_t inStep, uint32_t* out, ptrdiff_t outStep, uint32_t width,
                      uint32_t rows) {
    rgb16Rows(in, inStep, out, outStep, width, rows, [](const uint8_t* i, uint32_t* o, uint32_t w) {
        // The vectors' share is known beforehand: the rest need not wait for
        // their loop.
        const uint32_t whole = w & ~7u;
        rows16Sse2<false>(i, o, whole);
        rgb16RowFrom<false>(whole, i, o, w);
    });
}

void sse2_rgb565_rows(const uint8_t* in, size_t inStep, uint32_t* out, ptrdiff_t outStep, uint32_t width,
                      uint32_t rows) {
    rgb16Rows(in, inStep, out, outStep, width, rows, [](const uint8_t* i, uint32_t* o, uint32_t w) {
        // The vectors' share is known beforehand: the rest need not wait for
        // their loop.
        const uint32_t whole = w & ~7u;
        rows16Sse2<true>(i, o, whole);
        rgb16RowFrom<true>(whole, i, o, w);
    });
}

void sse2_rgb555_held(const uint32_t* in, uint32_t* out, size_t count) {
    rgb16HeldFrom<false>(held16Sse2<false>(in, out, count), in, out, count);
}

void sse2_rgb565_held(const uint32_t* in, uint32_t* out, size_t count) {
    rgb16HeldFrom<true>(held16Sse2<true>(in, out, count), in, out, count);
}

} // namespace codec_detail

#endif
