// Tests of the built server program as a whole: each runs a copy of it in a
// folder of its own, beside its own configuration file.
#include "ServerProcessFixture.h"

#include <sys/syscall.h>

using namespace servertest;

// Both command lines must print the same two lines and end by themselves with status 0; a server
// that stayed up would fail the 60-second wait inside run().
TEST_F(ServerProcess, VersionPrintsVersionAndBuildStampAndExits)
{
    // \A and \z tie the pattern to the whole output, so a stray line before or after the two
    // expected ones fails. The day is [ \d]\d because a one-digit day is padded with a space, as
    // in the compiler's __DATE__.
    const QRegularExpression expected(
        QStringLiteral("\\A9\\.2\\.2\\.59404\\n[A-Z][a-z]{2} [ \\d]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\\n\\z"));
    // The second case puts a longer word that only begins with --version after -exec: it must
    // still print the version and not start the service.
    for (const QStringList& args : {QStringList{QStringLiteral("--version")},
                                    QStringList{QStringLiteral("-exec"), QStringLiteral("--versionX")}}) {
        QByteArray out;
        EXPECT_EQ(run(args, &out), 0) << args.join(' ').toStdString();
        EXPECT_TRUE(expected.match(QString::fromLatin1(out)).hasMatch()) << out.toStdString();
    }
    EXPECT_FALSE(QFile::exists(m_log));
}

