#pragma once

// The control family of the browser instructions: title, messages, the
// connection's state, the set-up the browser is shown and its links.
// It holds the browser session weakly and locks it for each call; RdpApi
// owns one of it as RdpApi::Control.

#include <QByteArray>
#include <QSize>
#include <QString>

#include <memory>

class PortavoSession;

class RdpApiControl {
public:
    enum JobType { UrlRedirection = 3 };

    explicit RdpApiControl(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}

    // The control family's inbound operations only hand on what the
    // browser asks for: the session binds them straight to the parts
    // that act on it (InboundOperations).

    // Encoders.
    void Title(const QString& title);
    void ServerSettings(int osMajorType, int osMinorType);
    void Message(const QString& text, bool error);
    void Error(const QString& text) { Message(text, true); }
    void Warning(const QString& text) { Message(text, false); }
    // The RDP connection's state: its name, the host as shown (with its
    // port when not the default) and the negotiated flags in decimal.
    void State(const QString& state, const QString& host, const QString& negotiationFlags);
    void Config(const QByteArray& key, bool value);
    void Config(const QByteArray& key, int value);
    void Config(const QByteArray& key, const char* value);
    void Config(const QByteArray& setup);
    void EnableClipboard(bool on) { Config(QByteArray("clipboard"), on); }
    void _EnableClipboard(bool on) { EnableClipboard(on); }
    void Codec(const char* name) { Config(QByteArray("codec"), name); }
    void DesktopSize(const QSize& size);
    void Open(int type, const QString& url, const QString& id);
    void RedirectUrl(const QString& url) { Open(UrlRedirection, url, QString()); }
    void DisableUpload();
    void DisableDownload();

    // The setup text as it may be shown back to the browser: lines whose
    // name holds a user name, a domain or any credential are dropped.
    static QString configEcho(const QByteArray& setup);

private:
    void configLiteral(const QByteArray& object);
    std::weak_ptr<PortavoSession> m_session;
};
