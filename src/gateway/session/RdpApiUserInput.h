#pragma once

// The user-input family of the browser instructions: mouse, keyboard,
// focus and touch, handed to the RDP side, with the input timers.
// It holds the browser session weakly and locks it for each call; RdpApi
// owns one of it as RdpApi::UserInput.

#include "gateway/session/RdpSide.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class PortavoSession;
class IBrowserSocket;

class RdpApiUserInput {
public:
    explicit RdpApiUserInput(std::shared_ptr<PortavoSession> session);
    // The RDP side's families the input goes to: the host keyboard and
    // pointer, and the session's parts (whose switches trace touch).
    void setRdpSide(const RdpSide& side)
    {
        m_keyboard = side.keyboard;
        m_pointer = side.pointer;
        m_parts = side.parts;
    }
    std::shared_ptr<IHostKeyboard> lockKeyboard() const { return m_keyboard.lock(); }
    std::shared_ptr<IHostPointer> lockPointer() const { return m_pointer.lock(); }

    // Inbound.
    void OnMouseMove(unsigned short x, unsigned short y);
    void OnMouseWheel(unsigned short x, unsigned short y, int delta);
    void OnMouseButton(unsigned short x, unsigned short y, unsigned short button, bool down);
    void OnKeyboardUnicode(unsigned short character);
    void OnKeyboardScanCode(unsigned long flags, unsigned short code, unsigned long location, bool inexact);
    void OnRdpSynchronize(unsigned int flags);
    void OnFocusIn(short toggleStates, unsigned short x, unsigned short y);
    void OnTouchBegin(short id, short x, short y);
    void OnTouchUpdate(short id, short x, short y);
    void OnTouchEnd(short id, short x, short y);

    // The F8 debug key sequence; false when it consumed the key.
    bool ProcessTestMode(unsigned long flags, unsigned short scanCode, unsigned short character);

    // Whether the user moved the mouse or typed in the last 200 ms.
    bool isDuringMouseOperation() const;
    bool isDuringTyping() const;
    bool isDuringUserInput() const { return isDuringMouseOperation() || isDuringTyping(); }
    bool shouldForceLargeBuffer() const;
    // -1 while unknown, else 0 or 1.
    int capsLockState() const { return m_capsLock; }

    // Pointer flags of a wheel rotation (MS-RDPBCGR 2.2.8.1.1.3.1.1.3).
    static unsigned short wheelFlags(int delta);
    // A comma-separated list of codes, each hexadecimal after "0x" and
    // decimal otherwise; items that are not 16-bit numbers are skipped.
    static QList<unsigned short> parseScancodesString(const QString& text);
    // The code list of a "SERVER Side" key of the server configuration.
    static QList<unsigned short> GetCodesFromRegistry(IBrowserSocket* socket, const char* key);

    // Tests only: one millisecond clock for both the input timers and
    // the session times (restarting the timers on it), a recorder of the
    // debug commands, and a fresh read of the process-wide switches.
    void setClock(std::function<qint64()> now);
    void setDebugCommandSink(std::function<void(unsigned char)> sink) { m_debugSink = std::move(sink); }
    static void forgetProcessSettings();

private:
    // A QTime-like timer on the time of day: wraps at midnight (UTC), and
    // counts 0 ms while it was never started.
    struct DayTimer {
        int startMs = -1;
        int elapsed(int nowMs) const;
    };
    int timeOfDayMs() const;
    qint64 sessionTime(const PortavoSession& session) const;
    void mouseEventStarted();
    void recordMouseTime();
    // The RDP session for a touch event, traced when touch debugging is on.
    std::shared_ptr<IHostPointer> lockForTouch(const char* operation, const char* text, short id, short x,
                                               short y) const;

    std::weak_ptr<PortavoSession> m_session;
    std::weak_ptr<IHostKeyboard> m_keyboard;
    std::weak_ptr<IHostPointer> m_pointer;
    std::weak_ptr<ISessionParts> m_parts;
    DayTimer m_keyboardTimer;
    DayTimer m_mouseTimer;
    bool m_largeBufferTyping = false;
    int m_debugState = 0;
    qint64 m_debugStart = 0;
    int m_capsLock = -1;
    std::function<qint64()> m_clock;
    std::function<void(unsigned char)> m_debugSink;
};
