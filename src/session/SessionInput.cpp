// The session's host input: keyboard, lock keys, focus, pointer and touch,
// with the session's picture of the host's keyboard and the input held
// behind pauses.

#include "session/SessionInput.h"

#include "rdp/core/Context.h"
#include "rdp/core/Input.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "session/RdpSessionInput.h"
#include "session/keyboard/IKeyboardSession.h"
#include "session/keyboard/LocaleDetector.h"
#include "session/keyboard/LocaleMapper.h"

#include <QDebug>
#include <QTimer>

namespace {

// Windows virtual-key codes of the lock keys.
constexpr unsigned char kVkCapital = 20;
constexpr unsigned char kVkKana = 21;
constexpr unsigned char kVkNumLock = 144;
constexpr unsigned char kVkScroll = 145;

// Scancodes of the lock keys (set 1, extended bit cleared).
constexpr unsigned char kScanCapsLock = 0x3A;
constexpr unsigned char kScanScrollLock = 0x46;

} // namespace

SessionInput::SessionInput(View view) : m_view(std::move(view)) {}

SessionInput::~SessionInput() = default;

void SessionInput::initKeyboard(std::unique_ptr<IKeyboardSession> session, const std::shared_ptr<void>& owner)
{
    m_keyboard = std::move(session);
    // This aliasing pointer points at the keyboard session but shares the owner's reference count.
    // Holding it keeps the owner alive and never deletes the object, which m_keyboard owns.
    const std::shared_ptr<IKeyboardSession> view(owner, m_keyboard.get());
    m_localeMapper = std::make_shared<LocaleMapper>(view);
    m_localeDetector = std::make_shared<LocaleDetector>(view, m_localeMapper);
}

std::shared_ptr<IKeyboardMapper> SessionInput::keyboardMapper() const
{
    return m_localeMapper;
}

void SessionInput::AutoDetectLocale(unsigned short ch)
{
    // Before initKeyboard() there is no detector and the character is ignored.
    if (m_localeDetector)
        m_localeDetector->AutoDetectLocale(ch);
}

QList<unsigned short> SessionInput::unicodesToIgnore() const
{
    const std::shared_ptr<rdpContext>& context = m_view.context;
    // Either the context or its core can be missing; both cases end in an empty list, so nothing
    // is ignored.
    const std::shared_ptr<rdpSettings> s = context && context->rdp() ? context->rdp()->settings() : nullptr;
    return s ? QList<unsigned short>(s->UnicodesToIgnore) : QList<unsigned short>();
}

QList<unsigned short> SessionInput::scancodesToIgnore() const
{
    const std::shared_ptr<rdpContext>& context = m_view.context;
    const std::shared_ptr<rdpSettings> s = context && context->rdp() ? context->rdp()->settings() : nullptr;
    return s ? QList<unsigned short>(s->ScancodesToIgnore) : QList<unsigned short>();
}

uint32_t SessionInput::currentKeyboardLocale() const
{
    return m_localeDetector ? m_localeDetector->currentLocale() : 0;
}

// ---- keyboard

void SessionInput::rdp_send_scancode(unsigned short flags, unsigned char scancode)
{
    // Without a connection the key leaves no trace: no lock is toggled and no pressed entry is
    // set.
    if (!m_view.connected())
        return;
    // The byte as given indexes m_pressedKeys, so an extended key keeps its own entry: 0x9D is
    // sent as 0x1D with the extended flag but recorded under 0x9D, apart from a plain 0x1D.
    const unsigned char given = scancode;
    unsigned short sentFlags = flags;
    if (scancode & 0x80) {
        scancode &= 0x7F;
        sentFlags |= KBDFLAGS_EXTENDED;
    }
    // During a pause this send waits, while the lock and pressed-key records below change at once.
    // They describe the input accepted so far, not what has already reached the host.
    sendInput([this, sentFlags, scancode] { RdpKeyboardEvent(m_view.context, sentFlags, scancode, false); });

    // A repeat (0x4000 without 0x8000) is not a fresh press: it toggles no
    // lock, but the key stays down at the host, so its entry stays set. Only
    // a release clears it; otherwise a modifier the user holds while the
    // browser repeats it would look released to the keyboard mapper.
    const bool freshPress = flags < KBDFLAGS_DOWN;
    // Locks flip on the press alone; counting the release too would flip them straight back. Flags
    // 0 and KBDFLAGS_EXTENDED1 pass this test, a release of 0xC000 does not.
    if (freshPress) {
        if (scancode == kScanCapsLock)
            toggleRemoteLock(kVkCapital);
        else if (scancode == kScanScrollLock)
            toggleRemoteLock(kVkScroll);
    }
    m_pressedKeys[given] = (flags & KBDFLAGS_RELEASE) ? 0 : 1;
}

