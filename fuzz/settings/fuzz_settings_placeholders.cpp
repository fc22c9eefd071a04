// The remote program's command line with the browser's texts put into its
// placeholders ("%ClientIP%", "%UserAgent%", "%WsUserAgent%",
// "%Cookie:name%"). The input is NUL-separated: the command line, the
// client address, the socket address, the page's user agent, the WebSocket
// user agent, then cookies as name=value. What the browser sent reaches the
// command line only percent-encoded: every character of the result is one
// of the command line or of the two addresses, or one the encoding writes.
#include "settings/IClientBrowser.h"
#include "settings/ClientFinalSteps.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class Browser : public IClientBrowser {
public:
    bool present() const override { return isPresent; }
    QString jsUserAgent() const override { return js; }
    QString wsUserAgent() const override { return ws; }
    QString wsCookie(const QString& name) const override { return cookies.value(name); }
    int clientType() const override { return 0; }
    int downloadTimeoutSeconds() const override { return 5; }
    int secureSetupLog() const override { return 0; }
    void writeToLog(const QString&) override {}
    void echoConfig(const QByteArray&) override {}
    void SetInfo() override {}
    void Close(const QString&) override {}

    bool isPresent = true;
    QString js, ws;
    QHash<QString, QString> cookies;
};

bool encodingWrites(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.')
           || c == QLatin1Char('_') || c == QLatin1Char('*') || c == QLatin1Char('+') || c == QLatin1Char('%');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16 * 1024)
        return 0;
    const QStringList fields =
        QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)).split(QChar(0));
    Browser browser;
    const QString commandLine = fields.value(0);
    const QString clientAddress = fields.value(1);
    const QString socketAddress = fields.value(2);
    browser.js = fields.value(3);
    browser.ws = fields.value(4);
    for (int i = 5; i < fields.size(); ++i) {
        const int equals = fields[i].indexOf(QLatin1Char('='));
        if (equals >= 0)
            browser.cookies.insert(fields[i].left(equals), fields[i].mid(equals + 1));
    }
    browser.isPresent = !(size > 0 && (data[0] & 0x80) && fields.size() < 6);

    const QString result = rdpc_client_substitute_placeholders(commandLine, clientAddress, socketAddress, browser);

    QSet<QChar> own;
    for (const QString& text : {commandLine, clientAddress, socketAddress})
        for (QChar c : text)
            own.insert(c);
    for (QChar c : result) {
        if (!own.contains(c) && !encodingWrites(c))
            std::abort();
    }
    const QString encoded = rdpc_client_encode_browser_text(browser.js);
    for (QChar c : encoded) {
        if (!encodingWrites(c))
            std::abort();
    }
    return 0;
}
