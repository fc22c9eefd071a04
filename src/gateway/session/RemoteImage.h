#pragma once

// An image of the display pipeline with the JPEG quality its producer chose
// for it.

#include <QImage>

class RemoteImage : public QImage {
public:
    RemoteImage() = default;
    RemoteImage(const QImage& image, int quality) : QImage(image), m_quality(quality) {}

    // 1 to 100; 100 means lossless.
    int quality() const { return m_quality; }
    void setQuality(int quality) { m_quality = quality; }

private:
    int m_quality = 100;
};
