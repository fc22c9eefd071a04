/*
 * Gives each test a scratch folder, a log and a gate file, and launches agents whose programs are
 * small shell scripts. SetUp must succeed first, because the other helpers build their paths from
 * the folder it makes. Programs report back by writing their pid into marker files, and gated ones
 * stay alive until openGate creates the gate. Guids and agents are recorded as they are made, so
 * that TearDown can end the agents and remove their FIFOs.
 */
#include "AgentFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>

namespace agenttest {

namespace {

// Waits for the gate. It also leaves when the scratch folder is gone, and
// after about a minute in any case, so that no program outlives its test (one
// that starts late, after its test has ended, finds no folder).
const char kGatedScript[] = "[ -d \"${2%/*}\" ] && echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; n=0; "
                            "while [ ! -e \"$2\" ] && [ -d \"${2%/*}\" ] && [ $n -lt 6000 ]; do "
                            "sleep 0.01; n=$((n+1)); done";
// The pid goes to a temporary name first; the rename is atomic, so a marker that exists already
// holds the whole pid.
const char kMarkerScript[] = "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";

} // namespace

void AgentTest::SetUp()
{
    char pattern[] = "/tmp/agent-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_log = path("agent.log");
    m_gate = path("gate");
}

void AgentTest::TearDown()
{
    // Must come before the waits: a gated program would otherwise keep its agent busy.
    openGate();
    for (auto& agent : m_agents)
        agent->wait();
    // Destroying an agent kills it if the wait above ran out, so this comes before its FIFO is
    // unlinked.
    m_agents.clear();
    for (const auto& guid : m_guids)
        ::unlink(fifoFor(guid).c_str());
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::string AgentTest::newGuid()
{
    // The counter separates guids within one process, the pid separates processes, and the random
    // number covers a pid that is used again.
    static std::atomic<int> counter{0};
    std::random_device random;
    const std::string guid = "agent-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                             std::to_string(random());
    m_guids.push_back(guid);
    return guid;
}

std::string AgentTest::fifoFor(const std::string& guid) const
{
    return "/tmp/corvan-remote-session-agent-" + std::to_string(::geteuid()) + "/" + guid;
}

std::vector<std::string> AgentTest::gatedProgram(const std::string& marker) const
{
    return {"/bin/sh", "-c", kGatedScript, "sh", marker, m_gate};
}

std::vector<std::string> AgentTest::markerProgram(const std::string& marker) const
{
    return {"/bin/sh", "-c", kMarkerScript, "sh", marker};
}

void AgentTest::openGate() const
{
    writeFile(m_gate, "");
}

AgentProcess& AgentTest::start(const std::string& tag, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {agentBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The vector holds pointers, so references returned earlier stay valid when it grows.
    m_agents.push_back(std::make_unique<AgentProcess>(m_dir, tag, argv));
    return *m_agents.back();
}

AgentProcess& AgentTest::startServing(const std::string& guid, const std::string& marker)
{
    std::vector<std::string> args = {"-log", m_log, "-noDecode", guid};
    const auto program = gatedProgram(marker);
    args.insert(args.end(), program.begin(), program.end());
    AgentProcess& agent = start("start-" + guid, args);
    const std::string fifo = fifoFor(guid);
    // Also stops when the agent has died, so a failed start is reported at once and not after the
    // full guard.
    EXPECT_TRUE(eventually([&] { return exists(fifo) || !agent.running(); })) << "no FIFO";
    EXPECT_TRUE(agent.running()) << agent.out();
    return agent;
}

AgentProcess& AgentTest::share(const std::string& tag, const std::string& guid, const std::vector<std::string>& program)
{
    std::vector<std::string> args = {"-share", "-log", m_log, "-noDecode", guid};
    args.insert(args.end(), program.begin(), program.end());
    AgentProcess& agent = start(tag, args);
    EXPECT_TRUE(agent.wait());
    return agent;
}

void AgentTest::writeRaw(const std::string& guid, const std::string& bytes) const
{
    // With O_NONBLOCK the open fails when nobody reads the FIFO, where it would otherwise block
    // the test.
    const int fd = ::open(fifoFor(guid).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

int AgentTest::markerPid(const std::string& marker) const
{
    // A missing or empty marker gives 0.
    return std::atoi(readFile(marker).c_str());
}

} // namespace agenttest
