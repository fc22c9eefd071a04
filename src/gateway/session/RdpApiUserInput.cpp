// The browser's keyboard, mouse and touch input on its way to the RDP
// session: ignored codes are dropped, the caps-lock state is kept for the
// Unicode path, a few keys browsers report differently are mapped, the time
// of the user's last input is recorded, and the F8 debug sequence is
// recognised when the server allows debug mode.

#include "gateway/session/IKeyboardMapper.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/websocket/ServerWebSocket.h"
#include "shell/ServerConfiguration.h"
#include "shell/Trace.h"

#include <QMutex>
#include <QMutexLocker>
#include <QDateTime>

#include <algorithm>
#include <atomic>

namespace {

constexpr int kMillisecondsPerDay = 24 * 60 * 60 * 1000;
// How long after an event the user counts as still typing or moving.
constexpr int kUserInputWindowMs = 200;
// The three F8 presses that arm the debug commands must fall in this window.
constexpr qint64 kDebugSequenceWindowMs = 1000;

// Keyboard event flags, MS-RDPBCGR 2.2.8.1.1.3.1.1.1.
constexpr unsigned long KBDFLAGS_EXTENDED = 0x0100;
constexpr unsigned long KBDFLAGS_EXTENDED1 = 0x0200;
constexpr unsigned long KBDFLAGS_DOWN = 0x4000;
constexpr unsigned long KBDFLAGS_RELEASE = 0x8000;

// Pointer event flags, MS-RDPBCGR 2.2.8.1.1.3.1.1.3.
constexpr unsigned short PTRFLAGS_WHEEL = 0x0200;
constexpr unsigned short PTRFLAGS_WHEEL_NEGATIVE = 0x0100;
constexpr unsigned short PTRFLAGS_DOWN = 0x8000;

// Which pointer event the RDP session sends.
constexpr unsigned short kStandardMouseEvent = 0x8001;
constexpr unsigned short kExtendedMouseEvent = 0x8002;

constexpr unsigned short kScanCodeCapsLock = 0x3A;
constexpr unsigned short kScanCodeF8 = 0x42;
constexpr unsigned short kScanCodeNumLockPause = 0x45;
constexpr unsigned short kScanCodeScrollLockBreak = 0x46;
constexpr unsigned short kBrowserKeyCodeEquals = 187;
constexpr unsigned long kKeypadLocation = 3;

// Debug sequence states besides the count of F8 presses.
constexpr int kDebugArmed = 999;
constexpr int kDebugNextKeyIsCommand = 1000;

// A value of the server configuration that is read once per process, by the
// first session that needs it. Readers on other connection threads see it
// only once it is complete.
template <typename T>
class OnceSetting {
public:
    bool loaded() const { return m_loaded.load(std::memory_order_acquire); }
    // Only valid once loaded() is true.
    const T& value() const { return m_value; }

    template <typename Loader>
    T get(Loader load)
    {
        if (loaded())
            return m_value;
        QMutexLocker lock(&m_mutex);
        if (!m_loaded.load(std::memory_order_relaxed)) {
            m_value = load();
            m_loaded.store(true, std::memory_order_release);
        }
        return m_value;
    }

    void forget()
    {
        QMutexLocker lock(&m_mutex);
        m_loaded.store(false, std::memory_order_release);
    }

private:
    std::atomic<bool> m_loaded{false};
    QMutex m_mutex;
    T m_value{};
};

OnceSetting<unsigned long>& logUnicodeSwitch()
{
    static OnceSetting<unsigned long> setting;
    return setting;
}

OnceSetting<unsigned long>& logScancodeSwitch()
{
    static OnceSetting<unsigned long> setting;
    return setting;
}

OnceSetting<QList<unsigned short>>& configuredUnicodesToIgnore()
{
    static OnceSetting<QList<unsigned short>> setting;
    return setting;
}

OnceSetting<QList<unsigned short>>& configuredScanCodesToIgnore()
{
    static OnceSetting<QList<unsigned short>> setting;
    return setting;
}

unsigned long readServerSideSwitch(OnceSetting<unsigned long>& setting, const char* key)
{
    return setting.get([key] {
        return GetRegistryDwordSetting(QStringLiteral("SERVER Side"), QLatin1String(key), 0);
    });
}

// The connection's own list followed by the configured one. The configured
// list is loaded through the input's browser session; while that is gone and
// nothing is loaded yet, it counts as empty.
QList<unsigned short> ignoreList(QList<unsigned short> connectionList, OnceSetting<QList<unsigned short>>& configured,
                                 const std::weak_ptr<PortavoSession>& browser, const char* key)
{
    if (configured.loaded()) {
        connectionList += configured.value();
    } else if (std::shared_ptr<PortavoSession> session = browser.lock()) {
        connectionList += configured.get(
            [&session, key] { return RdpApi::UserInput::GetCodesFromRegistry(&session->socket(), key); });
    }
    return connectionList;
}

// The connection's log line, written through the input's browser session.
void writeConnectionLog(const std::weak_ptr<PortavoSession>& browser, const QString& line)
{
    if (std::shared_ptr<PortavoSession> session = browser.lock())
        session->socket().writeLog(line);
}

} // namespace

