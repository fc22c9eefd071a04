#pragma once

// Small helpers of the drawing surface's order operations.

#include "shell/Trace.h"

#include <QColor>
#include <QRect>
#include <QString>

#include <cstdint>

namespace orderhelpers {

// The rectangle of an order's nLeftRect, nTopRect, nWidth and nHeight
// (MS-RDPEGDI 2.2.2.2.1.1.2), in 64 bits so that no width wraps; null when
// it is empty or reaches past what a QRect holds.
inline QRect orderRect(int32_t left, int32_t top, int32_t width, int32_t height)
{
    const int64_t right = int64_t(left) + width - 1;
    const int64_t bottom = int64_t(top) + height - 1;
    if (width < 1 || height < 1 || right > INT32_MAX || bottom > INT32_MAX)
        return QRect();
    return QRect(QPoint(left, top), QPoint(int(right), int(bottom)));
}

// An order's colour as an opaque QColor.
inline QColor orderColour(uint32_t argb)
{
    return QColor::fromRgb(argb | 0xFF000000u);
}

inline void trace(const char* operation, const QString& text)
{
    traceStream() << StartOfDebugMessage(operation) << text.toUtf8().constData() << EndOfDebugMessage();
}

// The part of rect inside area; empty for an empty or flipped rect.
inline QRect cut(const QRect& rect, const QRect& area)
{
    return rect.isEmpty() ? QRect() : rect.intersected(area);
}

} // namespace orderhelpers
