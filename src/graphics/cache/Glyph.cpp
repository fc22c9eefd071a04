/*
 * Copies a glyph's mask into its own buffer and paints it through a 1-bit QImage that views that
 * buffer, so the buffer must not be resized while the image exists.
 */
#include "graphics/cache/Glyph.h"

#include <QPainter>

#include <algorithm>

rdpGlyph::rdpGlyph(const GLYPH_DATA& glyph) : x(glyph.x), y(glyph.y), cx(glyph.cx), cy(glyph.cy)
{
    // The mask rows are (cx + 7) / 8 bytes, the whole mask cb bytes.
    const size_t stride = (size_t(cx) + 7) / 8;
    const size_t needed = stride * cy;
    // Bytes the order did not supply stay 0 and paint nothing. A mask 9 pixels wide has 2-byte
    // rows. An empty glyph still holds 1 byte, but gets no image.
    m_aj.assign(std::max<size_t>(needed, 1), 0);
    if (glyph.aj)
        std::copy_n(glyph.aj, std::min<size_t>(glyph.cb, needed), m_aj.data());
    if (cx > 0 && cy > 0) {
        m_image = QImage(m_aj.data(), int(cx), int(cy), int(stride), QImage::Format_Mono);
        m_image.setColorCount(2);
        m_image.setColor(0, 0x00000000u);
        m_image.setColor(1, 0xFF000000u);
    }
}

void rdpGlyph::Draw(QPainter& painter, int px, int py, uint32_t colour)
{
    if (m_image.isNull())
        return;
    // Only colour table entry 1 changes between draws; entry 0 stays fully transparent.
    m_image.setColor(1, colour | 0xFF000000u);
    painter.drawImage(QPoint(px, py), m_image);
}
