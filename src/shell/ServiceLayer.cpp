/*
 * Runs a program either as a service or as the command-line tool that controls it. exec picks the
 * role from the first argument: runService hosts the event loop and listens on a local socket,
 * startDetached launches a background copy, and the other switches print a text or talk to the
 * running service. Both sides derive the same socket path from the service name, the executable
 * and the user. A request is one text line, answered with "ok" or "error", and the handlers run
 * inside the service's event loop.
 */
#include "shell/ServiceLayer.h"

#include "shell/DetachedStart.h"
#include "shell/ProcessHelpers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kReplyTimeoutMs = 10000;
// In bytes, for a whole request line. The longest one sent here, "command -2147483648" with its
// newline, takes 20.
constexpr qint64 kMaxCommandLength = 64;

void printErr(const QString& text)
{
    fputs(text.toLocal8Bit().constData(), stderr);
    fflush(stderr);
}

void printOut(const QString& text)
{
    fputs(text.toLocal8Bit().constData(), stdout);
    fflush(stdout);
}

// Only the service's own user (or root) may control it: the socket lives in
// a directory that every local user can write to.
bool peerMayControl(QLocalSocket* socket)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials for the connected peer, so the client cannot state
    // them itself. A failed query counts as a refusal.
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == 0 || cred.uid == ::getuid();
}

} // namespace

ServiceLayer::ServiceLayer(int& argc, char** argv, const QString& name)
    : m_argc(argc), m_argv(argv), m_name(name)
{
}

ServiceLayer::~ServiceLayer() = default;

