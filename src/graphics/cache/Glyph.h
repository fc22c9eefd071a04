#pragma once

// One cached glyph (MS-RDPEGDI 2.2.2.2.1.2.5) with its own copy of its
// mask.

#include "graphics/OrderRecords.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <vector>

class QPainter;

class rdpGlyph {
public:
    explicit rdpGlyph(const GLYPH_DATA& glyph);

    // Paints the glyph's 1-bits in colour with its top-left corner at
    // (x, y); its 0-bits leave what is there.
    void Draw(QPainter& painter, int x, int y, uint32_t colour);

    int32_t x;
    int32_t y;
    uint32_t cx;
    uint32_t cy;

    // Bytes of the glyph's mask copy.
    size_t maskBytes() const { return m_aj.size(); }

private:
    std::vector<uint8_t> m_aj;
    QImage m_image;  // Mono, most significant bit first, views m_aj
};
