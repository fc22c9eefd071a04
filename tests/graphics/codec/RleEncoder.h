#pragma once

// A test-only interleaved RLE encoder, written from MS-RDPBCGR's
// RLE_BITMAP_STREAM (2.2.9.1.1.3.1.2.4): it picks background, foreground,
// colour, dithered and foreground/background orders greedily and keeps the
// decoder's state (first line, inserted foreground pixel, foreground colour)
// in step, so that the stream decodes to exactly its input. Used for round
// trips and as benchmark input.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rle_test {

struct Options {
    bool mega = false;         // prefer MEGA_MEGA forms where a short one would do
    bool fgbg = true;          // foreground/background images
    bool dither = true;        // dithered runs
    bool special = true;       // WHITE, BLACK and the two special FGBG orders
    bool skipBytes = false;    // scatter header bytes that name no order
};

// Pixels are given in stream order (bottom row first) as the values the
// decoder holds: the 1-byte index, the 16-bit colour, or for 3 bytes
// 0xFF000000 | b0 << 16 | b1 << 8 | b2.
class Encoder {
public:
    Encoder(const std::vector<uint32_t>& pixels, int width, int height, int bytesPerPixel, Options options)
        : m_src(pixels), m_width(size_t(width)), m_total(size_t(width) * height), m_bpp(bytesPerPixel),
          m_options(options), m_dec(m_total, 0) {
        m_mask = bytesPerPixel == 1 ? 0xFFu : bytesPerPixel == 2 ? 0xFFFFu : 0xFFFFFFu;
    }

    std::vector<uint8_t> encode() {
        size_t orders = 0;
        while (m_pos < m_total) {
            if (m_firstLine && m_pos >= m_width) {
                m_firstLine = false;
                m_insertFg = false;
            }
            if (m_options.skipBytes && ++orders % 7 == 0)
                m_out.push_back(orders % 14 ? 0xF5 : 0xA7);
            step();
        }
        return m_out;
    }

private:
    static constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
    static constexpr size_t kMaxRun = 65535;

    bool same(uint32_t a, uint32_t b) const { return ((a ^ b) & m_mask) == 0; }
    // The pixel below i as the decoder sees it while it writes the order
    // starting at m_pos: pixels of this order come from m_pred.
    uint32_t below(size_t i) const {
        const size_t j = i - m_width;
        return j >= m_pos ? m_pred[j - m_pos] : m_dec[j];
    }
    uint32_t bgValue(size_t i) const { return m_firstLine ? kBlack : below(i); }
    uint32_t fgValue(size_t i, uint32_t fg) const { return m_firstLine ? fg : below(i) ^ fg; }
    // The foreground the decoder holds after reading it as a stream pixel.
    uint32_t held(uint32_t v) const { return m_bpp == 3 ? 0xFF000000u | (v & 0xFFFFFFu) : v & m_mask; }
    size_t limit() const { return std::min(kMaxRun, m_total - m_pos); }

    size_t countBg() {
        m_pred.clear();
        const size_t max = limit();
        size_t i = m_pos;
        if (m_insertFg) {
            if (!same(m_src[i], fgValue(i, m_fg)))
                return 0;
            m_pred.push_back(fgValue(i, m_fg));
            ++i;
        }
        while (m_pred.size() < max && same(m_src[i], bgValue(i)))
            m_pred.push_back(bgValue(i)), ++i;
        return m_pred.size();
    }
    size_t countFg(uint32_t fg) {
        m_pred.clear();
        const size_t max = limit();
        while (m_pred.size() < max && same(m_src[m_pos + m_pred.size()], fgValue(m_pos + m_pred.size(), fg)))
            m_pred.push_back(fgValue(m_pos + m_pred.size(), fg));
        return m_pred.size();
    }
    size_t countRun() const {
        size_t n = 1;
        const size_t max = limit();
        while (n < max && same(m_src[m_pos + n], m_src[m_pos]))
            ++n;
        return n;
    }
    size_t countDither() const {
        const size_t max = std::min(limit() / 2, size_t(kMaxRun));
        if (max < 2 || same(m_src[m_pos], m_src[m_pos + 1]))
            return 0;
        size_t pairs = 0;
        while (pairs < max && same(m_src[m_pos + 2 * pairs], m_src[m_pos])
               && same(m_src[m_pos + 2 * pairs + 1], m_src[m_pos + 1]))
            ++pairs;
        return pairs;
    }
    // Pixels that are each background or foreground; `fg` becomes the
    // foreground the first non-background pixel needs.
    size_t countFgBg(uint32_t& fg, bool& mixed) {
        m_pred.clear();
        const size_t max = limit();
        bool haveFg = false;
        mixed = false;
        fg = m_fg;
        size_t trailingBg = 0;
        while (m_pred.size() < max) {
            const size_t i = m_pos + m_pred.size();
            if (same(m_src[i], bgValue(i))) {
                m_pred.push_back(bgValue(i));
                // A long stretch of background is left to a background run.
                if (++trailingBg == 16 && mixed) {
                    m_pred.resize(m_pred.size() - trailingBg);
                    break;
                }
                continue;
            }
            trailingBg = 0;
            if (!haveFg) {
                fg = held(m_firstLine ? m_src[i] : m_src[i] ^ below(i));
                haveFg = true;
            }
            if (!same(m_src[i], fgValue(i, fg)))
                break;
            m_pred.push_back(fgValue(i, fg));
            mixed = true;
        }
        return m_pred.size();
    }

