// The agent's command line, its errors and its log, run as a real process.
#include "AgentFixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>

namespace agenttest {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AgentCommandLine : public AgentTest {};

const char kUsage[] = "Usage: corvan-remote-session-agent [-version | -share | -start | -noDecode | -log <file>]*  "
                      "guid program args ... \r\n";

// Rebuilds the agent's message word for word. Each argument is followed by a space, so the
// arguments "-" and "guid" end the text in "- guid " before the line break, and an empty list
// leaves just the space after the program path.
std::string parseError(const std::vector<std::string>& args)
{
    std::string text = "Error: RemoteSessionAgent: Could not parse command line:" + agentBinary() + " ";
    for (const auto& arg : args)
        text += arg + " ";
    return text + "\r\n";
}

// The count line tells how far parsing got. With "-noDecode onlyaguid" the option is consumed and
// one word is left, hence "1"; the cases with nullptr fail among the options, so no count may
// appear.
TEST_F(AgentCommandLine, UnusableCommandLinesPrintUsageAndFail)
{
    const struct {
        std::vector<std::string> args;
        const char* countLine; // printed only once the options are read
    } cases[] = {
        {{}, "0\n"},
        {{"-noDecode", "onlyaguid"}, "1\n"},
        {{"-bogus", "guid", "/bin/true"}, nullptr},
        {{"-Start", "guid", "/bin/true"}, nullptr}, // options are case-sensitive
        {{"-", "guid", "/bin/true"}, nullptr},
        {{"-noDecode", "-log"}, nullptr},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        AgentProcess& agent = start("case" + std::to_string(index++), c.args);
        // The exit status and the full output are settled only once the process has ended, so a
        // failed wait stops the test here.
        ASSERT_TRUE(agent.wait());
        EXPECT_TRUE(agent.exitedWith(1));
        const std::string out = agent.out();
        // A search with rfind from position 0 can match only at the very start, which makes this a
        // prefix check.
        if (c.countLine)
            EXPECT_EQ(out.rfind(c.countLine, 0), 0u) << out;
        else
            EXPECT_FALSE(std::regex_search(out, std::regex("^[0-9]+\n"))) << out;
        EXPECT_TRUE(contains(out, kUsage)) << out;
        EXPECT_TRUE(contains(out, parseError(c.args))) << out;
        EXPECT_TRUE(contains(out, "stack trace (use addr2line for more info):\n")) << out;
        EXPECT_FALSE(contains(out, "started ")) << out;
    }
}

// "-bogus" makes the command line fail in the test above. Here it follows "-version" and the exit
// status is still 0, which shows that nothing after "-version" is parsed.
TEST_F(AgentCommandLine, VersionEndsParsingAndStartsNothing)
{
    const std::string guid = newGuid();
    AgentProcess& agent = start("version", {"-version", "-bogus", guid, "/bin/true"});
    ASSERT_TRUE(agent.wait());
    EXPECT_TRUE(agent.exitedWith(0));
    // The whole output is compared, so this number has to change together with the version the
    // agent prints.
    EXPECT_EQ(agent.out(), "show vers\n9.2.2.59404\n");
    EXPECT_FALSE(exists(fifoFor(guid)));
}

TEST_F(AgentCommandLine, GuidThatLeavesTheFifoFolderIsRefused)
{
    // The process id keeps a file left by another run from upsetting the check at the end.
    const std::string escape = "agent-test-escape-" + std::to_string(::getpid());
    // Covers a step up, a subfolder and the two special folder names. "a..b" holds no separator
    // and is expected to be refused as well.
    const std::string guids[] = {"../" + escape, "sub/" + escape, "..", ".", "a..b"};
    int index = 0;
    for (const auto& guid : guids) {
        SCOPED_TRACE(guid);
        AgentProcess& agent = start("guid" + std::to_string(index++), {"-log", m_log, "-noDecode", guid, "/bin/true"});
        ASSERT_TRUE(agent.wait());
        EXPECT_TRUE(agent.exitedWith(1));
        EXPECT_TRUE(contains(agent.out(), "Error: ParseCommandLine: Invalid guid: " + guid + "\r\n")) << agent.out();
        EXPECT_FALSE(contains(agent.out(), "started "));
    }
    // This is where "../" plus the name leads from a folder directly under /tmp.
    EXPECT_FALSE(exists("/tmp/" + escape));
}

TEST_F(AgentCommandLine, ProgramMustBeARegularFileTheCallerMayExecute)
{
    const std::string plain = path("plain.txt");
    writeFile(plain, "data\n");
    ::chmod(plain.c_str(), 0644);

    // A socket with its owner-execute bit passes a bare mode-bit test.
    const std::string socketPath = path("sock");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path field has a fixed size. A longer path is cut off rather than written past the end,
    // and the chmod of the full path below then fails the test.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    // Closing the socket does not remove its file, so the path can still be given to the agent.
    ASSERT_EQ(::chmod(socketPath.c_str(), 0755), 0);

    // In order: a file without execute permission, an executable socket, a directory, whose
    // execute bit only means that it may be searched, and a path that does not exist.
    const std::string programs[] = {plain, socketPath, m_dir, path("missing")};
    int index = 0;
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        // Given in Base64, reported decoded.
        AgentProcess& agent =
            start("exe" + std::to_string(index++), {"-log", m_log, newGuid(), base64Encode(program)});
        ASSERT_TRUE(agent.wait());
        EXPECT_TRUE(agent.exitedWith(1));
        EXPECT_TRUE(contains(agent.out(), "Error: ParseCommandLine: Cannot find: " + program + "\r\n")) << agent.out();
        EXPECT_FALSE(contains(agent.out(), "started "));
    }
}

