#pragma once

// Pixel access into a 32-bit screen image and the LZ4 size estimate of a
// screen rectangle, for the region classification of the frame detectors.

#include <QImage>
#include <QRect>

// The packing and output buffers of one estimate, on the stack: 64 x 64
// pixels of 4 bytes, and LZ4's worst case for them with room to spare.
constexpr int kLz4PackingBufferSize = 16384;
constexpr int kLz4OutputBufferSize = 17668;

// The address of the rectangle's top-left pixel. The offset is formed in
// qsizetype; the caller has intersected the rectangle with the image, so
// the address lies inside it.
inline const unsigned int* imageStart(const QImage& image, const QRect& rect)
{
    const uchar* bits = image.constBits();
    return reinterpret_cast<const unsigned int*>(bits + qsizetype(rect.top()) * image.bytesPerLine() +
                                                 qsizetype(rect.left()) * 4);
}

// The LZ4 block size of the rectangle's pixels laid out row after row,
// through lz4CompressedSizeBuf with stack buffers. The rectangle is first
// cut to the image. -1 when nothing of it is inside, when the image is not
// of 32-bit pixels, or when more than 4096 pixels remain (65 x 64); 0 when
// the library failed. Any result below 1 means "no estimate", never "small".
int lz4Size(const QImage& image, const QRect& rect);
