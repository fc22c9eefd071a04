// The web tier's JSON replies: the first byte picks the reply kind, the rest
// is the reply body; an accepted reply goes on through the merge.

#include "settings/SecuredDownloader.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// Qt 5.15's JSON parser loses a few blocks of its own on some malformed
// nested objects (seed qt-json-parser-leak). Only a whole allocation stack
// reaches the frame the suppression names, through Qt's frames built
// without frame pointers; the fast unwinder stops inside them and the leak
// would be reported. So this target unwinds fully, and carries the
// suppression itself, with leak detection on for everything else.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}

namespace {
// The reader's log lines are not what is tested; writing them took most
// of the time and filled the run's log.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quieted = (qInstallMessageHandler(quiet), true);
    (void)quieted;
    if (size < 1)
        return 0;
    const bool property = (data[0] & 1) != 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    QStringList out;
    if (!readSecuredReply(body, property ? QStringLiteral("PropertyBehavior") : QStringLiteral("FerrowFile"), out,
                          false))
        return 0;
    const QStringList client = {QStringLiteral("desktopwidth:i:1280"), QStringLiteral("username:s:"),
                                QStringLiteral("full address:s:host:3389")};
    const QStringList server = {QStringLiteral("username:s:alice"), QStringLiteral("desktopwidth:i:")};
    if (property)
        mergeSecuredSetup(out, client, server, false);
    else
        mergeSecuredSetup({QStringLiteral("username:readOnlyInClient"), QStringLiteral("desktopwidth:x")}, client,
                          out, false);
    return 0;
}
