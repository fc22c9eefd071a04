// The web tier's JSON replies: the first byte picks the reply kind, the rest
// is the reply body; an accepted reply goes on through the merge.

#include "settings/SecuredDownloader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
