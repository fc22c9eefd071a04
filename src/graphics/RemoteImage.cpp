/*
 * Resizes in place: unchanged and empty sizes return early, and the QImage base is re-pointed only
 * once the buffer is obtained.
 */
#include "graphics/RemoteImage.h"

#include <cstring>
#include <limits>
#include <new>

bool RemoteImage::resize(int width, int height)
{
    if (width < 0 || height < 0)
        return false;
    // An image made from a QImage has null m_pixels, so even its own size goes on to allocate.
    if (width == this->width() && height == this->height() && (width == 0 || m_pixels))
        return true;
    if (width == 0 || height == 0) {
        QImage::operator=(QImage());
        m_pixelCount = 0;
        return true;
    }
    // The 15 bytes let the start move up to the next 16-byte boundary.
    const int64_t count = int64_t(width) * height;
    const int64_t needed = count * 4 + 15;
    if (needed > std::numeric_limits<int>::max())
        return false;
    unsigned char* buffer = nullptr;
    try {
        buffer = m_buffer.reallocate(int(needed));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // For example 0x1008 + 15 = 0x1017, masked to 0x1010.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + 15) & ~uintptr_t(15);
    m_pixels = reinterpret_cast<uint32_t*>(start);
    m_pixelCount = count;
    std::memset(m_pixels, 0, size_t(count) * 4);
    // QImage neither copies nor frees these pixels; m_buffer keeps owning them.
    QImage::operator=(QImage(reinterpret_cast<uchar*>(m_pixels), width, height, width * 4, QImage::Format_RGB32));
    return true;
}
