// The connection sequence's own receive handlers (channel joins, licensing
// state, Demand Active and the PDUs that may precede it, the finalization
// PDUs, Deactivate All and the re-activation loop) with hostile host bytes.
// The first input byte picks how far a well-behaved scripted host takes the
// client first; the second picks the chunk size; the low bit of the third
// picks how the rest arrives: as raw host bytes (the host then sends its
// own PDUs in the clear, which the client accepts), or, once the host has
// its keys, each chunk as I/O channel data the host encrypts behind a
// valid MAC, so the decrypted readers see the fuzzer's bytes too.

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
    if (size < 3)
        return 0;
    const bool sealed = data[2] & 1;
    ScriptedHost::Options options;
    options.encryptOwnPdus = sealed;
    ScriptedHost h(options);
    // The host's PDUs are the same every run; making them signs the host's
    // certificate, an RSA private-key operation that took most of a run.
    static const auto roadOf = [](bool encrypts) {
        ScriptedHost::Options o;
        o.encryptOwnPdus = encrypts;
        return ScriptedHost(o).wholeSequence();
    };
    static const QVector<HostPdu> roads[2] = {roadOf(false), roadOf(true)};
    const QVector<HostPdu>& road = roads[sealed];
    const int prefix = data[0] % (road.size() + 1);
    const int chunk = 1 + data[1] % 64;
    // Only a sealing host needs the client's keys, and reading them is the
    // other private-key operation: a host in the clear does not read what
    // the client sends.
    const auto observe = [&](const QVector<QByteArray>& sent) {
        if (sealed)
            h.observe(sent);
    };

    SequenceDriver d;
    d.rdp->settings()->Username = QStringLiteral("u");
    d.rdp->settings()->Password = QStringLiteral("p");
    d.start();
    for (int i = 0; i < prefix && !d.ended(); ++i) {
        observe(d.session->host.sent);
        if (!h.ready(road[i]))
            break;
        d.arrive(h.wire(road[i]));
    }
    const QByteArray rest(reinterpret_cast<const char*>(data + 3), static_cast<int>(size - 3));
    for (int at = 0; at < rest.size() && !d.ended(); at += chunk) {
        observe(d.session->host.sent);
        const QByteArray bytes = rest.mid(at, chunk);
        const HostPdu pdu = sealed && h.hasKeys() ? ScriptedHost::io(bytes) : HostPdu(bytes);
        d.arrive(h.wire(pdu));
    }
    return 0;
}
