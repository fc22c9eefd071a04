#pragma once

// Shared helpers of the codec tests: the published sample files, a drawing
// surface double painting a real QImage, and picture helpers.

#include "GdiFakes.h"
#include "harness/HexFile.h"

#include <QImage>
#include <QRect>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace codec_test {

// What a destination holds before a decoder writes it, so that the pixels
// it wrote stand apart from those it left; an RGB32 QImage filled with it
// holds it opaque, as kOpaqueGarbage.
constexpr uint32_t kGarbage = 0xDEADBEEFu;
constexpr uint32_t kOpaqueGarbage = 0xFFADBEEFu;

// The bytes of a sample file of tests/graphics/codec/vectors ('#' lines
// describe them).
inline std::vector<uint8_t> vector(const std::string& name) {
    return portavo::test::hexFileBytes(std::string(CODEC_VECTORS_DIR) + "/" + name);
}

// A drawing surface over one session image that records the codec bracket.
class SurfaceDouble : public gdi_fakes::FakeGdi {
public:
    SurfaceDouble(int width, int height, uint32_t fill = 0xFF123456u) : FakeGdi(width, height, fill) {}
    QImage* before_paint_codec(const QRect& rect) override {
        before.push_back(rect);
        QImage* target = FakeGdi::before_paint_codec(rect);
        return giveImage ? target : nullptr;
    }
    void after_paint_codec(const QRect& rect) override {
        after.push_back(rect);
        FakeGdi::after_paint_codec(rect);
    }
    void nsc_used(bool used) override {
        nscUsed.push_back(used);
        FakeGdi::nsc_used(used);
    }

    bool giveImage = true;
    std::vector<QRect> before, after;
    std::vector<bool> nscUsed;
};

// The pixels of a 32-bit image inside rect, row by row.
inline std::vector<uint32_t> pixels(const QImage& image, const QRect& rect) {
    std::vector<uint32_t> out;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        out.insert(out.end(), row + rect.left(), row + rect.right() + 1);
    }
    return out;
}

// Where two pixel lists first differ, as text ("equal" when they do not).
inline std::string firstDifference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "pixel %zu: %08x, expected %08x", i, got[i], want[i]);
            return text;
        }
    return "equal";
}

// Peak signal-to-noise ratio of the colour channels, in dB.
inline double psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const double d = double(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF));
            sum += d * d;
        }
    const double mse = sum / (double(a.size()) * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace codec_test
