// Start mode and share mode together: real agents, real programs, the real
// FIFO.
#include "AgentFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace agenttest {
namespace {

class AgentStartShare : public AgentTest {};

// Field 4 (parent pid) and field 6 (session id) of /proc/<pid>/stat.
bool procStat(int pid, int& parent, int& session)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last closing one.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    char state = 0;
    int group = 0;
    // For "42 (a b) S 7 42 42" this reads state S, parent 7, group 42 and session 42. A process
    // that is gone gives empty text and has already returned false above.
    return std::sscanf(text.c_str() + close + 1, " %c %d %d %d", &state, &parent, &group, &session) == 4;
}

TEST_F(AgentStartShare, SingleProgramRunsAndTheAgentCleansUp)
{
    const std::string guid = newGuid();
    AgentProcess& agent = start("true", {"-log", m_log, "-noDecode", guid, "/bin/true"});
    ASSERT_TRUE(agent.wait());
    EXPECT_TRUE(agent.exitedWith(0));
    // rfind at position 0 tests for a prefix; the pid that follows the parenthesis can't be known
    // here.
    EXPECT_EQ(agent.out().rfind("2\nstarted /bin/true (", 0), 0u) << agent.out();
    EXPECT_TRUE(logHas(") exited with code 0\r\n"));
    EXPECT_TRUE(logHas("] All child processes have exited\r\n"));
    EXPECT_FALSE(exists(fifoFor(guid)));
}

