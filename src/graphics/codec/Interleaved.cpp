#include "graphics/codec/Interleaved.h"

#include "graphics/codec/BitmapLimits.h"
#include "graphics/codec/CodecKernels.h"
#include "graphics/codec/PixelConversion.h"

#include <algorithm>
#include <cstring>

RLE_CODE_IDENTIFIER rle_code_identifier(uint8_t header) {
    switch (header) {
    case MEGA_MEGA_BG_RUN:
    case MEGA_MEGA_FG_RUN:
    case MEGA_MEGA_FGBG_IMAGE:
    case MEGA_MEGA_COLOR_RUN:
    case MEGA_MEGA_COLOR_IMAGE:
    case MEGA_MEGA_SET_FG_RUN:
    case MEGA_MEGA_SET_FGBG_IMAGE:
    case MEGA_MEGA_DITHERED_RUN:
    case SPECIAL_FGBG_1:
    case SPECIAL_FGBG_2:
    case SPECIAL_WHITE:
    case SPECIAL_BLACK:
        return RLE_CODE_IDENTIFIER(header);
    default:
        return RLE_CODE_IDENTIFIER(header < 0xA0 ? header >> 5 : header >> 4);
    }
}

namespace {

// While decoding, every pixel holds the stream's own value (palette index,
// 16-bit colour or 24-bit colour) so that the XOR with the foreground acts
// on what the encoder saw; black and white have the same value at every
// depth, and a conversion pass makes the final pixels.
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// The masks of the two special foreground/background orders.
constexpr uint8_t kSpecialMask1 = 0x03;
constexpr uint8_t kSpecialMask2 = 0x05;

// k pixels of a foreground/background image from pixel `at` of the order:
// pick(i, bit) makes pixel i from its mask bit.
template <typename Pick>
inline void fgbgSpan(uint32_t* out, uint32_t k, uint64_t at, const uint8_t* mask, Pick pick) {
    uint32_t i = 0;
    while (i < k && (at & 7)) {
        out[i] = pick(i, (mask[at >> 3] >> (at & 7)) & 1u);
        ++i, ++at;
    }
    for (; i + 8 <= k; i += 8, at += 8) {
        const uint32_t m = mask[at >> 3];
        for (uint32_t j = 0; j < 8; ++j)
            out[i + j] = pick(i + j, (m >> j) & 1u);
    }
    for (; i < k; ++i, ++at)
        out[i] = pick(i, (mask[at >> 3] >> (at & 7)) & 1u);
}

template <int Bpp>
inline uint32_t readPixel(const uint8_t* p) {
    if (Bpp == 1)
        return p[0];
    if (Bpp == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

// Turns `count` held stream values into 32-bit pixels.
void convert(const uint32_t* p, uint32_t* out, size_t count, RlePixelFormat format, const uint32_t* palette) {
    switch (format) {
    case RlePixelFormat::Palette8:
        for (size_t i = 0; i < count; ++i)
            out[i] = palette ? palette[p[i] & 0xFF] : 0u;
        break;
    case RlePixelFormat::Rgb555:
        codec_kernels_get()->rgb555_held(p, out, count);
        break;
    case RlePixelFormat::Rgb565:
        codec_kernels_get()->rgb565_held(p, out, count);
        break;
    case RlePixelFormat::Bgr24:
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = p[i];
            out[i] = 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
        }
        break;
    }
}

template <int Bpp>
class RleDecoder {
public:
    // The orders write held values into `rows`, two rows of scratch, and
    // each finished row goes converted into dst, so that dst is written
    // once and the row below stays in cache.
    RleDecoder(const uint8_t* data, size_t length, uint32_t* dst, uint32_t width, uint32_t height, uint32_t* rows,
               RlePixelFormat format, const uint32_t* palette)
        : m_src(data), m_end(data + length), m_dst(dst), m_rows(rows), m_format(format), m_palette(palette),
          m_width(width), m_height(height), m_total(uint64_t(width) * height) {}

    // Runs the orders until the input ends (true) or an order cannot be
    // decoded or passes the last pixel (false).
    bool run() {
        bool firstLine = true;
        bool insertFg = false;
        uint32_t fg = kWhite;
        while (m_src < m_end) {
            if (firstLine && m_written >= m_width) {
                firstLine = false;
                insertFg = false;
            }
            const uint8_t header = *m_src++;
            const RLE_CODE_IDENTIFIER code = rle_code_identifier(header);
            uint32_t length = 0;
            switch (uint32_t(code)) {
            case 0x5:
            case 0xA:
            case 0xB:
            case 0xF:
                // Header bytes that name no order (0xA0-0xBF, 0xF5, 0xFB,
                // 0xFC, 0xFF) are passed over and change nothing.
                continue;
            case REGULAR_BG_RUN:
            case MEGA_MEGA_BG_RUN: {
                if (!runLength(code, header, length))
                    return false;
                uint64_t n = 0;
                const bool overflow = clamp(length, n);
                if (n > 0 && insertFg) {
                    // A background run right after another one starts with
                    // a foreground pixel: two runs would otherwise be one.
                    if (firstLine)
                        emit(1, [fg](uint32_t* out, const uint32_t*, uint32_t, uint64_t) { *out = fg; });
                    else
                        emit(1, [fg](uint32_t* out, const uint32_t* below, uint32_t, uint64_t) {
                            *out = *below ^ fg;
                        });
                    --n;
                }
                if (firstLine)
                    emit(n, [](uint32_t* out, const uint32_t*, uint32_t k, uint64_t) { std::fill(out, out + k, kBlack); });
                else
                    emit(n, [](uint32_t* out, const uint32_t* below, uint32_t k, uint64_t) {
                        std::memcpy(out, below, size_t(k) * 4);
                    });
                if (overflow)
                    return false;
                insertFg = true;
                continue;
            }
            default:
                break;
            }
            insertFg = false;
            switch (code) {
            case REGULAR_FG_RUN:
            case MEGA_MEGA_FG_RUN:
            case LITE_SET_FG_FG_RUN:
            case MEGA_MEGA_SET_FG_RUN: {
                if (!runLength(code, header, length))
                    return false;
                if (code == LITE_SET_FG_FG_RUN || code == MEGA_MEGA_SET_FG_RUN) {
                    if (!have(Bpp))
                        return false;
                    fg = readPixel<Bpp>(m_src);
                    m_src += Bpp;
                }
                uint64_t n = 0;
                const bool overflow = clamp(length, n);
                if (firstLine)
                    emit(n, [fg](uint32_t* out, const uint32_t*, uint32_t k, uint64_t) { std::fill(out, out + k, fg); });
                else
                    emit(n, [fg](uint32_t* out, const uint32_t* below, uint32_t k, uint64_t) {
                        for (uint32_t i = 0; i < k; ++i)
                            out[i] = below[i] ^ fg;
                    });
                if (overflow)
                    return false;
                break;
            }
            case REGULAR_FGBG_IMAGE:
            case MEGA_MEGA_FGBG_IMAGE:
            case LITE_SET_FG_FGBG_IMAGE:
            case MEGA_MEGA_SET_FGBG_IMAGE:
            case SPECIAL_FGBG_1:
            case SPECIAL_FGBG_2: {
                const uint8_t* mask = nullptr;
                uint8_t special = 0;
                if (code == SPECIAL_FGBG_1 || code == SPECIAL_FGBG_2) {
                    length = 8;
                    special = code == SPECIAL_FGBG_1 ? kSpecialMask1 : kSpecialMask2;
                    mask = &special;
                } else {
                    if (!runLength(code, header, length))
                        return false;
                    if (code == LITE_SET_FG_FGBG_IMAGE || code == MEGA_MEGA_SET_FGBG_IMAGE) {
                        if (!have(Bpp))
                            return false;
                        fg = readPixel<Bpp>(m_src);
                        m_src += Bpp;
                    }
                    const size_t maskBytes = (size_t(length) + 7) / 8;
                    if (!have(maskBytes))
                        return false;
                    mask = m_src;
                    m_src += maskBytes;
                }
                uint64_t n = 0;
                const bool overflow = clamp(length, n);
                // Mask bits pick without branches (they are as good as
                // random), a whole mask byte at a time where the span allows.
                if (firstLine)
                    emit(n, [fg, mask](uint32_t* out, const uint32_t*, uint32_t k, uint64_t at) {
                        const uint32_t flip = fg ^ kBlack;
                        fgbgSpan(out, k, at, mask, [flip](uint32_t, uint32_t bit) { return kBlack ^ (flip & (0u - bit)); });
                    });
                else
                    emit(n, [fg, mask](uint32_t* out, const uint32_t* below, uint32_t k, uint64_t at) {
                        fgbgSpan(out, k, at, mask,
                                  [fg, below](uint32_t i, uint32_t bit) { return below[i] ^ (fg & (0u - bit)); });
                    });
                if (overflow)
                    return false;
                break;
            }
            case REGULAR_COLOR_RUN:
            case MEGA_MEGA_COLOR_RUN: {
                if (!runLength(code, header, length) || !have(Bpp))
                    return false;
                const uint32_t pixel = readPixel<Bpp>(m_src);
                m_src += Bpp;
                uint64_t n = 0;
                const bool overflow = clamp(length, n);
                emit(n, [pixel](uint32_t* out, const uint32_t*, uint32_t k, uint64_t) { std::fill(out, out + k, pixel); });
                if (overflow)
                    return false;
                break;
            }
            case REGULAR_COLOR_IMAGE:
            case MEGA_MEGA_COLOR_IMAGE: {
                if (!runLength(code, header, length) || !have(size_t(length) * Bpp))
                    return false;
                const uint8_t* pixels = m_src;
                m_src += size_t(length) * Bpp;
                uint64_t n = 0;
                const bool overflow = clamp(length, n);
                emit(n, [pixels](uint32_t* out, const uint32_t*, uint32_t k, uint64_t at) {
                    const uint8_t* p = pixels + at * Bpp;
                    for (uint32_t i = 0; i < k; ++i, p += Bpp)
                        out[i] = readPixel<Bpp>(p);
                });
                if (overflow)
                    return false;
                break;
            }
            case LITE_DITHERED_RUN:
            case MEGA_MEGA_DITHERED_RUN: {
                if (!runLength(code, header, length) || !have(2 * Bpp))
                    return false;
                const uint32_t pair[2] = {readPixel<Bpp>(m_src), readPixel<Bpp>(m_src + Bpp)};
                m_src += 2 * Bpp;
                uint64_t n = 0;
                const bool overflow = clamp(uint64_t(length) * 2, n);
                emit(n, [&pair](uint32_t* out, const uint32_t*, uint32_t k, uint64_t at) {
                    for (uint32_t i = 0; i < k; ++i, ++at)
                        out[i] = pair[at & 1];
                });
                if (overflow)
                    return false;
                break;
            }
            case SPECIAL_WHITE:
            case SPECIAL_BLACK: {
                uint64_t n = 0;
                const bool overflow = clamp(1, n);
                const uint32_t pixel = code == SPECIAL_WHITE ? kWhite : kBlack;
                emit(n, [pixel](uint32_t* out, const uint32_t*, uint32_t, uint64_t) { *out = pixel; });
                if (overflow)
                    return false;
                break;
            }
            default:
                break;
            }
        }
        return true;
    }

    // The pixels written, in stream order from the bottom row up.
    uint64_t written() const { return m_written; }

    // Converts the pixels of an unfinished row into dst.
    void flushPartialRow() {
        if (m_col > 0 && m_row < m_height)
            convert(m_rows + (m_row & 1) * m_width, m_dst + size_t(m_height - 1 - m_row) * m_width, m_col, m_format,
                    m_palette);
    }

private:
    bool have(size_t n) const { return size_t(m_end - m_src) >= n; }

    // The run length of an order (MS-RDPBCGR 2.2.9.1.1.3.1.2.4): from the
    // header's low bits, or when they are 0 from the next byte plus the
    // smallest length that the low bits could not express; MEGA_MEGA orders
    // carry it as 16 bits. False when its bytes are missing.
    bool runLength(RLE_CODE_IDENTIFIER code, uint8_t header, uint32_t& length) {
        switch (code) {
        case REGULAR_BG_RUN:
        case REGULAR_FG_RUN:
        case REGULAR_COLOR_RUN:
        case REGULAR_COLOR_IMAGE:
            length = header & 0x1F;
            if (length == 0)
                return nextByte(32, length);
            return true;
        case REGULAR_FGBG_IMAGE:
            length = uint32_t(header & 0x1F) * 8;
            if (length == 0)
                return nextByte(1, length);
            return true;
        case LITE_SET_FG_FG_RUN:
        case LITE_DITHERED_RUN:
            length = header & 0x0F;
            if (length == 0)
                return nextByte(16, length);
            return true;
        case LITE_SET_FG_FGBG_IMAGE:
            length = uint32_t(header & 0x0F) * 8;
            if (length == 0)
                return nextByte(1, length);
            return true;
        default:
            if (!have(2))
                return false;
            length = uint32_t(m_src[0]) | (uint32_t(m_src[1]) << 8);
            m_src += 2;
            return true;
        }
    }
    bool nextByte(uint32_t bias, uint32_t& length) {
        if (!have(1))
            return false;
        length = uint32_t(*m_src++) + bias;
        return true;
    }

    // The portion of a run that fits in the pixels left; true when it does not
    // all fit (decoding then ends after writing that portion).
    bool clamp(uint64_t length, uint64_t& n) const {
        const uint64_t left = m_total - m_written;
        n = std::min(length, left);
        return length > left;
    }

    // Writes n pixels one row span at a time, bottom row first. gen(out,
    // below, k, at) fills k pixels at out; below is the same place in the
    // row decoded before (only valid past the first line); at counts the
    // order's pixels written before this span.
    template <typename Gen>
    void emit(uint64_t n, Gen&& gen) {
        uint64_t at = 0;
        while (n > 0) {
            const uint32_t k = uint32_t(std::min<uint64_t>(n, m_width - m_col));
            uint32_t* row = m_rows + (m_row & 1) * m_width;
            const uint32_t* below = m_row > 0 ? m_rows + ((m_row - 1) & 1) * m_width + m_col : nullptr;
            gen(row + m_col, below, k, at);
            at += k;
            n -= k;
            m_written += k;
            m_col += k;
            if (m_col == m_width) {
                convert(row, m_dst + size_t(m_height - 1 - m_row) * m_width, m_width, m_format, m_palette);
                m_col = 0;
                ++m_row;
            }
        }
    }

    const uint8_t* m_src;
    const uint8_t* const m_end;
    uint32_t* const m_dst;
    uint32_t* const m_rows;
    const RlePixelFormat m_format;
    const uint32_t* const m_palette;
    const uint32_t m_width;
    const uint32_t m_height;
    const uint64_t m_total;
    uint64_t m_written = 0;
    uint32_t m_row = 0; // stream row being written, 0 the bottom one
    uint32_t m_col = 0;
};

} // namespace

bool BITMAP_INTERLEAVED_CONTEXT::rle_decompress(const uint8_t* data, size_t length, uint32_t* dst, int width,
                                                int height, RlePixelFormat format, const uint32_t* palette) {
    if (!dst || !bitmap_dimensions_valid(width, height))
        return false;
    if (!data)
        length = 0;
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    if (m_rows.size() < size_t(w) * 2)
        m_rows.resize(size_t(w) * 2);
    uint64_t written = 0;
    bool complete = false;
    auto decode = [&](auto&& decoder) {
        complete = decoder.run();
        written = decoder.written();
        decoder.flushPartialRow();
    };
    switch (format) {
    case RlePixelFormat::Palette8:
        decode(RleDecoder<1>(data, length, dst, w, h, m_rows.data(), format, palette));
        break;
    case RlePixelFormat::Rgb555:
    case RlePixelFormat::Rgb565:
        decode(RleDecoder<2>(data, length, dst, w, h, m_rows.data(), format, palette));
        break;
    case RlePixelFormat::Bgr24:
        decode(RleDecoder<3>(data, length, dst, w, h, m_rows.data(), format, palette));
        break;
    }
    const uint64_t total = uint64_t(w) * h;
    if (written == total)
        return complete;
    // The pixels written are the bottom rows and the start of the row above
    // them; everything else the stream did not give is cleared, so a short
    // stream never shows what the buffer held before.
    const size_t partialRow = size_t(h - 1 - written / w) * w;
    const uint32_t partial = uint32_t(written % w);
    std::memset(dst, 0, partialRow * 4);
    std::memset(dst + partialRow + partial, 0, size_t(w - partial) * 4);
    return false;
}
