/*
 * Records what the settings code asks of the session and answers from preset fields.
 * FakeSettingsSession joins both doubles in one object, and makeSettings builds the context before
 * reading its settings record.
 */
#include "SettingsFakes.h"

bool FakeClientSession::closeBrowserSession(const QString& reason)
{
    closes.append(reason);
    return closeAnswer;
}

bool FakeClientSession::createContext(const QStringList& arguments)
{
    contexts.append(arguments);
    return contextOk;
}

FakeSettingsSession::FakeSettingsSession()
{
    withRedirection = true;
    withHost = false;
    graphics = nullptr;
    seamless = kSeamlessNotGiven;
    cancelTo = static_cast<FakeSession*>(this);
}

// Needs a shared_ptr already owning this object, otherwise shared_from_this throws.
std::shared_ptr<IClientSession> FakeSettingsSession::clientSession()
{
    // The settings' contract of this same object, held by its owner.
    return std::shared_ptr<IClientSession>(shared_from_this(), static_cast<FakeClientSession*>(this));
}

std::shared_ptr<rdpSettings> FakeSettingsSession::makeSettings()
{
    makeContext({QStringLiteral("portavo")});
    return context && context->rdp() ? context->rdp()->settings() : nullptr;
}