void SessionInput::rdp_key_press(unsigned char scancode, bool extended1)
{
    rdp_send_scancode(extended1 ? KBDFLAGS_EXTENDED1 : 0, scancode);
}

void SessionInput::rdp_key_release(unsigned char scancode, bool extended1)
{
    // 0xC000 is the release bit 0x8000 with the down bit 0x4000; 0xC200 adds the extended1 bit
    // 0x0200. The release bit is what clears the pressed entry.
    rdp_send_scancode(extended1 ? 0xC200 : 0xC000, scancode);
}

void SessionInput::rdp_send_unicode(unsigned short ch)
{
    // Characters share the queue with scancodes, so their order holds across a pause. They touch
    // neither the lock records nor the pressed keys.
    sendInput([this, ch] { RdpKeyboardEvent(m_view.context, 0, ch, true); });
}

// ---- input pauses

void SessionInput::sleepMs(int milliseconds)
{
    // The connection thread is never blocked: the input after the wait is
    // held instead (pauseInput).
    if (m_sleep)
        m_sleep(milliseconds);
    else
        pauseInput(milliseconds);
}

void SessionInput::sendInput(std::function<void()> send)
{
    if (!m_inputPaused) {
        send();
        return;
    }
    // The limit counts held pauses as well as held sends, since both take an entry.
    if (m_heldInput.size() >= size_t(kMaxHeldInput)) {
        if (!m_heldInputOverflowLogged) {
            m_heldInputOverflowLogged = true;
            qWarning("%s", qPrintable(QStringLiteral("Input: more than %1 key events wait for their key-up delays; "
                                                     "the delays are skipped")
                                          .arg(kMaxHeldInput)));
        }
        // Everything held goes now, in order, and this step after it.
        if (m_inputPauseTimer)
            m_inputPauseTimer->stop();
        // The queue is emptied and the pause lifted before anything is sent, so a send that calls
        // back into sendInput() goes straight out instead of growing the deque this loop walks.
        std::deque<HeldInput> held;
        held.swap(m_heldInput);
        m_inputPaused = false;
        for (HeldInput& item : held) {
            if (item.send)
                item.send();
        }
        send();
        return;
    }
    // A step to send carries its function and no pause time; a pause carries a time and an empty
    // function. resumeInput() tells them apart by the function alone.
    m_heldInput.push_back({0, std::move(send)});
}

void SessionInput::pauseInput(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    // A pause asked for during another one queues behind the input already held instead of
    // extending the wait. With pause 20, key A, pause 30, key B, A goes after 20 ms and B 30 ms
    // after A.
    if (m_inputPaused)
        m_heldInput.push_back({milliseconds, nullptr});
    else
        startInputPause(milliseconds);
}

void SessionInput::startInputPause(int milliseconds)
{
    m_inputPaused = true;
    // A scheduling hook replaces the timer altogether. It must lead to a resumeInput() call after
    // the wait, or input stays held until the queue overflows.
    if (m_schedulePause) {
        m_schedulePause(milliseconds);
        return;
    }
    if (!m_inputPauseTimer) {
        m_inputPauseTimer = std::make_unique<QTimer>();
        m_inputPauseTimer->setSingleShot(true);
        // Qt's default coarse timer may be off by about 5 percent; these waits space out key
        // events, so the precise type is used.
        m_inputPauseTimer->setTimerType(Qt::PreciseTimer);
        // The timer is also the connection's context object, so the lambda holding this is
        // disconnected when the timer is destroyed.
        QObject::connect(m_inputPauseTimer.get(), &QTimer::timeout, m_inputPauseTimer.get(),
                         [this] { resumeInput(); });
    }
    m_inputPauseTimer->start(milliseconds);
}

void SessionInput::resumeInput()
{
    m_inputPaused = false;
    while (!m_heldInput.empty()) {
        // The entry is taken off the queue before it runs, so a send that queues more input finds
        // the deque consistent.
        HeldInput item = std::move(m_heldInput.front());
        m_heldInput.pop_front();
        // The next pause starts here and the remaining entries stay queued; this method runs again
        // when that pause ends.
        if (!item.send) {
            startInputPause(item.pauseMs);
            return;
        }
        item.send();
    }
}

// ---- lock keys

bool SessionInput::remoteLock(unsigned char vk) const
{
    switch (vk) {
    case kVkCapital:
        return m_capsLock;
    case kVkNumLock:
        return m_numLock;
    case kVkScroll:
        return m_scrollLock;
    // Kana has no flag of its own here: it reads as off, and setRemoteLock() ignores it.
    default:
        return false;
    }
}

