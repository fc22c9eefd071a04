// The private FIFO folder and the checked opens of the agent.
#include "agent/PrivateFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Gives each test its own new folder under /tmp, so files, links and FIFOs made by one test cannot
// meet those of another.
class AgentPrivateFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/agent-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // With an error code remove_all reports a failure without throwing, so cleanup cannot fail
        // a test.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

mode_t modeOf(const std::string& path)
{
    // lstat looks at the name itself and does not follow a symlink. The mask keeps the permission,
    // set-id and sticky bits; 0 stands for a failed lookup.
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(AgentPrivateFiles, FifoFolderBelongsToTheUser)
{
    EXPECT_EQ(fifoDirectory(), "/tmp/corvan-remote-session-agent-" + std::to_string(::geteuid()));
}

TEST_F(AgentPrivateFiles, PrivateFolderIsMadeOrRefused)
{
    const std::string fresh = path("fresh");
    checkPrivateDirectory(fresh, false); // missing and not to be made: fine
    EXPECT_FALSE(std::filesystem::exists(fresh));
    checkPrivateDirectory(fresh, true);
    EXPECT_EQ(modeOf(fresh), 0700u);
    checkPrivateDirectory(fresh, true); // exists already: fine
    checkPrivateDirectory(fresh, false);

    const std::string open = path("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the umask, so chmod sets the exact bits the test
    // relies on.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    // The link leads to a folder that was just accepted, so only the link itself can be the reason
    // for refusal.
    const std::string link = path("link");
    ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
    const std::string file = path("file");
    std::ofstream(file) << "x";
    std::vector<std::string> refused = {open, link, file};
    // Only root can give a folder away. Its mode is 0700, so the owner is the one thing wrong with
    // it.
    if (::geteuid() == 0) {
        const std::string foreign = path("foreign");
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        refused.push_back(foreign);
    }
    // Refusal must not depend on whether the caller allows the folder to be created.
    for (const auto& dir : refused) {
        EXPECT_THROW(checkPrivateDirectory(dir, true), std::runtime_error) << dir;
        EXPECT_THROW(checkPrivateDirectory(dir, false), std::runtime_error) << dir;
    }
    EXPECT_EQ(modeOf(open), 0755u) << "a refused folder is left as it was";
}

TEST_F(AgentPrivateFiles, LogOpensOnlyTheUsersOwnRegularFile)
{
    const std::string fresh = path("fresh.log");
    int fd = openLogForAppend(fresh);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(fresh), 0600u);

    // An existing file of the user is accepted with wider permissions, and these are not
    // tightened. "xy" shows that the open neither truncates nor writes over the old byte.
    const std::string shared = path("shared.log");
    std::ofstream(shared) << "x";
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    fd = openLogForAppend(shared);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "y", 1), 1);
    ::close(fd);
    EXPECT_EQ(modeOf(shared), 0644u);
    std::ifstream in(shared);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "xy");

    const std::string link = path("link.log");
    ASSERT_EQ(::symlink(shared.c_str(), link.c_str()), 0);
    EXPECT_EQ(openLogForAppend(link), -1);
    // An open that followed this link while creating the file would make the target, so its
    // absence is checked too.
    const std::string dangling = path("dangling.log");
    ASSERT_EQ(::symlink(path("created-through-link").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(openLogForAppend(dangling), -1);
    EXPECT_FALSE(std::filesystem::exists(path("created-through-link")));

    // A FIFO at the log path neither blocks the open nor is used.
    const std::string fifo = path("fifo.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With a reader present, a non-blocking open for writing would succeed, so this refusal has to
    // come from the file type. The second call, after the reader is closed, covers the case where
    // a blocking open would wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(openLogForAppend(fifo), -1);
    ::close(reader);
    EXPECT_EQ(openLogForAppend(fifo), -1);
    EXPECT_EQ(openLogForAppend(m_dir), -1);

    if (::geteuid() == 0) {
        const std::string foreign = path("foreign.log");
        std::ofstream(foreign) << "";
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(openLogForAppend(foreign), -1);
    }
}

TEST_F(AgentPrivateFiles, OwnFifoCheck)
{
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK, opening a FIFO for reading waits for a writer, and this test has none.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(isOwnFifo(fd));
    if (::geteuid() == 0) {
        // The owner changes while the descriptor is open, so the check must ask about the FIFO's
        // present state.
        ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
        EXPECT_FALSE(isOwnFifo(fd));
    }
    ::close(fd);

    const std::string file = path("file");
    std::ofstream(file) << "x";
    fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_FALSE(isOwnFifo(fd));
    ::close(fd);
    EXPECT_FALSE(isOwnFifo(-1));
}

} // namespace
