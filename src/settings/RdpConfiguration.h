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

class RdpSetup;
class rdpSettings;
struct HallmoorSetup;

// What the configuration needs of the browser session.
class IConfigurationBrowser {
public:
    virtual ~IConfigurationBrowser() = default;
    virtual int clientType() const = 0;
    // "SERVER Side"/"TimeOutForSecureFerrowFileDownload" (at least 5) and
    // "Log"/"LogSecureFerrowFile" as the browser session read them.
    virtual int downloadTimeoutSeconds() const = 0;
    virtual int secureSetupLog() const = 0;
    virtual void writeToLog(const QString& line) = 0;
    // Echoes the connection text to the browser (the "Config" control).
    virtual void echoConfig(const QByteArray& text) = 0;
    virtual void SetInfo() = 0;
    virtual void Close(const QString& reason) = 0;
};

// What the configuration needs of the RDP session and its state machine.
class IConfigurationSession {
public:
    virtual ~IConfigurationSession() = default;
    virtual RdpSetup& setup() = 0;
    // SessionStateMachine::Cancel.
    virtual void cancel(int reason, const QString& text, int code) = 0;
    virtual void setSeamlessFullscreen(bool on) = 0;
    virtual quint32 codePage() const = 0;
    virtual quint32 keyboardLayout() const = 0;
    virtual QString applicationDir() const = 0;
    // rdpContext::New with the list (which parses it); false on failure.
    virtual bool createContext(const QStringList& arguments) = 0;
    virtual bool ui_create_window() = 0;
};

// Cancel reasons of the state machine.
constexpr int eCmdLineMissingParamater = 2;
constexpr int eSecureFerrowError = 26;

class RdpConfiguration {
public:
    RdpConfiguration(std::weak_ptr<IConfigurationSession> session, std::weak_ptr<IConfigurationBrowser> browser,
                     const QByteArray& text);
    // Destroying the configuration closes the browser connection.
    ~RdpConfiguration();
    RdpConfiguration(const RdpConfiguration&) = delete;
    RdpConfiguration& operator=(const RdpConfiguration&) = delete;

    bool start();

    bool setupMode() const { return m_setupMode; }
    const QStringList& arguments() const { return m_arguments; }

private:
    std::weak_ptr<IConfigurationSession> m_session;
    bool m_setupMode = false;
    QStringList m_arguments;
    std::weak_ptr<IConfigurationBrowser> m_browser;
};

// The lines of a connection text as the session start may log them: the
// password lines left out, other secret values masked.
QStringList setupContentForLog(const QByteArray& text);

// The customer variant: the settings from the customer URL-scheme record
// instead of the argument list.
void forceHallmoorSetup1(rdpSettings& settings, const HallmoorSetup& setup);