    void putPixel(uint32_t v) {
        if (m_bpp == 1) {
            m_out.push_back(uint8_t(v));
        } else if (m_bpp == 2) {
            m_out.push_back(uint8_t(v));
            m_out.push_back(uint8_t(v >> 8));
        } else {
            m_out.push_back(uint8_t(v >> 16));
            m_out.push_back(uint8_t(v >> 8));
            m_out.push_back(uint8_t(v));
        }
    }
    void putU16(size_t v) {
        m_out.push_back(uint8_t(v));
        m_out.push_back(uint8_t(v >> 8));
    }
    // A regular order (5-bit length, or 0 and a byte of length - 32).
    void regular(uint8_t code, uint8_t mega, size_t n) {
        if (!m_options.mega && n >= 1 && n <= 31) {
            m_out.push_back(uint8_t(code << 5 | n));
        } else if (!m_options.mega && n >= 32 && n <= 287) {
            m_out.push_back(uint8_t(code << 5));
            m_out.push_back(uint8_t(n - 32));
        } else {
            m_out.push_back(mega);
            putU16(n);
        }
    }
    // A lite order (4-bit length, or 0 and a byte of length - 16).
    void lite(uint8_t code, uint8_t mega, size_t n) {
        if (!m_options.mega && n >= 1 && n <= 15) {
            m_out.push_back(uint8_t(code << 4 | n));
        } else if (!m_options.mega && n >= 16 && n <= 271) {
            m_out.push_back(uint8_t(code << 4));
            m_out.push_back(uint8_t(n - 16));
        } else {
            m_out.push_back(mega);
            putU16(n);
        }
    }
    // A foreground/background image length: whole bytes of mask in the
    // header, or 0 and a byte of length - 1.
    void fgbgLength(uint8_t header, int lowBits, uint8_t mega, size_t n) {
        const size_t most = lowBits == 5 ? 31 : 15;
        if (!m_options.mega && n % 8 == 0 && n / 8 >= 1 && n / 8 <= most) {
            m_out.push_back(uint8_t(header | n / 8));
        } else if (!m_options.mega && n >= 1 && n <= 256) {
            m_out.push_back(header);
            m_out.push_back(uint8_t(n - 1));
        } else {
            m_out.push_back(mega);
            putU16(n);
        }
    }

    void write(size_t n, uint32_t value) {
        for (size_t k = 0; k < n; ++k)
            m_dec[m_pos++] = value;
    }

    void step() {
        const size_t bg = countBg();
        const size_t fgRun = countFg(m_fg);
        uint32_t newFg = held(m_firstLine ? m_src[m_pos] : m_src[m_pos] ^ below(m_pos));
        const size_t setFgRun = countFg(newFg);
        const size_t run = countRun();
        const size_t pairs = m_options.dither ? countDither() : 0;
        uint32_t fgbgFg = m_fg;
        bool mixed = false;
        const size_t fgbg = m_options.fgbg ? countFgBg(fgbgFg, mixed) : 0;

        // Long plain runs first, then whatever covers most.
        if (bg >= 8)
            return emitBg(bg);
        if (fgRun >= 8)
            return emitFg(fgRun, false, m_fg);
        if (setFgRun >= 8)
            return emitFg(setFgRun, true, newFg);
        const size_t best = std::max({bg, fgRun, setFgRun, run, 2 * pairs, mixed ? fgbg : 0});
        if (best >= 3 || bg == best) {
            if (bg == best && bg > 0)
                return emitBg(bg);
            if (fgRun == best)
                return emitFg(fgRun, false, m_fg);
            if (run == best)
                return emitColourRun(run);
            if (mixed && fgbg == best)
                return emitFgBg(fgbg, fgbgFg);
            if (2 * pairs == best)
                return emitDither(pairs);
            return emitFg(setFgRun, true, newFg);
        }
        if (m_options.special && same(m_src[m_pos], kWhite) && (m_bpp != 3 || m_src[m_pos] == kWhite)) {
            m_out.push_back(0xFD);
            m_insertFg = false;
            return write(1, kWhite);
        }
        if (m_options.special && same(m_src[m_pos], kBlack)) {
            m_out.push_back(0xFE);
            m_insertFg = false;
            return write(1, kBlack);
        }
        emitColourImage();
    }

