// Host input of an RDP session: keyboard, lock keys, focus, pointer and
// touch, with the session's picture of the host's keyboard, and the wiring
// of the keyboard locale mapper and locale detection.

#include "session/RdpSessionInput.h"

#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/Input.h"
#include "rdp/core/Rdp.h"
#include "session/ChannelContract.h"
#include "session/RdpSession.h"
#include "session/RdpSessionAdapters.h"
#include "session/keyboard/LocaleDetector.h"
#include "session/keyboard/LocaleMapper.h"
#include "shell/CommandLine.h"
#include "shell/ProcessHelpers.h"

namespace {

rdpInput* inputOf(const std::shared_ptr<rdpContext>& context)
{
    return context && context->rdp() ? context->rdp()->input() : nullptr;
}

// Windows virtual-key codes of the lock keys.
constexpr unsigned char kVkCapital = 20;
constexpr unsigned char kVkKana = 21;
constexpr unsigned char kVkNumLock = 144;
constexpr unsigned char kVkScroll = 145;

// Scancodes of the lock keys (set 1, extended bit cleared).
constexpr unsigned char kScanCapsLock = 0x3A;
constexpr unsigned char kScanScrollLock = 0x46;

} // namespace

// ---- the input entry points

bool RdpSynchronizeEvent(const std::shared_ptr<rdpContext>& context, uint32_t flags)
{
    rdpInput* input = inputOf(context);
    return input && rdpc_input_send_synchronize_event(input, flags);
}

bool RdpKeyboardEvent(const std::shared_ptr<rdpContext>& context, uint16_t flags, uint16_t code, bool unicode)
{
    rdpInput* input = inputOf(context);
    if (!input)
        return false;
    return unicode ? rdpc_input_send_unicode_keyboard_event(input, flags, code)
                   : rdpc_input_send_keyboard_event(input, flags, code);
}

bool RdpMouseEvent(const std::shared_ptr<rdpContext>& context, uint16_t flags, uint16_t x, uint16_t y, bool extended)
{
    rdpInput* input = inputOf(context);
    if (!input)
        return false;
    return extended ? rdpc_input_send_extended_mouse_event(input, flags, x, y)
                    : rdpc_input_send_mouse_event(input, flags, x, y);
}

bool RdpFocusInEvent(const std::shared_ptr<rdpContext>& context, int16_t toggleStates, uint16_t x, uint16_t y)
{
    rdpInput* input = inputOf(context);
    return input && rdpc_input_send_focus_in_event(input, uint16_t(toggleStates), x, y);
}

namespace {

// The connection's touch input channel, while it is loaded.
std::shared_ptr<IRdpTouchInput> touchOf(const std::shared_ptr<rdpContext>& context)
{
    return context ? context->rdpei.lock() : nullptr;
}

} // namespace

bool RdpTouchBeginEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y)
{
    const std::shared_ptr<IRdpTouchInput> touch = touchOf(context);
    return touch && touch->TouchBegin(id, x, y) >= 0;
}

bool RdpTouchUpdateEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y)
{
    const std::shared_ptr<IRdpTouchInput> touch = touchOf(context);
    return touch && touch->TouchUpdate(id, x, y) >= 0;
}

bool RdpTouchEndEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y)
{
    const std::shared_ptr<IRdpTouchInput> touch = touchOf(context);
    return touch && touch->TouchEnd(id, x, y) >= 0;
}

void RdpTouchRefresh(const std::shared_ptr<rdpContext>& context, uint64_t now, bool trace)
{
    if (const std::shared_ptr<IRdpTouchInput> touch = touchOf(context))
        touch->TouchRefresh(now, trace);
}

// ---- the session's keyboard parts

void RdpSession::initKeyboard()
{
    m_keyboard = std::make_shared<sessionadapters::KeyboardSide>(*this);
    m_localeMapper = std::make_shared<LocaleMapper>(keyboardSide());
    m_localeDetector = std::make_shared<LocaleDetector>(keyboardSide(), m_localeMapper);
}

std::shared_ptr<KeyboardSession> RdpSession::keyboardSide()
{
    if (!m_keyboard)
        return nullptr;
    return std::shared_ptr<KeyboardSession>(shared_from_this(), m_keyboard.get());
}

std::shared_ptr<KeyboardMapper> RdpSession::localeMapper() const
{
    return m_localeMapper;
}

void RdpSession::AutoDetectLocale(unsigned short ch)
{
    if (m_localeDetector)
        m_localeDetector->AutoDetectLocale(ch);
}

uint32_t RdpSession::currentKeyboardLocale() const
{
    return m_localeDetector ? m_localeDetector->currentLocale() : 0;
}

// ---- keyboard

