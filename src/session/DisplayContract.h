#pragma once

// What the RDP session needs of the display pipeline above it, one contract
// per implementing object: the drawing surface (SessionSurface), the JPEG
// compressor (SessionJpegCompressor) and the paint scheduler
// (SessionPaintScheduler). The session's debug and tuning flags are the
// gateway's DebugSwitches record (gateway/session/DisplayContract.h), which
// the display's flags derive from.
//
// The session makes each object through the factories of its wiring
// (session/RdpSessionServices.h), which src/server fills from the display
// layer. An empty factory stands for a display layer that is not there:
// the session then uses its own stand-in (session/Unconnected.h).
//
// The drawing surface is one object that plays three roles: the session's
// (SessionSurface), the browser gateway's (DrawingSurface) and graphics
// decoding's (IRdpGdi, which the session only passes along). Its factory
// hands the one object back under each of them (SessionSurfaces).

#include "gateway/session/DisplayContract.h"

#include <QSize>

#include <functional>
#include <memory>
#include <string>

class IRdpGdi;
class RdpSession;
class SessionCanceller;

// What making the screen image did. Kept and Failed both leave the image
// the browser has; only Resized is a new screen.
enum class ScreenImageResult {
    Kept,    // the size is the current one; the pixels stay
    Resized, // an image of the new size was made, opaque black
    Failed,  // no image of that size could be made; the previous one stays
};

// The drawing surface of an RDP session as the session uses it.
class SessionSurface {
public:
    virtual ~SessionSurface() = default;

    // (Re)makes the session's screen image at this size.
    virtual ScreenImageResult createScreenImage(const QSize& size) = 0;
    // Replaces the frame detector by one of the algorithm (-1: the one the
    // session's debug flags name), completing the old detector's frames
    // first when flushFirst is set.
    virtual void initFrameDetection(bool flushFirst, int algorithm) = 0;
    // The current frame detector; null while there is none.
    virtual FrameDetection* frameDetector() = 0;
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

// The session's JPEG compressor.
class SessionJpegCompressor {
public:
    virtual ~SessionJpegCompressor() = default;
    // Compresses width x height pixels of pixelSize bytes (4: blue, green,
    // red, unused; 3: blue, green, red), rows pitch bytes apart, at quality
    // 1 to 100, into output (outputSize bytes). Returns the JPEG length
    // (> 0); 0 when the compressor could not be set up (the session is then
    // cancelled with eFailedToLoadLibrary); -1 when it is missing; -3 when
    // compression failed or the arguments are unusable. On every failure
    // error holds a text; output is never written past outputSize.
    virtual int turbo_jpeg_compress(unsigned char* output, int outputSize, int width, int height,
                                    const unsigned int* pixels, int pixelSize, int pitch, int quality,
                                    std::string& error) = 0;
};

// The session's paint scheduler. The session makes it and keeps it for its
// whole life; nothing in the session calls it.
class SessionPaintScheduler {
public:
    virtual ~SessionPaintScheduler() = default;
};

// The one drawing surface object under each contract it plays. All three
// point to the same object (aliasing shared pointers are fine); gdi may be
// null while graphics decoding has no surface contract to give.
struct SessionSurfaces {
    std::shared_ptr<SessionSurface> surface;
    std::shared_ptr<DrawingSurface> drawing;
    std::shared_ptr<IRdpGdi> gdi;
};

// How the session makes its display objects. Each is called once per
// session, on the session's connection thread:
//   makeDebugFlags     in the RdpSession constructor (the session owns the
//                      flags until its destructor ends);
//   makeSurface        in RdpSession::init(), with the session's weak self;
//   makeJpeg           in RdpSession::init(), with where the compressor
//                      reports that it cannot start (the session's state
//                      machine, reached through the session);
//   makePaintScheduler in RdpSession::init(), with the session's weak self.
// An empty member, or a factory that answers null (for makeSurface: a null
// surface), gives the session its stand-in for that object.
struct SessionDisplayFactories {
    std::function<std::unique_ptr<DebugSwitches>()> makeDebugFlags;
    std::function<SessionSurfaces(std::weak_ptr<RdpSession>)> makeSurface;
    std::function<std::shared_ptr<SessionJpegCompressor>(std::weak_ptr<SessionCanceller>)> makeJpeg;
    std::function<std::shared_ptr<SessionPaintScheduler>(std::weak_ptr<RdpSession>)> makePaintScheduler;
};
