#pragma once

// Host input of an RDP session: the input entry points on a context, and
// the session as its keyboard locale mapper and locale detection see it.

#include "session/keyboard/KeyboardSession.h"

#include <cstdint>
#include <memory>

class RdpSession;
class rdpContext;

// One event through the context's input senders (fast-path or slow-path,
// as registered after the capability exchange); nothing without a context
// or without a registered sender.
bool RdpSynchronizeEvent(const std::shared_ptr<rdpContext>& context, uint32_t flags);
bool RdpKeyboardEvent(const std::shared_ptr<rdpContext>& context, uint16_t flags, uint16_t code, bool unicode);
bool RdpMouseEvent(const std::shared_ptr<rdpContext>& context, uint16_t flags, uint16_t x, uint16_t y, bool extended);
bool RdpFocusInEvent(const std::shared_ptr<rdpContext>& context, int16_t toggleStates, uint16_t x, uint16_t y);
// Touch contacts go to the connection's touch input channel (the context's
// weak reference to it, locked per use): true when the channel took the
// touch; nothing happens while the host has not opened the channel.
bool RdpTouchBeginEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y);
bool RdpTouchUpdateEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y);
bool RdpTouchEndEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y);
// The browser session's periodic turn for the touch channel's held contacts.
void RdpTouchRefresh(const std::shared_ptr<rdpContext>& context, uint64_t now, bool trace);

namespace sessionadapters {

// The session as the keyboard mapper and the locale detection see it.
class KeyboardSide final : public KeyboardSession {
public:
    explicit KeyboardSide(RdpSession& session) : m_session(session) {}

    void rdp_send_scancode(unsigned short flags, unsigned char scancode) override;
    void rdp_send_unicode(unsigned short character) override;
    bool is_remote_key_pressed(unsigned char scancode) const override;
    void syncLock(unsigned char virtualKey, bool on) override;
    int keyUpDelayMs() const override;
    void sleepMs(int milliseconds) override;
    std::optional<QList<LanguageParams>> detectLanguages() const override;
    int localeChangeWaitMs() const override;
    void SetAgentLocale(uint32_t localeId) override;
    QString GetWcVar(const QString& name) const override;
    std::optional<uint32_t> contextKeyboardLayout() const override;
    QString applicationDir() const override;

private:
    RdpSession& m_session;
};

} // namespace sessionadapters
