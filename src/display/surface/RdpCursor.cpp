/*
 * Turns the host's pointer masks into images for the browser's pointer cache, and passes on which
 * cached pointer to show. A new-pointer update is copied into a Shape, checked as a whole and then
 * converted by its depth. 1-bit shapes go straight to the black-and-white path; deeper ones are
 * read pixel by pixel and can still end there when they hold nothing but black and white. The
 * object keeps no shapes, just two weak links locked at use and the mode for inverting pointers.
 * Selecting sends a bare index, so the shape under it must have been created earlier.
 */
#include "display/surface/RdpCursor.h"

#include "display/surface/IDisplaySession.h"
#include "gateway/session/RdpApiDisplay.h"

#include <vector>

namespace {

bool knownDepth(int depth)
{
    switch (depth) {
    case 1:
    case 4:
    case 8:
    case 15:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

// The bits a pixel takes in a mask row; 15-bit colours take 16.
int storedBits(int depth)
{
    return depth == 15 ? 16 : depth;
}

// Repeats the top three bits of a 5-bit channel in the low three, so that 31 becomes 248 | 7 = 255
// and 0 stays 0. A plain shift would leave white at 248, and colourPointer would no longer
// recognise it as white.
uint8_t widen5(unsigned c)
{
    return uint8_t((c << 3) | (c >> 2));
}

// The same for a 6-bit channel, with its top two bits repeated: 63 becomes 252 | 3 = 255, 32
// becomes 128 | 2 = 130.
uint8_t widen6(unsigned c)
{
    return uint8_t((c << 2) | (c >> 4));
}

} // namespace

RdpCursor::RdpCursor(std::weak_ptr<IDisplaySession> session, std::weak_ptr<RdpApiDisplay> displayApi)
    : m_session(std::move(session)), m_displayApi(std::move(displayApi))
{
}

int64_t RdpCursor::rowBytes(int width, int bitsPerPixel)
{
    // Adding 15 before the division rounds up to whole words: 17 pixels of 1 bit give 32 / 16 * 2
    // = 4 bytes, 3 pixels of 24 bits give 87 / 16 * 2 = 10.
    return (int64_t(width) * bitsPerPixel + 15) / 16 * 2;
}

bool RdpCursor::Is1On(const uint8_t* mask, int width, int x, int row)
{
    // Pixels run from the high bit of each byte: x = 10 tests 0x80 >> 2 = 0x20 in the row's second
    // byte. True means that the bit is clear.
    return (mask[rowBytes(width, 1) * row + x / 8] & (0x80 >> (x % 8))) == 0;
}

std::shared_ptr<const uint32_t> RdpCursor::remoteColor() const
{
    const std::shared_ptr<IDisplaySession> session = m_session.lock();
    std::shared_ptr<const uint32_t> palette = session ? session->palette() : nullptr;
    if (!palette)
        qDebug("lock not acquired: %s %d %s", "cursor", __LINE__, "remoteColor");
    return palette;
}

QRgb RdpCursor::Get32Color(const uint8_t* xorMask, int width, int x, int row, int depth,
                           const uint32_t* palette) const
{
    const int64_t stride = rowBytes(width, storedBits(depth));
    const uint8_t* p = xorMask + stride * row + int64_t(x) * ((storedBits(depth) + 7) / 8);
    switch (depth) {
    case 8:
        return palette ? QRgb(palette[p[0]]) : 0;
    case 15: {
        const unsigned v = unsigned(p[0]) | unsigned(p[1]) << 8;
        return qRgb(widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31));
    }
    case 16: {
        const unsigned v = unsigned(p[0]) | unsigned(p[1]) << 8;
        return qRgb(widen5((v >> 11) & 31), widen6((v >> 5) & 63), widen5(v & 31));
    }
    case 24:
        return qRgb(p[2], p[1], p[0]);
    case 32:
        // The bytes lie in the order blue, green, red, alpha. Here the pixel brings its own alpha,
        // while qRgb makes the 15-, 16- and 24-bit colours opaque.
        return QRgb(p[0]) | QRgb(p[1]) << 8 | QRgb(p[2]) << 16 | QRgb(p[3]) << 24;
    default:
        return 0;
    }
}

void RdpCursor::log(const QString& text) const
{
    if (std::shared_ptr<IDisplaySession> session = m_session.lock())
        session->writeConnectionLog(text);
    else
        qWarning("%s", qPrintable(text));
}

// False means that the session is gone or the shape was rejected. A missing browser link still
// gives true, as the conversion itself succeeded. The sides are checked before the mask sizes are
// worked out, so that arithmetic sees small positive numbers.
bool RdpCursor::_ui_create_cursor(const Shape& shape)
{
    if (m_session.expired())
        return false;
    const QString what = QStringLiteral("pointer %1 (%2x%3, %4 bpp)")
                             .arg(shape.index)
                             .arg(shape.width)
                             .arg(shape.height)
                             .arg(shape.depth);
    if (shape.width < 1 || shape.height < 1 || shape.width > kMaxSide || shape.height > kMaxSide) {
        log(what + QStringLiteral(" rejected: a side outside 1 to %1").arg(kMaxSide));
        return false;
    }
    if (!knownDepth(shape.depth)) {
        log(what + QStringLiteral(" rejected: unknown colour depth"));
        return false;
    }
    // Both masks must hold all their padded rows before anything is read
    // (MS-RDPBCGR 2.2.9.1.1.4.4: lengthAndMask, lengthXorMask).
    const int64_t andNeeded = rowBytes(shape.width, 1) * shape.height;
    // A 32x32 pointer at 24 bits needs 4 * 32 = 128 bytes of AND mask and 96 * 32 = 3072 bytes
    // here.
    const int64_t xorNeeded = rowBytes(shape.width, storedBits(shape.depth)) * shape.height;
    if (!shape.andMask || !shape.xorMask || int64_t(shape.andLength) < andNeeded
        || int64_t(shape.xorLength) < xorNeeded) {
        log(what + QStringLiteral(" rejected: masks of %1 and %2 bytes, %3 and %4 needed")
                       .arg(shape.andLength)
                       .arg(shape.xorLength)
                       .arg(andNeeded)
                       .arg(xorNeeded));
        return false;
    }
    return shape.depth > 1 ? colourPointer(shape) : blackAndWhitePointer(shape);
}

bool RdpCursor::colourPointer(const Shape& shape)
{
    const int w = shape.width, h = shape.height;
    // 8-bit pixels index the connection's palette; without one they are 0.
    const std::shared_ptr<const uint32_t> palette = shape.depth == 8 ? remoteColor() : nullptr;
    QImage image(w, h, QImage::Format_ARGB32);
    bool transparent = false, opaque = false, partial = false, other = false;
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Mask rows run bottom-up and image rows top-down, so image row 0 of a 32-row pointer
            // is mask row 31.
            const QRgb c = Get32Color(shape.xorMask, w, x, h - 1 - y, shape.depth, palette.get());
            line[x] = c;
            const int alpha = qAlpha(c);
            transparent |= alpha == 0;
            opaque |= alpha == 255;
            partial |= alpha > 0 && alpha < 255;
            other |= c != black && c != white;
        }
    }
    std::shared_ptr<RdpApiDisplay> api = m_displayApi.lock();
    // Alpha describes a shape only when it is partial or takes both extremes. An image that is 0
    // or 255 throughout says nothing about transparency, so the AND mask has to supply it below.
    if (partial || (opaque && transparent)) {
        // The alpha channel is the mask.
        if (api)
            api->CacheCursor(shape.index, image, shape.hotX, shape.hotY);
        return true;
    }
    if (!other) {
        // Only black and white: a black-and-white pointer. The XOR side is
        // rewritten as a 1-bit mask in a buffer of its own (the host's
        // masks are read only), in the host's bottom-up row order.
        const int64_t stride = rowBytes(w, 1);
        std::vector<uint8_t> mono(size_t(stride * h), 0);
        for (int y = 0; y < h; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x)
                if (line[x] == white)
                    mono[size_t(stride * (h - 1 - y) + x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
        Shape bw = shape;
        // This borrows the memory of mono, which lives until the call below has returned. The AND
        // mask is still the host's.
        bw.xorMask = mono.data();
        bw.xorLength = uint32_t(mono.size());
        bw.depth = 1;
        return blackAndWhitePointer(bw);
    }
    // The AND mask gives the transparency.
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = Is1On(shape.andMask, w, x, h - 1 - y) ? (line[x] | 0xFF000000u) : transparentColor;
    }
    if (api)
        api->CacheCursor(shape.index, image, shape.hotX, shape.hotY);
    return true;
}

