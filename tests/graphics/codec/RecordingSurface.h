#pragma once

// A paint surface double over a real QImage: it records every codec call
// and paints drawn tiles into its image under the current clip, the way the
// drawing surface does (the shared surface double does the painting).

#include "GdiFakes.h"

#include <QImage>
#include <QRect>

#include <vector>

class RecordingSurface : public gdi_fakes::FakeGdi {
public:
    enum Kind { Before, After, Draw, SetClip, ResetClip, Started };
    struct Event {
        Kind kind;
        QRect rect;
        bool operator==(const Event& o) const { return kind == o.kind && rect == o.rect; }
    };

    explicit RecordingSurface(int width, int height, uint32_t fill = 0xFF000000u) : FakeGdi(width, height, fill) {}

    QImage* before_paint_codec(const QRect& rect) override
    {
        events.push_back({Before, rect});
        return FakeGdi::before_paint_codec(rect);
    }
    void after_paint_codec(const QRect& rect) override
    {
        events.push_back({After, rect});
        FakeGdi::after_paint_codec(rect);
    }
    void draw_image(const QRect& rect, const QImage& tile) override
    {
        events.push_back({Draw, rect});
        FakeGdi::draw_image(rect, tile);
    }
    void ui_set_clip(const QRect& rect) override
    {
        events.push_back({SetClip, rect});
        FakeGdi::ui_set_clip(rect);
    }
    void ui_reset_clip() override
    {
        events.push_back({ResetClip, QRect()});
        FakeGdi::ui_reset_clip();
    }
    void rfx_started(bool started) override
    {
        if (started)
            events.push_back({Started, QRect()});
        FakeGdi::rfx_started(started);
    }

    using FakeGdi::count;
    int count(Kind kind) const
    {
        int n = 0;
        for (const Event& e : events)
            n += e.kind == kind;
        return n;
    }

    std::vector<Event> events;
};