std::shared_ptr<IHostPointer> RdpApi::UserInput::lockForTouch(const char* operation, const char* text, short id,
                                                               short x, short y) const
{
    std::shared_ptr<IHostPointer> pointer = m_pointer.lock();
    if (pointer) {
        if (std::shared_ptr<ISessionParts> parts = m_parts.lock(); parts && parts->debugFlags().debugTouch)
            traceStream() << StartOfDebugMessage(operation) << text << "id" << id << "x" << x << "y" << y
                          << EndOfDebugMessage();
    }
    return pointer;
}

RdpApiUserInput::RdpApiUserInput(std::shared_ptr<PortavoSession> session) : m_session(session)
{
    const int now = timeOfDayMs();
    m_keyboardTimer.startMs = now;
    m_mouseTimer.startMs = now;
}

// ---------------------------------------------------------------------------
// Clocks and queries

int RdpApi::UserInput::DayTimer::elapsed(int nowMs) const
{
    if (startMs < 0)
        return 0;
    int delta = nowMs - startMs;
    if (delta < 0)
        delta += kMillisecondsPerDay;
    return delta;
}

int RdpApi::UserInput::timeOfDayMs() const
{
    if (m_clock)
        return int(((m_clock() % kMillisecondsPerDay) + kMillisecondsPerDay) % kMillisecondsPerDay);
    // The time of day in UTC: the timers only measure how long ago they
    // started, which a change of the local offset must not move, and the
    // local time would have the C library look at the system's zone file
    // on every mouse and key event.
    return int(QDateTime::currentMSecsSinceEpoch() % kMillisecondsPerDay);
}

qint64 RdpApi::UserInput::sessionTime(const PortavoSession& session) const
{
    return m_clock ? m_clock() : session.ElapsedTime();
}

void RdpApi::UserInput::setClock(std::function<qint64()> now)
{
    m_clock = std::move(now);
    const int start = timeOfDayMs();
    m_keyboardTimer.startMs = start;
    m_mouseTimer.startMs = start;
}

void RdpApi::UserInput::forgetProcessSettings()
{
    logUnicodeSwitch().forget();
    logScancodeSwitch().forget();
    configuredUnicodesToIgnore().forget();
    configuredScanCodesToIgnore().forget();
}

bool RdpApi::UserInput::isDuringMouseOperation() const
{
    return m_mouseTimer.elapsed(timeOfDayMs()) < kUserInputWindowMs;
}

bool RdpApi::UserInput::isDuringTyping() const
{
    return m_keyboardTimer.elapsed(timeOfDayMs()) < kUserInputWindowMs;
}

bool RdpApi::UserInput::shouldForceLargeBuffer() const
{
    return isDuringMouseOperation() || (m_largeBufferTyping && isDuringTyping());
}

// ---------------------------------------------------------------------------
// Code lists

QList<unsigned short> RdpApi::UserInput::parseScancodesString(const QString& text)
{
    QList<unsigned short> codes;
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& raw : items) {
        const QString item = raw.trimmed();
        bool ok = false;
        const unsigned short code = item.startsWith(QLatin1String("0x")) ? item.mid(2).toUShort(&ok, 16)
                                                                         : item.toUShort(&ok, 10);
        if (ok)
            codes.append(code);
    }
    return codes;
}

QList<unsigned short> RdpApi::UserInput::GetCodesFromRegistry(IBrowserSocket*, const char* key)
{
    return parseScancodesString(ServerWebSocket::GetRegistrySetting("SERVER Side", key, ""));
}

// ---------------------------------------------------------------------------
// Mouse

unsigned short RdpApi::UserInput::wheelFlags(int delta)
{
    // The rotation is a 9-bit two's complement value: its sign bit is
    // PTRFLAGS_WHEEL_NEGATIVE, its low eight bits the flags' low byte. A
    // browser's larger deltas are clamped rather than wrapped, so they never
    // turn into a rotation the other way.
    const int clamped = std::max(-255, std::min(255, delta));
    const unsigned int bits = static_cast<unsigned int>(clamped) & (PTRFLAGS_WHEEL_NEGATIVE | 0xFFu);
    return static_cast<unsigned short>(PTRFLAGS_WHEEL | bits);
}

void RdpApi::UserInput::mouseEventStarted()
{
    m_largeBufferTyping = false;
    m_mouseTimer.startMs = timeOfDayMs();
}