// The log is checked as a sequence: executable path, start time, build, build number, addresses,
// IPv4 listener, IPv6 listener, then the setup secrets warning. Moving or adding a start-up line
// in the server therefore means changing the offsets here.
TEST_F(ServerProcess, StartUpLogsTheStartDataThenListensOnBothFamilies)
{
    const quint16 port = freePort();
    // freePort() gives 0 when its attempts are used up, and writeIni() leaves the port setting out
    // for 0, so the server would run on a port this test does not know.
    ASSERT_NE(port, 0);
    writeIni(QString(), port);
    start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));
    // waitForListening() only reads the log; this connection, made over IPv4 loopback, shows that
    // the port is really served.
    EXPECT_TRUE(canConnect(port));
    // The last line of the start.
    EXPECT_TRUE(waitFor([&] { return indexOf(logLines(), QStringLiteral("built-in setup secrets")) >= 0; }));

    // Read only after the last start-up line has appeared, so one snapshot holds all the lines
    // compared below.
    const QStringList lines = logLines();
    // This line is the anchor for the fixed offsets that follow. lines.value() gives an empty
    // string past the end, so a log that is too short fails an expectation instead of reading out
    // of range.
    const int path = indexOf(lines, QStringLiteral("| Warning: ") + m_exe);
    ASSERT_GE(path, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Warning: Start time \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(lines.value(path + 1))
                    .hasMatch());
    EXPECT_TRUE(lines.value(path + 2).endsWith(QLatin1String("Warning: Build is 9.2.2.59404")));
    EXPECT_TRUE(lines.value(path + 3).endsWith(QLatin1String("Warning: Build number is 59404")));
    const int v4 = indexOf(lines, QStringLiteral("Corvan Portavo is listening on ipV4 port %1.").arg(port));
    const int v6 = indexOf(lines, QStringLiteral("Corvan Portavo is listening on ipV6 port %1.").arg(port));
    EXPECT_GT(v4, path + 3);
    EXPECT_GT(v6, v4);
    for (int i = path + 4; i < v4; ++i)
        EXPECT_TRUE(lines[i].contains(QLatin1String("Warning: IP address: "))) << lines[i].toStdString();
    // Every line must carry the full prefix, so a message that spilled over into a second, bare
    // line would fail here.
    for (const QString& line : lines)
        EXPECT_TRUE(kLineFormat.match(line).hasMatch()) << line.toStdString();
    // Managed mode (on by default) with the built-in setup secrets: one
    // warning, after the listeners' lines.
    const int secrets = indexOf(lines, QStringLiteral("| Warning: Managed mode runs on built-in setup secrets"));
    EXPECT_GT(secrets, v6);
    EXPECT_EQ(lines.filter(QStringLiteral("Managed mode runs on built-in setup secrets")).size(), 1);

    // The log holds connection data: not for every local user.
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(m_log).constData(), &st), 0);
    // The mask drops the file type bits of st_mode. The rest must be exactly read and write for
    // the owner, read for the group and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ServerProcess, WithoutAConfigurationFileThePortIs8080)
{
    // The log then goes to its default place, named after the executable.
    const QString name = QStringLiteral("portavo-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // The log folder is shared by the whole machine, so the random name keeps a log from another
    // run from satisfying the checks. No writeIni() may follow, since the missing configuration
    // file is what is tested. The first copy stays in m_executables, and TearDown() looks after
    // both.
    useExecutableName(name);
    const QString log = QStringLiteral("/var/log/corvan/%1.log").arg(name);
    // These files lie outside the temporary folder, which would not take them along. They are
    // listed before the server starts, so they are removed even when an assertion ends the test
    // early.
    m_removeAfter << log << log + QStringLiteral(".2");
    // Port 8080 may be taken on this machine; in a network namespace of its
    // own the server finds it free.
    if (!privateNetworkAvailable()) {
        // The probe lives only in this block, so port 8080 is released again before the server
        // starts. IPv4 alone is probed because a failure on IPv6 is accepted below.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::AnyIPv4, 8080))
            GTEST_SKIP() << "port 8080 is taken and no network namespace can be made";
    }
    QProcess* p = startInPrivateNetwork({QStringLiteral("-exec")});
    const QString v4 = QStringLiteral("| Warning: Corvan Portavo is listening on ipV4 port 8080.");
    const QString v6Listens = QStringLiteral("| Warning: Corvan Portavo is listening on ipV6 port 8080.");
    const QString v6Unable = QStringLiteral("| Warning: Corvan Portavo unable to listen on ipV6 port 8080.");
    // Either IPv6 outcome will do, as the host or the namespace may have no IPv6. The IPv6 line
    // follows the IPv4 one, so the wait also covers the latter. The log's path is passed along
    // because waitFor() would otherwise not watch its folder and would miss the changes.
    ASSERT_TRUE(waitFor([&] {
        const QStringList lines = logLines(log);
        return indexOf(lines, v6Listens) >= 0 || indexOf(lines, v6Unable) >= 0;
    }, 20000, {log})) << logLines(log).join('\n').toStdString();
    const QStringList lines = logLines(log);
    EXPECT_GE(indexOf(lines, QStringLiteral("Configuration: could not open file")), 0);
    EXPECT_GE(indexOf(lines, v4), 0) << lines.join('\n').toStdString();
    p->kill();
    p->waitForFinished(10000);
}

TEST_F(ServerProcess, WhenNeitherFamilyCanListenTheExitStatusIs1)
{
    // Both sockets must stay open until run() returns, since closing either would free its family
    // for the server and it would go on serving.
    QTcpServer v4, v6;
    ASSERT_TRUE(v4.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = v4.serverPort();
    // The result is left unchecked because this may fail where the host has no IPv6, and the
    // server cannot listen on that family then either.
    v6.listen(QHostAddress::AnyIPv6, port);
    writeIni(QString(), port);
    // run() gives -1 for a crash, so 1 can only be the server's own exit status.
    EXPECT_EQ(run({QStringLiteral("-exec")}), 1);
    const QStringList lines = logLines();
    EXPECT_GE(indexOf(lines, QStringLiteral("Corvan Portavo unable to listen on ipV4 port %1.").arg(port)), 0);
    EXPECT_GE(indexOf(lines, QStringLiteral("Corvan Portavo unable to listen on ipV6 port %1.").arg(port)), 0);
}

TEST_F(ServerProcess, TermAndHupAreLoggedWithTheirSenderAndTheServerGoesOn)
{
    const quint16 port = freePort();
    writeIni(QString(), port);
    QProcess* p = start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));
    // The start's last line: after it the server is idle and writes nothing
    // between a signal's lines.
    ASSERT_TRUE(waitForLog(QStringLiteral("built-in setup secrets")));
    const qint64 pid = p->processId();

    ::kill(pid_t(pid), SIGTERM);
    const QString from = QStringLiteral("from PID: %1, UID: %2.").arg(::getpid()).arg(::getuid());
    // This is the last of the three lines SIGTERM leaves, so once it is there the snapshot below
    // holds the other two as well.
    ASSERT_TRUE(waitForLog(QStringLiteral("SIGTERM from processName:")));
    QStringList lines = logLines();
    // The signal's number and its sender are matched as one text, for example "signalHandler: 15;
    // from PID: 4242, UID: 1000." The sender is this test process, hence getpid() and getuid().
    const int first = indexOf(lines, QStringLiteral("Fatal: signalHandler: 15; ") + from);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(lines.value(first + 1).endsWith(
        QStringLiteral("Fatal: SIGTERM from pid:%1 by user:%2").arg(::getpid()).arg(::getuid())));
    EXPECT_TRUE(lines.value(first + 2).contains(QLatin1String("Fatal: SIGTERM from processName:")) &&
                lines.value(first + 2).contains(QLatin1String("server_test")))
        << lines.value(first + 2).toStdString();
    EXPECT_TRUE(canConnect(port));

    ::kill(pid_t(pid), SIGHUP);
    ASSERT_TRUE(waitForLog(QStringLiteral("Fatal: signalHandler: 1; ") + from));
    EXPECT_EQ(p->state(), QProcess::Running);
    EXPECT_TRUE(canConnect(port));
    lines = logLines();
    // SIGHUP must leave a single line with nothing after it: in a log of 20 lines its index is 19.
    EXPECT_EQ(indexOf(lines, QStringLiteral("Fatal: signalHandler: 1;")), lines.size() - 1);

    // A fault after them still ends the process with its stack trace. It is
    // sent to the main thread, as a fault of its own code would come.
    ASSERT_EQ(::syscall(SYS_tgkill, pid_t(pid), pid_t(pid), SIGSEGV), 0);
    // The trace is written before the process aborts; how long the end then
    // takes is the system's (a core dump handed to a collector, say).
    EXPECT_TRUE(waitForLog(QStringLiteral("Fatal: stack trace:"), 60000)) << logLines().join('\n').toStdString();
    ASSERT_TRUE(p->waitForFinished(120000))
        << "state " << int(p->state()) << "; stderr: " << p->readAllStandardError().toStdString();
    // CrashExit means that a signal ended the process; a handler that wrote the trace and then
    // called exit() would fail here.
    EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);
    lines = logLines();
    // The fault's report has a fixed shape counted from this line: total memory at +1, available
    // memory at +2, the trace's heading at +3 and the first frame at +4.
    const int segv = indexOf(lines, QStringLiteral("Fatal: signalHandler: 11;"));
    ASSERT_GE(segv, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Fatal: Total System Memory: \\d+\\.\\d\\d GB$"))
                    .match(lines.value(segv + 1))
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Fatal: Available System Memory: \\d+\\.\\d\\d GB$"))
                    .match(lines.value(segv + 2))
                    .hasMatch());
    EXPECT_TRUE(lines.value(segv + 3).endsWith(QLatin1String("Fatal: stack trace:")));
    // Frames are indented by two spaces after the usual one, which tells them from ordinary
    // messages.
    EXPECT_TRUE(lines.value(segv + 4).contains(QLatin1String("| Fatal:   ")));
}

