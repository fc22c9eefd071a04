/*
 * Keeps the screen image in a buffer of its own and holds a painter open on it between orders. The
 * image only refers to the buffer, so painting has to end before the image is changed, and the
 * image has to let go before the buffer is replaced. The clip is remembered apart from the
 * painter, which lets it be set before a screen exists and survive a new one.
 */
#include "display/surface/RdpPainter.h"

#include <new>

namespace {

constexpr uintptr_t kAlignment = 16;
constexpr QRgb kOpaqueBlack = 0xFF000000u;

unsigned char* aligned(unsigned char* address)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(address);
    // The outer remainder turns a step of 16 into 0: an address ending at 5 moves by 11, an
    // aligned one stays.
    return address + ((kAlignment - value % kAlignment) % kAlignment);
}

} // namespace

RdpPainter::RdpPainter() = default;

RdpPainter::~RdpPainter()
{
    destroyScreenImage();
}

ScreenImageResult RdpPainter::createScreenImage(const QSize& size)
{
    ScreenImageResult result = ScreenImageResult::Kept;
    if (m_screen.isNull() || size != m_screen.size()) {
        if (!desktop_size_valid(size.width(), size.height())) {
            qWarning("createScreenImage: refused a screen of %dx%d pixels (at most %d a side)", size.width(),
                     size.height(), kMaxScreenSide);
            return ScreenImageResult::Failed;
        }
        // In 64 bits: 8192 x 8192 x 4 already exceeds an int.
        const size_t rowBytes = size_t(size.width()) * 4;
        // The extra 15 bytes leave room for moving the start to an aligned address.
        const size_t needed = rowBytes * size_t(size.height()) + (kAlignment - 1);
        std::unique_ptr<unsigned char[]> buffer;
        // The buffer only grows; a smaller screen reuses it. Allocating before painting ends means
        // a failure leaves the old screen usable.
        if (needed > m_capacity) {
            buffer.reset(new (std::nothrow) unsigned char[needed]);
            if (!buffer) {
                qWarning("createScreenImage: no memory for a screen of %dx%d pixels", size.width(), size.height());
                return ScreenImageResult::Failed;
            }
        }
        if (isActive())
            end();
        if (buffer) {
            // Drops the image before the assignment below frees the memory it points into.
            m_screen = QImage();
            m_buffer = std::move(buffer);
            m_capacity = needed;
        }
        m_screen = QImage(aligned(m_buffer.get()), size.width(), size.height(), int(rowBytes), QImage::Format_RGB32);
        m_screen.fill(kOpaqueBlack);
        result = ScreenImageResult::Resized;
    } else if (isActive()) {
        end();
    }

    begin(&m_screen);
    // begin() resets the painter's state, so the remembered clip is applied again.
    if (m_clipSet)
        setClipRect(m_clip, Qt::ReplaceClip);
    return result;
}

void RdpPainter::destroyScreenImage()
{
    if (isActive())
        end();
}

void RdpPainter::setClip(const QRect& clip)
{
    m_clip = clip;
    m_clipSet = true;
    if (isActive())
        setClipRect(clip, Qt::ReplaceClip);
}

void RdpPainter::resetClip()
{
    // Clipping is switched off only on an active painter, but the stored clip is always forgotten,
    // so the next begin() does not bring it back.
    if (isActive() && hasClipping())
        setClipping(false);
    m_clip = QRect();
    m_clipSet = false;
}
