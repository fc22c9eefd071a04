#include "settings/SecuredDownloader.h"

#include "settings/SetupLog.h"

#include <QDebug>
#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <random>

const char kSecuredPropertyPath[] = "/CorvanVostra/action/GetSecuredFerrowFilePropertyInfo?requestVersion=1.0";
const char kDefaultServerListPath[] = "/usr/share/CorvanTandrel/PortavoConfig.xml";

namespace {

const QString kBrokerKey = QStringLiteral("BrokerData5:s:");

// Lines as they may be logged: the values of secret keys hidden.
QStringList linesForLog(const QStringList& lines)
{
    QStringList out;
    out.reserve(lines.size());
    for (const QString& line : lines)
        out.append(setupLineForLog(line));
    return out;
}

// The connection id in a request URL, or in an error text that repeats the
// URL, names the prepared connection: it is a credential.
QString urlForLog(const QString& text)
{
    static const QRegularExpression id(QStringLiteral("(connectionId=)[^&\\s]*"));
    QString out = text;
    out.replace(id, QStringLiteral("\\1***"));
    return out;
}

// A line matches setting `name` when it is the name, a colon and at least
// one more character.
bool matches(const QString& line, const QString& name)
{
    return line.size() > name.size() + 1 && line.startsWith(name) && line.at(name.size()) == QLatin1Char(':');
}

int firstMatch(const QStringList& lines, const QString& name)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (matches(lines.at(i), name))
            return i;
    }
    return -1;
}

// "name:type:value" with a non-empty value.
bool hasValue(const QString& line)
{
    const QStringList parts = line.split(QLatin1Char(':'));
    return parts.size() > 2 && !parts.at(2).isEmpty();
}

const char kReadPrefix[] = "bool FerrowfileDownloader::processFerrowParameters(QString)";
const char kMergePrefix[] = "QStringList FerrowfileDownloader::getFerrowSettings()";

} // namespace

// ---------------------------------------------------------------------------

Downloader::Downloader(QObject* parent, IDownloaderNotifiable* notifiable)
    : QObject(parent)
    , m_notifiable(notifiable)
{
}

void Downloader::setTimeout(int seconds)
{
    if (seconds > 0)
        m_timeout = seconds;
}