TEST_F(AgentCommandLine, ProgramAndArgumentsAreBase64DecodedUnlessNoDecode)
{
    const std::string marker = path("decoded");
    const auto program = markerProgram(marker);
    // Padded and unpadded Base64 decode alike.
    std::vector<std::string> args = {"-log", m_log, newGuid()};
    for (const auto& part : program) {
        std::string encoded = base64Encode(part);
        // Comparing addresses picks out the first element, which keeps its padding; the others
        // lose theirs. "sh" encodes to "c2g=" and is passed as "c2g". Text without padding is left
        // unchanged.
        if (&part != &program.front())
            encoded.erase(encoded.find_last_not_of('=') + 1);
        args.push_back(encoded);
    }
    AgentProcess& agent = start("decode", args);
    ASSERT_TRUE(agent.wait());
    EXPECT_TRUE(agent.exitedWith(0)) << agent.out();
    // The marker shows that the decoded program really ran; the log line below shows that each
    // argument was decoded correctly.
    EXPECT_TRUE(exists(marker));
    EXPECT_TRUE(logHas("Pgm Args: /bin/sh -c " + program[2] + " sh " + marker + "\r\n")) << logText();

    // With -noDecode the Base64 text itself is the program, which is no file.
    AgentProcess& raw = start("raw", {"-noDecode", "-log", m_log, newGuid(), base64Encode("/bin/true")});
    ASSERT_TRUE(raw.wait());
    EXPECT_TRUE(raw.exitedWith(1));
    EXPECT_TRUE(contains(raw.out(), "Cannot find: " + base64Encode("/bin/true")));
}

// Gives the two switches in both orders. Each mode is recognised by its effect: start mode reports
// the program it launched, share mode fails to open something for a guid that no agent has used
// before.
TEST_F(AgentCommandLine, LastOfStartAndShareCounts)
{
    AgentProcess& startMode = start("start", {"-share", "-start", "-log", m_log, "-noDecode", newGuid(), "/bin/true"});
    ASSERT_TRUE(startMode.wait());
    EXPECT_TRUE(startMode.exitedWith(0));
    EXPECT_TRUE(contains(startMode.out(), "started /bin/true ("));

    AgentProcess& shareMode = start("share", {"-start", "-share", "-log", "", "-noDecode", newGuid(), "/bin/true"});
    ASSERT_TRUE(shareMode.wait());
    EXPECT_TRUE(shareMode.exitedWith(1));
    EXPECT_TRUE(contains(shareMode.out(), "Error: ProcessShare: open: ")) << shareMode.out();
}

