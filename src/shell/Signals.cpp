#include "shell/Signals.h"

#include "shell/Log.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <thread>

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// Signal handling is split in two. The handler itself only does
// async-signal-safe work: it captures the return addresses, writes one
// fixed-size record to a pipe with write(2) and, for the signals that end the
// process, waits with poll(2) for the reply. A notifier thread reads the
// records and does the logging, which needs locks, the heap and the file
// system, and must never run inside a handler (a signal that arrives while
// its thread holds the log's mutex would otherwise deadlock the process).

namespace {

constexpr int kMaxFrames = 64;
constexpr int kFatalReplyTimeoutMs = 5000;

struct SignalRecord {
    int signo;
    pid_t pid;
    uid_t uid;
    int frameCount;
    void* frames[kMaxFrames];
};
static_assert(sizeof(SignalRecord) <= PIPE_BUF, "one record must be written atomically");

struct sigaction sigact;
std::terminate_handler terminateHandler = nullptr;

int s_recordPipe[2] = {-1, -1};
int s_replyPipe[2] = {-1, -1};
std::atomic<long> s_notifierTid{0};
// True while the notifier waits for a record: it then holds no lock and is
// in no library call but read(2).
std::atomic<bool> s_notifierWaiting{false};

bool isFatal(int signo)
{
    return signo != SIGTERM && signo != SIGHUP;
}

void writeStackFrames(void* const* frames, int count, int skip)
{
    WriteToLogFile(3, QStringLiteral("stack trace:"));
    if (count <= 0) {
        WriteToLogFile(3, QStringLiteral("  <empty, possibly corrupt>"));
        return;
    }
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return;
    for (int i = skip; i < count; ++i)
        WriteToLogFile(3, formatStackFrame(symbols[i]));
    std::free(symbols);
}

void logMemory()
{
    const double page = double(sysconf(_SC_PAGESIZE));
    const double gib = 1024.0 * 1024.0 * 1024.0;
    WriteToLogFile(3, QStringLiteral("Total System Memory: %1 GB")
                          .arg(double(sysconf(_SC_PHYS_PAGES)) * page / gib, 0, 'f', 2));
    WriteToLogFile(3, QStringLiteral("Available System Memory: %1 GB")
                          .arg(double(sysconf(_SC_AVPHYS_PAGES)) * page / gib, 0, 'f', 2));
}

void handleRecord(const SignalRecord& r)
{
    WriteToLogFile(3, QStringLiteral("signalHandler: %1; from PID: %2, UID: %3.")
                          .arg(r.signo)
                          .arg(r.pid)
                          .arg(uint(r.uid)));
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = r.signo;
    info.si_pid = r.pid;
    info.si_uid = r.uid;
    switch (r.signo) {
    case SIGQUIT:
        logSignalSource("SIGQUIT", &info);
        break;
    case SIGILL:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
        logMemory();
        // Frame 0 is the handler that captured the stack.
        writeStackFrames(r.frames, r.frameCount, 1);
        break;
    case SIGTERM:
        logSignalSource("SIGTERM", &info);
        break;
    default:
        break;
    }
    DumpLogQueue();
}

void notifierLoop()
{
    s_notifierTid = long(::syscall(SYS_gettid));
    pthread_setname_np(pthread_self(), "signals");
    // The signals the service survives, sent by other processes, go to the
    // other threads, which can always write to the pipe. A fault signal sent
    // from outside may still land here: the handler then logs it itself.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGHUP, SIGQUIT, SIGTERM})
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    for (;;) {
        SignalRecord r;
        s_notifierWaiting = true;
        const ssize_t n = ::read(s_recordPipe[0], &r, sizeof r);
        s_notifierWaiting = false;
        if (n < 0 && errno == EINTR)
            continue;
        if (n != ssize_t(sizeof r))
            return;
        handleRecord(r);
        if (isFatal(r.signo)) {
            const char done = 1;
            while (::write(s_replyPipe[1], &done, 1) < 0 && errno == EINTR) {
            }
        }
    }
}

void writeRaw(const char* text)
{
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Used when the notifier cannot do the work: the fault is on its own thread
// while it handles a record, or it did not answer in time (its thread is blocked, for example on a lock
// held by the faulting thread).
void fallbackReport(const SignalRecord& r)
{
    writeRaw("signalHandler: fatal signal, log writer unavailable; stack trace:\n");
    backtrace_symbols_fd(r.frames, r.frameCount, STDERR_FILENO);
}

} // namespace

void signalHandler(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    SignalRecord r;
    r.signo = signal;
    r.pid = info ? info->si_pid : 0;
    r.uid = info ? info->si_uid : 0;
    r.frameCount = isFatal(signal) ? backtrace(r.frames, kMaxFrames) : 0;

    const bool onNotifier = long(::syscall(SYS_gettid)) == s_notifierTid.load();
    if (!isFatal(signal)) {
        if (!onNotifier) {
            // Non-blocking: if the notifier is stuck, the event is dropped
            // rather than the signalled thread.
            const ssize_t ignored = ::write(s_recordPipe[1], &r, sizeof r);
            (void)ignored;
        }
        errno = savedErrno;
        return;
    }

    bool reported = false;
    if (onNotifier) {
        // Sent from outside (a fault of the notifier's own code comes while
        // it is busy): waiting in read(2), the notifier's thread is between
        // records and holds nothing, so it may do its logging here.
        if (s_notifierWaiting.load()) {
            handleRecord(r);
            reported = true;
        }
    } else if (::write(s_recordPipe[1], &r, sizeof r) == ssize_t(sizeof r)) {
        struct pollfd p = {s_replyPipe[0], POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, kFatalReplyTimeoutMs);
        } while (rc < 0 && errno == EINTR);
        reported = rc > 0;
    }
    if (!reported)
        fallbackReport(r);
    abort();
}