// The thread that writes the signals' lines must still log a fault signal
// sent to it from outside, not leave the trace to standard error only.
TEST_F(ServerProcess, AFaultSignalSentToTheSignalThreadLeavesItsTraceInTheLog)
{
    const quint16 port = freePort();
    writeIni(QString(), port);
    QProcess* p = start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));
    ASSERT_TRUE(waitForLog(QStringLiteral("built-in setup secrets")));
    const pid_t pid = pid_t(p->processId());
    // No thread has the id 0, so it stands for "not found" until the search below succeeds.
    pid_t notifier = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    // Each folder under task is named after a thread id, and its comm file holds the thread's name
    // and a line break, hence trimmed(). A thread that ends during the search only makes open()
    // fail and is passed over.
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "signals")
            notifier = pid_t(tid.toInt());
    }
    ASSERT_NE(notifier, 0) << "no thread named signals";

    // tgkill aims at one thread, whereas kill() would let the kernel choose any thread of the
    // process that does not block the signal.
    ASSERT_EQ(::syscall(SYS_tgkill, pid, notifier, SIGBUS), 0);
    EXPECT_TRUE(waitForLog(QStringLiteral("Fatal: stack trace:"), 60000)) << logLines().join('\n').toStdString();
    ASSERT_TRUE(p->waitForFinished(120000));
    EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);
    const QStringList lines = logLines();
    const int bus = indexOf(lines, QStringLiteral("Fatal: signalHandler: %1; from PID: %2, UID: %3.")
                                       .arg(SIGBUS).arg(::getpid()).arg(::getuid()));
    ASSERT_GE(bus, 0) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.value(bus + 3).endsWith(QLatin1String("Fatal: stack trace:")));
    EXPECT_TRUE(lines.value(bus + 4).contains(QLatin1String("| Fatal:   ")));
    // Finding the trace in the log is not enough: the message of the fallback to standard error
    // must be absent too.
    EXPECT_FALSE(p->readAllStandardError().contains("log writer unavailable"));
}

