// The web tier's server list file: the XML document the secured setup
// download reads its base URLs from (the text of the first
// WebServerAddressList element), the URLs split at ";" and shuffled, and a
// connection id from the rest of the input percent-encoded into the request
// path. The input is the file, then after a NUL byte the connection id. The
// shuffle keeps every URL; the request path keeps the id unreadable as a
// path or query of its own.
#include "settings/FerrowfileDownloader.h"
#include "settings/SecuredDownloader.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QString& listPath()
{
    static QTemporaryDir* folder = new QTemporaryDir;
    static QString path = folder->filePath(QStringLiteral("PortavoConfig.xml"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 64 * 1024)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const int split = input.indexOf('\0');
    const QByteArray document = split < 0 ? input : input.left(split);
    const QString connectionId = split < 0 ? QString() : QString::fromUtf8(input.mid(split + 1));
    {
        QFile file(listPath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(document) != document.size())
            return 0;
    }

    FerrowfileDownloader download((data[0] & 1) != 0);
    const QString urls = download.ReadServerListFromFile(listPath(), "WebServerAddressList");
    download.arrangeList(urls);
    QStringList expected = urls.split(QLatin1Char(';'));
    QStringList shuffled = download.downloader().urlList();
    std::sort(expected.begin(), expected.end());
    std::sort(shuffled.begin(), shuffled.end());
    if (expected != shuffled)
        std::abort();

    const QString path = securedSetupPath(connectionId);
    const QString fixed = QStringLiteral("/CorvanVostra/action/GetSecuredFerrowFile?requestVersion=1.0&connectionId=");
    if (!path.startsWith(fixed))
        std::abort();
    const QString encoded = path.mid(fixed.size());
    for (QChar c : encoded) {
        if (c == QLatin1Char('&') || c == QLatin1Char('#') || c == QLatin1Char('/') || c == QLatin1Char('?')
            || c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            std::abort();
    }
    return 0;
}
