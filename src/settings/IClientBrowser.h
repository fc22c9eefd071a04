#pragma once

// What the connection settings need of the browser session: the facts it
// tells about itself (for the placeholders of the remote command line),
// the values the configuration reads from it, and the few things the
// configuration asks it to do. The browser gateway sits below this layer,
// so the session layer implements it over its browser session.

#include <QByteArray>
#include <QString>

class IClientBrowser {
public:
    virtual ~IClientBrowser() = default;

    // ---- what the browser connection tells about itself; empty texts
    // when it is gone
    virtual bool present() const = 0;
    virtual QString jsUserAgent() const = 0;
    virtual QString wsUserAgent() const = 0;
    virtual QString wsCookie(const QString& name) const = 0;
    // From the browser's hello: 0 a browser, 1 the accelerated desktop client.
    virtual int clientType() const = 0;

    // ---- what the configuration reads and asks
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
