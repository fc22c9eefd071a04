// The agent's command line, as the server's session operations build it
// from browser requests: NUL-separated arguments after the program name,
// parsed as the agent parses its own (options, the guid, the Base64 program
// and arguments, the program check). The agent is never run. Its log goes
// to a file of this run: the arguments start with "-log" and that file, and
// every later "-log" takes it instead of the path it names; "-throw" (which
// signals the agent) is left out.
#include "agent/RemoteSessionAgent.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string& logPath()
{
    static std::string path;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/fuzz_agent_command_line.XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    logPath() = std::string(folder) + "/agent.log";
    static const std::string remove = folder;
    std::atexit([] {
        ::unlink(logPath().c_str());
        ::rmdir(remove.c_str());
    });
    // The agent answers on standard output; libFuzzer reports on standard
    // error.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0)
        ::dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16 * 1024)
        return 0;
    std::vector<std::string> arguments{"corvan-remote-session-agent", "-log", logPath()};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    arguments.push_back(current);
    if (arguments.size() > 64)
        return 0;
    for (size_t i = 3; i < arguments.size(); ++i) {
        if (arguments[i] == "-throw")
            arguments[i] = "-start";
        if (arguments[i] == "-log" && i + 1 < arguments.size())
            arguments[i + 1] = logPath();
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    ::unlink(logPath().c_str());
    try {
        RemoteSessionAgent agent(int(arguments.size()), argv.data());
        if (agent.logPath() != logPath())
            std::abort();
    } catch (const std::runtime_error&) {
        // An unusable command line: the agent reports it and ends.
    }
    return 0;
}
