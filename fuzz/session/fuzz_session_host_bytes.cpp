// The host's bytes into a connected session, wired as the server wires it
// (its display, channel add-ins and graphics decoding), through the main
// socket layer's receive path and the real RDP core, with redirect, drop
// and browser events between them.
//
// A scripted prefix takes every session to the active state first
// (SessionHostPrefix.h).
//
// Then records of an operation byte, a 16-bit little-endian length and
// that many bytes:
//   0  the bytes as they stand (TPKT, fast-path or anything else);
//   1  the bytes as a slow-path PDU on the I/O channel (share control:
//      updates, orders, pointer, deactivation, redirection ...);
//   2  the bytes as one whole chunk on a static channel (the first byte
//      picks which): the channel add-ins, the dynamic channels over
//      drdynvc and the graphics pipeline on them;
//   3  the bytes as the updates of one fast-path PDU;
//   4  the host redirects the session (enhanced form) to the listener
//      again: a new context and a new connection, taken to the active
//      state by the prefix;
//   5  the host drops the connection: the session reconnects, and the
//      prefix takes the new attempt to the active state;
//   6  the browser reports the user logged on, 7 asks for a desktop
//      resize, 8 closes the browser session (the session ends).
// Events that open a new connection are limited per input, so that an
// input costs a few sequences at most.
#include "SessionHostPrefix.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace sessionfuzz;

// New connections (redirects and drops) one input may ask for.
constexpr int kMaxReconnectsPerInput = 3;

// MS-RDPBCGR 2.2.13.3.1 around a packet naming the listener's address.
QByteArray redirectionPdu()
{
    const QByteArray address = utf16z(QStringLiteral("127.0.0.1"));
    const QByteArray fields = le32(7) + le32(0x00000001 /* LB_TARGET_NET_ADDRESS */) +
                              le32(uint32_t(address.size())) + address + zeros(8);
    const QByteArray packet = le16(0x0400) + le16(uint32_t(fields.size() + 4)) + fields;
    return shareControl(10, zeros(2) + packet + zeros(1));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    initialize("fuzz_session_host_bytes");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    Run run;
    connect(run);

    size_t at = 0;
    while (at + 3 <= size && !run.ended()) {
        const uint8_t op = data[at];
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        const QByteArray bytes(reinterpret_cast<const char*>(data + at), int(length));
        at += length;
        switch (op % 9) {
        case 0:
            run.arrive(bytes);
            break;
        case 1:
            run.arrive(host::onChannel(1003, 0, bytes));
            break;
        case 2: {
            const QVector<rdpChannelDef>* statics = run.statics();
            if (!statics || statics->isEmpty() || bytes.isEmpty())
                break;
            run.onStatic(uint8_t(bytes[0]) % statics->size(), bytes.mid(1));
            break;
        }
        case 3:
            run.arrive(fastPathPdu(bytes));
            break;
        case 4:
        case 5: {
            if (run.reconnects >= kMaxReconnectsPerInput)
                break;
            ++run.reconnects;
            const std::shared_ptr<rdpContext> before = run.session().context();
            while (listener().hasPendingConnections())
                delete listener().nextPendingConnection();
            if (op % 9 == 4) {
                run.arrive(host::onChannel(1003, 0, redirectionPdu()));
            } else {
                run.peer->abort();
                QElapsedTimer time;
                time.start();
                // The drop reaches the session as its socket's disconnect.
                while (run.machine().currentState()->objectName() == QLatin1String("Connected") && !run.ended()
                       && time.elapsed() < 1000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
            // A redirection the session did not take (the host's bytes
            // before it left the engine elsewhere) changes nothing.
            if (run.ended() || run.session().context() == before)
                break;
            // The new attempt is taken to the active state again; one that
            // does not get there ends this input's run.
            if (!run.prefix())
                at = size;
            else if (SocketWrapper* main = run.session().mainSocket())
                main->setRequeue([] {});
            break;
        }
        case 6:
            send(*run.browser, "p", "s", {QStringLiteral("user_logged_in")});
            break;
        case 7:
            send(*run.browser, "c", "S", {int(640 + (length & 0x3FF)), int(480 + (length & 0x1FF))});
            break;
        case 8:
            run.browser->CloseHTML5Session();
            break;
        }
        run.drain();
    }
    run.finish();
    return 0;
}
