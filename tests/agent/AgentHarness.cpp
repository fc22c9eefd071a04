/*
 * Runs a program as a child process and gives tests the means to poll for what it does. The
 * constructor forks and sends the child's output to files, which out and err read back at any
 * time, even while it runs. The exit status is collected in running, and wait is just a repeated
 * call of it through eventually. So status and exitedWith mean something only after running or
 * wait has seen the end.
 */
#include "AgentHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace agenttest {

std::string agentBinary()
{
    return PORTAVO_AGENT_BINARY;
}

AgentProcess::AgentProcess(const std::string& dir, const std::string& tag, const std::vector<std::string>& args)
    : m_outPath(dir + "/" + tag + ".out"), m_errPath(dir + "/" + tag + ".err")
{
    // execv wants writable char pointers, so argv points into these copies; they must not change
    // or go away before the exec.
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    // In the child, exit code 120 means that a redirection failed and 121 that the exec failed.
    // _exit leaves out the exit handlers and stdio buffers copied from the test process.
    if (m_pid == 0) {
        const int out = ::open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            ::_exit(120);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::close(in);
        ::close(out);
        ::close(err);
        // The fault test ends the agent with abort(); no core files.
        struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
}

AgentProcess::~AgentProcess()
{
    // running reaps a child that has already ended, so the signal can't go to a pid that was freed
    // and used again.
    if (m_pid > 0 && running()) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
}

bool AgentProcess::running()
{
    if (m_done)
        return false;
    int status = 0;
    // Gives 0 while the child runs and its pid once, when it is reaped. After that m_done prevents
    // further calls, as the pid may then belong to another process.
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    if (result == m_pid) {
        m_done = true;
        m_status = status;
    }
    return !m_done;
}

bool AgentProcess::wait(std::chrono::milliseconds timeout)
{
    return eventually([this] { return !running(); }, timeout);
}

bool AgentProcess::exitedWith(int code) const
{
    // Without m_done, the initial status of 0 would pass for an exit with code 0.
    return m_done && WIFEXITED(m_status) && WEXITSTATUS(m_status) == code;
}

std::string AgentProcess::out() const
{
    return readFile(m_outPath);
}

std::string AgentProcess::err() const
{
    return readFile(m_errPath);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so even a timeout of zero checks the condition once.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        const struct timespec pause = {0, 2 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that can't be opened adds nothing, so it reads as an empty string.
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

std::string base64Encode(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Adding to i avoids the wrap-around that size() - 2 would have on short input. Example: "Man"
    // is 0x4D616E, which splits into 19, 22, 5 and 46, giving "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left gives two characters and two pads: "M" becomes "TQ==".
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left give three characters and one pad: "Ma" becomes "TWE=".
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace agenttest
