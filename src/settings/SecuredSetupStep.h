#pragma once

#include "settings/SecuredDownloader.h"
#include "settings/ISecuredSetupDownload.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <utility>

// The step the setup parser runs for a text that names a secured copy.
//
// The whole download runs on a worker thread of its own while the calling
// thread waits for it: no event of the caller's thread (browser frames, a
// close of the WebSocket, timers) is delivered during the wait, so nothing
// can free the session or the setup parser under the download. Events that
// arrive meanwhile are delivered once the step has returned. The wait is
// bounded by the timeout of each attempt.
class SecuredSetupStep : public ISecuredSetupDownload {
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
