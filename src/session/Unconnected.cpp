#include "session/Unconnected.h"

ScreenImageResult UnconnectedSurface::createScreenImage(const QSize& size)
{
    if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxScreenSide || size.height() > kMaxScreenSide)
        return ScreenImageResult::Failed;
    if (!m_image.isNull() && m_image.size() == size)
        return ScreenImageResult::Kept;
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return ScreenImageResult::Failed;
    image.fill(0xFF000000u);
    m_image = std::move(image);
    return ScreenImageResult::Resized;
}

int UnconnectedJpegCompressor::turbo_jpeg_compress(unsigned char*, int, int, int, const unsigned int*, int, int, int,
                                                   std::string& error)
{
    error = "no JPEG compressor";
    return -1;
}

void UnconnectedSeamless::SaveClientMonitorMetrics(const QRect& rectangle, int flags)
{
    monitors.append(qMakePair(rectangle, flags));
}