TEST_F(ServerProcess, UncaughtExceptionsAndFaultsLeaveAStackTrace)
{
    struct {
        QStringList args;
        const char* before;   // a line that comes before the trace
    } cases[] = {
        {{QStringLiteral("-throw")}, nullptr},
        {{QStringLiteral("-exec"), QStringLiteral("-exception:2")}, "Build is"},
        {{QStringLiteral("-exec"), QStringLiteral("-exception:1")}, "Fatal: signalHandler: 11;"},
    };
    writeIni(QString(), freePort());
    for (const auto& c : cases) {
        // Without this, the trace of the case before could be found and pass for this one's.
        QFile::remove(m_log);
        // run() turns a crash into -1, so a process that merely exits with an error status does
        // not pass.
        EXPECT_EQ(run(c.args), -1) << c.args.join(' ').toStdString();
        const QStringList lines = logLines();
        const int trace = indexOf(lines, QStringLiteral("Fatal: stack trace:"));
        ASSERT_GE(trace, 0) << c.args.join(' ').toStdString();
        if (c.before) {
            EXPECT_GE(indexOf(lines, QLatin1String(c.before)), 0);
        }
        // Frames of the program itself, written "  module : name ...".
        EXPECT_GT(indexOf(lines, QStringLiteral("| Fatal:   %1 : ").arg(m_exe), trace), trace)
            << lines.join('\n').toStdString();
    }
    // Any other value starts the server normally.
    const quint16 port = freePort();
    writeIni(QString(), port);
    QFile::remove(m_log);
    start({QStringLiteral("-exec"), QStringLiteral("-exception:7")});
    EXPECT_TRUE(waitForListening(port));
}