void RdpApi::UserInput::recordMouseTime()
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->pump().setLastMouseInputTime(sessionTime(*session));
}

void RdpApi::UserInput::OnMouseMove(unsigned short x, unsigned short y)
{
    mouseEventStarted();
    if (std::shared_ptr<IHostPointer> rdp = m_pointer.lock())
        rdp->rdpMouseMoveEvent(QPoint(x, y), QPoint(0, 0));
    recordMouseTime();
}

void RdpApi::UserInput::OnMouseButton(unsigned short x, unsigned short y, unsigned short button, bool down)
{
    mouseEventStarted();
    if (std::shared_ptr<IHostPointer> rdp = m_pointer.lock()) {
        // The browser sends the pointer flags itself: 0x1000, 0x2000, 0x4000
        // for a standard event, 1 and 2 for the X buttons of the extended one
        // (MS-RDPBCGR 2.2.8.1.1.3.1.1.4).
        const unsigned short flags = static_cast<unsigned short>(down ? button | PTRFLAGS_DOWN : button);
        const unsigned short kind = (button == 1 || button == 2) ? kExtendedMouseEvent : kStandardMouseEvent;
        rdp->rdpMouseEvent(flags, QPoint(x, y), QPoint(0, 0), kind);
    }
    recordMouseTime();
}

void RdpApi::UserInput::OnMouseWheel(unsigned short x, unsigned short y, int delta)
{
    mouseEventStarted();
    if (std::shared_ptr<IHostPointer> rdp = m_pointer.lock())
        rdp->rdpMouseEvent(wheelFlags(delta), QPoint(x, y), QPoint(0, 0), kStandardMouseEvent);
    recordMouseTime();
}

// ---------------------------------------------------------------------------
// Keyboard

void RdpApi::UserInput::OnKeyboardUnicode(unsigned short character)
{
    const unsigned long logUnicode = readServerSideSwitch(logUnicodeSwitch(), "LogUnicode");

    if (PortavoSession::debugModeEnabled() && !ProcessTestMode(KBDFLAGS_DOWN, 0, character))
        return;

    std::shared_ptr<IHostKeyboard> rdp = m_keyboard.lock();
    if (!rdp)
        return;

    const QList<unsigned short> ignored =
        ignoreList(rdp->unicodesToIgnore(), configuredUnicodesToIgnore(), m_session, "UnicodesToIgnore");

    m_largeBufferTyping = false;
    m_keyboardTimer.startMs = timeOfDayMs();

    rdp->AutoDetectLocale(character);

    if (logUnicode != 0)
        writeConnectionLog(m_session, QString::asprintf("OnKeyboardUnicode:%d", int(character)));

    if (ignored.contains(character))
        return;

    if (std::shared_ptr<IKeyboardMapper> mapper = rdp->keyboardMapper())
        mapper->sendUnicodeChar(character, 0, m_capsLock);

    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->pump().setLastKeyboardInputTime(sessionTime(*session));
}

void RdpApi::UserInput::OnKeyboardScanCode(unsigned long flags, unsigned short code, unsigned long location,
                                           bool inexact)
{
    const unsigned long logScancode = readServerSideSwitch(logScancodeSwitch(), "LogScancode");

    std::shared_ptr<IHostKeyboard> rdp = m_keyboard.lock();
    if (!rdp)
        return;

    const QList<unsigned short> ignored =
        ignoreList(rdp->scancodesToIgnore(), configuredScanCodesToIgnore(), m_session, "ScanCodesToIgnore");

    const bool release = (flags & KBDFLAGS_RELEASE) != 0;
    m_largeBufferTyping = !release;

    // The keypad's "=" has no scan code of its own on a PC keyboard.
    if (location == kKeypadLocation && code == kBrowserKeyCodeEquals) {
        if (!release)
            rdp->rdp_send_unicode('=');
        return;
    }

    unsigned short scanCode = code;
    if (location == kKeypadLocation || inexact) {
        std::shared_ptr<IKeyboardMapper> mapper = rdp->keyboardMapper();
        if (!mapper)
            return;
        scanCode = static_cast<unsigned short>(mapper->htmlToWinScanCode(code, static_cast<unsigned int>(location)) &
                                               0xFF);
    }

    if (inexact && flags == 0 && scanCode == kScanCodeCapsLock)
        m_capsLock = m_capsLock == 1 ? 0 : 1;

    if (logScancode != 0)
        writeConnectionLog(m_session, QString::asprintf("OnKeyboardScanCode:%d", int(scanCode)));

    if (ignored.contains(scanCode))
        return;

    if (PortavoSession::debugModeEnabled() && !ProcessTestMode(flags, scanCode, 0))
        return;

    if (std::shared_ptr<PortavoSession> session = m_session.lock()) {
        session->pump().setLastKeyboardInputTime(sessionTime(*session));
        m_keyboardTimer.startMs = timeOfDayMs();
        // The native client maps these keys itself.
        if (session->clientType() != RdpApi::Protocol::kNativeClient) {
            switch (scanCode) {
            case 3:
                // Break: the extended scan code of Scroll Lock.
                rdp->rdp_send_scancode(static_cast<unsigned short>(flags | KBDFLAGS_EXTENDED),
                                       kScanCodeScrollLockBreak);
                return;
            case kScanCodeNumLockPause:
                // Pause reaches the host as an extended1 event followed by
                // the plain one.
                rdp->rdp_send_scancode(static_cast<unsigned short>(flags | KBDFLAGS_EXTENDED1),
                                       kScanCodeNumLockPause);
                break;
            case kScanCodeNumLockPause | 0x80:
                scanCode = kScanCodeNumLockPause;
                break;
            default:
                break;
            }
        }
    }
    rdp->rdp_send_scancode(static_cast<unsigned short>(flags), static_cast<unsigned char>(scanCode));
}

