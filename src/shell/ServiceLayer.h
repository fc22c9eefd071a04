#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;
class QLocalServer;

// Runs a program as a background service and controls it from the command
// line. The first argument after the program path may be a switch:
//   -i/-install, -u/-uninstall, -e/-exec, -t/-terminate, -p/-pause,
//   -r/-resume, -c/-command <n>, -v/-version, -h/-help.
// Without a switch the program starts a detached copy of itself, marked by
// the environment variable QTSERVICE_RUN, in the root directory; that copy
// (and "-exec" in the foreground) runs the service. The launcher waits until
// the detached copy's start-up is over and fails when the copy ended first.
// The running service answers control commands on a local socket under
// /var/tmp/.
class ServiceLayer {
public:
    ServiceLayer(int& argc, char** argv, const QString& name);
    virtual ~ServiceLayer();

    ServiceLayer(const ServiceLayer&) = delete;
    ServiceLayer& operator=(const ServiceLayer&) = delete;

    // Acts on the command line; returns when the run, or the control action,
    // is over.
    int exec();

    const QString& serviceName() const { return m_name; }
    // The process's exit status after exec(): 0, or 1 when a launcher's
    // service ended before its start-up was over.
    int exitStatus() const { return m_exitStatus; }

    // The control socket of a service run from this executable.
    static QString controlSocketPath(const QString& serviceName, const QString& executablePath);

protected:
    virtual void start() = 0;
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void processCommand(int code) { (void)code; }

    virtual void createApplication(int& argc, char** argv) = 0;
    virtual int executeApplication() = 0;

private:
    int runService();
    int startDetached();
    int sendCommand(const QByteArray& command, const char* doneText);
    void handleControlConnection();
    bool instanceAnswers() const;
    QString executablePath() const;

    int& m_argc;
    char** m_argv;
    QString m_name;
    QLocalServer* m_control = nullptr;
    int m_exitStatus = 0;
};
