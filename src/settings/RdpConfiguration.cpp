/*
 * Keeps the connection text of one browser session, either as ready argument lines or loaded into
 * the session's setup, and makes an RDP context from it on each start. The browser's client type
 * decides the mode once, at construction; start() then copies the lines or builds a fresh list,
 * adds the server switches and creates context and window. Session and browser are held weakly, so
 * they are locked at each use and may be gone. Two free functions prepare the text for the log and
 * fill settings from a customer record.
 */
#include "settings/RdpConfiguration.h"

#include "rdp/settings/Settings.h"
#include "settings/IClientBrowser.h"
#include "settings/ClientOptionEffects.h"
#include "settings/RdpSetup.h"
#include "settings/IClientSession.h"
#include "settings/SetupLog.h"
#include "shell/HallmoorSetup.h"
#include "shell/ServerConfiguration.h"

#include <QDebug>

namespace {

// The text up to its first zero byte, split into lines. The browser
// session takes the text out of a JSON instruction as UTF-8, so it is read
// as UTF-8 whatever the locale of the service.
QStringList textLines(const QByteArray& text)
{
    const int zero = text.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? text : text.left(zero)).split(QLatin1Char('\n'));
}

void lockNotAcquired(int line)
{
    qWarning().noquote() << "lock not acquired: " << "qrdp_exe.cpp" << line << "RdpConfiguration";
}

} // namespace

// A failed load cancels the session, but the object is still built and the text still echoed. The
// setup mode is set before the locks are checked, so it holds even when one of them fails.
RdpConfiguration::RdpConfiguration(std::weak_ptr<IClientSession> session, std::weak_ptr<IClientBrowser> browser,
                                   const QByteArray& text)
    : m_session(std::move(session))
    , m_browser(std::move(browser))
{
    const auto b = m_browser.lock();
    if (b && b->clientType() == 1) {
        m_arguments = textLines(text);
        return;
    }
    m_setupMode = true;
    const auto s = m_session.lock();
    if (!s || !b) {
        lockNotAcquired(__LINE__);
        return;
    }
    const bool log = b->secureSetupLog() == 1;
    if (!s->setup().loadData(text, b->downloadTimeoutSeconds(), log)) {
        b->writeToLog(QStringLiteral("RDP Session access denied. If using Nimbrel, make sure that settings for "
                                     "secured Ferrow file are properly set"));
        s->canceller().Cancel(eSecureFerrowError,
                              QStringLiteral("Access to remote host was denied. Please contact your System Administrator"),
                              0);
    } else if (log) {
        qDebug().noquote() << "Successfully received ferrow settings";
    }
    b->echoConfig(text);
}

RdpConfiguration::~RdpConfiguration()
{
    // A browser that is already gone needs no closing.
    if (const auto b = m_browser.lock())
        b->Close(QString());
}

// Needs the session, but carries on without a browser, which then counts as client type 0. The
// list is a local copy, so the switches added below do not pile up in the stored arguments when
// start() runs again. The window is created only after the context.
bool RdpConfiguration::start()
{
    const auto s = m_session.lock();
    if (!s) {
        lockNotAcquired(__LINE__);
        return false;
    }
    const auto b = m_browser.lock();
    RdpSetup& setup = s->setup();
    QStringList list = m_arguments;
    if (m_setupMode) {
        ArgumentListContext context;
        context.applicationDir = s->applicationDir();
        context.browserSessionPresent = static_cast<bool>(b);
        context.browserClientType = b ? b->clientType() : 0;
        context.sessionCodePage = s->codePage();
        context.sessionKeyboardLayout = s->keyboardLayout();
        ArgumentListResult built = buildSetupArgumentList(setup, context);
        if (!built.ok) {
            s->canceller().Cancel(eCmdLineMissingParamater, built.cancelText, 0);
            return false;
        }
        s->setSeamlessFullscreen(built.seamlessFullscreen);
        list = built.arguments;
    }

    int gfx = 0;
    int logSettings = 0;
    ServerConfiguration::GetValue(QStringLiteral("General"), QStringLiteral("GFXEnabled"), gfx, 0);
    ServerConfiguration::GetValue(QStringLiteral("LOG"), QStringLiteral("LogRDPSettings"), logSettings, 0);
    // Stored in the setup in both modes, also when the argument lines came ready-made and the
    // setup was never loaded.
    setup.gfxEnabled = gfx;
    setup.logRdpSettings = logSettings;
    appendConfigurationArguments(list, gfx);
    // The list itself is never written out: it carries the password.

    if (!s->createContext(list))
        return false;
    if (!s->ui_create_window())
        return false;
    if (b)
        b->SetInfo();
    return true;
}

QStringList setupContentForLog(const QByteArray& text)
{
    static const QStringList passwordKeys = {
        QStringLiteral("html password"), QStringLiteral("p"), QStringLiteral("ferrow password"),
        QStringLiteral("gwpassword"), QStringLiteral("gp"), QStringLiteral("password"),
        QStringLiteral("lv password"), QStringLiteral("x password"), QStringLiteral("redirectionPassword"),
        QStringLiteral("rdrct-pwd"), QStringLiteral("xtea-password")};
    QStringList out;
    for (const QString& line : textLines(text)) {
        QString key = line.section(QLatin1Char(':'), 0, 0);
        // Argument lines start with a slash: "/p:abc" gives the key "/p", which becomes "p" and
        // matches the list, so the line is dropped. The match is exact in letter case.
        if (key.size() > 1 && key.startsWith(QLatin1Char('/')))
            key.remove(0, 1);
        if (passwordKeys.contains(key))
            continue;
        // Tokens, tickets, cookies and broker ids keep their key only.
        out.append(setupLineForLog(line));
    }
    return out;
}

// The host texts are copied in first because parse_server_and_port works on the settings' own
// fields. It is handed 443 for the gateway and 3389 for the server.
void forceHallmoorSetup1(rdpSettings& s, const HallmoorSetup& setup)
{
    s.ImageQuality = 0;
    s.GatewayUsageMethod = 2;
    s.GatewayCredentialsMode = 0;
    s.GatewayHostname = setup.gatewayAddress;
    s.ServerHostname = setup.host;
    s.GatewayUsername = setup.userName;
    unsigned gatewayPort = 0;
    parse_server_and_port(s.GatewayHostname, gatewayPort, 443);
    s.GatewayPort = gatewayPort;
    unsigned serverPort = 0;
    parse_server_and_port(s.ServerHostname, serverPort, 3389);
    s.ServerPort = static_cast<int32_t>(serverPort);
}