bool RdpApi::UserInput::ProcessTestMode(unsigned long flags, unsigned short scanCode, unsigned short character)
{
    const bool pressed = (flags & KBDFLAGS_DOWN) != 0;

    if (m_debugState == kDebugNextKeyIsCommand) {
        if (!pressed)
            return false;
        m_debugState = kDebugArmed;
        unsigned char command = static_cast<unsigned char>(scanCode);
        if (scanCode == 0) {
            command = 0;
            if (std::shared_ptr<IHostKeyboard> rdp = m_keyboard.lock()) {
                if (std::shared_ptr<IKeyboardMapper> mapper = rdp->keyboardMapper()) {
                    bool shift = false;
                    int modifiers = 0;
                    command = static_cast<unsigned char>(mapper->getScancode(character, shift, modifiers, true));
                }
            }
        }
        if (std::shared_ptr<PortavoSession> session = m_session.lock()) {
            if (m_debugSink)
                m_debugSink(command);
            else
                session->debugCommand(command);
        }
        return false;
    }

    if (scanCode != kScanCodeF8)
        return true;

    if (m_debugState == kDebugArmed) {
        if (pressed)
            m_debugState = kDebugNextKeyIsCommand;
        return false;
    }

    if (!pressed)
        return true;
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return true;

    // The window runs from the first press of the current count. The count
    // itself tells whether a window is open, so a first press at session
    // time 0 opens one like any other.
    const qint64 now = sessionTime(*session);
    if (m_debugState != 0 && now - m_debugStart > kDebugSequenceWindowMs)
        m_debugState = 0;

    if (m_debugState == 0) {
        m_debugStart = now;
        m_debugState = 1;
    } else if (++m_debugState == 3) {
        m_debugState = kDebugArmed;
        if (m_debugSink)
            m_debugSink(kScanCodeF8);
        else
            session->debugCommand(kScanCodeF8);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Lock keys, focus and touch

void RdpApi::UserInput::OnRdpSynchronize(unsigned int flags)
{
    std::shared_ptr<IHostKeyboard> rdp = m_keyboard.lock();
    if (!rdp)
        return;
    rdp->rdpSynchronizeEvent(flags);
    // TS_SYNC_CAPS_LOCK, MS-RDPBCGR 2.2.8.1.1.3.1.1.5.
    m_capsLock = (flags & 0x04) ? 1 : 0;
}

void RdpApi::UserInput::OnFocusIn(short toggleStates, unsigned short x, unsigned short y)
{
    if (std::shared_ptr<IHostKeyboard> rdp = m_keyboard.lock())
        rdp->rdpFocusInEvent(toggleStates, x, y);
}

void RdpApi::UserInput::OnTouchBegin(short id, short x, short y)
{
    if (std::shared_ptr<IHostPointer> rdp = lockForTouch("OnTouchBegin", "Touch event begin", id, x, y))
        rdp->rdpTouchBeginEvent(id, x, y);
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->pump().noteTouch(id, true);
}

void RdpApi::UserInput::OnTouchUpdate(short id, short x, short y)
{
    if (std::shared_ptr<IHostPointer> rdp = lockForTouch("OnTouchUpdate", "Touch event update", id, x, y))
        rdp->rdpTouchUpdateEvent(id, x, y);
}

void RdpApi::UserInput::OnTouchEnd(short id, short x, short y)
{
    if (std::shared_ptr<IHostPointer> rdp = lockForTouch("OnTouchEnd", "Touch event end", id, x, y))
        rdp->rdpTouchEndEvent(id, x, y);
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->pump().noteTouch(id, false);
}
