// The connection sequence's own receive handlers (channel joins, licensing
// state, Demand Active, the finalization PDUs, Deactivate All and the
// re-activation loop) with hostile host bytes. The first input byte picks
// how far a well-behaved scripted host takes the client first; the second
// picks the chunk size; the rest arrives as host bytes.

#include "rdp/sequence/ScriptedHost.h"
#include "rdp/sequence/SequenceDriver.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size < 2)
        return 0;
    static const QVector<QByteArray> road = host::wholeSequence();
    const int prefix = data[0] % (road.size() + 1);
    const int chunk = 1 + data[1] % 64;

    SequenceDriver d;
    d.rdp->settings()->Username = QStringLiteral("u");
    d.rdp->settings()->Password = QStringLiteral("p");
    d.start();
    for (int i = 0; i < prefix && !d.ended(); ++i)
        d.arrive(road[i]);
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));
    for (int at = 0; at < rest.size() && !d.ended(); at += chunk)
        d.arrive(rest.mid(at, chunk));
    return 0;
}
