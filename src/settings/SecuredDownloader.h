#pragma once

// The secured copy of a setup text: the web tier keeps the settings of a
// prepared connection and the property behaviour of every setting. Both are
// fetched over HTTP(S) from a list of base URLs read from a local XML file,
// and the browser's lines are merged with the secured lines setting by
// setting before the setup parser sees them.
//
// The replies are outside input: readSecuredReply and mergeSecuredSetup are
// pure functions over bytes and lines so they can be fuzzed and tested alone.

#include "settings/SecuredSetupDownload.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

class QNetworkReply;

// Receives the byte counts of a running download.
class IDownloaderNotifiable {
public:
    virtual ~IDownloaderNotifiable() = default;
    virtual void downloadProgress(qint64 received, qint64 total) = 0;
};

// A GET of one path over a shuffled list of base URLs, one URL at a time,
// each wait bounded by a timeout. Lives on one thread and runs its waits in a
// local event loop of that thread.
class Downloader : public QObject {
public:
    Downloader(QObject* parent, IDownloaderNotifiable* notifiable);

    void setTimeout(int seconds);
    void setLogging(bool on) { m_logging = on; }
    void setPath(const QString& path) { m_path = path; }
    // Certificate authorities trusted besides the system's ones.
    void setExtraTrustedCertificates(const QList<QSslCertificate>& certificates) { m_extraCas = certificates; }

    // Splits at every ";" (empty parts kept) and shuffles the list.
    void arrangeList(const QString& urls);
    void setUrlList(const QStringList& urls) { m_urls = urls; }
    const QStringList& urlList() const { return m_urls; }

    // One download of the current path through the list.
    void LoopThroughAllURLsAndDownload();

    const QByteArray& resultBody() const { return m_body; }
    bool succeeded() const { return m_success; }
    const QString& errorText() const { return m_error; }

    enum class Attempt { Finished, Failed, TimedOut };
    Attempt doDownload(const QString& url);

private:
    void replyFinished(QNetworkReply* reply, Attempt& outcome);
    void updateDownloadProgress(qint64 received, qint64 total);

    QByteArray m_body;
    bool m_success = false;
    QString m_error;
    bool m_logging = false;
    QString m_path;
    QStringList m_urls;
    int m_timeout = 5;
    IDownloaderNotifiable* m_notifiable = nullptr;
    int m_attempt = 0;
    QList<QSslCertificate> m_extraCas;
};

// The reading of one reply: kind "PropertyBehavior" fills `out` with
// "name:behaviour" entries, kind "FerrowFile" with the secured lines. False
// when the reply is rejected.
bool readSecuredReply(const QByteArray& body, const QString& kind, QStringList& out, bool log);

// The merge of the browser's lines with the secured lines under the property
// list; returns the lines to parse.
QStringList mergeSecuredSetup(const QStringList& properties, QStringList clientLines, QStringList serverLines,
                              bool log);

class FerrowfileDownloader {
public:
    explicit FerrowfileDownloader(bool logging);

    void setTimeOut(int seconds) { m_downloader.setTimeout(seconds); }
    void setPath(const QString& path) { m_downloader.setPath(path); }
    void arrangeList(const QString& urls) { m_downloader.arrangeList(urls); }
    void LoopThroughAllURLsAndDownload() { m_downloader.LoopThroughAllURLsAndDownload(); }
    Downloader& downloader() { return m_downloader; }

    QString ReadServerListFromFile(const QString& file, const char* element);
    bool processFerrowParameters(const QString& kind);
    void setFerrowFromClientData(const QStringList& lines);
    QStringList getFerrowSettings() const;

    const QStringList& propertyList() const { return m_properties; }
    const QStringList& serverLines() const { return m_serverLines; }

private:
    bool m_logging;
    Downloader m_downloader;
    QStringList m_clientLines;
    QStringList m_serverLines;
    QStringList m_properties;
};

// The setup request path for a connection id (RFC 3986 percent-encoding).
QString securedSetupPath(const QString& connectionId);
extern const char kSecuredPropertyPath[];
extern const char kDefaultServerListPath[];

// The step the setup parser runs for a text that names a secured copy.
//
// The whole download runs on a worker thread of its own while the calling
// thread waits for it: no event of the caller's thread (browser frames, a
// close of the WebSocket, timers) is delivered during the wait, so nothing
// can free the session or the setup parser under the download. Events that
// arrive meanwhile are delivered once the step has returned. The wait is
// bounded by the timeout of each attempt.
class SecuredSetupStep : public SecuredSetupDownload {
public:
    struct Options {
        QString serverListPath = QString::fromLatin1(kDefaultServerListPath);
        QList<QSslCertificate> extraTrustedCertificates;
    };
    SecuredSetupStep() = default;
    explicit SecuredSetupStep(Options options) : m_options(std::move(options)) {}

    bool fetchAndMerge(const QStringList& lines, int timeoutSeconds, bool log, QStringList& merged) override;

private:
    bool run(const QStringList& lines, int timeoutSeconds, bool log, QStringList& merged) const;

    Options m_options;
};