QString ServiceLayer::controlSocketPath(const QString& serviceName, const QString& executablePath)
{
    // One socket per installed copy of the program and per user, so copies in
    // different folders run side by side.
    QString base = serviceName.toLower();
    base.replace(QLatin1Char(' '), QLatin1Char('_'));
    // Twelve hex digits stand for the whole path, which keeps separators out of the file name and
    // its length short, as Unix socket paths are limited to about a hundred bytes. "My Service"
    // run by user 1000 gives "/var/tmp/my_service-", the digits and "-1000.ctl".
    const QByteArray hash =
        QCryptographicHash::hash(executablePath.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("/var/tmp/%1-%2-%3.ctl").arg(base, QString::fromLatin1(hash)).arg(::getuid());
}

QString ServiceLayer::executablePath() const
{
    return executableFilePath();
}

// Tests for a live listener, because a socket file alone may be left from a process that died. The
// blocking wait needs no event loop, so this works before createApplication. Nothing is sent; the
// service just sees the connection close.
bool ServiceLayer::instanceAnswers() const
{
    QLocalSocket socket;
    socket.connectToServer(controlSocketPath(m_name, executablePath()));
    const bool answers = socket.waitForConnected(kConnectTimeoutMs);
    socket.abort();
    return answers;
}

// Looks at the first argument only and compares it exactly, case included. An unknown argument is
// no error: it falls through to the start at the end.
int ServiceLayer::exec()
{
    const QString arg = m_argc > 1 ? QString::fromLocal8Bit(m_argv[1]) : QString();
    auto is = [&](const char* shortForm, const char* longForm) {
        return arg == QLatin1String(shortForm) || arg == QLatin1String(longForm);
    };

    if (is("-e", "-exec"))
        return runService();
    if (is("-i", "-install")) {
        printErr(QStringLiteral("The service %1 needs no installation: start the program to run it.\n").arg(m_name));
        return 0;
    }
    if (is("-u", "-uninstall")) {
        printErr(QStringLiteral("The service %1 is not installed: stop it with -terminate.\n").arg(m_name));
        return 0;
    }
    if (is("-t", "-terminate"))
        return sendCommand("terminate", "has been terminated");
    if (is("-p", "-pause"))
        return sendCommand("pause", "has been paused");
    if (is("-r", "-resume"))
        return sendCommand("resume", "has been resumed");
    if (is("-c", "-command")) {
        bool ok = false;
        // Without a second argument ok stays false, so a missing number and a malformed one share
        // the message below.
        const int code = m_argc > 2 ? QString::fromLocal8Bit(m_argv[2]).toInt(&ok) : 0;
        if (!ok) {
            printErr(QStringLiteral("The service %1: -command needs a number.\n").arg(m_name));
            return 0;
        }
        return sendCommand("command " + QByteArray::number(code), "has received the command");
    }
    if (is("-v", "-version")) {
        printOut(QStringLiteral("The service %1 (%2) is %3running.\n")
                     .arg(m_name, executablePath(), instanceAnswers() ? QString() : QStringLiteral("not ")));
        return 0;
    }
    if (is("-h", "-help")) {
        printOut(QStringLiteral("%1\n"
                                "  -i(nstall)    nothing to install: the program runs as the service\n"
                                "  -u(ninstall)  nothing to uninstall\n"
                                "  -e(xec)       run the service in the foreground\n"
                                "  -t(erminate)  stop the running service\n"
                                "  -p(ause)      pause the running service\n"
                                "  -r(esume)     resume the running service\n"
                                "  -c(ommand) n  send the command n to the running service\n"
                                "  -v(ersion)    tell whether the service runs\n"
                                "  -h(elp)       this text\n"
                                "Without a switch the service starts in the background.\n")
                     .arg(m_name));
        return 0;
    }
    // Tested after the switches, so an explicit switch wins. The variable only has to exist; its
    // value, even an empty one, does not matter.
    if (qEnvironmentVariableIsSet("QTSERVICE_RUN"))
        return runService();
    return startDetached();
}

int ServiceLayer::startDetached()
{
    if (instanceAnswers()) {
        printErr(QStringLiteral("The service %1 could not start\n").arg(m_name));
        return 0;
    }
    // The service reports on a pipe once its start-up is over; a service
    // that ends before that closes the pipe unreported, and the launcher
    // tells so instead of leaving the operator with a success.
    const DetachedStart started = startDetachedService(executablePath(), m_argc, m_argv);
    if (!started.reason.isEmpty()) {
        printErr(QStringLiteral("The service %1 could not start: %2\n").arg(m_name, started.reason));
        m_exitStatus = 1;
        return 1;
    }
    return 0;
}

int ServiceLayer::runService()
{
    const QString path = controlSocketPath(m_name, executablePath());
    if (instanceAnswers()) {
        printErr(QStringLiteral("The service %1 could not start\n").arg(m_name));
        return 0;
    }
    // Has to come before the control server and the timer, which both use the application
    // instance. The server becomes its child and is deleted with it.
    createApplication(m_argc, m_argv);

    m_control = new QLocalServer(QCoreApplication::instance());
    m_control->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered, so a file left there is stale.
    QLocalServer::removeServer(path);
    // A failed listen is reported but does not stop the service; it then runs without answering
    // control commands.
    if (!m_control->listen(path))
        printErr(QStringLiteral("The service %1: no control socket at %2: %3\n")
                     .arg(m_name, path, m_control->errorString()));
    QObject::connect(m_control, &QLocalServer::newConnection, m_control,
                     [this] { handleControlConnection(); });

    // A launcher that started this copy waits for the end of its start-up.
    const int reportFd = takeStartReportDescriptor();
    // The zero timer delays start() until the event loop runs, so a quit() called from it takes
    // effect; before exec it would be lost. The report follows start(), so the launcher's wait
    // covers it.
    QTimer::singleShot(0, QCoreApplication::instance(), [this, reportFd] {
        start();
        reportStarted(reportFd);
    });
    const int rc = executeApplication();
    m_control->close();
    QLocalServer::removeServer(path);
    return rc;
}

void ServiceLayer::handleControlConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket* socket = m_control->nextPendingConnection()) {
        // Connected before the peer check, so that a refused socket is deleted after its abort as
        // well.
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerMayControl(socket)) {
            socket->abort();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            // A request may arrive in pieces: return and wait for the next readyRead until the
            // newline is there. More than 64 bytes without one end the connection, so a client
            // cannot make the buffer grow without limit.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxCommandLength)
                    socket->abort();
                return;
            }
            const QByteArray command = socket->readLine(kMaxCommandLength).trimmed();
            QByteArray reply = "ok\n";
            if (command == "terminate") {
                // stop() finishes before the reply, so "ok" means that the service has really
                // stopped its work. The client waits 10 seconds for it and reports a refusal if
                // stop() takes longer. The reply must be written out before quit(), since no event
                // loop is left to send it afterwards.
                stop();
                socket->write(reply);
                socket->waitForBytesWritten(kConnectTimeoutMs);
                QCoreApplication::quit();
                return;
            }
            if (command == "pause") {
                pause();
            } else if (command == "resume") {
                resume();
            } else if (command.startsWith("command ")) {
                bool ok = false;
                // Skips the 8 characters of "command ", so "command 42" passes 42 on.
                const int code = command.mid(8).toInt(&ok);
                if (ok)
                    processCommand(code);
                else
                    reply = "error\n";
            } else {
                reply = "error\n";
            }
            socket->write(reply);
            // Sends what the socket takes at once; the event loop delivers any rest.
            socket->flush();
        });
    }
}

// The client side of handleControlConnection, using blocking calls because no application object
// exists here. The status is 0 whatever happens; the outcome shows in the text, on standard output
// for success and on standard error otherwise.
int ServiceLayer::sendCommand(const QByteArray& command, const char* doneText)
{
    QLocalSocket socket;
    socket.connectToServer(controlSocketPath(m_name, executablePath()));
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        printErr(QStringLiteral("The service %1 is not running\n").arg(m_name));
        return 0;
    }
    socket.write(command + '\n');
    socket.waitForBytesWritten(kReplyTimeoutMs);
    QByteArray reply;
    // Collects pieces until the newline. A timeout or a closed connection ends the loop too, and
    // the incomplete reply then counts as not accepted.
    while (!reply.contains('\n') && socket.waitForReadyRead(kReplyTimeoutMs))
        reply += socket.readAll();
    if (reply.trimmed() == "ok")
        printOut(QStringLiteral("The service %1 %2\n").arg(m_name, QLatin1String(doneText)));
    else
        printErr(QStringLiteral("The service %1 did not accept the request\n").arg(m_name));
    return 0;
}
