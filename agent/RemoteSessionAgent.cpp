#include "agent/RemoteSessionAgent.h"

#include "agent/AgentText.h"
#include "agent/PrivateFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#ifndef PORTAVO_AGENT_VERSION
#error "PORTAVO_AGENT_VERSION must be defined by the build"
#endif

namespace {

// Exit status of a child whose program could not be executed.
constexpr int kLaunchFailedStatus = 45;
// Pause between two passes over the FIFO and the children.
constexpr useconds_t kPassInterval = 250000;
// Bytes taken from the FIFO per read().
constexpr std::size_t kReadChunk = 64 * 1024;

std::string errorText(int error)
{
    return std::string(": ") + std::strerror(error);
}

bool writeAllTo(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(fd, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += static_cast<std::size_t>(result);
    }
    return true;
}

// Standard output is written with write(2) directly, so that nothing waits in
// a buffer when the crash handlers (which write the same way) or a fork come
// in between.
void writeStdout(const std::string& text)
{
    writeAllTo(STDOUT_FILENO, text);
}

std::string joinArguments(const std::string& first, const std::vector<std::string>& rest)
{
    std::string text = first;
    for (const auto& argument : rest)
        text += " " + argument;
    return text;
}

} // namespace

RemoteSessionAgent::RemoteSessionAgent(int argc, char** argv)
    : m_readChunk(kReadChunk)
{
    ParseCommandLine(argc, argv);
}

RemoteSessionAgent::~RemoteSessionAgent()
{
    if (m_startMode)
        removeOwnFifo();
    if (m_fifo != -1)
        ::close(m_fifo);
}

void RemoteSessionAgent::removeOwnFifo()
{
    if (!m_fifoCreated || m_fifoPath.empty())
        return;
    struct stat info;
    if (::lstat(m_fifoPath.c_str(), &info) == 0 && info.st_dev == m_fifoDevice && info.st_ino == m_fifoInode)
        ::unlink(m_fifoPath.c_str());
    m_fifoCreated = false;
}