void Downloader::arrangeList(const QString& urls)
{
    if (m_logging)
        qDebug().noquote() << "URL List before shuffling " << urls;
    m_urls = urls.split(QLatin1Char(';'));
    std::random_device device;
    std::mt19937 generator(static_cast<std::mt19937::result_type>(device()));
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
        if (m_attempt >= m_urls.size()) {
            if (m_logging)
                qCritical().noquote() << "Failed to download through these URLs: " << m_urls.join(QLatin1Char(';'));
            m_attempt = 0;
            return;
        }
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!m_extraCas.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(ssl.caCertificates() + m_extraCas);
        request.setSslConfiguration(ssl);
    }

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    Attempt outcome = Attempt::TimedOut;
    QNetworkReply* reply = nullptr;

    // Both connections have the local loop as context: they end with this
    // attempt, so a reply abandoned by a timeout can never reach them.
    const bool finishedConnected = static_cast<bool>(
        connect(manager, &QNetworkAccessManager::finished, &loop, [&](QNetworkReply* done) {
            if (done != reply)
                return;
            replyFinished(done, outcome);
            loop.quit();
        }));
    const bool sslConnected = static_cast<bool>(
        connect(manager, &QNetworkAccessManager::sslErrors, &loop, [this](QNetworkReply* r, const QList<QSslError>&) {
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
    timer.start(m_timeout * 1000);
    loop.exec();
    // A timed-out request stays pending; it is aborted when its manager, a
    // child of this downloader, is destroyed.
    return outcome;
}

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
    reply->deleteLater();
}

void Downloader::updateDownloadProgress(qint64 received, qint64 total)
{
    if (m_logging)
        qDebug().noquote() << "readbytes: " << received << " totalBytes: " << total;
    if (m_notifiable)
        m_notifiable->downloadProgress(received, total);
}

// ---------------------------------------------------------------------------

bool readSecuredReply(const QByteArray& body, const QString& kind, QStringList& out, bool log)
{
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    if (root.isEmpty()) {
        if (log)
            qDebug().noquote() << kReadPrefix << "rootObject is empty " << "{}";
        return false;
    }
    const QJsonValue data = root.value(QLatin1String("DATA"));
    if (data.isNull()) {
        if (log)
            qDebug().noquote() << kReadPrefix << "response is null " << "null";
        return false;
    }
    const QJsonObject response = data.toObject();
    if (response.isEmpty()) {
        if (log)
            qDebug().noquote() << kReadPrefix << "responseObject is empty " << "{}";
        return false;
    }
    // QJsonObject keeps its members in ascending order.
    const QStringList keys = response.keys();
    if (log)
        qDebug().noquote() << kReadPrefix << "keys " << keys.join(QLatin1Char(',')) << keys.size();
    const QString& first = keys.first();

    if (kind == QLatin1String("FerrowFile")) {
        if (first != kind) {
            if (log)
                qDebug().noquote() << kReadPrefix << "incorrect ferrowFileKey: " << first;
            return false;
        }
        const QString text = response.value(first).toString();
        if (text.isEmpty()) {
            if (log)
                qDebug().noquote() << kReadPrefix << "ferrow file is empty";
            return false;
        }
        static const QRegularExpression lineEnds(QStringLiteral("[\r\n]"));
        out = text.split(lineEnds, Qt::SkipEmptyParts);
        if (log) {
            // The text itself is shown line by line, secrets hidden.
            qDebug().noquote() << kReadPrefix << "ferrowFile " << linesForLog(out).join(QLatin1Char('\n'));
            qDebug().noquote() << kReadPrefix << "ferrowFile " << linesForLog(out);
        }
        return true;
    }
    if (kind == QLatin1String("PropertyBehavior")) {
        if (first != kind) {
            if (log)
                qDebug().noquote() << kReadPrefix << "incorrect Property Key " << first;
            return false;
        }
        const QJsonObject behaviours = response.value(first).toObject();
        out.clear();
        for (auto it = behaviours.begin(); it != behaviours.end(); ++it)
            out.append(it.key() + QLatin1Char(':') + it.value().toString());
        if (log)
            qDebug() << kReadPrefix << "schemeSettings: " << out;
        return true;
    }
    qCritical().noquote() << kReadPrefix << "incorrect code in Portavo";
    if (log)
        qCritical().noquote() << kReadPrefix << "incorrect code in Portavo";
    return false;
}

QStringList mergeSecuredSetup(const QStringList& properties, QStringList client, QStringList server, bool log)
{
    QStringList result;
    for (const QString& entry : properties) {
        if (log)
            qDebug().noquote() << kMergePrefix << "string " << entry;
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.size() != 2) {
            if (log)
                qDebug() << kMergePrefix << "incorrect scheme setup" << parts;
            continue;
        }
        const QString& name = parts.at(0);
        const QString& behaviour = parts.at(1);
        const int serverAt = firstMatch(server, name);
        const int clientAt = firstMatch(client, name);

        if (behaviour.contains(QLatin1String("hideFromClient")) || behaviour.contains(QLatin1String("readOnlyInClient"))) {
            // A server-only setting never takes the browser's value.
            if (serverAt < 0) {
                qDebug() << kMergePrefix << "not found in ferrow file from server: " << parts;
            } else {
                if (log)
                    qDebug() << kMergePrefix << "merge of ferrow file of server: " << parts;
                result.append(server.takeAt(serverAt));
            }
            if (clientAt >= 0) {
                qDebug().noquote() << kMergePrefix << "found also in ferrow file from client";
                client.removeAt(clientAt);
            }
            continue;
        }

        if (clientAt >= 0 && hasValue(client.at(clientAt))) {
            if (log)
                qDebug().noquote() << kMergePrefix << "merge from ferrow file from client: "
                                   << setupLineForLog(client.at(clientAt));
            result.append(client.takeAt(clientAt));
            if (serverAt >= 0)
                server.removeAt(serverAt);
        } else if (clientAt >= 0) {
            if (log)
                qDebug().noquote() << kMergePrefix
                                   << "empty field in ferrow file from client, trying ferrow file from connect server: "
                                   << setupLineForLog(client.at(clientAt));
            if (serverAt >= 0) {
                if (log)
                    qDebug().noquote() << kMergePrefix << "using ferrow file from connect server: "
                                       << setupLineForLog(client.at(clientAt));
                result.append(server.takeAt(serverAt));
            } else if (log) {
                qDebug().noquote() << kMergePrefix << "not found " << name;
            }
        } else {
            if (log)
                qDebug().noquote() << kMergePrefix
                                   << "setting not found in ferrow file from client, trying ferrow file from connect server: "
                                   << entry;
            if (serverAt >= 0) {
                if (log)
                    qDebug().noquote() << kMergePrefix << "got ferrow from connect server: " << name;
                result.append(server.at(serverAt));
            } else if (log) {
                qDebug().noquote() << kMergePrefix << "setting not found in ferrow file from client and server: " << name;
            }
        }
    }
    if (log) {
        qDebug() << kMergePrefix << "leftover connect settings unused: " << linesForLog(server);
        qDebug() << kMergePrefix << "leftover ferrow settings unused: " << linesForLog(client);
    }
    for (const QString& line : qAsConst(client)) {
        if (!hasValue(line))
            continue;
        if (log)
            qDebug().noquote() << kMergePrefix << "adding ferrow value: " << setupLineForLog(line);
        result.append(line);
    }
    return result;
}

