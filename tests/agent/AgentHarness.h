// Runs the built agent program as a real process for the tests: its standard
// output and error go to files, and every wait is bounded by a failure guard.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace agenttest {

// Only a failure guard: every wait ends as soon as its condition holds.
constexpr std::chrono::milliseconds kGuard{20000};

class AgentProcess {
public:
    // Starts args (argv[0] is the program path) in the test's own process
    // group; stdout and stderr go to files named after tag in dir.
    AgentProcess(const std::string& dir, const std::string& tag, const std::vector<std::string>& args);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    // Waits for the end; false when the guard ran out.
    bool wait(std::chrono::milliseconds timeout = kGuard);
    int status() const { return m_status; }
    bool exitedWith(int code) const;
    std::string out() const;
    std::string err() const;

private:
    pid_t m_pid = -1;
    bool m_done = false;
    int m_status = 0;
    std::string m_outPath;
    std::string m_errPath;
};

// Polls condition until it holds or the guard runs out.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kGuard);

std::string agentBinary();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool exists(const std::string& path);
std::string base64Encode(const std::string& bytes);
bool contains(const std::string& text, const std::string& part);

} // namespace agenttest