void RemoteSessionAgent::ParseCommandLine(int argc, char** argv)
{
    m_ownPath = argc > 0 && argv[0] ? argv[0] : "";
    bool decode = true;
    int index = 1;
    while (index < argc && argv[index][0] == '-') {
        const std::string option = argv[index];
        if (option == "-start") {
            m_startMode = true;
        } else if (option == "-share") {
            m_startMode = false;
        } else if (option == "-noDecode") {
            decode = false;
        } else if (option == "-log") {
            if (index + 1 >= argc)
                failParse(argc, argv);
            m_logPath = argv[++index];
        } else if (option == "-version") {
            m_versionRequested = true;
            writeStdout("show vers\n");
            return;
        } else if (option == "-throw") {
            // Exercises the crash report. Only the agent itself is signalled:
            // its process group may hold the caller's shell and the session's
            // programs.
            ::kill(::getpid(), SIGHUP);
        } else {
            failParse(argc, argv);
        }
        ++index;
    }

    const int remaining = argc - index;
    writeStdout(std::to_string(remaining) + "\n");
    if (remaining < 2)
        failParse(argc, argv);

    m_guid = argv[index];
    m_program = argv[index + 1];
    m_arguments.assign(argv + index + 2, argv + argc);
    if (!isValidGuid(m_guid))
        throw std::runtime_error("ParseCommandLine: Invalid guid: " + m_guid);
    m_fifoPath = fifoDirectory() + "/" + m_guid;

    if (decode) {
        m_program = base64Decode(m_program);
        for (auto& argument : m_arguments)
            argument = base64Decode(argument);
    }

    std::string commandLine = "Cmdline Args";
    for (int i = 0; i < argc; ++i)
        commandLine += std::string(" ") + argv[i];
    log(commandLine);
    log("Pgm Args: " + joinArguments(m_program, m_arguments));

    // A regular file the caller may execute; a mode-bit test alone would also
    // pass sockets and files only their owner may run.
    struct stat info;
    if (::stat(m_program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(m_program.c_str(), X_OK) != 0)
        throw std::runtime_error("ParseCommandLine: Cannot find: " + m_program);
}

void RemoteSessionAgent::failParse(int argc, char** argv)
{
    m_logPath.clear();
    printUsage();
    std::string text = "RemoteSessionAgent: Could not parse command line:";
    for (int i = 0; i < argc; ++i)
        text += std::string(argv[i]) + " ";
    throw std::runtime_error(text);
}

void RemoteSessionAgent::printUsage() const
{
    const std::size_t slash = m_ownPath.rfind('/');
    const std::string name = slash == std::string::npos ? m_ownPath : m_ownPath.substr(slash + 1);
    log("Usage: " + name + " [-version | -share | -start | -noDecode | -log <file>]*  guid program args ... ");
}

void RemoteSessionAgent::Run()
{
    if (m_versionRequested) {
        writeStdout(PORTAVO_AGENT_VERSION "\n");
        return;
    }
    if (m_startMode)
        ProcessStart();
    else
        ProcessShare();
}

void RemoteSessionAgent::log(const std::string& message) const
{
    writeLogLine(m_logPath, message);
}

void RemoteSessionAgent::writeLogLine(const std::string& logPath, const std::string& message)
{
    const time_t now = ::time(nullptr);
    struct tm local;
    char stamp[64] = "";
    if (::localtime_r(&now, &local))
        ::strftime(stamp, sizeof stamp, "%d-%m-%Y %I:%M:%S", &local);
    const std::string line = std::string(stamp) + " [" + std::to_string(::getpid()) + "] " + message + "\r\n";

    if (!logPath.empty()) {
        const int fd = openLogForAppend(logPath);
        if (fd >= 0) {
            const bool written = writeAllTo(fd, line);
            ::close(fd);
            if (written)
                return;
        }
    }
    writeStdout(line);
}

void RemoteSessionAgent::startChild(const std::string& program, const std::vector<std::string>& arguments)
{
    const pid_t pid = startBackgroundProcess(program, arguments);
    writeStdout("started " + program + " (" + std::to_string(pid) + ")\n");
    m_children[pid] = program;
}

void RemoteSessionAgent::ProcessStart()
{
    startChild(m_program, m_arguments);

    const std::string dir = fifoDirectory();
    checkPrivateDirectory(dir, true);
    ::unlink(m_fifoPath.c_str());
    // The FIFO is made and opened under a name of this process and only then
    // renamed to its real name, so that whoever finds it finds it served: a
    // share-mode agent never meets it in the moment before the read end is
    // open (and takes a FIFO without a reader for one left behind).
    const std::string fresh = dir + "/.new-fifo-" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::mkfifo(fresh.c_str(), 0600) != 0)
        throw std::runtime_error("ProcessStart: mkfifo:" + m_fifoPath + errorText(errno));

    // Close-on-exec: the started programs must not be able to read (and so
    // steal) the requests meant for this agent.
    m_fifo = ::open(fresh.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (m_fifo < 0 || ::fstat(m_fifo, &opened) != 0 || !isOwnFifo(m_fifo)) {
        const int error = m_fifo < 0 ? errno : EINVAL;
        ::unlink(fresh.c_str());
        throw std::runtime_error("ProcessStart: open:" + m_fifoPath + errorText(error));
    }
    if (::rename(fresh.c_str(), m_fifoPath.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        throw std::runtime_error("ProcessStart: rename:" + m_fifoPath + errorText(error));
    }
    m_fifoCreated = true;
    m_fifoDevice = opened.st_dev;
    m_fifoInode = opened.st_ino;

    for (;;) {
        HandleIncomingRequests();
        if (HandleChildExits())
            break;
        ::usleep(kPassInterval);
    }
    log("All child processes have exited");
}

void RemoteSessionAgent::ProcessShare()
{
    const std::string dir = fifoDirectory();
    checkPrivateDirectory(dir, false);

    // Non-blocking, so that a FIFO left behind by an agent that is gone
    // (no reader) fails at once with ENXIO instead of waiting for ever; a
    // serving agent's FIFO always has its reader (see ProcessStart).
    m_fifo = ::open(m_fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (m_fifo < 0) {
        const int openError = errno;
        std::string listing;
        listDirectory(dir, listing);
        throw std::runtime_error("ProcessShare: open: " + m_fifoPath + " " + listing + errorText(openError));
    }
    if (!isOwnFifo(m_fifo))
        throw std::runtime_error("ProcessShare: open: " + m_fifoPath + ": not a FIFO of this user");

    // From here on a full FIFO should make the write wait, not fail.
    const int flags = ::fcntl(m_fifo, F_GETFL);
    if (flags == -1 || ::fcntl(m_fifo, F_SETFL, flags & ~O_NONBLOCK) == -1)
        throw std::runtime_error("ProcessShare: fcntl:" + m_fifoPath + errorText(errno));
    // A reader that goes away while we write becomes a write error (EPIPE)
    // with a message, not a silent death by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);

    TransferData(m_program, m_arguments).send(m_fifo);
}

void RemoteSessionAgent::HandleIncomingRequests()
{
    std::vector<RequestReader::Event> events;
    for (;;) {
        const ssize_t numRead = ::read(m_fifo, m_readChunk.data(), m_readChunk.size());
        if (numRead > 0) {
            m_reader.feed(m_readChunk.data(), static_cast<std::size_t>(numRead), events);
            serve(events);
            continue;
        }
        if (numRead == 0) {
            // No writer holds the FIFO open (any more).
            m_reader.endOfInput(events);
            serve(events);
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A writer is connected but nothing more is waiting.
            m_reader.endOfBurst(events);
            serve(events);
            return;
        }
        if (errno == EINTR)
            return;
        throw std::runtime_error("HandleIncomingRequests: numRead:" + m_fifoPath + errorText(errno));
    }
}

void RemoteSessionAgent::serve(std::vector<RequestReader::Event>& events)
{
    for (const auto& event : events) {
        if (event.rejected) {
            log("HandleIncomingRequests: " + event.error);
            continue;
        }
        log("start prog: " + joinArguments(event.request.m_Program, event.request.m_Arguments));
        startChild(event.request.m_Program, event.request.m_Arguments);
    }
    events.clear();
}

bool RemoteSessionAgent::HandleChildExits()
{
    for (;;) {
        int status = 0;
        // Any child, whatever its process group: a program that starts its
        // own group or session is still ours to wait for.
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid == -1) {
            if (errno == ECHILD)
                return true;
            if (errno == EINTR)
                continue;
            throw std::runtime_error("HandleChildExits: waitpid failed" + errorText(errno));
        }
        if (pid == 0)
            return false;

        const auto found = m_children.find(pid);
        const std::string name = found == m_children.end() ? "unknown" : found->second;
        const std::string who = name + " (" + std::to_string(pid) + ")";
        if (!WIFEXITED(status)) {
            // Without WUNTRACED and WCONTINUED only a death by a signal is
            // reported here: the process is gone.
            log(who + " had a state change " + describeWaitStatus(status));
        } else if (WEXITSTATUS(status) == kLaunchFailedStatus) {
            log("Was unable to launch: " + name);
        } else {
            log(who + " exited with code " + std::to_string(WEXITSTATUS(status)));
        }
        if (found != m_children.end())
            m_children.erase(found);
        log("Now have " + std::to_string(m_children.size()) + " children");
        // Only ECHILD ends the agent: a child it did not start itself (one it
        // inherited across exec) still counts.
    }
}

pid_t startBackgroundProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    // The argument vector is built before the fork; the program path is also
    // argv[0].
    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (auto& text : strings)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("startBackgroundProcess: Unable to fork" + errorText(errno));
    if (pid > 0)
        return pid;

    ::execv(program.c_str(), argv.data());
    const std::string message = "Cannot launch " + program + errorText(errno) + "\n";
    writeAllTo(STDERR_FILENO, message);
    // _exit: the child must not run the parent's exit handlers or flush its
    // copies of the parent's buffers.
    ::_exit(kLaunchFailedStatus);
}

std::string describeFileEntry(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return "........." + path;
    const mode_t bits[] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    const char letters[] = "rwxrwxrwx";
    std::string text;
    for (int i = 0; i < 9; ++i)
        text += (info.st_mode & bits[i]) ? letters[i] : '-';
    text += " " + std::to_string(info.st_uid) + " " + std::to_string(info.st_gid) + " " + path + "\n";
    return text;
}

int listDirectory(const std::string& dir, std::string& listing)
{
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) {
        const int error = errno;
        listing = "Error(" + std::to_string(error) + ") opening " + dir;
        return error;
    }
    listing = "\nListing files in " + dir + "\n";
    while (const dirent* entry = ::readdir(handle))
        listing += describeFileEntry(dir + "/" + entry->d_name);
    ::closedir(handle);
    return 0;
}
