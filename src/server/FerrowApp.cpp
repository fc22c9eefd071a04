#include "server/FerrowApp.h"

#include "gateway/Listener.h"
#include "gateway/websocket/PortavoStatus.h"
#include "gateway/websocket/ServerWebSocket.h"
#include "session/SessionSetupHost.h"
#include "settings/ISetupHost.h"
#include "settings/SetupSecrets.h"
#include "shell/CommandLine.h"
#include "shell/Log.h"
#include "shell/ProcessHelpers.h"
#include "shell/ServerConfiguration.h"
#include "shell/Translations.h"
#include "shell/Version.h"

#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>

#include <csignal>
#include <cstdio>
#include <exception>

#include <unistd.h>

namespace {

// The crash-test argument "exception": 1 faults, 2 throws, others do nothing.
void throwException(int value)
{
    if (value == 1)
        std::raise(SIGSEGV);
    if (value == 2)
        throw std::exception();
}

} // namespace

FerrowApp::FerrowApp(int& argc, char** argv)
    : ServiceApplication<QCoreApplication>(argc, argv, QString::fromLatin1(CorvanHTML5ServerName()))
{
}

FerrowApp::~FerrowApp()
{
    socket_cleanup();
    fflush(nullptr);
    // 0 on every path but a launcher whose service ended during its start.
    ::_exit(exitStatus());
}

void FerrowApp::LogStartData()
{
    WriteToLogFile(1, QCoreApplication::applicationFilePath());
    WriteToLogFile(1, QStringLiteral("Start time ") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ")));
    WriteToLogFile(1, QStringLiteral("Build is " PORTAVO_VERSION_TEXT));
    WriteToLogFile(1, QStringLiteral("Build number is " PORTAVO_BUILD_NUMBER_TEXT));
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback())
            WriteToLogFile(1, QStringLiteral("IP address: ") + address.toString());
    }
}

bool FerrowApp::HandleURISchemesinRegistry()
{
    QString scheme;
    if (GetLegacyArg(m_args, QStringLiteral("registerUri"), scheme)) {
        if (scheme.isEmpty())
            scheme = QStringLiteral("qxlp");
        registerUriScheme(scheme, QCoreApplication::applicationFilePath(), QCoreApplication::applicationName());
        return true;
    }
    GetBoolArg(m_args, QStringLiteral("unregisterUri"));
    return false;
}

void FerrowApp::start()
{
    ServerConfiguration::Load();
    // The stored-password key of every setup is built from the session
    // layer's machine identity.
    installSetupHost(std::make_shared<SessionSetupHost>());
    LogStartData();

    m_args = QCoreApplication::arguments();
    bool ok = true;
    decodeEncodedUrl(m_args, ok);
    if (!m_args.isEmpty())
        m_appPath = m_args.takeFirst();
    if (!m_args.isEmpty() && m_args.first() == QLatin1String("linvara://")) {
        m_args.removeFirst();
        qDebug() << "ignore URL schema parameter";
    }
    if (HandleURISchemesinRegistry())
        return;
    socket_startup();

    int exceptionValue = 0;
    if (GetIntArg(m_args, QStringLiteral("exception"), exceptionValue))
        throwException(exceptionValue);

    LanguageTranslation& translation = LanguageTranslation::activeLanguageTranslation();
    translation.loadTranslations(true);
    QString language;
    if (GetStringArg(m_args, QStringLiteral("ui-language"), language)) {
        translation.setLanguage(language);
        translation.loadTranslations(false);
    }

    ServerConfiguration::GetValue(QStringLiteral("Communication"), QStringLiteral("Port"), m_webSocketPort, 8080u);
    // Every accepted connection is a WebSocket (or status page) connection,
    // wired by the one context of this process.
    m_context = makeServerContext();
    // TLS connections read the key and certificate anew each time; what
    // would make them all fail is reported once, as the listeners start.
    ServerWebSocket::checkTlsFiles();
    m_sessionManager =
        std::make_unique<FerrowSessionManager>(m_webSocketPort, m_context.connectionFactory(), m_context.browserBudget);
    // The session manager ends the process when neither family listens, so
    // from here on the status page has a port to report.
    PortavoStatus::SetStart();
    quint16 ports[1] = {m_sessionManager->port()};
    PortavoStatus::SetPorts(ports, 1);
    // Once, after the lines of the start and the listeners.
    warnOfBuiltInSetupSecrets();
}

int ferrowMain(int argc, char** argv)
{
    {
        FerrowApp app(argc, argv);
        app.exec();
    }
    return 0;
}
