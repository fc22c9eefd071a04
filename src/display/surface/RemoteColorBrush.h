#pragma once

// A colour brush of W x H pixels; see RemoteBrush.h.

#include <QBrush>
#include <QImage>

#include <cstdint>
#include <cstring>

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