TEST_F(AgentStartShare, SecondInstanceHandsItsProgramToTheFirst)
{
    const std::string guid = newGuid();
    const std::string first = path("first");
    const std::string second = path("second");
    AgentProcess& agent = startServing(guid, first);
    // startServing waits for the FIFO, not for the program, so the marker may come later.
    ASSERT_TRUE(eventually([&] { return exists(first); }));

    // The FIFO lives in a folder only this user may enter.
    struct stat info;
    ASSERT_EQ(::lstat(fifoFor(guid).c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // The mask drops the file type but keeps the set-id and sticky bits, so these must be clear
    // too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    const std::string dir = fifoFor(guid).substr(0, fifoFor(guid).rfind('/'));
    ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    AgentProcess& sharer = share("share", guid, gatedProgram(second));
    // The sharer has ended here while its program still waits at the gate, so it does not stay for
    // the program's end.
    EXPECT_TRUE(sharer.exitedWith(0)) << sharer.out();
    ASSERT_TRUE(eventually([&] { return exists(second); })) << logText();

    // The shared program is a child of the first agent, not of the second.
    int parent = 0, session = 0;
    // Has to be read while the gate is closed: /proc has no entry for a program that has ended and
    // been reaped.
    ASSERT_TRUE(procStat(markerPid(second), parent, session));
    EXPECT_EQ(parent, agent.pid());
    EXPECT_TRUE(agent.running());

    // Lets both programs go. The log is read after the agent's exit, so its last lines are in it.
    openGate();
    ASSERT_TRUE(agent.wait());
    EXPECT_TRUE(agent.exitedWith(0));
    const std::string log = logText();
    EXPECT_TRUE(contains(log, "] start prog: /bin/sh -c ")) << log;
    EXPECT_TRUE(contains(log, "/bin/sh (" + std::to_string(markerPid(first)) + ") exited with code 0\r\n")) << log;
    EXPECT_TRUE(contains(log, "/bin/sh (" + std::to_string(markerPid(second)) + ") exited with code 0\r\n")) << log;
    // The two programs are counted down one by one, whichever ends first.
    EXPECT_TRUE(contains(log, "] Now have 1 children\r\n")) << log;
    EXPECT_TRUE(contains(log, "] Now have 0 children\r\n")) << log;
    EXPECT_TRUE(contains(log, "] All child processes have exited\r\n")) << log;
    EXPECT_TRUE(contains(agent.out(), "started /bin/sh (" + std::to_string(markerPid(second)) + ")\n"));
    EXPECT_FALSE(exists(fifoFor(guid)));
}

TEST_F(AgentStartShare, ProgramsDoNotInheritTheFifo)
{
    const std::string guid = newGuid();
    startServing(guid, path("first"));
    const std::string listing = path("fds");
    AgentProcess& sharer = share("share", guid, {"/bin/sh", "-c", "ls -l /proc/$$/fd/ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"", "sh", listing});
    EXPECT_TRUE(sharer.exitedWith(0));
    // The listing gets its final name by a rename, so it is complete once it exists.
    ASSERT_TRUE(eventually([&] { return exists(listing); }));
    const std::string fds = readFile(listing);
    EXPECT_TRUE(contains(fds, " 1 -> " + listing + ".tmp\n")) << fds;
    // A descriptor open on the FIFO would be listed as a link to its path.
    EXPECT_FALSE(contains(fds, fifoFor(guid))) << fds;
}

TEST_F(AgentStartShare, ShareWithoutAServingAgentFailsWithAListing)
{
    const std::string guid = newGuid();
    // No agent was started for this guid, so there is no FIFO at its path.
    AgentProcess& sharer = share("share", guid, {"/bin/true"});
    EXPECT_TRUE(sharer.exitedWith(1));
    const std::string log = logText();
    const std::string dir = fifoFor(guid).substr(0, fifoFor(guid).rfind('/'));
    EXPECT_TRUE(contains(log, "] Error: ProcessShare: open: " + fifoFor(guid) + " \nListing files in " + dir + "\n"))
        << log;
    EXPECT_TRUE(contains(log, ": No such file or directory\r\n")) << log;
}

TEST_F(AgentStartShare, FifoWithoutReaderFailsAtOnce)
{
    // Left behind by a start-mode agent that was killed: nobody reads it.
    const std::string guid = newGuid();
    AgentProcess& serving = start("serve", {"-log", m_log, "-noDecode", guid, "/bin/true"});
    ASSERT_TRUE(serving.wait()); // makes sure the folder exists
    // Would fail if the agent had left its own FIFO behind, as mkfifo does not replace an existing
    // file.
    ASSERT_EQ(::mkfifo(fifoFor(guid).c_str(), 0600), 0);
    AgentProcess& sharer = share("share", guid, {"/bin/true"});
    EXPECT_TRUE(sharer.exitedWith(1));
    // This is the text for ENXIO, which a non-blocking open for writing gives on a FIFO without a
    // reader.
    EXPECT_TRUE(logHas(": No such device or address\r\n")) << logText();
}

TEST_F(AgentStartShare, ShareWritesOnlyIntoItsOwnUsersFifo)
{
    const std::string guid = newGuid();
    AgentProcess& serving = start("serve", {"-log", m_log, "-noDecode", guid, "/bin/true"});
    // After this the folder exists and the path is free for the files placed there below.
    ASSERT_TRUE(serving.wait());
    const std::string fifo = fifoFor(guid);

    // A regular file at the FIFO path.
    writeFile(fifo, "");
    AgentProcess& toFile = share("file", guid, {"/bin/true"});
    EXPECT_TRUE(toFile.exitedWith(1));
    EXPECT_TRUE(logHas("Error: ProcessShare: open: " + fifo + ": not a FIFO of this user\r\n")) << logText();
    // The refusal must come before any write, so the file is still empty.
    EXPECT_EQ(readFile(fifo), "");
    ::unlink(fifo.c_str());

    // A symbolic link at the FIFO path, even to a FIFO somebody reads.
    const std::string elsewhere = path("elsewhere");
    ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would block until a writer came, and so would the read further
    // down.
    const int reader = ::open(elsewhere.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), fifo.c_str()), 0);
    AgentProcess& toLink = share("link", guid, {"/bin/true"});
    EXPECT_TRUE(toLink.exitedWith(1));
    // The text for ELOOP, which open gives for a symbolic link when told not to follow it.
    EXPECT_TRUE(logHas(": Too many levels of symbolic links\r\n")) << logText();
    char byte;
    // Gives 0 when no writer has the FIFO open and -1 when one has but sent nothing; 1 would mean
    // that a byte got through the link.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::unlink(fifo.c_str());

    // A FIFO of another user with a reader behind it.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        // Giving a file to another user takes root, hence the condition around this part.
        ASSERT_EQ(::chown(fifo.c_str(), 65534, 65534), 0);
        // With a reader present, the refusal can't be due to a FIFO that nobody reads.
        const int foreignReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(foreignReader, 0);
        AgentProcess& toForeign = share("foreign", guid, {"/bin/true"});
        EXPECT_TRUE(toForeign.exitedWith(1));
        EXPECT_LE(::read(foreignReader, &byte, 1), 0) << "nothing was written";
        ::close(foreignReader);
        ::unlink(fifo.c_str());
    }
    ::close(reader);
}

TEST_F(AgentStartShare, ChildInItsOwnSessionIsAwaited)
{
    const std::string guid = newGuid();
    const std::string first = path("first");
    const std::string second = path("second");
    // setsid starts the gated shell in a new session. The pid in the marker is the shell's, and
    // the checks below show that it is still the agent's direct child.
    std::vector<std::string> args = {"-log", m_log, "-noDecode", guid, "/usr/bin/setsid"};
    for (const auto& part : gatedProgram(first))
        args.push_back(part);
    AgentProcess& agent = start("agent", args);
    // Both are needed: the marker for the pid, the FIFO for the share that follows.
    ASSERT_TRUE(eventually([&] { return exists(first) && exists(fifoFor(guid)); }));
    int parent = 0, session = 0;
    ASSERT_TRUE(procStat(markerPid(first), parent, session));
    EXPECT_EQ(parent, agent.pid());
    EXPECT_EQ(session, markerPid(first)) << "the program leads its own session";

    // Its only child is outside its process group, yet the agent serves on.
    AgentProcess& sharer = share("share", guid, markerProgram(second));
    EXPECT_TRUE(sharer.exitedWith(0)) << sharer.out();
    // The count is back at 1 when the shared program has ended and the gated one remains. The
    // marker was written before that end, so it can be checked without waiting.
    ASSERT_TRUE(eventually([&] { return logHas("] Now have 1 children\r\n"); })) << logText();
    EXPECT_TRUE(exists(second));
    EXPECT_TRUE(agent.running());
    EXPECT_TRUE(exists(fifoFor(guid)));

    openGate();
    ASSERT_TRUE(agent.wait());
    EXPECT_TRUE(agent.exitedWith(0));
    // The log names the program as it was launched, although the same pid has long been running
    // the shell.
    EXPECT_TRUE(logHas("/usr/bin/setsid (" + std::to_string(markerPid(first)) + ") exited with code 0\r\n"))
        << logText();
}

TEST_F(AgentStartShare, ProgramThatCannotBeExecutedIsReported)
{
    const std::string program = path("not-a-program");
    writeFile(program, "just text\n");
    // With the execute bits set, the content is what makes the launch fail, not the permissions.
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    AgentProcess& agent = start("agent", {"-log", m_log, "-noDecode", newGuid(), program});
    ASSERT_TRUE(agent.wait());
    // A program that can't be launched does not change the agent's own exit code.
    EXPECT_TRUE(agent.exitedWith(0));
    // Compared as a whole, so nothing else may appear on standard error.
    EXPECT_EQ(agent.err(), "Cannot launch " + program + ": Exec format error\n");
    EXPECT_TRUE(logHas("] Was unable to launch: " + program + "\r\n")) << logText();
    EXPECT_TRUE(logHas("] All child processes have exited\r\n"));
}

TEST_F(AgentStartShare, ChildKilledBySignalIsLoggedAndTheOthersAwaited)
{
    const std::string guid = newGuid();
    const std::string victim = path("victim");
    AgentProcess& agent = startServing(guid, path("first"));
    // exec keeps the pid while sleep replaces the shell, so the pid in the marker is that of the
    // process to kill, and no shell is left between it and the agent. The log still names /bin/sh,
    // the program that was launched.
    AgentProcess& sharer =
        share("share", guid, {"/bin/sh", "-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; exec sleep 1000", "sh", victim});
    EXPECT_TRUE(sharer.exitedWith(0));
    ASSERT_TRUE(eventually([&] { return exists(victim); }));
    const int pid = markerPid(victim);
    // An unreadable marker gives 0, and kill with pid 0 would hit the test's whole process group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    ASSERT_TRUE(eventually([&] {
        return logHas("/bin/sh (" + std::to_string(pid) + ") had a state change signaled term\r\n");
    })) << logText();
    // The one left is the program at the gate, so the agent must go on running.
    ASSERT_TRUE(eventually([&] { return logHas("] Now have 1 children\r\n"); })) << logText();
    EXPECT_TRUE(agent.running());
    openGate();
    ASSERT_TRUE(agent.wait());
    EXPECT_TRUE(agent.exitedWith(0));
    EXPECT_TRUE(logHas("] Now have 0 children\r\n"));
}

