#pragma once

// The work buffers of a RemoteFX context: the three component planes and
// the transform's scratch (made with the first sync block, zero-filled,
// grow-only), and the 64 x 64 pixels of a tile that needs clipping with a
// read-only image over them. All 16-byte aligned.

#include "graphics/codec/Rfx.h"

#include <QImage>

#include <cstdint>
#include <memory>

class RfxWorkBuffers {
public:
    RfxWorkBuffers();
    ~RfxWorkBuffers();
    RfxWorkBuffers(const RfxWorkBuffers&) = delete;
    RfxWorkBuffers& operator=(const RfxWorkBuffers&) = delete;

    // Makes the planes and the scratch unless they exist.
    void ensurePlanes();
    bool hasPlanes() const { return m_coefficients != nullptr; }
    int16_t* plane(int component) const { return m_coefficients + 8 + component * kRfxPlaneValues; }
    int16_t* scratch() const { return m_scratch; }

    uint8_t* tilePixels() const { return m_tilePixels; }
    // The decoder writes the pixels through tilePixels(), so a copy the
    // surface keeps can never detach the buffer away.
    const QImage& tileImage() const { return m_tileImage; }

private:
    struct AlignedFree {
        void operator()(void* p) const;
    };
    std::unique_ptr<int16_t, AlignedFree> m_coefficientStore;
    std::unique_ptr<int16_t, AlignedFree> m_scratchStore;
    std::unique_ptr<uint8_t, AlignedFree> m_tileStore;
    int16_t* m_coefficients = nullptr;
    int16_t* m_scratch = nullptr;
    uint8_t* m_tilePixels = nullptr;
    QImage m_tileImage;
};
