// The crash handlers inside a test process.
#include "agent/CrashHandlers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <sstream>

namespace {

// Runs body with standard output going into a pipe and returns what it wrote.
template <typename Body>
std::string captureStdout(Body body)
{
    // The pipe is read only after body has returned, so the output has to fit in the pipe's
    // buffer, or body would block on its write. Text must reach the descriptor itself before body
    // ends; nothing here flushes buffered stdio output.
    int fds[2];
    if (::pipe(fds) != 0)
        return "";
    // Once fds[1] is closed, standard output is the only write end in this process. Putting the
    // saved descriptor back closes that end too, which is what lets the read loop below see end of
    // file.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    body();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return text;
}

TEST(AgentCrashHandlers, InstallsHandlersWithGrowingBlockedSets)
{
    // The test changes process-wide signal actions, so the earlier ones are kept and put back at
    // the end, whatever restoreCrashHandlers() leaves behind.
    struct sigaction saved[NSIG];
    // The order matters: it is the installation order that the growing masks are checked against.
    const int signals[] = {SIGINT, SIGHUP, SIGQUIT, SIGILL, SIGBUS, SIGFPE, SIGSEGV, SIGTERM};
    for (int s : signals)
        ::sigaction(s, nullptr, &saved[s]);

    installCrashHandlers();
    // SIGINT is left out because no handler may block it, not even its own; the loop checks that
    // separately.
    const int blockedBefore[] = {SIGHUP, SIGQUIT, SIGILL, SIGBUS, SIGFPE, SIGSEGV, SIGTERM};
    for (std::size_t i = 0; i < std::size(signals); ++i) {
        struct sigaction current;
        ASSERT_EQ(::sigaction(signals[i], nullptr, &current), 0);
        EXPECT_TRUE(current.sa_flags & SA_SIGINFO) << signals[i];
        EXPECT_FALSE(current.sa_flags & (SA_RESTART | SA_RESETHAND)) << signals[i];
        EXPECT_EQ(current.sa_sigaction, &signalHandler) << signals[i];
        EXPECT_FALSE(sigismember(&current.sa_mask, SIGINT)) << signals[i];
        // Each handler blocks its own signal and the ones installed before it.
        for (std::size_t j = 0; j < std::size(blockedBefore); ++j) {
            // The searched range ends just after signal i, so it includes the handler's own
            // signal. For SIGQUIT at i = 2, SIGHUP and SIGQUIT must be blocked and SIGILL and the
            // later ones must not.
            const bool before = std::find(signals, signals + i + 1, blockedBefore[j]) != signals + i + 1;
            EXPECT_EQ(sigismember(&current.sa_mask, blockedBefore[j]) == 1, before)
                << signals[i] << " blocks " << blockedBefore[j];
        }
    }
    restoreCrashHandlers();
    for (int s : signals)
        ::sigaction(s, &saved[s], nullptr);
}

TEST(AgentCrashHandlers, MemoryReportUsesDefaultFloatFormat)
{
    const std::string text = captureStdout([] { printMemoryReport(); });
    // A fraction, if present, has to end in a nonzero digit, and an exponent does not match:
    // "15.5GB" and "16GB" pass, "15.50GB" fails.
    EXPECT_TRUE(std::regex_match(text, std::regex("Total System Memory: [0-9]+(\\.[0-9]*[1-9])?GB\n"
                                                  "Available System Memory: [0-9]+(\\.[0-9]*[1-9])?GB\n")))
        << text;
}

TEST(AgentCrashHandlers, StackTraceHasOneLinePerFrame)
{
    std::ostringstream stream;
    writeStackTrace(stream);
    const std::string text = stream.str();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(text.rfind("stack trace (use addr2line for more info):\n", 0), 0u) << text;
    // Frames of this program are demangled: "module : function(arguments) offset".
    EXPECT_TRUE(std::regex_search(text, std::regex("\n[^\n]+ : testing::Test::Run\\(\\) 0x[0-9a-f]+\n")))
        << text;
    EXPECT_EQ(text.back(), '\n');

    const std::string printed = captureStdout([] { printStackTraceToStdout(); });
    EXPECT_EQ(printed.rfind("stack trace:\n", 0), 0u) << printed;
    // More than two line ends means the header and at least two frames.
    EXPECT_GT(std::count(printed.begin(), printed.end(), '\n'), 2);
}

TEST(AgentCrashHandlersDeathTest, TerminateHookPrintsTheStackThenAborts)
{
    // The statement runs in a child process, and the expected text is matched against its standard
    // error only. The trace goes to standard output, so that is redirected first.
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            installCrashHandlers();
            std::terminate();
        },
        ::testing::KilledBySignal(SIGABRT), "stack trace:\n");
}

} // namespace
