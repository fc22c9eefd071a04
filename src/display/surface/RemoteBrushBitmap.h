#pragma once

// A one-bit 8 x 8 brush of the brush cache order; see RemoteBrush.h.

#include <QColor>
#include <QImage>

#include <cstdint>

class RemoteBrushBitmap : public QImage {
public:
    using Pattern = uint8_t[8];

    // Colours Qt::color1 (bit 0) and Qt::color0 (bit 1) until setColors.
    explicit RemoteBrushBitmap(const Pattern& bytes);
    RemoteBrushBitmap(const Pattern& bytes, const QColor& foreground, const QColor& background);
    virtual ~RemoteBrushBitmap();

    void setColors(const QColor& foreground, const QColor& background);
    const Pattern& bytes() const { return m_bytes; }

private:
    Pattern m_bytes;
};
