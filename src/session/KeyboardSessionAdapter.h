#pragma once

// The session as the keyboard locale mapper and the locale detection see
// it (their contract IKeyboardSession): the keys go to the session's input,
// the facts come from its setup and its connection's settings.

#include "session/SessionSeamlessParts.h"
#include "session/keyboard/IKeyboardSession.h"

#include <memory>

class SessionInput;
class rdpContext;
struct SessionConnectionRecord;

namespace sessionadapters {

class KeyboardSessionAdapter final : public IKeyboardSession {
public:
    // What it reads, all the session's, which outlives it.
    struct View {
        const SessionConnectionRecord& record;
        const std::shared_ptr<rdpContext>& context;
        const SessionSeamlessParts& seamless;
    };

    KeyboardSessionAdapter(const View& view, SessionInput& input) : m_view(view), m_input(input) {}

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
    View m_view;
    SessionInput& m_input;
};

} // namespace sessionadapters
