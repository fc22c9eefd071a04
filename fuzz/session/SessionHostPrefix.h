#pragma once

// A connected session for the session fuzz targets, wired as the server
// wires it (its display, channel add-ins and graphics decoding), taken to
// the active state by a scripted host.
//
// A browser session is configured to dial a loopback listener of the
// target's own, and the host's half of the connection sequence under
// standard RDP security is handed to the session's receive path PDU by
// PDU (the client encrypts; the host's PDUs go in the clear behind a
// security header of flags 0, which such a client takes, so no key has to
// be known). The static channels the host allocates are the ones the
// client asks for, from channel id 1004 on in the client's order.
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
#include <functional>
#include <memory>

namespace sessionfuzz {

inline QTcpServer& listener()
{
    static QTcpServer* server = new QTcpServer;
    return *server;
}

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// One browser instruction, as the browser's socket hands it over.
inline void send(PortavoSession& browser, const char* group, const char* verb, const QJsonArray& args)
{
    const QJsonArray instruction{QString::fromLatin1(group), QString::fromLatin1(verb), args};
    browser.processJSON(QJsonDocument(instruction).toJson(QJsonDocument::Compact));
}

// The session of one input: the browser session, the host's end of the
// current connection and the host's script.
struct Run {
    std::shared_ptr<PortavoSession> browser;
    // What the browser's socket recorded.
    std::shared_ptr<sessiontest::SocketLog> log;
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

    // The static channels of the current connection, or null.
    const QVector<rdpChannelDef>* statics() const
    {
        const std::shared_ptr<rdpContext> context = session().context();
        return context && context->rdp() ? gcc_static_channels(*context->rdp()) : nullptr;
    }

    // Hands the host's bytes to the main socket layer and runs its receive
    // slot until it takes no more.
    void arrive(const QByteArray& bytes)
    {
        if (ended())
            return;
        SocketWrapper* socket = session().hostConnection().mainSocket();
        if (!socket)
            return;
        socket->DataReceived(bytes);
        for (int turn = 0; turn < 64 && !ended(); ++turn) {
            SocketWrapper* main = session().hostConnection().mainSocket();
            const int before = main->bytes_available();
            main->dataReceived();
            if (ended() || session().hostConnection().mainSocket()->bytes_available() >= before)
                break;
        }
    }

    // One whole chunk on the static channel at `index` of the client's list
    // (CHANNEL_PDU_HEADER, MS-RDPBCGR 2.2.6.1.1: length, first and last).
    void onStatic(int index, const QByteArray& chunk)
    {
        arrive(host::onChannel(1004 + index, 0, le32(uint32_t(chunk.size())) + le32(0x03) + chunk));
    }

