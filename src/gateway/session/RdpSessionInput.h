#pragma once

// What the browser's keyboard, mouse and touch input needs of the RDP
// session and of its keyboard locale mapper. The defaults stand for an RDP
// session that sends nothing.

#include <QList>
#include <QPoint>

#include <memory>

class PortavoSession;
class RdpApi;

// The keyboard layout of one RDP session: turns typed characters and the
// browser's key codes into scan codes of the session's keyboard layout.
class LocaleMapper {
public:
    virtual ~LocaleMapper() = default;
    // Sends a typed character to the host: as the layout's scan codes (with
    // the modifier keys it needs, shift taken as on when capsLock > 0), as a
    // dead-key sequence, or else as a Unicode keyboard event.
    virtual void sendUnicodeChar(unsigned short character, int flags, int capsLock) = 0;
    // The scan code of a browser key code; location 3 is the numeric keypad.
    // Callers use the low byte.
    virtual int htmlToWinScanCode(unsigned short keyCode, unsigned int location) = 0;
    // The scan code of the character in the current layout, 0 when it has
    // none; shift and modifiers tell which modifier keys it needs.
    virtual int getScancode(unsigned short character, bool& shift, int& modifiers, bool flag) = 0;
};

class RdpSessionInput {
public:
    virtual ~RdpSessionInput() = default;

    // Pointer events. Flags and kinds as MS-RDPBCGR 2.2.8.1.1.3.1.1.3
    // (TS_POINTER_EVENT) and 2.2.8.1.1.3.1.1.4 (TS_POINTERX_EVENT): kind
    // 0x8002 sends an extended event, every other kind a standard one.
    virtual void rdpMouseMoveEvent(const QPoint& /*pos*/, const QPoint& /*offset*/) {}
    virtual void rdpMouseEvent(unsigned short /*flags*/, const QPoint& /*pos*/, const QPoint& /*offset*/,
                               unsigned short /*kind*/)
    {
    }

    // Keyboard events (MS-RDPBCGR 2.2.8.1.1.3.1.1.1 and .2), flags unchanged.
    virtual void rdp_send_scancode(unsigned short /*flags*/, unsigned char /*scanCode*/) {}
    virtual void rdp_send_unicode(unsigned short /*code*/) {}

    // Lock keys (MS-RDPBCGR 2.2.8.1.1.3.1.1.5): 0x01 scroll, 0x02 num,
    // 0x04 caps, 0x08 kana lock.
    virtual void rdpSynchronizeEvent(unsigned int /*flags*/) {}
    virtual void rdpFocusInEvent(short /*toggleStates*/, unsigned short /*x*/, unsigned short /*y*/) {}

    // One contact of the touch input channel; nothing without that channel.
    virtual void rdpTouchBeginEvent(short /*id*/, short /*x*/, short /*y*/) {}
    virtual void rdpTouchUpdateEvent(short /*id*/, short /*x*/, short /*y*/) {}
    virtual void rdpTouchEndEvent(short /*id*/, short /*x*/, short /*y*/) {}

    // May switch the session's keyboard layout by the character typed.
    virtual void AutoDetectLocale(unsigned short /*character*/) {}

    // The connection's own lists of codes to ignore (its settings' options
    // "unicodes-to-ignore" and "scancodes-to-ignore"); empty while there is
    // no connection context.
    virtual QList<unsigned short> unicodesToIgnore() const { return {}; }
    virtual QList<unsigned short> scancodesToIgnore() const { return {}; }

    // The RDP session's references to the browser session's RdpApi object
    // and to the browser session itself, set when the RDP session is made.
    virtual std::weak_ptr<RdpApi> rdpApiReference() const { return {}; }
    virtual std::weak_ptr<PortavoSession> browserSessionReference() const { return {}; }

    // The session's keyboard locale mapper; null while it has none.
    virtual std::shared_ptr<LocaleMapper> localeMapper() const { return nullptr; }
};
