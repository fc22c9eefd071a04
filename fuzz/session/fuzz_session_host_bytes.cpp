// The host's bytes into one session's receive path, in the chunks the input
// gives, while the real RDP core runs the connection sequence that the
// session started: each record is an operation byte, a 16-bit little-endian
// length and that many bytes. Operation 0 hands the bytes to the main socket
// layer and runs its receive slot; 1 cancels the session; 2 reports the
// user's logon; 3 asks for a desktop resize; 4 closes the socket layer; 5
// changes the display state's size (the next host resize uses it). The
// session's host connection is a real loopback TCP connection to a listener
// of the target's own that takes what the session sends and says nothing;
// the host's bytes come from the input only.
#include "rdp/core/Context.h"
#include "rdp/core/Transport.h"
#include "session/HostConnection.h"
#include "session/RdpSession.h"
#include "session/SessionStateMachine.h"
#include "session/SessionStates.h"
#include "shell/ServerConfiguration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QTcpServer& host()
{
    static QTcpServer* server = new QTcpServer;
    return *server;
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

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
    file.write("[General]\nManagedModeOnly=false\n");
    file.close();
    ServerConfiguration::SetFilename(path);
    if (!host().listen(QHostAddress::LocalHost))
        std::abort();
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    auto machine = std::make_shared<SessionStateMachine>(nullptr);
    RdpSession& session = *machine->session();
    const QString target = QStringLiteral("/v:127.0.0.1:%1").arg(host().serverPort());
    if (!session.createContext({QStringLiteral("portavo"), target, QStringLiteral("/u:user"),
                                QStringLiteral("/p:secret"), QStringLiteral("/sec:rdp")}))
        return 0;
    SocketWrapper& socket = *session.mainSocket();
    socket.setRequeue([] {});
    SessionState* connecting = machine->state(QStringLiteral("Connecting"));
    machine->SetCurrentState(connecting);
    // The attempt as Connecting makes it; the connect is waited for here, and
    // its notice starts the connection sequence on the session's socket.
    connecting->ConnectToHost();
    if (!socket.tcpSocket().waitForConnected(5000))
        std::abort();
    std::unique_ptr<QTcpSocket> peer;
    if (host().waitForNewConnection(5000))
        peer.reset(host().nextPendingConnection());

    size_t at = 0;
    while (at + 3 <= size && !machine->isCancelled()) {
        const uint8_t op = data[at];
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        const QByteArray bytes(reinterpret_cast<const char*>(data + at), int(length));
        at += length;
        switch (op % 6) {
        case 0:
            socket.DataReceived(bytes);
            socket.dataReceived();
            break;
        case 1:
            machine->Cancel(eClosedByWebSocket, QString(), 0);
            break;
        case 2:
            session.mark_logged_in();
            break;
        case 3:
            session.SetResizeDesktop(640 + (length & 0x3FF), 480 + (length & 0x1FF));
            session.OnResizeDesktop();
            break;
        case 4:
            socket.close();
            break;
        case 5:
            session.displayState().Width = int(length & 0x1FFF);
            session.displayState().Height = int((length >> 3) & 0x1FFF);
            session.DesktopResize();
            break;
        }
    }
    return 0;
}
