#pragma once

#include "server/ServerContext.h"
#include "shell/ServiceApplication.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

class FerrowSessionManager;

// The server as a service: start() is its start-up sequence.
class FerrowApp final : public ServiceApplication<QCoreApplication> {
public:
    FerrowApp(int& argc, char** argv);
    // Ends the process: nothing after the service's run is wanted, and
    // static destructors must not race the connection threads.
    ~FerrowApp() override;

    void LogStartData();
    bool HandleURISchemesinRegistry();

protected:
    void start() override;

private:
    ServerContext m_context;
    // The listeners, made by start() and kept until the process ends.
    std::unique_ptr<FerrowSessionManager> m_sessionManager;
    QStringList m_args;
    QString m_appPath;
    int m_webSocketPort = 8080;
};

int ferrowMain(int argc, char** argv);
