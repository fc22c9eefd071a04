/*
 * Turns eight pattern bytes into a vertically flipped mono image and keeps the bytes in their
 * given order beside it.
 */
#include "display/surface/RemoteBrushBitmap.h"

#include <cstring>

RemoteBrushBitmap::RemoteBrushBitmap(const Pattern& bytes) : QImage(8, 8, QImage::Format_Mono)
{
    std::memcpy(m_bytes, bytes, sizeof m_bytes);
    // Row 0 takes bytes[7] and row 7 takes bytes[0]; one byte fills all eight pixels of a row.
    for (int y = 0; y < 8; ++y)
        *scanLine(y) = bytes[7 - y];
    setColorCount(2);
    setColor(0, QColor(Qt::color1).rgba());
    setColor(1, QColor(Qt::color0).rgba());
}

RemoteBrushBitmap::RemoteBrushBitmap(const Pattern& bytes, const QColor& foreground, const QColor& background)
    : RemoteBrushBitmap(bytes)
{
    setColors(foreground, background);
}

RemoteBrushBitmap::~RemoteBrushBitmap() = default;

void RemoteBrushBitmap::setColors(const QColor& foreground, const QColor& background)
{
    setColor(0, foreground.rgba());
    setColor(1, background.rgba());
}
