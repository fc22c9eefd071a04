#pragma once

class QPoint;

// The pointer and the touch contacts of the host as the browser side moves
// them.
class IHostPointer {
public:
    virtual ~IHostPointer() = default;

    // Pointer events. Flags and kinds as MS-RDPBCGR 2.2.8.1.1.3.1.1.3
    // (TS_POINTER_EVENT) and 2.2.8.1.1.3.1.1.4 (TS_POINTERX_EVENT): kind
    // 0x8002 sends an extended event, every other kind a standard one.
    virtual void rdpMouseMoveEvent(const QPoint& pos, const QPoint& offset) = 0;
    virtual void rdpMouseEvent(unsigned short flags, const QPoint& pos, const QPoint& offset,
                               unsigned short kind) = 0;
    // One contact of the touch input channel; nothing without that channel.
    virtual void rdpTouchBeginEvent(short id, short x, short y) = 0;
    virtual void rdpTouchUpdateEvent(short id, short x, short y) = 0;
    virtual void rdpTouchEndEvent(short id, short x, short y) = 0;
    // The periodic step of the touch input channel, when the context has one.
    virtual void TouchRefresh(unsigned long long now, bool debugTouch) = 0;
};
