#pragma once

// The pointer shapes of one session. The host describes a pointer as an
// AND mask and an XOR mask of a colour depth (MS-RDPBCGR 2.2.9.1.1.4.4 and
// 2.2.9.1.1.4.5: rows bottom-up, each padded to an even number of bytes);
// the browser wants images. Each new shape becomes one ARGB32 image
// (colour, alpha-blended and black-and-white pointers) or, for browsers
// that show inverting pointers, two monochrome images (bitmap and mask),
// and is sent to the browser's pointer cache under the host's index.
// Nothing is kept on the server.

#include "graphics/PointerRecords.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

class IDisplaySession;
class RdpApiDisplay;

class RdpCursor {
public:
    // The large-pointer limit of a side (MS-RDPBCGR 2.2.7.2.11).
    static constexpr int kMaxSide = 384;

    static constexpr QRgb black = 0xFF000000u;
    static constexpr QRgb white = 0xFFFFFFFFu;
    static constexpr QRgb transparentColor = 0x00000000u;

    // What a pointer's masks are, as the host sent them.
    struct Shape {
        uint16_t index = 0;
        unsigned int hotX = 0;
        unsigned int hotY = 0;
        int width = 0;
        int height = 0;
        const uint8_t* andMask = nullptr;
        uint32_t andLength = 0;
        const uint8_t* xorMask = nullptr;
        uint32_t xorLength = 0;
        int depth = 0;
    };

    RdpCursor(std::weak_ptr<IDisplaySession> session, std::weak_ptr<RdpApiDisplay> displayApi);

    // Browsers that show inverting pointers get black-and-white pointers
    // as two monochrome images.
    void setXorCursorMode(bool on) { m_xorCursor = on; }
    bool xorCursorMode() const { return m_xorCursor; }

    // Converts the shape and sends it to the browser's pointer cache. A
    // side above the limit, an unknown depth or masks shorter than their
    // rows reject the pointer (false, one log line); nothing is read
    // outside the masks.
    bool _ui_create_cursor(const Shape& shape);
    // The same for a new-pointer update as the host sent it; sides beyond
    // an int count as beyond the limit.
    bool create(const POINTER_NEW_UPDATE& pointer);
    // The browser shows the cached pointer at index, no pointer, or its
    // default pointer.
    void select(uint16_t index);
    void hide();
    void showDefault();

    // The bytes of one mask row: bits a pixel, rounded up to a whole
    // number of 16-bit words.
    static int64_t rowBytes(int width, int bitsPerPixel);
    // The colour of one XOR pixel (row counted from the start of the data)
    // as 0xAARRGGBB; an 8-bit pixel is an entry of the palette (0 without
    // one).
    QRgb Get32Color(const uint8_t* xorMask, int width, int x, int row, int depth,
                    const uint32_t* palette = nullptr) const;
    // The palette of the session's current connection, for 8-bit pointers;
    // null (and a log line) while there is none.
    std::shared_ptr<const uint32_t> remoteColor() const;
    // The code of a black-and-white pixel: 0 black, 1 white, 2 transparent,
    // 3 inverted.
    static int monoColor(bool andClear, bool xorClear) { return 2 * int(!andClear) + int(!xorClear); }
    // Whether bit x of a 1-bit mask row is clear.
    static bool Is1On(const uint8_t* mask, int width, int x, int row);

private:
    bool colourPointer(const Shape& shape);
    bool blackAndWhitePointer(const Shape& shape);
    void log(const QString& text) const;

    std::weak_ptr<IDisplaySession> m_session;
    std::weak_ptr<RdpApiDisplay> m_displayApi;
    bool m_xorCursor = false;
};