TEST_F(ServerProcess, EarlyMessagesAreQueuedThenWrittenAndCopiedToStandardError)
{
    const quint16 port = freePort();
    // writeIni() puts this text straight after logFilename, so both keys fall into the [Logging]
    // section, ahead of [Communication].
    writeIni(QStringLiteral("LogLevel=0\nLogAllToStdErr=true\n"), port);
    QProcess* p = start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));
    const QStringList lines = logLines();
    // The configuration's own messages come from before it was loaded.
    const int early = indexOf(lines, QStringLiteral("Configuration: Create section: Logging"));
    const int path = indexOf(lines, QStringLiteral("| Warning: ") + m_exe);
    EXPECT_GE(early, 0);
    // The queued messages must come out in the order they arose, ahead of the start data, although
    // they were made before the log's file name was known.
    EXPECT_LT(early, path);
    p->kill();
    p->waitForFinished(10000);
    const QString err = QString::fromUtf8(p->readAllStandardError());
    // On standard error each line starts with its level's digit, 1 for a warning and 0 for a debug
    // message. Without the multiline option ^ matches only at the very start of the text, so \n is
    // the alternative for the later lines.
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral("(^|\\n)1 \\d\\d/\\d\\d/\\d\\d .*Warning: Build is 9\\.2\\.2\\.59404\\n"))))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral("(^|\\n)0 .*Debug: .*Configuration: Create section: Logging"))));
}

TEST_F(ServerProcess, TheLogIsRotatedAtTheSizeLimit)
{
    const quint16 port = freePort();
    writeIni(QStringLiteral("MaxLogSize=300\n"), port);
    start({QStringLiteral("-exec")});
    // With so small a limit the rotation can fall before or after the IPv6 line, so both files are
    // searched.
    ASSERT_TRUE(waitFor([&] { return indexOf(logLines() + logLines(m_log + ".2"), QStringLiteral("ipV6 port")) >= 0; }));
    const QStringList older = logLines(m_log + QStringLiteral(".2"));
    ASSERT_FALSE(older.isEmpty());
    // The limit is checked against what is already written: a file is moved aside once it has
    // grown past 300 bytes, so the older one is larger than the limit, not smaller.
    EXPECT_GT(QFileInfo(m_log + QStringLiteral(".2")).size(), 300);
    for (const QString& line : older)
        EXPECT_TRUE(kLineFormat.match(line).hasMatch()) << line.toStdString();
}

TEST_F(ServerProcess, ALanguageFileOnlyComesFromTheLanguageTable)
{
    QDir(m_dir.path()).mkdir(QStringLiteral("Translations"));
    QFile french(m_dir.filePath(QStringLiteral("Translations/French.lang")));
    ASSERT_TRUE(french.open(QIODevice::WriteOnly));
    // The two escaped bytes are one accented letter in UTF-8, written out so that the source
    // file's own encoding does not matter.
    french.write("STR_UNABLE_TO_CONNECT_TO=Impossible de se connecter \xC3\xA0\n");
    // The text must be on disk before the server starts, or it could read an empty file.
    french.close();

    struct {
        const char* language;
        const char* logged;
    } cases[] = {
        {"-ui-language:FR-FR", "Loaded 1 texts from %1/Translations/French.lang"},
        {"-ui-language:../Translations/French", "ui-language ../Translations/French is not a known language code"},
    };
    for (const auto& c : cases) {
        const quint16 port = freePort();
        writeIni(QStringLiteral("LogLevel=0\n"), port);
        QFile::remove(m_log);
        QProcess* p = start({QStringLiteral("-exec"), QString::fromLatin1(c.language)});
        ASSERT_TRUE(waitForListening(port));
        const QStringList lines = logLines();
        // The built-in English texts load in both cases, so a refused code still leaves the server
        // with texts. The count has to follow any change to that resource.
        EXPECT_GE(indexOf(lines, QStringLiteral("Loaded 284 texts from :/Resources/Translations/English.lang")), 0);
        // replace() is used rather than arg() because the second text has no %1, and arg() would
        // print a warning for it.
        EXPECT_GE(indexOf(lines, QString::fromLatin1(c.logged).replace(QLatin1String("%1"), m_dir.path())), 0) << c.language;
        p->kill();
        p->waitForFinished(10000);
    }
}

