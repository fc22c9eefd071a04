#include "session/KeyboardSessionAdapter.h"

#include "session/RdpSession.h"
#include "session/SessionInput.h"
#include "shell/CommandLine.h"
#include "shell/ProcessHelpers.h"

namespace sessionadapters {

void KeyboardSessionAdapter::rdp_send_scancode(unsigned short flags, unsigned char scancode)
{
    m_input.rdp_send_scancode(flags, scancode);
}

void KeyboardSessionAdapter::rdp_send_unicode(unsigned short character)
{
    m_input.rdp_send_unicode(character);
}

bool KeyboardSessionAdapter::is_remote_key_pressed(unsigned char scancode) const
{
    return m_input.is_remote_key_pressed(scancode);
}

void KeyboardSessionAdapter::syncLock(unsigned char virtualKey, bool on)
{
    m_input.syncLock(virtualKey, on);
}

int KeyboardSessionAdapter::keyUpDelayMs() const
{
    return m_session.setup().keyUpDelay;
}

void KeyboardSessionAdapter::sleepMs(int milliseconds)
{
    m_input.sleepMs(milliseconds);
}

std::optional<QList<LanguageParams>> KeyboardSessionAdapter::detectLanguages() const
{
    const auto s = m_session.settings();
    if (!s)
        return std::nullopt;
    return s->DetectLanguages;
}

int KeyboardSessionAdapter::localeChangeWaitMs() const
{
    return GetSettingLong(SettingLocation::General, L"LocaleChangeWaitMs", 500);
}

void KeyboardSessionAdapter::SetAgentLocale(uint32_t localeId)
{
    if (const auto seamless = m_session.velisseProtocol())
        seamless->SetLocale(localeId);
}

QString KeyboardSessionAdapter::GetWcVar(const QString& name) const
{
    return m_session.setup().GetLvVar(name);
}

std::optional<uint32_t> KeyboardSessionAdapter::contextKeyboardLayout() const
{
    const auto s = m_session.settings();
    if (!s)
        return std::nullopt;
    return s->KeyboardLayout;
}

QString KeyboardSessionAdapter::applicationDir() const
{
    return appDirPath();
}

} // namespace sessionadapters
