#pragma once

// A paint surface double over a real QImage: it records every call and
// paints drawn tiles into its image under the current clip, the way the
// drawing surface does.

#include "graphics/codec/RfxPaintSurface.h"

#include <QImage>
#include <QRect>

#include <cstring>
#include <vector>

class RecordingSurface : public IRfxPaintSurface {
public:
    enum Kind { Before, After, Draw, SetClip, ResetClip, Started };
    struct Event {
        Kind kind;
        QRect rect;
        bool operator==(const Event& o) const { return kind == o.kind && rect == o.rect; }
    };

    explicit RecordingSurface(int width, int height, uint32_t fill = 0xFF000000u)
        : image(width, height, QImage::Format_RGB32)
    {
        image.fill(fill);
    }

    QImage* before_paint_codec(const QRect& rect) override
    {
        events.push_back({Before, rect});
        return noImage ? nullptr : &image;
    }
    void after_paint_codec(const QRect& rect) override { events.push_back({After, rect}); }
    void draw_image(const QRect& rect, const QImage& tile) override
    {
        events.push_back({Draw, rect});
        QRect area = rect.intersected(image.rect());
        if (clipped)
            area = area.intersected(clip);
        for (int y = area.top(); y <= area.bottom(); ++y)
            std::memcpy(image.scanLine(y) + area.left() * 4,
                        tile.constScanLine(y - rect.top()) + (area.left() - rect.left()) * 4, size_t(area.width()) * 4);
    }
    void ui_set_clip(const QRect& rect) override
    {
        events.push_back({SetClip, rect});
        clipped = true;
        clip = rect;
    }
    void ui_reset_clip() override
    {
        events.push_back({ResetClip, QRect()});
        clipped = false;
    }
    void rfx_started(bool started) override
    {
        if (started)
            events.push_back({Started, QRect()});
    }

    int count(Kind kind) const
    {
        int n = 0;
        for (const Event& e : events)
            n += e.kind == kind;
        return n;
    }
    uint32_t pixel(int x, int y) const { return reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x]; }

    QImage image;
    std::vector<Event> events;
    bool clipped = false;
    bool noImage = false;
    QRect clip;
};
