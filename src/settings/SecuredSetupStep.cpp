/*
 * Finds the connection id in the setup lines, downloads the property list and then the secured
 * lines, and returns the merged setup. fetchAndMerge runs this work on a separate thread and
 * blocks until it ends.
 */
#include "settings/SecuredSetupStep.h"

#include "settings/FerrowfileDownloader.h"

#include <QDebug>
#include <QThread>

#include <memory>

namespace {

const QString kBrokerKey = QStringLiteral("BrokerData5:s:");

} // namespace

bool SecuredSetupStep::fetchAndMerge(const QStringList& lines, int timeoutSeconds, bool log, QStringList& merged)
{
    bool ok = false;
    QStringList result;
    // The lambda refers to locals of this function, so wait() must finish before they go out of
    // scope. It also makes `ok` and `result` readable without a lock, and lets the QThread be
    // destroyed only after it has stopped.
    std::unique_ptr<QThread> worker(
        QThread::create([&]() { ok = run(lines, timeoutSeconds, log, result); }));
    worker->start();
    worker->wait();
    // On failure the caller's list stays untouched.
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
    // Exactly one line must carry the id; with two, the choice would be ambiguous.
    // "BrokerData5:s:abc" gives "abc".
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

    // One object serves both requests, so each path is set before its download and each reply is
    // processed before the next begins.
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