void initSignals()
{
    // backtrace() loads its unwinder on first use, which may allocate; do it
    // now so that the handler never does.
    void* warm[2];
    backtrace(warm, 2);

    if (::pipe2(s_recordPipe, O_CLOEXEC) == 0 && ::pipe2(s_replyPipe, O_CLOEXEC) == 0) {
        ::fcntl(s_recordPipe[1], F_SETFL, O_NONBLOCK);
        std::thread(notifierLoop).detach();
    }

    std::memset(&sigact, 0, sizeof sigact);
    sigact.sa_sigaction = signalHandler;
    sigemptyset(&sigact.sa_mask);
    sigact.sa_flags = SA_SIGINFO;

    int status = sigaction(SIGINT, &sigact, nullptr);
    if (status != 0)
        fprintf(stderr, "initSignals SIGINT status = %d", status);

    static const struct {
        int signo;
        const char* name;
    } blocking[] = {{SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"}, {SIGBUS, "SIGBUS"},
                    {SIGFPE, "SIGFPE"}, {SIGSEGV, "SIGSEGV"}, {SIGTERM, "SIGTERM"}};
    for (const auto& s : blocking) {
        sigaddset(&sigact.sa_mask, s.signo);
        status = sigaction(s.signo, &sigact, nullptr);
        if (status != 0)
            fprintf(stderr, "initSignals %s status = %d", s.name, status);
    }
    terminateHandler = std::set_terminate(myterminate);
}

void uninitSignals(bool abortProcess)
{
    sigemptyset(&sigact.sa_mask);
    // The terminate handler stays in place after SIGTERM and SIGHUP, which the
    // service survives: a later uncaught exception must still leave its trace.
    if (abortProcess && terminateHandler)
        std::set_terminate(terminateHandler);
    DumpLogQueue();
    if (abortProcess)
        abort();
}

void myterminate()
{
    printStackTrace();
    uninitSignals(true);
}

void printStackTrace()
{
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // Frame 0 is this function.
    writeStackFrames(frames, count, 1);
}

void logSignalSource(const char* signalName, siginfo_t* info)
{
    const QString name = QString::fromLatin1(signalName);
    const pid_t pid = info ? info->si_pid : 0;
    const uid_t uid = info ? info->si_uid : 0;
    WriteToLogFile(3, QStringLiteral("%1 from pid:%2 by user:%3").arg(name).arg(pid).arg(uint(uid)));

    QString joined;
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // Files under /proc report a size of 0, so read until the end. The words
    // are joined without separators; the zero bytes between the arguments are
    // not white space and stay.
    if (file.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromLocal8Bit(file.readAll());
        for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            joined += word;
    }
    if (!joined.isEmpty())
        WriteToLogFile(3, QStringLiteral("%1 from processName:%2").arg(name, joined));
    else
        WriteToLogFile(3, QStringLiteral("%1 no process name found").arg(name));
}

QString formatStackFrame(const char* symbol)
{
    const QByteArray text(symbol ? symbol : "");
    int open = -1, plus = -1, close = -1;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(')
            open = i;
        else if (c == '+')
            plus = i;
        else if (c == ')' && plus >= 0) {
            close = i;
            break;
        }
    }
    if (close < 0 || open < 0 || open > plus)
        return QStringLiteral("  %1").arg(QString::fromLocal8Bit(text));

    const QByteArray module = text.left(open);
    const QByteArray mangled = text.mid(open + 1, plus - open - 1);
    const QByteArray offset = text.mid(plus + 1, close - plus - 1);
    int status = -1;
    char* demangled = mangled.isEmpty() ? nullptr
                                        : abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    QString line;
    if (demangled && status == 0) {
        line = QStringLiteral("  %1 : %2 + %3")
                   .arg(QString::fromLocal8Bit(module), QString::fromLocal8Bit(demangled),
                        QString::fromLocal8Bit(offset));
    } else {
        line = QStringLiteral("  %1 : %2()+%3")
                   .arg(QString::fromLocal8Bit(module), QString::fromLocal8Bit(mangled),
                        QString::fromLocal8Bit(offset));
    }
    std::free(demangled);
    return line;
}
