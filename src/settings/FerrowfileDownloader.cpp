/*
 * Gathers setup lines from a downloaded reply and from the client and merges them on request.
 * processFerrowParameters() decodes the body that m_downloader holds, so the download has to come
 * first. ReadServerListFromFile() stands apart and takes a URL list from an XML file.
 */
#include "settings/FerrowfileDownloader.h"

#include "settings/SecuredDownloader.h"
#include "settings/SetupLog.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>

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
    // Parsing is tried only once the file is open; false turns namespace processing off, so a
    // prefix stays part of the element name.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text) || !document.setContent(&f, false)) {
        if (m_logging)
            qCritical().noquote() << "Could not open file: " << file;
        return QString();
    }
    const QDomNodeList found = document.elementsByTagName(QString::fromLatin1(element));
    // The first match in document order counts. A missing element and an unreadable file both give
    // an empty string.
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
    // A failed read returns before anything is stored, so the earlier lists stay.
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
        qDebug() << prefix << setupLinesForLog(lines);
    }
}

QStringList FerrowfileDownloader::getFerrowSettings() const
{
    // Merged anew on each call; a source not stored yet goes in as an empty list.
    return mergeSecuredSetup(m_properties, m_clientLines, m_serverLines, m_logging);
}
