/*
 * Serves the keyboard locale code from the session: key, lock and sleep calls go straight to the
 * session's input, while facts are read from its record, context and seamless parts at each call.
 * The view holds references, so a context or seamless protocol installed later is seen without
 * remaking the adapter.
 */
#include "session/KeyboardSessionAdapter.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "session/SessionConnectionRecord.h"
#include "session/SessionInput.h"
#include "shell/CommandLine.h"
#include "shell/ProcessHelpers.h"

namespace sessionadapters {

namespace {

// Null when there is no context or the context has no RDP core; the two settings readers below
// turn that into nullopt.
std::shared_ptr<rdpSettings> contextSettings(const std::shared_ptr<rdpContext>& context)
{
    return context && context->rdp() ? context->rdp()->settings() : nullptr;
}

} // namespace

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
    return m_view.record.setup.keyUpDelay;
}

void KeyboardSessionAdapter::sleepMs(int milliseconds)
{
    m_input.sleepMs(milliseconds);
}

std::optional<QList<LanguageParams>> KeyboardSessionAdapter::detectLanguages() const
{
    const auto s = contextSettings(m_view.context);
    if (!s)
        return std::nullopt;
    // An empty list is still a value here; only missing settings give nullopt.
    return s->DetectLanguages;
}

int KeyboardSessionAdapter::localeChangeWaitMs() const
{
    return GetSettingLong(SettingLocation::General, L"LocaleChangeWaitMs", 500);
}

void KeyboardSessionAdapter::SetAgentLocale(uint32_t localeId)
{
    // The local copy keeps the protocol object alive during the call; without one the request is
    // dropped.
    if (const auto seamless = m_view.seamless.protocol)
        seamless->SetLocale(localeId);
}

QString KeyboardSessionAdapter::GetWcVar(const QString& name) const
{
    return m_view.record.setup.GetLvVar(name);
}

std::optional<uint32_t> KeyboardSessionAdapter::contextKeyboardLayout() const
{
    const auto s = contextSettings(m_view.context);
    if (!s)
        return std::nullopt;
    return s->KeyboardLayout;
}

QString KeyboardSessionAdapter::applicationDir() const
{
    return appDirPath();
}

} // namespace sessionadapters