bool RdpCursor::blackAndWhitePointer(const Shape& shape)
{
    const int w = shape.width, h = shape.height;
    std::shared_ptr<RdpApiDisplay> api = m_displayApi.lock();
    // Rows bottom-up in both masks, as MS-RDPBCGR lays them out.
    auto code = [&](int x, int y) {
        return monoColor(Is1On(shape.andMask, w, x, h - 1 - y), Is1On(shape.xorMask, w, x, h - 1 - y));
    };
    if (m_xorCursor) {
        QImage bitmap(w, h, QImage::Format_Mono);
        QImage mask(w, h, QImage::Format_Mono);
        for (QImage* plane : {&bitmap, &mask}) {
            // The colour table makes index 0 black and index 1 white; setPixel below writes these
            // indexes, not colours.
            plane->setColorCount(2);
            plane->setColor(0, black);
            plane->setColor(1, white);
            plane->fill(0);
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                switch (code(x, y)) {
                case 1: // white
                    bitmap.setPixel(x, y, 1);
                    break;
                case 2: // transparent
                    bitmap.setPixel(x, y, 1);
                    mask.setPixel(x, y, 1);
                    break;
                default: // black, inverted
                    break;
                }
            }
        }
        if (api)
            api->CacheCursor(shape.index, bitmap, mask, shape.hotX, shape.hotY);
        return true;
    }
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            switch (code(x, y)) {
            case 1:
                line[x] = white;
                break;
            case 2:
                line[x] = transparentColor;
                break;
            default:
                // An ARGB image cannot express inverting the screen, so inverted pixels are drawn
                // black like the black ones.
                line[x] = black;
                break;
            }
        }
    }
    if (api)
        api->CacheCursor(shape.index, image, shape.hotX, shape.hotY);
    return true;
}