    // The session's next connection to the listener: the attempt's TCP
    // connect and the host's end of it.
    bool accept()
    {
        SocketWrapper* socket = session().hostConnection().mainSocket();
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
        if (const QVector<rdpChannelDef>* list = gcc_static_channels(*engine)) {
            for (int i = 0; i < list->size(); ++i)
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
        // The desktop the client asked for, as a host grants it: the
        // script's own 1024 x 768 would make and encode a screen ten times
        // the size on every connection.
        static const HostPdu demand = [this] {
            QVector<QByteArray> sets = host::minimalSets();
            sets[1] = host::bitmapSet(320, 240);
            return script.demandActive(sets);
        }();
        arrive(script.wire(demand));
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

    // The end of an input: what the browser's socket recorded is dropped
    // (the frames it sent and its log lines; frames still pending stay, the
    // session counts them). A kept session's record would otherwise grow
    // with every input, and an input that leaves more allocated than it
    // freed is run again for the leak check and the whole heap scanned.
    void settle()
    {
        drain();
        if (!log)
            return;
        log->written.clear();
        log->logLines.clear();
        log->upstream.clear();
        log->goodbyes.clear();
    }

    // The session closed and every connection it opened taken and closed.
    void finish()
    {
        browser->CloseHTML5Session();
        peer.reset();
        browser.reset();
        while (listener().hasPendingConnections())
            delete listener().nextPendingConnection();
    }
};

// The process's set-up, once: an application, a configuration of the
// target's own, the add-in table and the listener; log lines dropped.
inline void initialize(const char* programName)
{
    static int argc = 1;
    static char* name = const_cast<char*>(programName);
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
}

// The setup a web browser sends: an RDP file naming the listener (%1
// stands for its port), a windowed desktop of 320 x 240 (a full-screen
// one would take the server's screen, and every connection would make and
// encode a screen image ten times that size), followed by `extraLines`.
inline QString webSetup(const QString& extraLines = QString())
{
    return QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:bob\nferrow acceleration:i:0\n"
                          "screen mode id:i:1\ndesktopwidth:i:320\ndesktopheight:i:240\n")
           + extraLines;
}

// What the browser says before the session dials: its client type and
// native RDP level in the hello, and its setup (%1 stands for the
// listener's port). The native client sends command-line options, one a
// line, in place of an RDP file.
struct BrowserSetup {
    int clientType = 0;
    int nativeRdp = 0;
    QString text = webSetup();
};

// A new browser session, configured, and its connection taken to the
// active state. Aborts when the prefix no longer gets there: the target
// would then test nothing.
inline void connect(Run& run, const BrowserSetup& setup = BrowserSetup())
{
    static const RdpSessionServices services = makeRdpSessionServices();
    run.log = std::make_shared<sessiontest::SocketLog>();
    SessionServices gateway;
    gateway.makeStateMachine = [](std::shared_ptr<PortavoSession> s) -> std::shared_ptr<ISessionLifecycle> {
        return std::make_shared<SessionStateMachine>(s->browserSide(), services);
    };
    // The image payloads go through the display's JPEG encoder, as the
    // server's browser sessions do.
    gateway.makeImageCompressor = &makeBrowserImageCompressor;
    // One stock of output buffers for the process's sessions: each would
    // reserve two megabytes of its own.
    static const std::shared_ptr<BrowserOutputStock> stock = std::make_shared<BrowserOutputStock>();
    gateway.outputStock = stock;
    auto socket = std::make_unique<sessiontest::FakeSocket>(run.log);
    sessiontest::FakeSocket* fake = socket.get();
    run.browser = std::make_shared<PortavoSession>(std::move(socket), gateway);
    fake->session = run.browser.get();
    run.browser->init();
    send(*run.browser, "p", "h",
         {QStringLiteral("Nimbrel"), 8, 0, 0, 0, QStringLiteral("Mozilla/5.0 (X11)"), setup.clientType,
          setup.nativeRdp, QString()});
    send(*run.browser, "c", "c", {setup.text.arg(listener().serverPort())});
    if (run.ended() || !run.prefix() || run.machine().currentState()->objectName() != QLatin1String("Connected"))
        std::abort();
    run.session().hostConnection().mainSocket()->setRequeue([] {});
}

// The index of the static channel of that name in the client's list, or -1.
inline int staticChannelIndex(const Run& run, const char* name)
{
    const QVector<rdpChannelDef>* statics = run.statics();
    for (int i = 0; statics && i < statics->size(); ++i)
        if (statics->at(i).name == name)
            return i;
    return -1;
}

// One active session kept from input to input, so that an input costs its
// own bytes and not the session's set-up and the host's whole sequence.
// It is made anew (set up and taken to the active state, then given what
// `ready` adds) when the last input ended it, moved it to another
// connection or reached the browser's side of it (the target says so), and
// after kInputsPerSession inputs, so that what an input starts from is a
// short history. With PORTAVO_FUZZ_FRESH_SESSION set in the environment
// every input gets a new session: a crash input runs exactly as from the
// start (the slow mode in which a crash is reproduced and minimized).
class KeptSession {
public:
    static constexpr int kInputsPerSession = 32;

    explicit KeptSession(std::function<void(Run&)> ready, BrowserSetup setup = BrowserSetup())
        : m_ready(std::move(ready)), m_setup(std::move(setup)), m_fresh(std::getenv("PORTAVO_FUZZ_FRESH_SESSION"))
    {
    }

    Run& next()
    {
        if (m_run && (m_fresh || m_dirty || m_inputs >= kInputsPerSession || m_run->ended() ||
                      m_run->machine().currentState()->objectName() != QLatin1String("Connected"))) {
            m_run->finish();
            m_run.reset();
        }
        if (!m_run) {
            m_run = std::make_unique<Run>();
            connect(*m_run, m_setup);
            if (m_ready)
                m_ready(*m_run);
            m_run->drain();
            m_inputs = 0;
        }
        m_dirty = false;
        ++m_inputs;
        return *m_run;
    }
    // The input changed more than the host's side of the connection: the
    // next one gets a new session.
    void spoil() { m_dirty = true; }
    bool fresh() const { return m_fresh; }

private:
    std::function<void(Run&)> m_ready;
    BrowserSetup m_setup;
    bool m_fresh = false;
    bool m_dirty = false;
    int m_inputs = 0;
    std::unique_ptr<Run> m_run;
};

} // namespace sessionfuzz
