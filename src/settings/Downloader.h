#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

class IDownloaderNotifiable;
class QNetworkReply;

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
