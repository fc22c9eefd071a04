// corvan-remote-session-agent: starts programs inside a Linux remote session
// and lets later invocations with the same guid start more of them as
// children of the first.
#include "agent/CrashHandlers.h"
#include "agent/RemoteSessionAgent.h"

#include <exception>
#include <sstream>
#include <string>

namespace {

void logFailure(const std::string& logPath, const std::string& message)
{
    RemoteSessionAgent::writeLogLine(logPath, message);
    std::ostringstream stack;
    writeStackTrace(stack);
    RemoteSessionAgent::writeLogLine(logPath, stack.str());
}

} // namespace

int main(int argc, char** argv)
{
    installCrashHandlers();
    // Stays empty (standard output) when the command line was not usable.
    std::string logPath;
    try {
        RemoteSessionAgent agent(argc, argv);
        logPath = agent.logPath();
        agent.Run();
    } catch (const std::exception& error) {
        logFailure(logPath, std::string("Error: ") + error.what());
        return 1;
    } catch (...) {
        logFailure(logPath, "Unknown Error");
        return 1;
    }
    restoreCrashHandlers();
    return 0;
}
