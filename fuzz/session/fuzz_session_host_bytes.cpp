// The host's bytes into a connected session, wired as the server wires it
// (its display, channel add-ins and graphics decoding), through the main
// socket layer's receive path and the real RDP core, with redirect, drop
// and browser events between them.
//
// A scripted prefix takes every session to the active state first: a
// browser session is configured to dial a loopback listener of the
// target's own, and the host's half of the connection sequence under
// standard RDP security is handed to the session's receive path PDU by
// PDU (the client encrypts; the host's PDUs go in the clear behind a
// security header of flags 0, which such a client takes, so no key has to
// be known). The static channels the host allocates are the ones the
// client asks for.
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
#include "ScriptedHost.h"
#include "SessionFakes.h"

#include "gateway/session/PortavoSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/Gcc.h"
#include "rdp/core/Rdp.h"
#include "server/ServerContext.h"
#include "session/HostConnection.h"
#include "session/RdpSession.h"
#include "session/SessionStateMachine.h"
#include "session/SessionStates.h"
#include "channels/framework/AddinTable.h"
#include "settings/AddinProvider.h"
#include "shell/ServerConfiguration.h"
#include "shell/Translations.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// New connections (redirects and drops) one input may ask for.
constexpr int kMaxReconnectsPerInput = 3;

QTcpServer& listener()
{
    static QTcpServer* server = new QTcpServer;
    return *server;
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void send(PortavoSession& browser, const char* group, const char* verb, const QJsonArray& args)
{
    const QJsonArray instruction{QString::fromLatin1(group), QString::fromLatin1(verb), args};
    browser.processJSON(QJsonDocument(instruction).toJson(QJsonDocument::Compact));
}

// The session of one input: the browser session, the host's end of the
// current connection and the host's script.
struct Run {
    std::shared_ptr<PortavoSession> browser;
    std::unique_ptr<QTcpSocket> peer;
    ScriptedHost script{[] {
        ScriptedHost::Options options;
        options.encryptOwnPdus = false;
        return options;
    }()};
    int reconnects = 0;

    SessionStateMachine& machine() const { return static_cast<SessionStateMachine&>(*browser->stateMachine()); }
    RdpSession& session() const { return *machine().session(); }
    bool ended() const { return !browser->stateMachine() || machine().isCancelled(); }

    // Hands the host's bytes to the main socket layer and runs its receive
    // slot until it takes no more.
    void arrive(const QByteArray& bytes)
    {
        if (ended())
            return;
        SocketWrapper* socket = session().mainSocket();
        if (!socket)
            return;
        socket->DataReceived(bytes);
        for (int turn = 0; turn < 64 && !ended(); ++turn) {
            SocketWrapper* main = session().mainSocket();
            const int before = main->bytes_available();
            main->dataReceived();
            if (ended() || session().mainSocket()->bytes_available() >= before)
                break;
        }
    }

    // The session's next connection to the listener: the attempt's TCP
    // connect and the host's end of it.
    bool accept()
    {
        SocketWrapper* socket = session().mainSocket();
        if (!socket)
            return false;
        QElapsedTimer time;
        time.start();
        while (socket->tcpSocket().state() != QAbstractSocket::ConnectedState || !listener().hasPendingConnections()) {
            if (ended() || time.elapsed() > 1000)
                return false;
            listener().waitForNewConnection(5);
            QCoreApplication::processEvents();
        }
        peer.reset(listener().nextPendingConnection());
        peer->setParent(nullptr);
        return true;
    }

    // The host's half of the connection sequence on the connection just
    // accepted, up to its finalization; true once the session is active.
    bool prefix()
    {
        if (!accept())
            return false;
        const std::shared_ptr<rdpContext> context = session().context();
        rdpRdp* engine = context ? context->rdp() : nullptr;
        if (!engine)
            return false;
        arrive(host::connectionConfirm());
        QVector<int> ids;
        if (const QVector<rdpChannelDef>* statics = gcc_static_channels(*engine)) {
            for (int i = 0; i < statics->size(); ++i)
                ids.append(1004 + i);
        }
        // The host's certificate is signed once: the signature's big-number
        // arithmetic would cost more than the rest of the input.
        static QHash<int, QByteArray> responses;
        if (!responses.contains(ids.size()))
            responses.insert(ids.size(), script.connectResponse(ids));
        arrive(responses.value(ids.size()));
        arrive(host::attachUserConfirm());
        arrive(host::channelJoinConfirm(host::kUserId));
        arrive(host::channelJoinConfirm(1003));
        for (int id : ids)
            arrive(host::channelJoinConfirm(id));
        arrive(script.wire(ScriptedHost::licenseValidClient()));
        arrive(script.wire(script.demandActive()));
        for (const HostPdu& pdu : ScriptedHost::serverFinalization())
            arrive(script.wire(pdu));
        return !ended() && engine->connectionState() == CS_ACTIVE;
    }

    // What the session sent to the host is read and dropped.
    void drain()
    {
        if (peer)
            peer->readAll();
    }
};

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
    static int argc = 1;
    static char name[] = "fuzz_session_host_bytes";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    const QString path = dir.filePath(QStringLiteral("server.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write("[General]\nManagedModeOnly=false\nGFXEnabled=1\n");
    file.close();
    ServerConfiguration::SetFilename(path);
    LanguageTranslation::activeLanguageTranslation().loadTranslations(true);
    rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
    if (!listener().listen(QHostAddress::LocalHost))
        std::abort();
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    static const RdpSessionServices services = makeRdpSessionServices();
    Run run;
    auto log = std::make_shared<sessiontest::SocketLog>();
    SessionServices gateway;
    gateway.makeStateMachine = [](std::shared_ptr<PortavoSession> s) -> std::shared_ptr<SessionLifecycle> {
        return std::make_shared<SessionStateMachine>(std::move(s), services);
    };
    auto socket = std::make_unique<sessiontest::FakeSocket>(log);
    sessiontest::FakeSocket* fake = socket.get();
    run.browser = std::make_shared<PortavoSession>(std::move(socket), gateway);
    fake->session = run.browser.get();
    run.browser->init();
    send(*run.browser, "p", "h",
         {QStringLiteral("Nimbrel"), 8, 0, 0, 0, QStringLiteral("Mozilla/5.0 (X11)"), 0, 0, QString()});
    send(*run.browser, "c", "c",
         {QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:bob\nferrow acceleration:i:0\n"
                        "desktopwidth:i:320\ndesktopheight:i:240\n")
              .arg(listener().serverPort())});
    if (run.ended() || !run.prefix() || run.machine().currentState()->objectName() != QLatin1String("Connected"))
        std::abort(); // the prefix no longer reaches the active state: the target tests nothing
    run.session().mainSocket()->setRequeue([] {});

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
            const std::shared_ptr<rdpContext> context = run.session().context();
            const QVector<rdpChannelDef>* statics = context && context->rdp() ? gcc_static_channels(*context->rdp()) : nullptr;
            if (!statics || statics->isEmpty() || bytes.isEmpty())
                break;
            const int index = uint8_t(bytes[0]) % statics->size();
            const QByteArray chunk = bytes.mid(1);
            // CHANNEL_PDU_HEADER (MS-RDPBCGR 2.2.6.1.1): length, first and last.
            run.arrive(host::onChannel(1004 + index, 0, le32(uint32_t(chunk.size())) + le32(0x03) + chunk));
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
    run.browser->CloseHTML5Session();
    run.peer.reset();
    run.browser.reset();
    // A connection the session opened and left is taken and closed.
    while (listener().hasPendingConnections())
        delete listener().nextPendingConnection();
    return 0;
}
