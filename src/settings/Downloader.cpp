/*
 * Fetches one path from the first base URL that answers, blocking the caller while a local event
 * loop runs. arrangeList() or setUrlList() and setPath() come first, then
 * LoopThroughAllURLsAndDownload() hands each URL to doDownload(). An error moves on to the next
 * URL, while a success or a timeout ends the run. replyFinished() stores the body or the error
 * text in members that the caller reads afterwards.
 */
#include "settings/Downloader.h"

#include "settings/IDownloaderNotifiable.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <random>

namespace {

// The connection id in a request URL, or in an error text that repeats the
// URL, names the prepared connection: it is a credential.
QString urlForLog(const QString& text)
{
    // The match stops at "&" or white space, so "connectionId=42&u=1" is logged as
    // "connectionId=***&u=1".
    static const QRegularExpression id(QStringLiteral("(connectionId=)[^&\\s]*"));
    QString out = text;
    out.replace(id, QStringLiteral("\\1***"));
    return out;
}

} // namespace

Downloader::Downloader(QObject* parent, IDownloaderNotifiable* notifiable)
    : QObject(parent)
    , m_notifiable(notifiable)
{
}

void Downloader::setTimeout(int seconds)
{
    // Zero or less leaves the former value in place; a zero timer would end each wait at once.
    if (seconds > 0)
        m_timeout = seconds;
}

void Downloader::arrangeList(const QString& urls)
{
    if (m_logging)
        qDebug().noquote() << "URL List before shuffling " << urls;
    // An empty string still gives one empty entry, so the list is not empty afterwards.
    m_urls = urls.split(QLatin1Char(';'));
    std::random_device device;
    std::mt19937 generator(static_cast<std::mt19937::result_type>(device()));
    // Fisher-Yates shuffle: entry i changes places with one of 0 to i, itself included. Three
    // entries give 2 * 3 = 6 equally likely paths, one for each possible order.
    for (int i = 1; i < m_urls.size(); ++i) {
        std::uniform_int_distribution<int> pick(0, i);
        m_urls.swapItemsAt(i, pick(generator));
    }
    if (m_logging)
        qDebug() << "URL List after shuffling " << m_urls;
}

void Downloader::LoopThroughAllURLsAndDownload()
{
    if (m_urls.isEmpty())
        return;
    for (;;) {
        // With two URLs that both fail, m_attempt reaches 2 and the run ends here, with the second
        // error left in m_error. Each way out sets m_attempt back to 0, so the next run starts at
        // the head of the list.
        if (m_attempt >= m_urls.size()) {
            if (m_logging)
                qCritical().noquote() << "Failed to download through these URLs: " << m_urls.join(QLatin1Char(';'));
            m_attempt = 0;
            return;
        }
        // Plain joining: no slash is added, so the base or the path must bring it.
        const QString url = m_urls.at(m_attempt) + m_path;
        if (m_logging)
            qDebug().noquote() << "Trying URL: " << urlForLog(url);
        switch (doDownload(url)) {
        case Attempt::Finished:
            m_attempt = 0;
            return;
        case Attempt::Failed:
            ++m_attempt;
            break;
        case Attempt::TimedOut:
            // The remaining URLs are not tried; the next download starts over.
            m_attempt = 0;
            return;
        }
    }
}

Downloader::Attempt Downloader::doDownload(const QString& url)
{
    auto* manager = new QNetworkAccessManager(this);
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // A redirect is not followed; Qt reports it as finished without an error, so its own body
    // becomes the result.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!m_extraCas.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Extends the default list, since setCaCertificates replaces what was there and the
        // system's authorities would be lost.
        ssl.setCaCertificates(ssl.caCertificates() + m_extraCas);
        request.setSslConfiguration(ssl);
    }

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, 250 ms on a 5 second wait.
    timer.setTimerType(Qt::PreciseTimer);
    // The timer only quits the loop, so this value stands unless replyFinished() overwrites it.
    Attempt outcome = Attempt::TimedOut;
    QNetworkReply* reply = nullptr;

    // Both connections have the local loop as context: they end with this
    // attempt, so a reply abandoned by a timeout can never reach them.
    const bool finishedConnected = static_cast<bool>(
        connect(manager, &QNetworkAccessManager::finished, &loop, [&](QNetworkReply* done) {
            // reply is captured by reference because get() assigns it only after this connection
            // is made.
            if (done != reply)
                return;
            replyFinished(done, outcome);
            loop.quit();
        }));
    const bool sslConnected = static_cast<bool>(
        connect(manager, &QNetworkAccessManager::sslErrors, &loop, [this](QNetworkReply* r, const QList<QSslError>&) {
            // The errors are only logged, not ignored, so the request still fails and arrives
            // through finished.
            if (m_logging)
                qDebug().noquote() << "SSL Error " << r->error() << " " << urlForLog(r->errorString());
        }));
    reply = manager->get(request);
    const bool progressConnected = static_cast<bool>(
        connect(reply, &QNetworkReply::downloadProgress, &loop,
                [this](qint64 received, qint64 total) { updateDownloadProgress(received, total); }));
    if (m_logging) {
        qDebug().noquote() << "Connect 'finished' signal, result: " << (finishedConnected ? "true" : "false");
        qDebug().noquote() << "Connected 'sslErrors' signal, result: " << (sslConnected ? "true" : "false");
        qDebug().noquote() << "Connected 'downloadProgress' signal, result: " << (progressConnected ? "true" : "false");
    }

    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Bounds the whole attempt, not the idle time: progress does not restart the timer, so a
    // download still running after m_timeout seconds is given up.
    timer.start(m_timeout * 1000);
    loop.exec();
    // A timed-out request stays pending; it is aborted when its manager, a
    // child of this downloader, is destroyed.
    return outcome;
}

// Runs inside the local loop and hands its outcome back by reference. A timeout does not come
// through here, so it sets neither a body nor an error text.
void Downloader::replyFinished(QNetworkReply* reply, Attempt& outcome)
{
    if (reply->error() == QNetworkReply::NoError) {
        m_body = reply->readAll();
        m_success = true;
        outcome = Attempt::Finished;
        if (m_logging)
            qDebug().noquote() << "All Results" << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                               << reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    } else {
        m_error = reply->errorString();
        outcome = Attempt::Failed;
        qCritical().noquote() << urlForLog(m_error);
        if (m_logging)
            qCritical().noquote() << "Download error: " << urlForLog(m_error);
    }
    // The reply is still in use by the signal being delivered, so its deletion waits for the event
    // loop.
    reply->deleteLater();
}

void Downloader::updateDownloadProgress(qint64 received, qint64 total)
{
    // Qt passes -1 as total when the size is unknown.
    if (m_logging)
        qDebug().noquote() << "readbytes: " << received << " totalBytes: " << total;
    if (m_notifiable)
        m_notifiable->downloadProgress(received, total);
}
