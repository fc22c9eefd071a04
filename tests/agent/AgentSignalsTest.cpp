// Crash diagnostics of the running agent: signals from outside, the -throw
// option and a fault.
#include "AgentFixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

namespace agenttest {
namespace {

class AgentSignals : public AgentTest {};

// The UID is that of the test process, which also fits a signal the agent sends to itself, as both
// run under the same user.
std::string senderLine(int signalNumber, pid_t sender)
{
    return "signalHandler:" + std::to_string(signalNumber) + "; from PID: " + std::to_string(sender) +
           ", UID: " + std::to_string(::getuid()) + ".\n";
}

// Memory figures, then the heading and at least one frame of the agent.
const std::regex kReport("Total System Memory: [0-9.e+]+GB\nAvailable System Memory: [0-9.e+]+GB\nstack trace:\n"
                         "([^\n]*\n)*[^\n]*corvan-remote-session-agent\\([^\n]*\n");

TEST_F(AgentSignals, HandledSignalsAreReportedAndTheAgentCarriesOn)
{
    // Of these four signals, SIGHUP alone is expected to add the memory figures and the stack
    // trace.
    const struct {
        int signalNumber;
        bool report;
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGQUIT, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signalNumber);
        // Each round needs a new guid and a closed gate. The round before left the gate file
        // behind, and with it the first program would end at once.
        const std::string guid = newGuid();
        ::unlink(m_gate.c_str());
        AgentProcess& agent = startServing(guid, path("first" + std::to_string(c.signalNumber)));
        ASSERT_EQ(::kill(agent.pid(), c.signalNumber), 0);
        ASSERT_TRUE(eventually([&] { return contains(agent.out(), senderLine(c.signalNumber, ::getpid())); }))
            << agent.out();

        // Still serving: a shared program is started.
        const std::string marker = path("after" + std::to_string(c.signalNumber));
        AgentProcess& sharer = share("share" + std::to_string(c.signalNumber), guid, markerProgram(marker));
        EXPECT_TRUE(sharer.exitedWith(0));
        EXPECT_TRUE(eventually([&] { return exists(marker); }));

        // Until here the gated program keeps the agent alive; once it ends, the agent can finish
        // with code 0.
        openGate();
        ASSERT_TRUE(agent.wait());
        EXPECT_TRUE(agent.exitedWith(0));
        const std::string out = agent.out();
        EXPECT_EQ(std::regex_search(out, kReport), c.report) << out;
        // The regex alone would also miss an incomplete report, so the heading is checked
        // separately to show that no report was begun.
        EXPECT_EQ(contains(out, "stack trace:"), c.report) << out;
    }
}

TEST_F(AgentSignals, ThrowOptionSignalsTheAgentAlone)
{
    // The agent runs in this test's process group: a hang-up sent to the
    // whole group would reach this process too.
    static volatile sig_atomic_t hangUps = 0;
    struct sigaction counting = {}, previous = {};
    // The handler only touches a volatile sig_atomic_t, as a signal handler may. The agent does
    // not inherit it, because exec resets caught signals to their default.
    counting.sa_handler = [](int) { hangUps = hangUps + 1; };
    ASSERT_EQ(::sigaction(SIGHUP, &counting, &previous), 0);

    AgentProcess& agent = start("throw", {"-throw", "-log", m_log, "-noDecode", newGuid(), "/bin/true"});
    ASSERT_TRUE(agent.wait());
    ::sigaction(SIGHUP, &previous, nullptr);

    EXPECT_TRUE(agent.exitedWith(0)) << agent.out();
    EXPECT_EQ(hangUps, 0);
    const std::string out = agent.out();
    // rfind at position 0 tests for a prefix: the output must begin with this line, and the sender
    // must be the agent itself.
    EXPECT_EQ(out.rfind(senderLine(SIGHUP, agent.pid()), 0), 0u) << out;
    EXPECT_TRUE(std::regex_search(out, kReport)) << out;
    EXPECT_TRUE(logHas("All child processes have exited"));
}

TEST_F(AgentSignals, FaultLeavesItsReportThenAborts)
{
    const std::string guid = newGuid();
    AgentProcess& agent = startServing(guid, path("first"));
    ASSERT_EQ(::kill(agent.pid(), SIGSEGV), 0);
    ASSERT_TRUE(agent.wait());
    // The status is checked for a signal first, since WTERMSIG has no meaning after a normal exit.
    // The agent is sent SIGSEGV but must end by SIGABRT.
    ASSERT_TRUE(WIFSIGNALED(agent.status())) << agent.status();
    EXPECT_EQ(WTERMSIG(agent.status()), SIGABRT);
    const std::string out = agent.out();
    EXPECT_TRUE(contains(out, senderLine(SIGSEGV, ::getpid()))) << out;
    EXPECT_TRUE(std::regex_search(out, kReport)) << out;
}

} // namespace
} // namespace agenttest
