#pragma once

// An image of the display pipeline with the bookkeeping of the browser's
// image cache: whether the browser already holds it (sent flag), how often
// memory blits used it (use count), the JPEG quality its producer chose for
// it and the length of the data it was last decoded from.
//
// Two kinds: a view of pixels held elsewhere (made from a QImage, as the
// drawing surface does for a part of its screen), or an image over its own
// pixel buffer, 32 bits a pixel with rows of width x 4 bytes starting on a
// 16-byte boundary, which resize() sizes (the bitmap and offscreen caches'
// entries and the decoded bitmaps).

#include "runtime/SimpleBufferAllocator.h"

#include <QImage>

#include <cstdint>

class RemoteImage : public QImage {
public:
    RemoteImage() = default;
    RemoteImage(const QImage& image, int quality) : QImage(image), m_quality(quality) {}
    // The image may view its own buffer: copies would share it.
    RemoteImage(const RemoteImage&) = delete;
    RemoteImage& operator=(const RemoteImage&) = delete;

    // 1 to 100; 100 means lossless.
    int quality() const { return m_quality; }
    void setQuality(int quality) { m_quality = quality; }

    // The browser's image cache holds this image.
    bool sent() const { return m_sent; }
    void setSent(bool sent) { m_sent = sent; }
    // Memory blits of this image since it was last filled.
    uint32_t useCount() const { return m_useCount; }
    void setUseCount(uint32_t count) { m_useCount = count; }
    void addUse() { ++m_useCount; }
    // The length of the bitmap data the image was last filled from.
    uint32_t encodedLength() const { return m_encodedLength; }
    void setEncodedLength(uint32_t length) { m_encodedLength = length; }

    // Sizes the image over its own buffer to width x height (RGB32). The
    // same size keeps image and pixels. Another size makes the image a view
    // of the buffer, which grows when it is too small (it never shrinks);
    // the pixels of the new size are all zero, so nothing of an earlier
    // image, or of freed memory, shows. Width or height 0 gives a null image.
    // False, with the image left as it was, when the pixel bytes do not fit
    // the buffer's int capacity or memory runs out.
    bool resize(int width, int height);

    // The first pixel of the own buffer (16-byte aligned) and its count of
    // pixels; null and 0 before the first resize to a non-empty size.
    uint32_t* pixels() const { return m_pixels; }
    int64_t pixelCount() const { return m_pixelCount; }
    // The bytes the own buffer holds (what the image costs in memory).
    int bufferCapacity() const { return m_buffer.capacity(); }

private:
    bool m_sent = false;
    uint32_t m_useCount = 0;
    int m_quality = 100;
    uint32_t m_encodedLength = 0;
    SimpleBufferAllocator<unsigned char, int> m_buffer;
    uint32_t* m_pixels = nullptr;
    int64_t m_pixelCount = 0;
};
