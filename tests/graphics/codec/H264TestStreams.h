#pragma once

// Known H.264 pictures for the AVC420 tests and the benchmark: RGB source
// pictures turned into I420, encoded by the installed OpenH264's own encoder
// (loaded from the same file as the decoder), decoded again by a bare
// decoder, and wrapped in AVC420 metablocks.

#include "graphics/codec/GfxSurfaceCommand.h"

#include <QImage>

#include <cstdint>
#include <vector>

class ISVCDecoder;
class ISVCEncoder;

namespace h264_test {

// Three planes with their strides; U and V are (width + 1) / 2 by
// (height + 1) / 2.
struct YuvPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> planes[3];
    int strides[3] = {0, 0, 0};

    uint8_t y(int x, int row) const { return planes[0][size_t(row) * strides[0] + x]; }
    uint8_t u(int x, int row) const { return planes[1][size_t(row / 2) * strides[1] + x / 2]; }
    uint8_t v(int x, int row) const { return planes[2][size_t(row / 2) * strides[2] + x / 2]; }
};

// The session image's pixel (0xAARRGGBB) for one luma and chroma sample,
// by the conversion formula of the image primitives (BT.709, full range,
// 8 fraction bits), written out here apart from the primitives.
uint32_t yuvToPixel(uint8_t y, uint8_t u, uint8_t v);

// The inverse used to make test pictures: full-range BT.709 with each 2 x 2
// block's chroma averaged.
YuvPicture rgbToI420(const uint32_t* pixels, int width, int height, int pitchPixels);

// Peak signal-to-noise ratio in dB over the three colour channels of
// width x height pixels of image at (0, 0) against the source pixels.
double psnr(const QImage& image, const uint32_t* pixels, int width, int height, int pitchPixels);

// The library's encoder at a fixed quantiser, one thread, no skipped
// frames. Each encode returns one access unit (Annex B).
class Encoder {
public:
    Encoder(int width, int height, int qp);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    bool ok() const { return m_encoder != nullptr; }
    std::vector<uint8_t> encode(const YuvPicture& picture);

private:
    ISVCEncoder* m_encoder = nullptr;
    void (*m_destroy)(ISVCEncoder*) = nullptr;
    long long m_timestamp = 0;
};

// The library's decoder called directly, the way the context calls it:
// DecodeFrame2 with the access unit, and once more without data when the
// picture is held back.
class BareDecoder {
public:
    BareDecoder();
    ~BareDecoder();
    BareDecoder(const BareDecoder&) = delete;
    BareDecoder& operator=(const BareDecoder&) = delete;

    bool ok() const { return m_decoder != nullptr; }
    // Decodes and copies the picture out; false when none came.
    bool decode(const std::vector<uint8_t>& accessUnit, YuvPicture* picture);
    // Decodes only, leaving the picture in the decoder; false when none came.
    bool decodeOnly(const uint8_t* data, int length);

private:
    ISVCDecoder* m_decoder = nullptr;
};

// An RDPGFX_AVC420_BITMAP_STREAM: the metablock with the regions (each with
// qpVal 22, qualityVal 100), then the access unit.
std::vector<uint8_t> avc420Bitmap(const std::vector<RDPGFX_RECT16>& regions, const std::vector<uint8_t>& accessUnit);

} // namespace h264_test
