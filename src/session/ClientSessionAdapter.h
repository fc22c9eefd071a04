/*
 * Gives the connection settings a narrow view of one RDP session, so that they depend on the
 * IClientSession contract and not on RdpSession. The setters and commands change the session, and
 * the const methods read from it or pass a request on to one of its parts. The adapter's only
 * state is a reference to the session, which must therefore outlive it.
 */
#pragma once

// The session as the connection settings see it (their contract
// IClientSession). It lives inside its RdpSession and is handed out as a
// pointer that shares the session's life.

#include "settings/IClientSession.h"

#include <memory>

// A declaration is enough here, as the header only holds a reference.
class RdpSession;

namespace sessionadapters {

class ClientSessionAdapter final : public IClientSession {
public:
    explicit ClientSessionAdapter(RdpSession& session) : m_session(session) {}

    ISessionCanceller& canceller() override;
    void setShowWindow(QChar character) override;
    void setReconnectAllowed(bool allowed) override;
    void setMonitorSelection(int selection) override;
    void addTemporaryFile(const QString& path) override;
    void setUploadAllowed(bool allowed) override;
    void setDownloadAllowed(bool allowed) override;
    void setShowFps(int parameter) override;
    void setAutoReconnectCookie(const QString& text) override;
    void setStatusConnectionName(const QByteArray& utf8Name) override;
    RdpSetup& setup() override;

    bool isReconnecting() const override;
    bool isLvClient() const override;
    SessionKeyboard keyboard() const override;
    QSize requestedDesktopSize() const override;
    void enableClipboard(bool enabled) override;
    void setLocale(uint32_t keyboardLayout, bool useScancodes) override;
    QString socketAddress() const override;
    bool configlibGetBoolValue(const QByteArray& name) const override;
    void setGatewayFlag(bool on) override;
    bool isH264Supported() const override;

    const IClientBrowser& browserFacts() const override;
    bool closeBrowserSession(const QString& reason) override;
    QString browserClientId() const override;

    void setSeamlessFullscreen(bool on) override;
    // This and keyboardLayout() are fixed at 0; the values of the keyboard mapper come through
    // keyboard().
    quint32 codePage() const override { return 0; }
    quint32 keyboardLayout() const override { return 0; }
    QString applicationDir() const override;
    bool createContext(const QStringList& arguments) override;
    bool ui_create_window() override;

private:
    // Not owning on purpose of lifetime: a shared pointer from inside the session to itself would
    // keep it from ever being destroyed.
    RdpSession& m_session;
};

} // namespace sessionadapters
