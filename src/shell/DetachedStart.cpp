/*
 * Starts a copy of the program in its own session and learns through a pipe whether it came up.
 * The launcher side builds the arguments and environment, forks, and then waits for the report,
 * the end of the pipe or the timeout. The copy first calls takeStartReportDescriptor, does its
 * start-up, and passes the descriptor to reportStarted.
 */
#include "shell/DetachedStart.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char kRunMark[] = "QTSERVICE_RUN";
const char kReportVariable[] = "QTSERVICE_START_REPORT_FD";
const char kStarted[] = "started\n";

// The name has to be followed by "=", so a variable whose name is merely longer, such as
// QTSERVICE_RUNNER, does not match.
bool hasName(const char* entry, const char* name)
{
    const size_t length = std::strlen(name);
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

QString endedText(int status)
{
    // Status 127 is also what the child gives when it cannot change folder or execute the program.
    if (WIFEXITED(status))
        return QStringLiteral("it ended with status %1 before its start-up was over").arg(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("it ended on signal %1 before its start-up was over").arg(WTERMSIG(status));
    return QStringLiteral("it ended before its start-up was over");
}

} // namespace

DetachedStart startDetachedService(const QString& program, int argc, char** argv, int timeoutMs)
{
    DetachedStart result;
    int fds[2];
    // Both ends close on exec, so the copy does not inherit the read end. The child lifts the flag
    // from the write end alone.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.reason = QStringLiteral("no pipe for its start report: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }

    // Everything the copy needs is made before the fork; after it the child
    // only makes calls that are safe there.
    const QByteArray path = QFile::encodeName(program);
    // The program path takes the place of argv[0]. The child changes to the root folder before it
    // executes, so a relative path would be looked up from there.
    std::vector<std::string> args{path.toStdString()};
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        // Old entries are left out, because a lookup could otherwise find a stale one ahead of
        // those added below.
        if (!hasName(*entry, kRunMark) && !hasName(*entry, kReportVariable))
            env.emplace_back(*entry);
    }
    env.push_back(std::string(kRunMark) + "=1");
    env.push_back(std::string(kReportVariable) + "=" + std::to_string(fds[1]));
    std::vector<char*> argPointers, envPointers;
    // Pointers are taken only once the vector is complete: a later insertion could move the
    // strings and leave the pointers dangling.
    for (std::string& a : args)
        argPointers.push_back(&a[0]);
    argPointers.push_back(nullptr);
    for (std::string& e : env)
        envPointers.push_back(&e[0]);
    envPointers.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        result.reason = QStringLiteral("fork failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    // The child leaves by _exit on failure, so the exit handlers and unflushed buffers copied from
    // the launcher do not run a second time.
    if (pid == 0) {
        ::setsid();
        if (::chdir("/") != 0)
            ::_exit(127);
        // The write end is the one descriptor the copy inherits on purpose.
        ::fcntl(fds[1], F_SETFD, 0);
        ::execve(argPointers[0], argPointers.data(), envPointers.data());
        ::_exit(127);
    }
    ::close(fds[1]);

    // The launcher has closed its own write end by now; while it stayed open, the pipe could never
    // reach its end.
    QByteArray report;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Worked out anew on each pass, so interruptions and partial reads do not lengthen the
        // wait: after 1500 of 60000 ms, 58500 remain.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) {
            result.reason = QStringLiteral("it did not finish its start-up within %1 s").arg(timeoutMs / 1000);
            break;
        }
        pollfd waiting{fds[0], POLLIN, 0};
        const int ready = ::poll(&waiting, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            result.reason = QStringLiteral("its start report could not be read: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        // Goes back to the time check at the top, which sets the reason.
        if (ready == 0)
            continue;
        char buffer[64];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0) {
            report.append(buffer, int(got));
            // The report can arrive in pieces, so the search covers all bytes so far. Success
            // leaves the reason empty.
            if (report.contains(kStarted))
                break;
            continue;
        }
        // Closed unreported: the copy ended.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.reason = endedText(status);
        break;
    }
    ::close(fds[0]);
    return result;
}

int takeStartReportDescriptor()
{
    const char* text = ::getenv(kReportVariable);
    if (!text)
        return -1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The whole text has to be a number from 0 to 65535; "7x", "-1" and an empty text are refused.
    const bool valid = errno == 0 && end != text && *end == '\0' && value >= 0 && value < 65536;
    ::unsetenv(kReportVariable);
    if (!valid)
        return -1;
    const int descriptor = int(value);
    // Checks that the descriptor is open. The close-on-exec flag, lifted for the hand-over, is
    // then set again.
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags < 0)
        return -1;
    ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
    return descriptor;
}

void reportStarted(int descriptor)
{
    if (descriptor < 0)
        return;
    const char* data = kStarted;
    // Leaves out the terminator, so 8 bytes are sent. The loop goes on after a short write.
    size_t left = sizeof kStarted - 1;
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        data += written;
        left -= size_t(written);
    }
    ::close(descriptor);
}
