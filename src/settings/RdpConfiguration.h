#pragma once

// The connection configuration of one browser session: the connection text
// is either the argument list itself (the accelerated desktop client) or a
// setup text, from which each start builds the argument list; each start
// then creates the RDP context from the list.

#include "settings/RdpArgumentList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class IClientBrowser;
class IClientSession;
class RdpSetup;
class rdpSettings;
struct HallmoorSetup;

class RdpConfiguration {
public:
    RdpConfiguration(std::weak_ptr<IClientSession> session, std::weak_ptr<IClientBrowser> browser,
                     const QByteArray& text);
    // Destroying the configuration closes the browser connection.
    ~RdpConfiguration();
    RdpConfiguration(const RdpConfiguration&) = delete;
    RdpConfiguration& operator=(const RdpConfiguration&) = delete;

    bool start();

    bool setupMode() const { return m_setupMode; }
    const QStringList& arguments() const { return m_arguments; }

private:
    std::weak_ptr<IClientSession> m_session;
    bool m_setupMode = false;
    QStringList m_arguments;
    std::weak_ptr<IClientBrowser> m_browser;
};

// The lines of a connection text as the session start may log them: the
// password lines left out, other secret values masked.
QStringList setupContentForLog(const QByteArray& text);

// The customer variant: the settings from the customer URL-scheme record
// instead of the argument list.
void forceHallmoorSetup1(rdpSettings& settings, const HallmoorSetup& setup);
