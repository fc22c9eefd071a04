#include "agent/CrashHandlers.h"

#include "agent/AgentText.h"

#include <execinfo.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>

namespace {

constexpr int kMaxFrames = 64;

std::terminate_handler g_previousTerminate = nullptr;

// Everything below that runs inside signalHandler uses only write(2) and
// stack buffers: a signal can arrive while malloc or stdio hold their locks,
// and touching either from the handler would deadlock instead of reporting.
void writeAll(const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeText(const char* text)
{
    writeAll(text, std::strlen(text));
}

void writeNumber(long long value)
{
    char digits[32];
    writeAll(digits, formatDecimal(value, digits, sizeof digits));
}

void writeGigabytes(const char* label, double bytes)
{
    char number[48];
    writeText(label);
    writeAll(number, formatDefaultFloat(bytes / (1024.0 * 1024.0 * 1024.0), number, sizeof number));
    writeText("GB\n");
}

// The raw frames, one per line, straight from the return addresses: the
// demangler allocates, so the handler leaves names as the linker knows them.
void printSignalStackTrace()
{
    void* frames[kMaxFrames];
    writeText("stack trace:\n");
    const int count = ::backtrace(frames, kMaxFrames);
    if (count <= 0) {
        writeText("  <empty, possibly corrupt>\n");
        return;
    }
    ::backtrace_symbols_fd(frames + 1, count - 1, STDOUT_FILENO);
}

// The frames after the first (the function that took the trace), demangled.
void writeFrames(std::ostream& stream, void* const* frames, int count)
{
    char** lines = ::backtrace_symbols(frames, count);
    if (!lines)
        return;
    for (int i = 1; i < count; ++i)
        stream << formatStackFrame(lines[i]) << '\n';
    std::free(lines);
}

bool isFault(int signalNumber)
{
    return signalNumber == SIGILL || signalNumber == SIGBUS || signalNumber == SIGFPE || signalNumber == SIGSEGV;
}

} // namespace

void installCrashHandlers()
{
    // backtrace() loads the unwinder on its first use, which allocates; do
    // that now so that the signal handler never has to.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    const int signals[] = {SIGINT, SIGHUP, SIGQUIT, SIGILL, SIGBUS, SIGFPE, SIGKILL, SIGSEGV, SIGTERM};
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signalNumber : signals) {
        // Each handler blocks the signals installed before it (SIGINT
        // excepted) and its own.
        if (signalNumber != SIGINT)
            sigaddset(&blocked, signalNumber);
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = signalHandler;
        action.sa_mask = blocked;
        action.sa_flags = SA_SIGINFO;
        // SIGKILL cannot be caught; the system refuses it and that is fine.
        ::sigaction(signalNumber, &action, nullptr);
    }
    g_previousTerminate = std::set_terminate(terminateHook);
}

void restoreCrashHandlers()
{
    std::set_terminate(g_previousTerminate);
}

void terminateHook()
{
    printStackTraceToStdout();
    restoreCrashHandlers();
    std::abort();
}

void printMemoryReport()
{
    // sysinfo(2) is a plain system call; sysconf(_SC_PHYS_PAGES) gives the
    // same figures but is not promised to be async-signal-safe.
    struct sysinfo memory;
    if (::sysinfo(&memory) != 0)
        return;
    const double unit = memory.mem_unit ? memory.mem_unit : 1;
    writeGigabytes("Total System Memory: ", static_cast<double>(memory.totalram) * unit);
    writeGigabytes("Available System Memory: ", static_cast<double>(memory.freeram) * unit);
}

__attribute__((noinline)) void writeStackTrace(std::ostream& stream)
{
    void* frames[kMaxFrames];
    stream << "stack trace (use addr2line for more info):\n";
    const int count = ::backtrace(frames, kMaxFrames);
    if (count <= 0) {
        stream << "  <empty, possibly corrupt>";
        return;
    }
    writeFrames(stream, frames, count);
}

__attribute__((noinline)) void printStackTraceToStdout()
{
    void* frames[kMaxFrames];
    std::ostringstream stream;
    stream << "stack trace:\n";
    const int count = ::backtrace(frames, kMaxFrames);
    if (count <= 0)
        stream << "  <empty, possibly corrupt>\n";
    else
        writeFrames(stream, frames, count);
    const std::string text = stream.str();
    writeAll(text.data(), text.size());
}

void signalHandler(int signalNumber, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    writeText("signalHandler:");
    writeNumber(signalNumber);
    writeText("; from PID: ");
    writeNumber(info ? info->si_pid : 0);
    writeText(", UID: ");
    writeNumber(info ? info->si_uid : 0);
    writeText(".\n");

    if (signalNumber == SIGHUP || isFault(signalNumber)) {
        printMemoryReport();
        printSignalStackTrace();
    }
    // Returning from a fault would only run into it again.
    if (isFault(signalNumber))
        std::abort();

    // SIGHUP, SIGINT, SIGQUIT and SIGTERM deliberately do not end the agent:
    // it goes on serving and reaping until its programs are gone. (Setting
    // the terminate handler is a single atomic exchange, safe in here.)
    restoreCrashHandlers();
    errno = savedErrno;
}
