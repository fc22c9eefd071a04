#pragma once

#include <QImage>

// The drawing surface of an RDP session, as far as the debug commands use it.
class IDrawingSurface {
public:
    virtual ~IDrawingSurface() = default;
    // Sends the whole screen image to the browser as one image.
    virtual void paint_screen() = 0;
    // Replaces the frame detector, completing the old one's frames first
    // when flushFirst is set.
    virtual void initFrameDetection(bool flushFirst, int algorithm) = 0;
    // The screen image the surface draws into; null while there is none.
    virtual QImage* screenImage() = 0;
};
