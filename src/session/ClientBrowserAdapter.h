#pragma once

// The browser session as the connection settings see it (their contract
// IClientBrowser), over the browser session's families. It lives inside
// its RdpSession and is handed out as a pointer that shares the session's
// life.

#include "settings/IClientBrowser.h"

#include <memory>

class IBrowserClient;
class IBrowserConnection;
class IBrowserLink;
class RdpApiControl;

namespace sessionadapters {

class ClientBrowserAdapter final : public IClientBrowser {
public:
    // References to the session's own members, valid as long as the session:
    // the browser session's life, what the client is, its connection, its
    // link and its control family.
    struct View {
        const std::weak_ptr<const void>& life;
        const std::weak_ptr<IBrowserClient>& client;
        const std::weak_ptr<IBrowserConnection>& connection;
        const std::weak_ptr<IBrowserLink>& link;
        const std::weak_ptr<RdpApiControl>& control;
    };

    explicit ClientBrowserAdapter(const View& view) : m_view(view) {}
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
    View m_view;
};

} // namespace sessionadapters
