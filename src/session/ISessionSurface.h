#pragma once

// A contract of the display pipeline towards the RDP session
// (session/DisplayContract.h).

#include "gateway/session/DisplayContract.h"

#include <QSize>

// What making the screen image did. Kept and Failed both leave the image
// the browser has; only Resized is a new screen.
enum class ScreenImageResult {
    Kept,    // the size is the current one; the pixels stay
    Resized, // an image of the new size was made, opaque black
    Failed,  // no image of that size could be made; the previous one stays
};

// The drawing surface of an RDP session as the session uses it.
class ISessionSurface {
public:
    virtual ~ISessionSurface() = default;

    // (Re)makes the session's screen image at this size.
    virtual ScreenImageResult createScreenImage(const QSize& size) = 0;
    // Replaces the frame detector by one of the algorithm (-1: the one the
    // session's debug flags name), completing the old detector's frames
    // first when flushFirst is set.
    virtual void initFrameDetection(bool flushFirst, int algorithm) = 0;
    // The current frame detector; null while there is none.
    virtual IFrameDetection* frameDetector() = 0;
    // Tells the current frame detector that the screen size changed.
    virtual void afterScreenSizeChanged() = 0;
    // A RemoteFX stream started (true), or a new connection to the host
    // begins (false).
    virtual void rfx_started(bool started) = 0;
    // NSCodec decoded its first message (true), or a new connection to the
    // host begins (false).
    virtual void nsc_used(bool used) = 0;
    // The host changed the desktop size; the session's display record
    // already holds the new one.
    virtual void ui_resize_window() = 0;
    // The browser can show inverting pointers (its hello said so): from now
    // on black-and-white pointers go to it as a bitmap and a mask.
    virtual void ui_has_xor_cursor() = 0;
};