    void emitBg(size_t n) {
        regular(0, 0xF0, n);
        if (m_insertFg) {
            write(1, fgValue(m_pos, m_fg));
            --n;
        }
        for (size_t k = 0; k < n; ++k)
            write(1, bgValue(m_pos));
        m_insertFg = true;
    }
    void emitFg(size_t n, bool setFg, uint32_t fg) {
        m_insertFg = false;
        if (setFg) {
            lite(0xC, 0xF6, n);
            putPixel(fg);
            m_fg = fg;
        } else {
            regular(1, 0xF1, n);
        }
        for (size_t k = 0; k < n; ++k)
            write(1, fgValue(m_pos, m_fg));
    }
    void emitColourRun(size_t n) {
        m_insertFg = false;
        regular(3, 0xF3, n);
        putPixel(m_src[m_pos]);
        write(n, held(m_src[m_pos]));
    }
    void emitDither(size_t pairs) {
        m_insertFg = false;
        lite(0xE, 0xF8, pairs);
        const uint32_t a = m_src[m_pos], b = m_src[m_pos + 1];
        putPixel(a);
        putPixel(b);
        for (size_t k = 0; k < pairs; ++k) {
            write(1, held(a));
            write(1, held(b));
        }
    }
    void emitFgBg(size_t n, uint32_t fg) {
        m_insertFg = false;
        const bool setFg = !same(fg, m_fg);
        m_fg = fg;
        // Write first: the mask of a pixel depends on the pixels of this
        // order below it.
        m_pred.clear();
        std::vector<uint8_t> mask((n + 7) / 8, 0);
        for (size_t k = 0; k < n; ++k) {
            const bool isFg = !same(m_src[m_pos], bgValue(m_pos));
            if (isFg)
                mask[k / 8] |= uint8_t(1 << (k % 8));
            write(1, isFg ? fgValue(m_pos, m_fg) : bgValue(m_pos));
        }
        if (!setFg && m_options.special && n == 8 && (mask[0] == 0x03 || mask[0] == 0x05)) {
            m_out.push_back(mask[0] == 0x03 ? 0xF9 : 0xFA);
        } else if (setFg) {
            fgbgLength(0xD0, 4, 0xF7, n);
            putPixel(fg);
            m_out.insert(m_out.end(), mask.begin(), mask.end());
        } else {
            fgbgLength(0x40, 5, 0xF2, n);
            m_out.insert(m_out.end(), mask.begin(), mask.end());
        }
    }
    // Literal pixels up to the next place where a run pays.
    void emitColourImage() {
        m_insertFg = false;
        size_t n = 1;
        const size_t max = limit();
        auto repeats = [&](size_t i, size_t back, size_t count) {
            if (i < back || i + count > m_total)
                return false;
            for (size_t k = 0; k < count; ++k)
                if (!same(m_src[i + k], m_src[i + k - back]))
                    return false;
            return true;
        };
        // Up to where three equal pixels or four repeating the row below
        // start.
        while (n < max) {
            const size_t i = m_pos + n;
            if (repeats(i + 1, 1, 2) || (!m_firstLine && repeats(i, m_width, 4)))
                break;
            ++n;
        }
        regular(4, 0xF4, n);
        for (size_t k = 0; k < n; ++k) {
            putPixel(m_src[m_pos]);
            write(1, held(m_src[m_pos]));
        }
    }

    const std::vector<uint32_t>& m_src;
    const size_t m_width;
    const size_t m_total;
    const int m_bpp;
    const Options m_options;
    uint32_t m_mask;
    std::vector<uint32_t> m_dec;
    std::vector<uint32_t> m_pred;
    std::vector<uint8_t> m_out;
    size_t m_pos = 0;
    bool m_firstLine = true;
    bool m_insertFg = false;
    uint32_t m_fg = kWhite;
};

inline std::vector<uint8_t> encode(const std::vector<uint32_t>& pixels, int width, int height, int bytesPerPixel,
                                   Options options = {}) {
    return Encoder(pixels, width, height, bytesPerPixel, options).encode();
}

} // namespace rle_test
