/*
 * Turns the display enumerations and the geometry and colour values into trace text. The functions
 * keep no state; the name lookups take a plain int and return string literals, so a value outside
 * the enumeration is still printable and the caller frees nothing.
 */
#include "display/surface/DisplayTypes.h"

const char* RdpImageTypeNames(int type)
{
    switch (type) {
    case IMAGE_NONE:
        return "IMAGE_NONE";
    case IMAGEBLT:
        return "IMAGEBLT";
    case MEMBLT_WAITING:
        return "MEMBLT_WAITING";
    case MEMBLT_NOT_WAITING:
        return "MEMBLT_NOT_WAITING";
    default:
        return "Unknown RdpImageTypeNames";
    }
}

const char* RdpCommandNames(int command)
{
    switch (command) {
    case RDP_UNKNOWN:
        return "RDP_UNKNOWN";
    case RDP_MEMBLT:
        return "RDP_MEMBLT";
    case RDP_IMBLT:
        return "RDP_IMBLT";
    case RDP_CLIENT_SIDE_CAPTURE:
        return "RDP_CLIENT_SIDE_CAPTURE";
    case RDP_SCR_BLT:
        return "RDP_SCR_BLT";
    case RDP_NON_IMAGE_USE_CACHE:
        return "RDP_NON_IMAGE_USE_CACHE";
    default:
        return "Unknown RdpCommandNames";
    }
}

const char* PostEnqueueActionNames(int action)
{
    switch (action) {
    case PostEnqueueNone:
        return "PostEnqueueNone";
    case PostEnqueFlush:
        return "PostEnqueFlush";
    case PostEnqueueSend:
        return "PostEnqueueSend";
    default:
        return "Unknown PostEnqueueActionNames";
    }
}

QString dbgPos(const QPoint& point)
{
    return QStringLiteral("[%1, %2]").arg(point.x()).arg(point.y());
}

QString dbgRectXYWH(const QRect& rect)
{
    // Width and height count both edges: left 10, top 20, right 39, bottom 24 prints as [10, 20,
    // 30x5]. The null rectangle prints as [0, 0, 0x0].
    return QStringLiteral("[%1, %2, %3x%4]").arg(rect.left()).arg(rect.top()).arg(rect.width()).arg(rect.height());
}

QString dbgRectLTRB(const QRect& rect)
{
    return QStringLiteral("[%1, %2, %3, %4]").arg(rect.left()).arg(rect.top()).arg(rect.right()).arg(rect.bottom());
}

QString dbgColour(unsigned int argb)
{
    // Padded with zeros to eight digits, so 0xFF00 prints as 0000ff00 and the top byte stays
    // visible when it is zero.
    return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0'));
}
