#pragma once

#include <QColor>
#include <QRect>

// Where the overlays go: the owning frame detector's drawRect, which
// outlines the rectangle in the browser only (the screen image is not
// touched) and, with completeFrame, ends the frame.
class IClassificationCanvas {
public:
    virtual ~IClassificationCanvas() = default;
    virtual void drawRect(const QRect& rect, QColor colour, int thickness, bool completeFrame) = 0;
};
