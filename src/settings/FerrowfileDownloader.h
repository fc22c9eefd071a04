/*
 * Puts one Downloader behind a narrow interface: time limit, path and URL list are forwarded to
 * it, and downloader() hands out that same object, so a setting made by either route reaches the
 * same downloads.
 */
#pragma once

#include "settings/Downloader.h"

#include <QString>
#include <QStringList>

// The two downloads of a secured copy, the property list and the secured
// lines, and their merge with the browser's lines.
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

    // A reference into this object, valid only while it lives; a later change to the list shows
    // through it.
    const QStringList& propertyList() const { return m_properties; }
    const QStringList& serverLines() const { return m_serverLines; }

private:
    bool m_logging;
    Downloader m_downloader;
    QStringList m_clientLines;
    QStringList m_serverLines;
    QStringList m_properties;
};
