// The remote session agent: in start mode it starts a program, serves the
// FIFO of its guid (each request starts one more program) and ends when its
// last child has ended; in share mode it hands one request to the start-mode
// agent of the same guid.
#pragma once

#include "agent/RequestReader.h"

#include <sys/types.h>

#include <string>
#include <unordered_map>
#include <vector>

class RemoteSessionAgent {
public:
    // Parses the command line; throws std::runtime_error when it is unusable.
    RemoteSessionAgent(int argc, char** argv);
    ~RemoteSessionAgent();

    RemoteSessionAgent(const RemoteSessionAgent&) = delete;
    RemoteSessionAgent& operator=(const RemoteSessionAgent&) = delete;

    void Run();

    const std::string& logPath() const { return m_logPath; }

    void log(const std::string& message) const;
    // One line "dd-mm-yyyy hh:mm:ss [pid] message" + CR LF into the file at
    // logPath, or on standard output when logPath is empty or unusable.
    static void writeLogLine(const std::string& logPath, const std::string& message);

private:
    void ParseCommandLine(int argc, char** argv);
    [[noreturn]] void failParse(int argc, char** argv);
    void printUsage() const;

    void ProcessStart();
    void ProcessShare();
    void startChild(const std::string& program, const std::vector<std::string>& arguments);
    bool HandleChildExits();
    void HandleIncomingRequests();
    void serve(std::vector<RequestReader::Event>& events);
    void removeOwnFifo();

    int m_fifo = -1;
    bool m_startMode = true;
    bool m_versionRequested = false;
    std::string m_guid;
    std::string m_fifoPath;
    std::string m_program;
    std::vector<std::string> m_arguments;
    std::string m_ownPath;
    std::string m_logPath = "/var/log/corvan/corvan-remote-session-agent.log";
    RequestReader m_reader;
    std::vector<std::uint8_t> m_readChunk;
    std::unordered_map<pid_t, std::string> m_children;

    // The FIFO this agent made, so that only that one is removed at the end
    // (a later start-mode agent of the same guid may have replaced it).
    bool m_fifoCreated = false;
    dev_t m_fifoDevice = 0;
    ino_t m_fifoInode = 0;
};

// Forks and execs program (no path search) with the arguments; returns the
// child's pid. A child whose exec fails exits with status 45.
pid_t startBackgroundProcess(const std::string& program, const std::vector<std::string>& arguments);

// Fills listing with the entries of dir (see describeFileEntry); returns 0,
// or the errno when dir cannot be opened.
int listDirectory(const std::string& dir, std::string& listing);

// "rwxr-x--- uid gid path\n", or "........." + path when stat fails.
std::string describeFileEntry(const std::string& path);
