#pragma once

#include <QtGlobal>

// Receives the byte counts of a running download.
class IDownloaderNotifiable {
public:
    virtual ~IDownloaderNotifiable() = default;
    virtual void downloadProgress(qint64 received, qint64 total) = 0;
};
