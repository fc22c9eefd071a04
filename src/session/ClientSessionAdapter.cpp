/*
 * Carries out on the RDP session what the connection settings ask for. Plain choices are written
 * straight into the session's record; other calls go to the part concerned, such as the state
 * machine, the keyboard mapper, the window or a browser family. The adapter keeps no copies of its
 * own. The context, the keyboard mapper and the browser link may be absent and are tested first,
 * whereas the state machine is used without a test and must exist before canceller() or
 * isReconnecting() is called.
 */
#include "session/ClientSessionAdapter.h"

#include "gateway/session/IBrowserConnection.h"
#include "gateway/session/IBrowserLink.h"
#include "gateway/session/RdpApiControl.h"
#include "gateway/websocket/PortavoStatus.h"
#include "rdp/core/Context.h"
#include "rdp/core/Info.h"
#include "rdp/core/Rdp.h"
#include "session/BrowserSessionAccess.h"
#include "session/RdpSession.h"
#include "session/SessionStateMachine.h"
#include "session/keyboard/LocaleMapper.h"
#include "shell/ProcessHelpers.h"

namespace sessionadapters {

ISessionCanceller& ClientSessionAdapter::canceller()
{
    return *m_session.stateMachine();
}

void ClientSessionAdapter::setShowWindow(QChar character)
{
    m_session.record().showWindow = character;
}

void ClientSessionAdapter::setReconnectAllowed(bool allowed)
{
    m_session.record().ferrow.reconnect = allowed;
}

void ClientSessionAdapter::setMonitorSelection(int selection)
{
    m_session.record().monitorChoice = selection;
}

void ClientSessionAdapter::addTemporaryFile(const QString& path)
{
    m_session.record().temporaryFiles.append(path);
}

void ClientSessionAdapter::setUploadAllowed(bool allowed)
{
    m_session.record().uploadAllowed = allowed;
}

void ClientSessionAdapter::setDownloadAllowed(bool allowed)
{
    m_session.record().downloadAllowed = allowed;
}

void ClientSessionAdapter::setShowFps(int parameter)
{
    m_session.record().showFps = parameter;
    // The record keeps the number itself, while the flag only needs yes or no: any value but 0
    // turns it on, a negative one too.
    m_session.debugFlags().showFrameDetectionStatistics = parameter != 0;
}

void ClientSessionAdapter::setAutoReconnectCookie(const QString& text)
{
    // Holding the shared pointer keeps the context alive during the call. Without a context, or
    // without its rdp object, the text is dropped, so both must be there first.
    const std::shared_ptr<rdpContext> context = m_session.context();
    // The leading :: is needed because this method hides the free function of the same name.
    if (context && context->rdp())
        ::setAutoReconnectCookie(*context->rdp(), &m_session.rdpSessionView(), text);
}

void ClientSessionAdapter::setStatusConnectionName(const QByteArray& utf8Name)
{
    PortavoStatus::SetConnectionName(utf8Name.constData());
}

RdpSetup& ClientSessionAdapter::setup()
{
    // A live reference into the record: what is written through it is what isLvClient() and
    // configlibGetBoolValue() read next.
    return m_session.record().setup;
}

bool ClientSessionAdapter::isReconnecting() const
{
    return m_session.stateMachine()->isReconnecting();
}

bool ClientSessionAdapter::isLvClient() const
{
    return m_session.record().setup.lvClient;
}

SessionKeyboard ClientSessionAdapter::keyboard() const
{
    // The keyboard facts of the environment, the setup and the language
    // table, as the keyboard mapper finds them; the settings prefer the
    // arguments' values.
    SessionKeyboard k;
    // Without a mapper the answer is a SessionKeyboard with its initial values.
    if (const auto mapper = m_session.input().localeMapper()) {
        k.layout = mapper->_GetKeyboardLayout();
        k.codePage = mapper->_GetCodePage();
        k.type = uint32_t(mapper->_GetKeyboardType(kKbdType));
        k.subType = uint32_t(mapper->_GetKeyboardType(kKbdSubType));
        k.functionKeys = uint32_t(mapper->_GetKeyboardType(kKbdFunctionKeys));
    }
    return k;
}

QSize ClientSessionAdapter::requestedDesktopSize() const
{
    return m_session.record().requestedDesktopSize();
}

void ClientSessionAdapter::enableClipboard(bool enabled)
{
    withFamily(m_session.browser().control, [enabled](RdpApiControl& control) { control.EnableClipboard(enabled); });
}

void ClientSessionAdapter::setLocale(uint32_t keyboardLayout, bool useScancodes)
{
    // Recorded even when there is no mapper; useScancodes goes to the mapper alone and is dropped
    // without one.
    m_session.record().currentLocale = keyboardLayout;
    if (const auto mapper = m_session.input().localeMapper())
        mapper->setLocale(keyboardLayout, useScancodes);
}

QString ClientSessionAdapter::socketAddress() const
{
    return m_session.hostConnection().firstHostAddress();
}

bool ClientSessionAdapter::configlibGetBoolValue(const QByteArray& name) const
{
    return m_session.record().setup.configlibGetBoolValue(name);
}

void ClientSessionAdapter::setGatewayFlag(bool on)
{
    m_session.record().gatewayFlag = on;
}

bool ClientSessionAdapter::isH264Supported() const
{
    // An unset h264Supported counts as no support, and is tested before it is called.
    return m_session.services().h264Supported && m_session.services().h264Supported();
}

const IClientBrowser& ClientSessionAdapter::browserFacts() const
{
    return m_session.clientBrowserView();
}

bool ClientSessionAdapter::closeBrowserSession(const QString& reason)
{
    // Locked here because the answer tells whether there was a link to close; the pointer also
    // keeps the link alive while Close() runs.
    const std::shared_ptr<IBrowserLink> browser = m_session.browser().link.lock();
    if (!browser)
        return false;
    browser->Close(reason);
    return true;
}

QString ClientSessionAdapter::browserClientId() const
{
    return withFamily(m_session.browser().connection, [](IBrowserConnection& c) { return c.GetClientID(); },
                      QString());
}

void ClientSessionAdapter::setSeamlessFullscreen(bool on)
{
    m_session.record().seamlessFullscreen = on;
}

QString ClientSessionAdapter::applicationDir() const
{
    return appDirPath();
}

bool ClientSessionAdapter::createContext(const QStringList& arguments)
{
    return m_session.createContext(arguments);
}

bool ClientSessionAdapter::ui_create_window()
{
    return m_session.window().ui_create_window();
}

} // namespace sessionadapters
