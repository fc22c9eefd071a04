#pragma once

// The 8 x 8 brushes of the brush cache order (MS-RDPEGDI 2.2.2.2.1.2.7) as
// the drawing surface paints them. A one-bit brush is a mono image whose
// row y holds pattern byte 7 - y (the first byte is the bottom row, the
// most significant bit the leftmost pixel); bit 0 is drawn in the
// foreground colour and bit 1 in the background colour, which each pattern
// blit sets before it paints. A colour brush is a 32-bit image over a
// buffer of its own, 16-byte aligned, and the QBrush that fills with it.

#include <QBrush>
#include <QColor>
#include <QImage>

#include <cstdint>
#include <cstring>
#include <memory>

class RemoteBrushBitmap : public QImage {
public:
    using Pattern = uint8_t[8];

    // Colours Qt::color1 (bit 0) and Qt::color0 (bit 1) until setColors.
    explicit RemoteBrushBitmap(const Pattern& bytes);
    RemoteBrushBitmap(const Pattern& bytes, const QColor& foreground, const QColor& background);
    virtual ~RemoteBrushBitmap();

    void setColors(const QColor& foreground, const QColor& background);
    const Pattern& bytes() const { return m_bytes; }

private:
    Pattern m_bytes;
};

template <int W, int H>
class RemoteBrush_t {
public:
    // W x H pixels, row by row; null: every byte 0xFF.
    explicit RemoteBrush_t(const uint32_t* pixels)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(m_buffer);
        uchar* start = m_buffer + (16 - address % 16) % 16;
        if (pixels)
            std::memcpy(start, pixels, size_t(W) * H * 4);
        else
            std::memset(start, 0xFF, size_t(W) * H * 4);
        m_image = QImage(start, W, H, W * 4, QImage::Format_RGB32);
        m_brush = QBrush(m_image);
    }
    RemoteBrush_t(const RemoteBrush_t&) = delete;
    RemoteBrush_t& operator=(const RemoteBrush_t&) = delete;

    const QImage& image() const { return m_image; }
    const QBrush& brush() const { return m_brush; }

private:
    uchar m_buffer[W * H * 4 + 15];
    QImage m_image;
    QBrush m_brush;
};

// A one-bit brush of the eight bytes, with the colours of a new cache entry.
std::shared_ptr<RemoteBrushBitmap> create_brush_bitmap(const uint8_t (&bytes)[8]);
// A colour brush of 8 x 8 pixels, row by row (null: all bytes 0xFF).
std::shared_ptr<RemoteBrush_t<8, 8>> create_color_brush(const uint32_t* pixels);
