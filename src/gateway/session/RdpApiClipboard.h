#pragma once

// The clipboard family of the browser instructions: the format lists and
// the data of both sides' clipboards.
// It holds the browser session weakly and locks it for each call; RdpApi
// owns one of it as RdpApi::Clipboard.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class PortavoSession;

class RdpApiClipboard {
public:
    explicit RdpApiClipboard(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}

    // Inbound.
    void OnFormatList(const QString& formats);
    void OnFormatRequest(const QString& format);
    void OnData(const QByteArray& data);

    // Encoders.
    void FormatList(const QStringList& formats);
    void Data(const QByteArray& format, const QString& text);
    void FormatRequest(const QByteArray& format);

    // The text of the browser's clipboard data: a "data:text/plain,"
    // URL with percent-encoded UTF-8, read up to the first zero byte,
    // every line ended by CR LF. Empty for anything else.
    static QString textFromDataUrl(const QByteArray& data);

private:
    std::weak_ptr<PortavoSession> m_session;
};
