/*
 * Replaces the screen image only after the new one is allocated, so failure keeps the old.
 */
#include "session/UnconnectedSurface.h"

ScreenImageResult UnconnectedSurface::createScreenImage(const QSize& size)
{
    if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxScreenSide || size.height() > kMaxScreenSide)
        return ScreenImageResult::Failed;
    if (!m_image.isNull() && m_image.size() == size)
        return ScreenImageResult::Kept;
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return ScreenImageResult::Failed;
    // A new QImage starts with uninitialised pixels.
    image.fill(0xFF000000u);
    m_image = std::move(image);
    return ScreenImageResult::Resized;
}

void UnconnectedSurface::ui_resize_window()
{
    // The default callback is empty, and calling it would throw.
    if (m_resizeWindow)
        m_resizeWindow();
}
