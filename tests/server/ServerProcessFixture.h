#pragma once

// The fixture of the tests of the built server program as a whole: each runs
// a copy of it in a folder of its own, beside its own configuration file.
#include "shell/ServiceLayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace servertest {

inline QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "server_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// A port that is free on both address families right now.
inline quint16 freePort()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer v4, v6;
        if (!v4.listen(QHostAddress::AnyIPv4, 0))
            continue;
        if (v6.listen(QHostAddress::AnyIPv6, v4.serverPort()) || v6.serverError() != QAbstractSocket::AddressInUseError)
            return v4.serverPort();
    }
    return 0;
}

inline bool canConnect(quint16 port, const QHostAddress& address = QHostAddress::LocalHost)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(2000);
}

inline const QRegularExpression kLineFormat(
    QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\| [ \\d]{7}\\d+ \\| "
                   "(Debug|Warning|Critical|Fatal|System): "));

class ServerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(m_dir.isValid());
        useExecutableName(QStringLiteral("corvan-portavo"));
        m_log = m_dir.filePath(QStringLiteral("server.log"));
    }

    void TearDown() override
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
        for (const QString& exe : m_executables) {
            // A detached service of a test that stopped early is no child of
            // ours: it is asked to end, so it removes its own socket.
            const QStringList sockets = controlSockets(exe);
            if (answers(sockets.first())) {
                QProcess control;
                control.start(exe, {QStringLiteral("-terminate")});
                control.waitForFinished(30000);
                waitFor([&] { return !answers(sockets.first()); }, 10000);
            }
            // A killed or crashed service leaves its control socket behind.
            m_removeAfter << sockets;
        }
        for (const QString& f : m_removeAfter)
            QFile::remove(f);
        for (const QString& exe : m_executables) {
            for (const QString& socket : controlSockets(exe))
                EXPECT_FALSE(QFileInfo::exists(socket)) << "left behind: " << socket.toStdString();
        }
    }

    // Waits until `condition` holds, checking it again only when something
    // that can change its answer happens: a file in the test's folder, in
    // `paths` or in a control socket's folder is made, changed or removed,
    // or the server process writes or ends. Bounded by `timeoutMs`.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000,
                 const QStringList& paths = QStringList()) const
    {
        if (condition())
            return true;
        QFileSystemWatcher watcher;
        const auto watch = [&] {
            QStringList wanted{m_dir.path()};
            for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
                wanted << m_dir.filePath(name);
            QStringList more = paths;
            for (const QString& exe : m_executables)
                more << controlSockets(exe);
            for (const QString& path : more)
                wanted << path << QFileInfo(path).absolutePath();
            const QStringList watched = watcher.files() + watcher.directories();
            QStringList add;
            for (const QString& path : wanted) {
                if (!watched.contains(path) && !add.contains(path) && QFileInfo::exists(path))
                    add << path;
            }
            if (!add.isEmpty())
                watcher.addPaths(add);
        };
        watch();
        QEventLoop loop;
        bool held = false;
        const auto check = [&] {
            watch();
            if (condition()) {
                held = true;
                loop.quit();
            }
        };
        QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, check);
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, check);
        if (m_process) {
            QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, &loop, check);
            QObject::connect(m_process.get(), &QProcess::readyReadStandardError, &loop, check);
            QObject::connect(m_process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                             check);
        }
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        // A change between the first check and the watches' start.
        QTimer::singleShot(0, &loop, check);
        loop.exec();
        return held || condition();
    }

    // The control socket a service run from `exe` uses: named after the path
    // the running program sees, which is the canonical one.
    static QStringList controlSockets(const QString& exe)
    {
        const QString name = QStringLiteral("Corvan Portavo");
        QStringList paths{ServiceLayer::controlSocketPath(name, exe)};
        const QString canonical = QFileInfo(exe).canonicalFilePath();
        if (!canonical.isEmpty() && canonical != exe)
            paths << ServiceLayer::controlSocketPath(name, canonical);
        return paths;
    }

    static bool answers(const QString& socketPath)
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        const bool connected = socket.waitForConnected(2000);
        socket.abort();
        return connected;
    }

    void useExecutableName(const QString& name)
    {
        m_exe = m_dir.filePath(name);
        m_executables << m_exe;
        QFile::remove(m_exe);
        ASSERT_TRUE(QFile::copy(QStringLiteral(PORTAVO_SERVER_BINARY), m_exe));
        QFile::setPermissions(m_exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The configuration beside the executable; the log goes into the folder.
    void writeIni(const QString& extra = QString(), quint16 port = 0)
    {
        QString text = QStringLiteral("[Logging]\nlogFilename=%1\n").arg(m_log) + extra;
        if (port)
            text += QStringLiteral("\n[Communication]\nPort=%1\n").arg(port);
        QFile ini(m_exe + QStringLiteral(".ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(text.toUtf8());
    }

    QProcess* start(const QStringList& args) { return startProgram(m_exe, args); }

    // Whether a network namespace of its own can be made for the server, in
    // which every port (8080 among them) is free.
    static bool privateNetworkAvailable()
    {
        static const bool available =
            QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")}) == 0;
        return available;
    }

    // Starts the server in a network namespace of its own when one can be
    // made, else as start() does.
    QProcess* startInPrivateNetwork(const QStringList& args)
    {
        if (!privateNetworkAvailable())
            return start(args);
        return startProgram(QStringLiteral("unshare"), QStringList{QStringLiteral("-n"), m_exe} + args);
    }

    // Runs `program` (the server itself, or a program that becomes it).
    QProcess* startProgram(const QString& program, const QStringList& args)
    {
        m_process.reset(new QProcess);
        m_process->setWorkingDirectory(m_dir.path());
        m_process->start(program, args);
        EXPECT_TRUE(m_process->waitForStarted(10000));
        return m_process.get();
    }

    // Runs the program to its end and gives its exit code (-1 on a crash).
    int run(const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr)
    {
        QProcess* p = start(args);
        EXPECT_TRUE(p->waitForFinished(60000));
        if (out)
            *out = p->readAllStandardOutput();
        if (err)
            *err = p->readAllStandardError();
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    QStringList logLines(const QString& path = QString()) const
    {
        QFile f(path.isEmpty() ? m_log : path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    int indexOf(const QStringList& lines, const QString& needle, int from = 0) const
    {
        for (int i = from; i < lines.size(); ++i) {
            if (lines[i].contains(needle))
                return i;
        }
        return -1;
    }

    bool waitForLog(const QString& needle, int timeoutMs = 20000, const QString& path = QString()) const
    {
        return waitFor([&] { return indexOf(logLines(path), needle) >= 0; }, timeoutMs,
                       path.isEmpty() ? QStringList() : QStringList{path});
    }

    bool waitForListening(quint16 port)
    {
        return waitForLog(QStringLiteral("Corvan Portavo is listening on ipV4 port %1.").arg(port)) &&
               waitForLog(QStringLiteral("on ipV6 port %1.").arg(port));
    }

    QTemporaryDir m_dir;
    QString m_exe;
    // Every copy of the program this test ran.
    QStringList m_executables;
    QString m_log;
    QStringList m_removeAfter;
    std::unique_ptr<QProcess> m_process;
};

} // namespace servertest