TEST_F(AgentCommandLine, LogLinesCarryTimeAndPidAndEndInCrLf)
{
    const std::string guid = newGuid();
    AgentProcess& agent = start("log", {"-log", m_log, "-noDecode", guid, "/bin/true"});
    ASSERT_TRUE(agent.wait());
    ASSERT_TRUE(agent.exitedWith(0));

    const std::string log = logText();
    // Hours run from 01 to 12, so 00 or 13 would not match, and seconds may reach 60 for a leap
    // second. The process id must be that of the agent, not of its child.
    const std::string line = "[0-3][0-9]-[01][0-9]-[0-9]{4} (0[1-9]|1[0-2]):[0-5][0-9]:[0-6][0-9] \\[" +
                             std::to_string(agent.pid()) + "\\] [^\r\n]*\r\n";
    // regex_match has to cover the entire log, so there must be exactly five lines, the ones
    // listed below. A new log message in the agent means changing this count and the list.
    EXPECT_TRUE(std::regex_match(log, std::regex("(" + line + "){5}"))) << log;

    // 19 is the length of "started /bin/true (", so the text begins at the child's process id,
    // which the next line cuts off at the closing bracket.
    const std::string child = agent.out().substr(agent.out().find("started /bin/true (") + 19);
    const std::string childPid = child.substr(0, child.find(')'));
    // The leading "] " ties each message to the end of the process id field, so it cannot match in
    // the middle of a line.
    for (const std::string& message :
         {"] Cmdline Args " + agentBinary() + " -log " + m_log + " -noDecode " + guid + " /bin/true\r\n",
          std::string("] Pgm Args: /bin/true\r\n"), "] /bin/true (" + childPid + ") exited with code 0\r\n",
          std::string("] Now have 0 children\r\n"), std::string("] All child processes have exited\r\n")})
        EXPECT_TRUE(contains(log, message)) << message << "\n" << log;

    struct stat info;
    ASSERT_EQ(::stat(m_log.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission and special bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "a new log is the user's alone";
}

TEST_F(AgentCommandLine, LogIsNeitherWidenedNorFollowed)
{
    // An existing log keeps its mode and is appended to.
    writeFile(m_log, "earlier\n");
    // Differs from the 0600 of a newly created log, so a mode reset by the agent would show.
    ASSERT_EQ(::chmod(m_log.c_str(), 0640), 0);
    AgentProcess& kept = start("kept", {"-log", m_log, "-noDecode", newGuid(), "/bin/true"});
    ASSERT_TRUE(kept.wait());
    struct stat info;
    ASSERT_EQ(::stat(m_log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The old text must still come first, which rules out truncation; the next check shows that
    // new lines were added.
    EXPECT_EQ(logText().rfind("earlier\n", 0), 0u);
    EXPECT_TRUE(logHas("All child processes have exited"));

    // A symbolic link at the log path is not followed: the lines go to
    // standard output and the target stays as it was.
    const std::string target = path("target");
    writeFile(target, "untouched");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string link = path("link.log");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    AgentProcess& linked = start("linked", {"-log", link, "-noDecode", newGuid(), "/bin/true"});
    ASSERT_TRUE(linked.wait());
    EXPECT_TRUE(linked.exitedWith(0));
    EXPECT_EQ(readFile(target), "untouched");
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(contains(linked.out(), "All child processes have exited\r\n"));

    // Another user's file does not receive this user's command lines.
    if (::geteuid() != 0)
        return;
    const std::string foreign = path("foreign.log");
    writeFile(foreign, "");
    // Giving a file away needs root, hence the return above for other users. Root could write to
    // this file whoever owns it, so finding it empty shows that the agent itself declined to use
    // it.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    AgentProcess& other = start("other", {"-log", foreign, "-noDecode", newGuid(), "/bin/true"});
    ASSERT_TRUE(other.wait());
    EXPECT_EQ(readFile(foreign), "");
    EXPECT_TRUE(contains(other.out(), "Cmdline Args"));
}

// Share mode with an unused guid serves as an error that is easy to cause.
TEST_F(AgentCommandLine, ErrorEntryIsFollowedByTheCallStack)
{
    const std::string guid = newGuid();
    AgentProcess& agent = start("error", {"-share", "-log", m_log, "-noDecode", guid, "/bin/true"});
    ASSERT_TRUE(agent.wait());
    EXPECT_TRUE(agent.exitedWith(1));
    const std::string log = logText();
    const std::size_t error = log.find("] Error: ProcessShare: open: " + fifoFor(guid) + " ");
    ASSERT_NE(error, std::string::npos) << log;
    // Searching from the error's position makes sure that this stack trace comes after the error
    // entry.
    const std::size_t stack = log.find("] stack trace (use addr2line for more info):\n", error);
    ASSERT_NE(stack, std::string::npos) << log;
    // At least one frame must name the agent's own binary and end in a hexadecimal address. The
    // match may begin at the line break that closes the heading, so the first frame counts too.
    EXPECT_TRUE(std::regex_search(log.substr(stack), std::regex("\n[^\n]*/corvan-remote-session-agent : [^\n]* 0x[0-9a-f]+\n")))
        << log;
}

} // namespace
} // namespace agenttest
