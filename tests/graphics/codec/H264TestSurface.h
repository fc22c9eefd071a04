#pragma once

// A paint surface double over a real QImage: it hands out its image inside
// the codec bracket and records the bracket's rectangles.

#include "GdiFakes.h"

#include <QImage>
#include <QRect>

#include <vector>

class H264TestSurface : public gdi_fakes::FakeGdi {
public:
    H264TestSurface(int width, int height, uint32_t fill = 0xFF102030u) : FakeGdi(width, height, fill) {}

    QImage* before_paint_codec(const QRect& rect) override
    {
        opened.push_back(rect);
        return FakeGdi::before_paint_codec(rect);
    }
    void after_paint_codec(const QRect& rect) override
    {
        closed.push_back(rect);
        FakeGdi::after_paint_codec(rect);
    }

    std::vector<QRect> opened;
    std::vector<QRect> closed;
};
