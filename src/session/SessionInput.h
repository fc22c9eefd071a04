#pragma once

// The input an RDP session sends its host: keyboard, lock keys, focus,
// pointer and touch. It keeps the session's picture of the host's keyboard
// (the pressed keys and the lock states, as they follow what was sent), the
// pointer's last position and timing, and the input held behind pauses
// (the key-up delay, a layout switch's wait). It also owns the keyboard
// locale mapper and the locale detection, which see the session through
// their contract (IKeyboardSession). It is the browser side's host keyboard
// and host pointer (IHostKeyboard, IHostPointer).
//
// One lives inside each RdpSession, on its connection thread; it reaches the
// session's current context and connection facts through its view.

#include "gateway/session/IHostKeyboard.h"
#include "gateway/session/IHostPointer.h"

#include <QElapsedTimer>
#include <QPoint>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class IKeyboardMapper;
class IKeyboardSession;
class LocaleDetector;
class LocaleMapper;
class QTimer;
class rdpContext;

class SessionInput final : public IHostKeyboard, public IHostPointer {
public:
    // What the input reads of its RDP session: the current context (the
    // input PDUs go through its core), whether the connection sequence is
    // complete (keyboard events go only then) and whether the browser was
    // told that the session is connected (synchronize, focus, pointer and
    // touch go only then). The references are to the session's own
    // members, valid as long as the session.
    struct View {
        const std::shared_ptr<rdpContext>& context;
        std::function<bool()> connected;
        const bool& browserReported;
    };

    explicit SessionInput(View view);
    ~SessionInput() override;
    SessionInput(const SessionInput&) = delete;
    SessionInput& operator=(const SessionInput&) = delete;

    // Input steps held behind pauses at most: beyond it the pauses are
    // skipped and everything held goes at once, in order (a browser that
    // sends key events faster than the key-up delay lets them go).
    static constexpr int kMaxHeldInput = 4096;

    // ---- the keyboard parts
    // Makes the keyboard locale mapper and the locale detection over the
    // session as they see it (`session`, kept here and handed to them as a
    // pointer that shares the life of `owner`, this input's session).
    void initKeyboard(std::unique_ptr<IKeyboardSession> session, const std::shared_ptr<void>& owner);
    // The mapper as the browser side reaches it (its keyboard contract), and
    // the session's own view of it.
    std::shared_ptr<IKeyboardMapper> keyboardMapper() const override;
    std::shared_ptr<LocaleMapper> localeMapper() const { return m_localeMapper; }
    // Switches the host's keyboard layout to the one the character belongs
    // to, as the settings' detectable languages say.
    void AutoDetectLocale(unsigned short ch) override;
    uint32_t currentKeyboardLocale() const;

    // ---- keyboard
    // Keyboard events reach the host only in connection state Connected;
    // the pressed-key table and the lock states follow what was sent.
    void rdp_send_scancode(unsigned short flags, unsigned char scancode) override;
    void rdp_key_press(unsigned char scancode, bool extended1);
    void rdp_key_release(unsigned char scancode, bool extended1);
    void rdp_send_unicode(unsigned short ch) override;
    // The connection's lists of codes the browser's keys may not send (its
    // settings); empty without a context.
    QList<unsigned short> unicodesToIgnore() const override;
    QList<unsigned short> scancodesToIgnore() const override;
    bool is_remote_key_pressed(unsigned char scancode) const { return m_pressedKeys[scancode] != 0; }
    // Lock states by virtual key: 144 Num Lock, 20 Caps Lock, 145 Scroll Lock.
    bool remoteLock(unsigned char vk) const;
    void setRemoteLock(unsigned char vk, bool on);
    void toggleRemoteLock(unsigned char vk) { setRemoteLock(vk, !remoteLock(vk)); }
    bool get_key_state(unsigned char vk) const { return remoteLock(vk); }
    void update_locks(unsigned short& flags, unsigned short bit, int vk) const;
    // Synchronize flags (MS-RDPBCGR 2.2.8.1.1.3.1.1.5) of the lock states.
    unsigned short ui_get_kbd_locks_state() const;
    void rdp_sync_locks();
    void syncLock(unsigned char vk, bool on);

    // ---- synchronize, focus, pointer, touch
    // They reach the host only once the browser was told that the session
    // is connected.
    void rdpSynchronizeEvent(unsigned int flags) override;
    void rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y) override;
    void rdpMouseEvent(unsigned short flags, const QPoint& position, const QPoint& offset,
                       unsigned short kind) override;
    void rdpMouseMoveEvent(const QPoint& position, const QPoint& offset) override;
    void rdpTouchBeginEvent(short id, short x, short y) override;
    void rdpTouchUpdateEvent(short id, short x, short y) override;
    void rdpTouchEndEvent(short id, short x, short y) override;
    void TouchRefresh(unsigned long long now, bool debugTouch) override;
    int mouse_move_elapsed();
    QPoint lastMousePosition() const { return m_lastMousePosition; }
    QPoint lastMouseOffset() const { return m_lastMouseOffset; }
    // A point with a negative x moved to x 0.
    static QPoint AdjustPoint(const QPoint& p) { return p.x() >= 0 ? p : QPoint(0, p.y()); }

    // ---- pauses
    // How the session waits for the key-up delay and a layout switch
    // (tests record instead of sleeping).
    void setSleep(std::function<void(int)> sleep) { m_sleep = std::move(sleep); }
    // A wait the keyboard mapper asks for: the sleep hook when one is set,
    // else a pause of the input (the connection thread is never blocked).
    void sleepMs(int milliseconds);
    // The input to the host in its order, with its pauses: what follows a
    // pause is held until it is over, but the connection thread goes on
    // meanwhile, so that host data (the echo of the key just pressed) is
    // handled while the key is down.
    void pauseInput(int milliseconds);
    // Sends at once or, behind a pause, in turn.
    void sendInput(std::function<void()> send);
    // Whether input waits behind a pause.
    bool inputHeld() const { return m_inputPaused; }
    // The end of the current pause: what waited behind it goes, up to the
    // next pause. The pause timer calls it; so do tests that schedule the
    // pauses themselves (setInputPauseScheduler).
    void resumeInput();
    // Tests: each pause is handed to `schedule` instead of a timer.
    void setInputPauseScheduler(std::function<void(int)> schedule) { m_schedulePause = std::move(schedule); }

private:
    void startInputPause(int milliseconds);

    View m_view;
    std::unique_ptr<IKeyboardSession> m_keyboard;
    std::shared_ptr<LocaleMapper> m_localeMapper;
    std::shared_ptr<LocaleDetector> m_localeDetector;
    std::function<void(int)> m_sleep;
    // Input held behind pauses: a step, or a pause of so many ms (no step).
    struct HeldInput {
        int pauseMs = 0;
        std::function<void()> send;
    };
    std::deque<HeldInput> m_heldInput;
    bool m_inputPaused = false;
    bool m_heldInputOverflowLogged = false;
    std::function<void(int)> m_schedulePause;
    std::unique_ptr<QTimer> m_inputPauseTimer;
    std::array<unsigned char, 256> m_pressedKeys{};
    bool m_numLock = false;
    bool m_capsLock = false;
    bool m_scrollLock = false;
    bool m_mouseFirstUse = true;
    QElapsedTimer m_mouseTimer;
    qint64 m_lastMoveTime = 0;
    QPoint m_lastMousePosition;
    QPoint m_lastMouseOffset;
};
