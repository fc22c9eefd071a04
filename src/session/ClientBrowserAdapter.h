#pragma once

// The browser session as the connection settings see it (their contract
// IClientBrowser). It lives inside its RdpSession and is handed out as a
// pointer that shares the session's life.

#include "settings/IClientBrowser.h"

#include <memory>

class PortavoSession;

namespace sessionadapters {

class ClientBrowserAdapter final : public IClientBrowser {
public:
    explicit ClientBrowserAdapter(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}
    bool present() const override;
    QString jsUserAgent() const override;
    QString wsUserAgent() const override;
    QString wsCookie(const QString& name) const override;
    int clientType() const override;
    int downloadTimeoutSeconds() const override;
    int secureSetupLog() const override;
    void writeToLog(const QString& line) override;
    void echoConfig(const QByteArray& text) override;
    void SetInfo() override;
    void Close(const QString& reason) override;

private:
    std::weak_ptr<PortavoSession> m_session;
};

} // namespace sessionadapters
