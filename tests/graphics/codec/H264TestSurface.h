#pragma once

// A paint surface double over a real QImage: it hands out its image inside
// the codec bracket and records the bracket's rectangles.

#include "graphics/codec/H264PaintSurface.h"

#include <QImage>
#include <QRect>

#include <vector>

class H264TestSurface : public IH264PaintSurface {
public:
    H264TestSurface(int width, int height, uint32_t fill = 0xFF102030u) : image(width, height, QImage::Format_RGB32)
    {
        image.fill(fill);
    }

    QImage* before_paint_codec(const QRect& rect) override
    {
        opened.push_back(rect);
        return &image;
    }
    void after_paint_codec(const QRect& rect) override { closed.push_back(rect); }

    QImage image;
    std::vector<QRect> opened;
    std::vector<QRect> closed;
};