// ---------------------------------------------------------------------------

FerrowfileDownloader::FerrowfileDownloader(bool logging)
    : m_logging(logging)
    , m_downloader(nullptr, nullptr)
{
    m_downloader.setLogging(logging);
}

QString FerrowfileDownloader::ReadServerListFromFile(const QString& file, const char* element)
{
    QFile f(file);
    QDomDocument document;
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text) || !document.setContent(&f, false)) {
        if (m_logging)
            qCritical().noquote() << "Could not open file: " << file;
        return QString();
    }
    const QDomNodeList found = document.elementsByTagName(QString::fromLatin1(element));
    const QString urls = found.isEmpty() ? QString() : found.at(0).toElement().text();
    if (m_logging) {
        if (urls.isEmpty())
            qCritical().noquote() << "No urls in list";
        else
            qDebug().noquote() << "urls found: " << urls;
    }
    return urls;
}

bool FerrowfileDownloader::processFerrowParameters(const QString& kind)
{
    QStringList out;
    if (!readSecuredReply(m_downloader.resultBody(), kind, out, m_logging))
        return false;
    if (kind == QLatin1String("FerrowFile"))
        m_serverLines = out;
    else
        m_properties = out;
    return true;
}

void FerrowfileDownloader::setFerrowFromClientData(const QStringList& lines)
{
    m_clientLines = lines;
    if (m_logging) {
        const char prefix[] = "void FerrowfileDownloader::setFerrowFromClientData(QStringList)";
        qDebug().noquote() << prefix << "FerrowFileFromClient";
        qDebug() << prefix << linesForLog(lines);
    }
}

QStringList FerrowfileDownloader::getFerrowSettings() const
{
    return mergeSecuredSetup(m_properties, m_clientLines, m_serverLines, m_logging);
}

// ---------------------------------------------------------------------------

QString securedSetupPath(const QString& connectionId)
{
    return QStringLiteral("/CorvanVostra/action/GetSecuredFerrowFile?requestVersion=1.0&connectionId=")
        + QString::fromLatin1(QUrl::toPercentEncoding(connectionId));
}

bool SecuredSetupStep::fetchAndMerge(const QStringList& lines, int timeoutSeconds, bool log, QStringList& merged)
{
    bool ok = false;
    QStringList result;
    std::unique_ptr<QThread> worker(
        QThread::create([&]() { ok = run(lines, timeoutSeconds, log, result); }));
    worker->start();
    worker->wait();
    if (ok)
        merged = result;
    return ok;
}

bool SecuredSetupStep::run(const QStringList& lines, int timeoutSeconds, bool log, QStringList& merged) const
{
    QString connectionId;
    int holders = 0;
    for (const QString& line : lines) {
        if (line.contains(kBrokerKey)) {
            ++holders;
            connectionId = QString(line).remove(kBrokerKey);
        }
    }
    if (holders != 1 || connectionId.isEmpty())
        return false;
    if (log)
        qDebug().noquote() << "using NB , brokerdata5 exists";

    FerrowfileDownloader download(log);
    download.setTimeOut(timeoutSeconds);
    download.downloader().setExtraTrustedCertificates(m_options.extraTrustedCertificates);
    if (log)
        qDebug().noquote() << "fileLocation for uri: " << m_options.serverListPath;
    const QString urls = download.ReadServerListFromFile(m_options.serverListPath, "WebServerAddressList");
    if (urls.isEmpty())
        return false;
    download.arrangeList(urls);

    download.setPath(QString::fromLatin1(kSecuredPropertyPath));
    download.LoopThroughAllURLsAndDownload();
    if (!download.processFerrowParameters(QStringLiteral("PropertyBehavior"))) {
        if (log)
            qDebug().noquote() << "propertyBehavior download failed";
        return false;
    }
    if (log)
        qDebug().noquote() << "propertyBehavior download succeeded";

    download.setFerrowFromClientData(lines);
    download.setPath(securedSetupPath(connectionId));
    download.LoopThroughAllURLsAndDownload();
    if (!download.processFerrowParameters(QStringLiteral("FerrowFile"))) {
        if (log)
            qDebug().noquote() << "ferrow file download failed";
        return false;
    }
    if (log)
        qDebug().noquote() << "ferrow file download succeeded";
    merged = download.getFerrowSettings();
    return true;
}