void RdpSession::rdp_send_scancode(unsigned short flags, unsigned char scancode)
{
    if (m_connectionState != Connected)
        return;
    const unsigned char given = scancode;
    unsigned short sentFlags = flags;
    if (scancode & 0x80) {
        scancode &= 0x7F;
        sentFlags |= KBDFLAGS_EXTENDED;
    }
    sendInput([this, sentFlags, scancode] { RdpKeyboardEvent(m_context, sentFlags, scancode, false); });

    // A repeat (0x4000 without 0x8000) is not a fresh press: it toggles no
    // lock, but the key stays down at the host, so its entry stays set. Only
    // a release clears it; otherwise a modifier the user holds while the
    // browser repeats it would look released to the keyboard mapper.
    const bool freshPress = flags < KBDFLAGS_DOWN;
    if (freshPress) {
        if (scancode == kScanCapsLock)
            toggleRemoteLock(kVkCapital);
        else if (scancode == kScanScrollLock)
            toggleRemoteLock(kVkScroll);
    }
    m_pressedKeys[given] = (flags & KBDFLAGS_RELEASE) ? 0 : 1;
}

void RdpSession::rdp_key_press(unsigned char scancode, bool extended1)
{
    rdp_send_scancode(extended1 ? KBDFLAGS_EXTENDED1 : 0, scancode);
}

void RdpSession::rdp_key_release(unsigned char scancode, bool extended1)
{
    rdp_send_scancode(extended1 ? 0xC200 : 0xC000, scancode);
}

void RdpSession::rdp_send_unicode(unsigned short ch)
{
    sendInput([this, ch] { RdpKeyboardEvent(m_context, 0, ch, true); });
}

// ---- input pauses

void RdpSession::sendInput(std::function<void()> send)
{
    if (!m_inputPaused) {
        send();
        return;
    }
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
    m_heldInput.push_back({0, std::move(send)});
}

void RdpSession::pauseInput(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    if (m_inputPaused)
        m_heldInput.push_back({milliseconds, nullptr});
    else
        startInputPause(milliseconds);
}

void RdpSession::startInputPause(int milliseconds)
{
    m_inputPaused = true;
    if (m_schedulePause) {
        m_schedulePause(milliseconds);
        return;
    }
    if (!m_inputPauseTimer) {
        m_inputPauseTimer = new QTimer(this);
        m_inputPauseTimer->setSingleShot(true);
        m_inputPauseTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_inputPauseTimer, &QTimer::timeout, this, [this] { resumeInput(); });
    }
    m_inputPauseTimer->start(milliseconds);
}

void RdpSession::resumeInput()
{
    m_inputPaused = false;
    while (!m_heldInput.empty()) {
        HeldInput item = std::move(m_heldInput.front());
        m_heldInput.pop_front();
        if (!item.send) {
            startInputPause(item.pauseMs);
            return;
        }
        item.send();
    }
}

// ---- lock keys

bool RdpSession::remoteLock(unsigned char vk) const
{
    switch (vk) {
    case kVkCapital:
        return m_capsLock;
    case kVkNumLock:
        return m_numLock;
    case kVkScroll:
        return m_scrollLock;
    default:
        return false;
    }
}

void RdpSession::setRemoteLock(unsigned char vk, bool on)
{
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

void RdpSession::update_locks(unsigned short& flags, unsigned short bit, int vk) const
{
    if (vk >= 0 && vk <= 255 && get_key_state(static_cast<unsigned char>(vk)))
        flags |= bit;
}

unsigned short RdpSession::ui_get_kbd_locks_state() const
{
    unsigned short flags = 0;
    update_locks(flags, 1, kVkScroll);
    update_locks(flags, 2, kVkNumLock);
    update_locks(flags, 4, kVkCapital);
    update_locks(flags, 8, kVkKana);
    return flags;
}

void RdpSession::rdp_sync_locks()
{
    rdpInput* input = inputOf(m_context);
    if (input && input->SynchronizeEvent)
        rdpSynchronizeEvent(ui_get_kbd_locks_state());
}

void RdpSession::syncLock(unsigned char vk, bool on)
{
    if (remoteLock(vk) == on)
        return;
    toggleRemoteLock(vk);
    rdp_sync_locks();
}

// ---- synchronize, focus, pointer, touch

void RdpSession::rdpSynchronizeEvent(unsigned int flags)
{
    if (m_browserReported)
        sendInput([this, flags] { RdpSynchronizeEvent(m_context, flags); });
}

void RdpSession::rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y)
{
    if (m_browserReported)
        sendInput([this, toggleStates, x, y] { RdpFocusInEvent(m_context, toggleStates, x, y); });
}

void RdpSession::rdpMouseEvent(unsigned short flags, const QPoint& position, const QPoint& offset,
                               unsigned short kind)
{
    if (!m_browserReported)
        return;
    const QPoint p = position + offset;
    const bool extended = kind == INPUT_EVENT_MOUSEX;
    sendInput([this, flags, p, extended] { RdpMouseEvent(m_context, flags, uint16_t(p.x()), uint16_t(p.y()), extended); });
}

void RdpSession::rdpMouseMoveEvent(const QPoint& position, const QPoint& offset)
{
    m_lastMousePosition = position;
    m_lastMouseOffset = offset;
    rdpMouseEvent(PTR_FLAGS_MOVE, AdjustPoint(position), AdjustPoint(offset), INPUT_EVENT_MOUSE);
}

