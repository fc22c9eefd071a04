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
//      resize, 8 closes the browser session (the session ends);
//   9  the bytes as one graphics pipeline PDU (the first byte picks its
//      command, the rest is its body) on the pipeline's channel, which the
//      host opened after the prefix with a 320 x 240 surface mapped at the
//      desktop's origin: frames, fills, copies, cache operations, codecs;
//  10  the bytes as they stand (TPKT, fast-path, a part of a frame or
//      anything else).
// Any other operation byte (0, 11 and more) picks one of the operations
// that mostly keep the connection (1 to 3, 6, 7 and 9). The others are
// written by their own value only, so that a mutated byte rarely picks
// them: each costs a connection sequence, as 4, 5 and 8 make a new
// connection or end the session and 10 mostly ends it at the first bad
// frame (the transport's framing has a target of its own). Events that
// open a new connection are limited per input, so that an input costs a
// few sequences at most.
//
// The active session is kept from input to input (KeptSession): a redirect
// or a drop leaves it active on a new connection, with the host's side
// made anew; an input that ends it gets the next one a new session, and so
// does every 32nd input.
// PORTAVO_FUZZ_FRESH_SESSION=1 gives each input a new session, for
// reproducing a crash exactly as from the start.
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

// The dynamic channel the host opens for the graphics pipeline.
constexpr uint8_t kGfxChannelId = 1;

// One graphics pipeline PDU (MS-RDPEGFX 2.2.1.5 header: cmdId, flags,
// pduLength), in a ZGFX single uncompressed segment (MS-RDPEGFX 2.2.5.1)
// as DYNVC_DATA on the pipeline's channel.
QByteArray gfxMessage(uint16_t cmdId, const QByteArray& body)
{
    const QByteArray pdu = le16(cmdId) + le16(0) + le32(uint32_t(8 + body.size())) + body;
    return bytes({0x30, kGfxChannelId, 0xE0, 0x04}) + pdu;
}

// The host's side of opening the graphics pipeline: the dynamic channels'
// capabilities, the pipeline's channel, its capabilities confirmed
// (version 8, no flags), a surface of the desktop's size mapped at its
// origin.
void openGraphics(Run& run)
{
    const int dynamic = staticChannelIndex(run, "drdynvc");
    if (dynamic < 0)
        return;
    run.onStatic(dynamic, bytes({0x50, 0x00, 0x01, 0x00}));
    run.onStatic(dynamic, bytes({0x10, kGfxChannelId}) + QByteArray("Microsoft::Windows::RDS::Graphics", 34));
    run.onStatic(dynamic, gfxMessage(0x0013, le32(0x00080004) + le32(4) + le32(0)));
    run.onStatic(dynamic, gfxMessage(0x0009, le16(1) + le16(320) + le16(240) + bytes({0x20})));
    run.onStatic(dynamic, gfxMessage(0x000F, le16(1) + le16(0) + le32(0) + le32(0)));
}

KeptSession& kept()
{
    static KeptSession* session = new KeptSession(&openGraphics);
    return *session;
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
    Run& run = kept().next();
    run.reconnects = 0;

    size_t at = 0;
    while (at + 3 <= size && !run.ended()) {
        const uint8_t op = data[at];
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        const QByteArray bytes(reinterpret_cast<const char*>(data + at), int(length));
        at += length;
        static constexpr uint8_t kKeeping[] = {1, 2, 3, 6, 7, 9};
        switch (op >= 1 && op <= 10 ? op : kKeeping[op % sizeof kKeeping]) {
        case 10:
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
            if (op == 4) {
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
            else if (SocketWrapper* main = run.session().hostConnection().mainSocket())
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
        case 9: {
            const int dynamic = staticChannelIndex(run, "drdynvc");
            if (dynamic < 0 || bytes.isEmpty())
                break;
            run.onStatic(dynamic, gfxMessage(uint16_t(1 + uint8_t(bytes[0]) % 0x17), bytes.mid(1)));
            break;
        }
        }
        run.drain();
    }
    run.settle();
    return 0;
}