TEST_F(AgentStartShare, ConcurrentAndLargeRequestsArriveWhole)
{
    const std::string guid = newGuid();
    AgentProcess& agent = startServing(guid, path("first"));

    // Started together; most requests are larger than PIPE_BUF, one far
    // larger than the FIFO's capacity.
    const std::size_t fillers[] = {10, 5000, 20000, 20000, 70000, 100000, 3000, 20000};
    std::vector<AgentProcess*> sharers;
    std::vector<std::string> markers;
    for (std::size_t i = 0; i < std::size(fillers); ++i) {
        markers.push_back(path("m" + std::to_string(i)));
        std::vector<std::string> args = {"-share", "-log", m_log, "-noDecode", guid};
        for (const auto& part : markerProgram(markers.back()))
            args.push_back(part);
        // The script uses only its first argument, so the filler enlarges the request without
        // changing what the program does.
        args.push_back(std::string(fillers[i], static_cast<char>('a' + i)));
        // start returns at once, where share would wait for each sharer and so remove the overlap.
        sharers.push_back(&start("share" + std::to_string(i), args));
    }
    for (auto* sharer : sharers) {
        ASSERT_TRUE(sharer->wait());
        EXPECT_TRUE(sharer->exitedWith(0)) << sharer->out();
    }
    // The result is not used, because the loop below names each marker that is missing.
    eventually([&] { return std::all_of(markers.begin(), markers.end(), exists); });
    for (const auto& marker : markers)
        EXPECT_TRUE(exists(marker)) << marker << "\n" << logText().substr(0, 2000);
    // Parts of two requests mixed together would not decode, and the agent would log a rejection.
    EXPECT_FALSE(logHas("rejected request"));
    EXPECT_TRUE(agent.running());
}

} // namespace
} // namespace agenttest