void RdpSession::rdpTouchBeginEvent(short id, short x, short y)
{
    if (m_browserReported)
        RdpTouchBeginEvent(m_context, id, x, y);
}

void RdpSession::rdpTouchUpdateEvent(short id, short x, short y)
{
    if (m_browserReported)
        RdpTouchUpdateEvent(m_context, id, x, y);
}

void RdpSession::rdpTouchEndEvent(short id, short x, short y)
{
    if (m_browserReported)
        RdpTouchEndEvent(m_context, id, x, y);
}

int RdpSession::mouse_move_elapsed()
{
    if (m_mouseFirstUse) {
        m_mouseFirstUse = false;
        m_mouseTimer.start();
        m_lastMoveTime = 0;
    }
    return int(m_mouseTimer.elapsed());
}

// ---- the adapters

namespace sessionadapters {

void KeyboardSide::rdp_send_scancode(unsigned short flags, unsigned char scancode)
{
    m_session.rdp_send_scancode(flags, scancode);
}

void KeyboardSide::rdp_send_unicode(unsigned short character)
{
    m_session.rdp_send_unicode(character);
}

bool KeyboardSide::is_remote_key_pressed(unsigned char scancode) const
{
    return m_session.is_remote_key_pressed(scancode);
}

void KeyboardSide::syncLock(unsigned char virtualKey, bool on)
{
    m_session.syncLock(virtualKey, on);
}

int KeyboardSide::keyUpDelayMs() const
{
    return m_session.setup().keyUpDelay;
}

void KeyboardSide::sleepMs(int milliseconds)
{
    // The connection thread is never blocked: the input after the wait is
    // held instead (pauseInput).
    if (m_session.m_sleep)
        m_session.m_sleep(milliseconds);
    else
        m_session.pauseInput(milliseconds);
}

std::optional<QList<LanguageParams>> KeyboardSide::detectLanguages() const
{
    const auto s = m_session.settings();
    if (!s)
        return std::nullopt;
    return s->DetectLanguages;
}

int KeyboardSide::localeChangeWaitMs() const
{
    return GetSettingLong(SettingLocation::General, L"LocaleChangeWaitMs", 500);
}

void KeyboardSide::SetAgentLocale(uint32_t localeId)
{
    if (const auto seamless = m_session.velisseProtocol())
        seamless->SetLocale(localeId);
}

QString KeyboardSide::GetWcVar(const QString& name) const
{
    return m_session.setup().GetLvVar(name);
}

std::optional<uint32_t> KeyboardSide::contextKeyboardLayout() const
{
    const auto s = m_session.settings();
    if (!s)
        return std::nullopt;
    return s->KeyboardLayout;
}

QString KeyboardSide::applicationDir() const
{
    return appDirPath();
}

// The browser gateway's input calls.

void GatewaySide::rdpMouseMoveEvent(const QPoint& position, const QPoint& offset)
{
    m_session.rdpMouseMoveEvent(position, offset);
}

void GatewaySide::rdpMouseEvent(unsigned short flags, const QPoint& position, const QPoint& offset,
                                unsigned short kind)
{
    m_session.rdpMouseEvent(flags, position, offset, kind);
}

void GatewaySide::rdp_send_scancode(unsigned short flags, unsigned char scancode)
{
    m_session.rdp_send_scancode(flags, scancode);
}

void GatewaySide::rdp_send_unicode(unsigned short ch)
{
    m_session.rdp_send_unicode(ch);
}

void GatewaySide::rdpSynchronizeEvent(unsigned int flags)
{
    m_session.rdpSynchronizeEvent(flags);
}

void GatewaySide::rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y)
{
    m_session.rdpFocusInEvent(toggleStates, x, y);
}

void GatewaySide::rdpTouchBeginEvent(short id, short x, short y)
{
    m_session.rdpTouchBeginEvent(id, x, y);
}

void GatewaySide::rdpTouchUpdateEvent(short id, short x, short y)
{
    m_session.rdpTouchUpdateEvent(id, x, y);
}

void GatewaySide::rdpTouchEndEvent(short id, short x, short y)
{
    m_session.rdpTouchEndEvent(id, x, y);
}

void GatewaySide::TouchRefresh(unsigned long long now, bool debugTouch)
{
    RdpTouchRefresh(m_session.context(), now, debugTouch);
}

void GatewaySide::AutoDetectLocale(unsigned short ch)
{
    m_session.AutoDetectLocale(ch);
}

QList<unsigned short> GatewaySide::unicodesToIgnore() const
{
    const std::shared_ptr<rdpSettings> s = m_session.settings();
    return s ? QList<unsigned short>(s->UnicodesToIgnore) : QList<unsigned short>();
}

QList<unsigned short> GatewaySide::scancodesToIgnore() const
{
    const std::shared_ptr<rdpSettings> s = m_session.settings();
    return s ? QList<unsigned short>(s->ScancodesToIgnore) : QList<unsigned short>();
}

} // namespace sessionadapters
