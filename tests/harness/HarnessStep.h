#pragma once

// One step of the peer script (xrdp-peer.sh show, grab, ...) run as a child
// process, so that the test can go on serving its RDP connection while the
// step works: the X server paints through xrdp, which waits for its client.
// The step's output goes to a log file; a step still running when the
// object goes away is ended (by its pid) and reaped.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace portavo::test {

class HarnessStep {
public:
    HarnessStep(const std::string& script, const std::vector<std::string>& args, const QString& logPath)
        : m_log(logPath)
    {
        std::vector<std::string> all = {"bash", script};
        all.insert(all.end(), args.begin(), args.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(logPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("bash", argv.data());
            ::_exit(127);
        }
        // Readable once the child has ended, so a poll(2) can wait for its
        // end together with other descriptors.
        if (m_pid > 0)
            m_exit = int(::syscall(SYS_pidfd_open, m_pid, 0));
    }
    HarnessStep(const HarnessStep&) = delete;
    HarnessStep& operator=(const HarnessStep&) = delete;
    ~HarnessStep()
    {
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_exit >= 0)
            ::close(m_exit);
    }

    // -1 when the child could not be watched (it was not started).
    int exitDescriptor() const { return m_exit; }

    bool finished()
    {
        if (m_pid <= 0 || m_done)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_done = true;
            m_status = status;
        }
        return m_done;
    }
    bool succeeded() const { return m_pid > 0 && m_done && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }
    std::string output() const
    {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

private:
    QString m_log;
    pid_t m_pid = -1;
    int m_exit = -1;
    bool m_done = false;
    int m_status = 0;
};

} // namespace portavo::test
