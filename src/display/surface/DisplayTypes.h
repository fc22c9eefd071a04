#pragma once

// The vocabulary between graphics decoding, the drawing surface, the frame
// detectors and the browser gateway: what kind of pixels a paint brings,
// the drawing command behind it, the raster operation it paints with, how a
// deferred region is handed on, and the texts the traces print them with.
// Rectangles are QRect values with inclusive right and bottom; (0, 0, -1,
// -1) is the null rectangle.

#include "graphics/OrderRecords.h"

#include <QPoint>
#include <QRect>
#include <QString>

// RasterOp, the 4-bit raster operation of a paint, is graphics decoding's
// (graphics/OrderRecords.h); RASTEROP_COPYPEN (12) is the plain copy.

// The kind of pixels a paint brings.
enum RdpImageType : int {
    IMAGE_NONE = 0,         // a drawing order that is also forwarded as a display command
    IMAGEBLT = 1,           // pixels that reach the browser only as an image
    MEMBLT_WAITING = 2,     // a cached-bitmap blit from the waiting list
    MEMBLT_NOT_WAITING = 3, // a cached-bitmap blit forwarded to the browser's image cache
};

// The drawing command behind a paint.
enum RdpCommand : int {
    RDP_UNKNOWN = 0,
    RDP_MEMBLT = 1,
    RDP_IMBLT = 2,
    RDP_CLIENT_SIDE_CAPTURE = 3, // an area saved, or the source of a screen-to-screen copy
    RDP_SCR_BLT = 4,             // the destination of a screen-to-screen copy
    RDP_NON_IMAGE_USE_CACHE = 5, // a desktop restore whose save the browser did not get
};

// How a deferred region is handed on.
enum PostEnqueueAction : int {
    PostEnqueueNone = 0,  // send the images, no frame end
    PostEnqueFlush = 1,   // send and end the frame; the browser session sends on its normal path
    PostEnqueueSend = 2,  // send, end the frame and send at once
};

// The names of the values; "Unknown RdpImageTypeNames" and the like for a
// value outside the enumeration.
const char* RdpImageTypeNames(int type);
const char* RdpCommandNames(int command);
const char* PostEnqueueActionNames(int action);

// Trace formats of points and rectangles: "[x, y]", "[left, top, widthxheight]"
// and "[left, top, right, bottom]".
QString dbgPos(const QPoint& point);
QString dbgRectXYWH(const QRect& rect);
QString dbgRectLTRB(const QRect& rect);
// A colour of an order as eight hexadecimal digits.
QString dbgColour(unsigned int argb);