void SessionInput::setRemoteLock(unsigned char vk, bool on)
{
    // Only the local record changes; telling the host is left to rdp_sync_locks().
    switch (vk) {
    case kVkCapital:
        m_capsLock = on;
        break;
    case kVkNumLock:
        m_numLock = on;
        break;
    case kVkScroll:
        m_scrollLock = on;
        break;
    default:
        break;
    }
}

void SessionInput::update_locks(unsigned short& flags, unsigned short bit, int vk) const
{
    // The range is checked before the cast because narrowing would wrap: 276 would become 20 and
    // read Caps Lock.
    if (vk >= 0 && vk <= 255 && get_key_state(static_cast<unsigned char>(vk)))
        flags |= bit;
}

unsigned short SessionInput::ui_get_kbd_locks_state() const
{
    // The bits are those of the RDP synchronize event; Num Lock and Caps Lock together give 2 + 4
    // = 6.
    unsigned short flags = 0;
    update_locks(flags, 1, kVkScroll);
    update_locks(flags, 2, kVkNumLock);
    update_locks(flags, 4, kVkCapital);
    update_locks(flags, 8, kVkKana);
    return flags;
}

void SessionInput::rdp_sync_locks()
{
    // The lock flags are gathered now, so an event held behind a pause carries the state at this
    // call, not at the time it is sent.
    if (RdpCanSynchronize(m_view.context))
        rdpSynchronizeEvent(ui_get_kbd_locks_state());
}

void SessionInput::syncLock(unsigned char vk, bool on)
{
    // A lock already in the wanted state sends nothing. Otherwise the toggle comes first, so that
    // the flags are gathered after the change.
    if (remoteLock(vk) == on)
        return;
    toggleRemoteLock(vk);
    rdp_sync_locks();
}

// ---- synchronize, focus, pointer, touch

void SessionInput::rdpSynchronizeEvent(unsigned int flags)
{
    if (m_view.browserReported)
        sendInput([this, flags] { RdpSynchronizeEvent(m_view.context, flags); });
}

void SessionInput::rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y)
{
    if (m_view.browserReported)
        sendInput([this, toggleStates, x, y] { RdpFocusInEvent(m_view.context, toggleStates, x, y); });
}

void SessionInput::rdpMouseEvent(unsigned short flags, const QPoint& position, const QPoint& offset,
                               unsigned short kind)
{
    if (!m_view.browserReported)
        return;
    // Position and offset are summed here, so callers pass them separately and the host gets one
    // point.
    const QPoint p = position + offset;
    const bool extended = kind == INPUT_EVENT_MOUSEX;
    sendInput([this, flags, p, extended] { RdpMouseEvent(m_view.context, flags, uint16_t(p.x()), uint16_t(p.y()), extended); });
}

void SessionInput::rdpMouseMoveEvent(const QPoint& position, const QPoint& offset)
{
    // Both values are kept as given, before AdjustPoint(), and even when the event below is not
    // sent.
    m_lastMousePosition = position;
    m_lastMouseOffset = offset;
    rdpMouseEvent(PTR_FLAGS_MOVE, AdjustPoint(position), AdjustPoint(offset), INPUT_EVENT_MOUSE);
}

void SessionInput::rdpTouchBeginEvent(short id, short x, short y)
{
    // Touch events bypass sendInput(): a pause does not hold them, and they can reach the host
    // ahead of keys that still wait.
    if (m_view.browserReported)
        RdpTouchBeginEvent(m_view.context, id, x, y);
}

void SessionInput::rdpTouchUpdateEvent(short id, short x, short y)
{
    if (m_view.browserReported)
        RdpTouchUpdateEvent(m_view.context, id, x, y);
}

void SessionInput::rdpTouchEndEvent(short id, short x, short y)
{
    if (m_view.browserReported)
        RdpTouchEndEvent(m_view.context, id, x, y);
}

void SessionInput::TouchRefresh(unsigned long long now, bool debugTouch)
{
    RdpTouchRefresh(m_view.context, now, debugTouch);
}

int SessionInput::mouse_move_elapsed()
{
    // The first call starts the clock and returns about 0. Later calls return the milliseconds
    // since that first call, not since the previous one, because the timer is not restarted here.
    if (m_mouseFirstUse) {
        m_mouseFirstUse = false;
        m_mouseTimer.start();
        m_lastMoveTime = 0;
    }
    return int(m_mouseTimer.elapsed());
}

