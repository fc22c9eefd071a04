// Where the agent keeps its FIFO and how it opens the files it writes, so
// that no other local user can redirect, read or plant them.
#pragma once

#include <string>

// The per-user folder that holds the FIFOs: "/tmp/corvan-remote-session-agent-"
// followed by the effective uid. Start and share mode of one user derive the
// same folder without any configuration.
std::string fifoDirectory();

// Throws std::runtime_error unless dir is a real folder (not a symbolic link)
// owned by the effective user that nobody else may enter. With create, a
// missing folder is made with mode 0700 first; without it, a missing folder
// is accepted (an open inside it will then fail with ENOENT).
void checkPrivateDirectory(const std::string& dir, bool create);

// True when fd is a FIFO owned by the effective user.
bool isOwnFifo(int fd);

// Opens a log file for appending: never through a symbolic link, created
// with mode 0600, and only when it is a regular file of the effective user.
// Returns -1 when the file cannot be used.
int openLogForAppend(const std::string& path);
