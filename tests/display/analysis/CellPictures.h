#pragma once

// Screen pictures made of 32 x 32 cells of known content, written as one
// letter a cell: 't' terminal-like text (dark glyph strokes on white), 'i' a
// photograph-like field, 'b' a flat colour.

#include <cstring>
#include <vector>

#include <QImage>
#include <QPoint>

#include "display/ScreenContent.h"

constexpr uint32_t kFlatCell = 0xFF4F6F8Fu;

// Paints the cells row by row, columns cells a row, from the point at.
inline void paintCells(QImage& image, QPoint at, const char* kinds, int columns)
{
    static const std::vector<uint32_t> text = screen_content::make(screen_content::Kind::Text, 32, 32, 32);
    static const std::vector<uint32_t> photo = screen_content::make(screen_content::Kind::Photo, 32, 32, 32);
    for (int i = 0; kinds[i]; ++i) {
        const QPoint origin = at + QPoint((i % columns) * 32, (i / columns) * 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const int px = origin.x() + x, py = origin.y() + y;
                if (px < 0 || py < 0 || px >= image.width() || py >= image.height())
                    continue;
                uint32_t colour = kFlatCell;
                if (kinds[i] == 't')
                    colour = text[size_t(y) * 32 + x];
                else if (kinds[i] == 'i')
                    colour = photo[size_t(y) * 32 + x];
                image.setPixel(px, py, colour);
            }
    }
}

// A picture of exactly the cells.
inline QImage cellPicture(const char* kinds, int columns)
{
    const int rows = int((std::strlen(kinds) + size_t(columns) - 1) / size_t(columns));
    QImage image(columns * 32, rows * 32, QImage::Format_RGB32);
    image.fill(kFlatCell);
    paintCells(image, QPoint(0, 0), kinds, columns);
    return image;
}