bool RdpCursor::create(const POINTER_NEW_UPDATE& pointer)
{
    const POINTER_COLOR_UPDATE& p = pointer.colorPtrAttr;
    Shape shape;
    shape.index = uint16_t(p.cacheIndex);
    shape.hotX = p.xPos;
    shape.hotY = p.yPos;
    // Sides are unsigned in the update. Anything above the limit becomes 385, which the check in
    // _ui_create_cursor rejects, so a huge value cannot turn negative in the cast. A depth above
    // 32 becomes 0 for the same purpose and fails as unknown.
    shape.width = p.width > uint32_t(kMaxSide) ? kMaxSide + 1 : int(p.width);
    shape.height = p.height > uint32_t(kMaxSide) ? kMaxSide + 1 : int(p.height);
    shape.andMask = p.andMaskData;
    shape.andLength = p.lengthAndMask;
    shape.xorMask = p.xorMaskData;
    shape.xorLength = p.lengthXorMask;
    shape.depth = pointer.xorBpp > 32 ? 0 : int(pointer.xorBpp);
    return _ui_create_cursor(shape);
}

void RdpCursor::select(uint16_t index)
{
    if (std::shared_ptr<RdpApiDisplay> api = m_displayApi.lock())
        api->SetCursor(index);
}

void RdpCursor::hide()
{
    if (std::shared_ptr<RdpApiDisplay> api = m_displayApi.lock())
        api->SetNullCursor();
}

void RdpCursor::showDefault()
{
    if (std::shared_ptr<RdpApiDisplay> api = m_displayApi.lock())
        api->SetDefaultCursor();
}
