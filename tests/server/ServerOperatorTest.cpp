// What an operator sees when the server cannot run as configured.
#include "ServerProcessFixture.h"

using namespace servertest;

// A bad line discards the whole file, so the server runs on its defaults (a
// port and a log file the operator did not choose): the line and the reason
// are warnings in the log the server does use, and are written to standard
// error. A line that may hold a secret is shown hidden.
TEST_F(ServerProcess, ABadConfigurationLineIsAWarningInTheLogAndOnStandardError)
{
    const struct {
        const char* lines;      // from line 5, after [Logging] and [Communication]
        const char* reason;     // the reason line
        const char* secret;     // text that must not be shown, or nullptr
    } cases[] = {
        {"[Other]\nbroken line\n", "Configuration: invalid format at line 6: broken line", nullptr},
        {"[Broken\n", "Configuration: invalid section at line 5: [Broken", nullptr},
        {"[Setup Secrets]\nXteaKey 00112233445566778899aabbccddeeff\n",
         "Configuration: invalid format at line 6: (hidden)", "00112233"},
        {"[Other]\nAdminPassword hunter2\n", "Configuration: invalid format at line 6: (hidden)", "hunter2"},
    };
    for (const auto& c : cases) {
        // The discarded file named the log, so the default log is written.
        const QString name = QStringLiteral("portavo-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        useExecutableName(name);
        const QString log = QStringLiteral("/var/log/corvan/%1.log").arg(name);
        m_removeAfter << log << log + QStringLiteral(".2");
        writeIni(QStringLiteral("[Communication]\nPort=%1\n").arg(freePort()) + QLatin1String(c.lines));
        // The server falls back to port 8080; on its own network it cannot
        // take that port from anyone.
        QProcess* p = startInPrivateNetwork({QStringLiteral("-exec")});
        ASSERT_TRUE(waitForLog(QStringLiteral("on ipV6 port 8080."), 20000, log)) << c.reason;
        p->kill();
        p->waitForFinished(10000);

        const QStringList lines = logLines(log);
        const int reason = indexOf(lines, QLatin1String(c.reason));
        ASSERT_GE(reason, 0) << c.reason << "\n" << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[reason].contains(QLatin1String("| Warning: "))) << lines[reason].toStdString();
        EXPECT_TRUE(lines.value(reason + 1).contains(QLatin1String("| Warning: ")) &&
                    lines.value(reason + 1).contains(QLatin1String("Failed to load configuration")))
            << lines.value(reason + 1).toStdString();
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("%1: %2\n").arg(name, QLatin1String(c.reason)))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("%1: Failed to load configuration \"%2.ini\"; every setting keeps its default\n")
                                     .arg(name, m_exe)))
            << err.toStdString();
        if (c.secret) {
            EXPECT_FALSE(err.contains(QLatin1String(c.secret))) << err.toStdString();
            EXPECT_FALSE(lines.join('\n').contains(QLatin1String(c.secret)));
        }
    }
}

// The launcher waits for its detached service's start-up: a service that
// ends during it (here: neither address family can listen) is reported, and
// the launcher's own status is not 0.
TEST_F(ServerProcess, TheLauncherReportsAServiceThatEndsDuringItsStart)
{
    QTcpServer v4, v6;
    ASSERT_TRUE(v4.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = v4.serverPort();
    v6.listen(QHostAddress::AnyIPv6, port);
    writeIni(QString(), port);
    QByteArray out, err;
    EXPECT_EQ(run({}, &out, &err), 1);
    EXPECT_TRUE(err.contains("The service Corvan Portavo could not start: it ended with status 1 before its "
                             "start-up was over\n"))
        << err.toStdString();
    EXPECT_GE(indexOf(logLines(), QStringLiteral("Corvan Portavo unable to listen on ipV4 port %1.").arg(port)), 0);
}

// TLS files that every TLS connection would fail on are reported once at
// start, with their paths, at the level of the missing-key case.
TEST_F(ServerProcess, TlsFileProblemsAreLoggedWhenTheListenersStart)
{
    const quint16 port = freePort();
    writeIni(QString(), port);
    const QString key = m_dir.filePath(QStringLiteral("Portavo.key"));
    const QString certificate = m_dir.filePath(QStringLiteral("Portavo.crt"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("genrsa"), QStringLiteral("-out"), key, QStringLiteral("2048")});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    QFile::setPermissions(key, QFileDevice::Permissions(0x6044));
    QFile garbage(certificate);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a certificate\n");
    garbage.close();

    start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));
    const QStringList lines = logLines();
    const int v4 = indexOf(lines, QStringLiteral("on ipV4 port %1.").arg(port));
    const int mode = indexOf(lines, QStringLiteral("| Critical: TLS connections cannot be served as configured: key %1 is "
                                                   "readable by every user (mode 0644)").arg(key));
    const int pem = indexOf(lines, QStringLiteral("| Critical: TLS connections cannot be served as configured: certificate "
                                                  "%1 holds no certificate in PEM form").arg(certificate));
    EXPECT_GE(mode, 0) << lines.join('\n').toStdString();
    EXPECT_GT(pem, mode) << lines.join('\n').toStdString();
    EXPECT_GT(v4, pem) << lines.join('\n').toStdString();
}