TEST_F(ServerProcess, TheLauncherStartsADetachedServiceThatTerminateStops)
{
    const quint16 port = freePort();
    writeIni(QString(), port);
    QByteArray out, err;
    // The launcher ends at once while the service it started lives on. m_process then holds only
    // the finished launcher, so the service can be seen just through its log, its port and its
    // control socket.
    EXPECT_EQ(run({}), 0);
    ASSERT_TRUE(waitForListening(port));
    // The detached copy runs in the root folder, marked for the service run.
    EXPECT_EQ(run({}, &out, &err), 0);
    EXPECT_TRUE(err.contains("The service Corvan Portavo could not start\n")) << err.toStdString();

    EXPECT_EQ(run({QStringLiteral("-terminate")}, &out, &err), 0);
    EXPECT_TRUE(out.contains("The service Corvan Portavo has been terminated")) << out.toStdString() << err.toStdString();
    // The port may close a little after the command has been answered, so this waits instead of
    // checking once.
    EXPECT_TRUE(waitFor([&] { return !canConnect(port); }));
    EXPECT_EQ(run({QStringLiteral("-t")}, &out, &err), 0);
    EXPECT_TRUE(err.contains("is not running")) << err.toStdString();
}

TEST_F(ServerProcess, OneFamilyIsEnoughToServe)
{
    QTcpServer v6;
    const quint16 port = freePort();
    // Qt binds AnyIPv6 to IPv6 only, so this takes one family and leaves the same port free on
    // IPv4 for the server.
    ASSERT_TRUE(v6.listen(QHostAddress::AnyIPv6, port)) << "no IPv6 on this host";
    writeIni(QString(), port);
    QProcess* p = start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForLog(QStringLiteral("Corvan Portavo unable to listen on ipV6 port %1.").arg(port)));
    EXPECT_GE(indexOf(logLines(), QStringLiteral("Corvan Portavo is listening on ipV4 port %1.").arg(port)), 0);
    // canConnect() uses the IPv4 loopback address, so it cannot be answered by this test's own
    // IPv6 listener.
    EXPECT_TRUE(canConnect(port));
    EXPECT_EQ(p->state(), QProcess::Running);
}

TEST_F(ServerProcess, AForegroundServiceStoppedByTerminateExitsWithStatus0)
{
    const quint16 port = freePort();
    writeIni(QString(), port);
    QProcess* service = start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));
    // The command needs a QProcess of its own: run() would replace m_process, which holds the
    // service being stopped.
    QProcess control;
    control.start(m_exe, {QStringLiteral("-t")});
    ASSERT_TRUE(control.waitForFinished(30000));
    EXPECT_EQ(control.exitCode(), 0);
    // The end of the control command does not mean that the service has ended, so that is waited
    // for separately, before its exit status is read.
    ASSERT_TRUE(service->waitForFinished(30000));
    EXPECT_EQ(service->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service->exitCode(), 0);
}

TEST_F(ServerProcess, ARegistrationRunWritesTheSchemeAndOpensNoListener)
{
    const quint16 port = freePort();
    writeIni(QString(), port);
    start({QStringLiteral("-exec"), QStringLiteral("-registerUri"), QStringLiteral("myscheme")});
    // The stores are INI files in the working directory.
    const QString classes = m_dir.filePath(QStringLiteral("HKEY_CLASSES_ROOT"));
    // The file's existence shows only that writing has begun; its content is read after the
    // process has ended.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(classes); }));
    // The control command is served by the event loop, so once it is
    // answered the start-up has returned.
    QProcess control;
    control.start(m_exe, {QStringLiteral("-t")});
    ASSERT_TRUE(control.waitForFinished(30000));
    ASSERT_TRUE(m_process->waitForFinished(30000));
    const QStringList lines = logLines();
    // This shows that the log was really written, without which the next check would also pass on
    // an empty one.
    EXPECT_GE(indexOf(lines, QStringLiteral("Build number is 59404")), 0);
    // "listen" is part of both the success and the failure message, so neither may appear: not
    // even an attempt to open a port is logged.
    EXPECT_LT(indexOf(lines, QStringLiteral("listen")), 0);
    QFile f(classes);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("[myscheme]")) << text.toStdString();
    EXPECT_TRUE(text.contains("-quillbox")) << text.toStdString();
}
