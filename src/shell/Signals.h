#pragma once

#include <QString>

#include <signal.h>

// Installs one handler for SIGINT, SIGHUP, SIGQUIT, SIGILL, SIGBUS, SIGFPE,
// SIGSEGV and SIGTERM, and the terminate handler. Call once, first thing in
// main, before any other thread exists.
void initSignals();

// Writes the queued log lines to standard error; with `abortProcess` also
// restores the earlier terminate handler and aborts.
void uninitSignals(bool abortProcess);

// The terminate handler: stack trace, then abort.
void myterminate();

// Writes the calling thread's call stack to the log at the fatal level.
void printStackTrace();

// Writes the sender of a signal (its id, user and command line) to the log.
void logSignalSource(const char* signalName, siginfo_t* info);

// The signal handler itself.
void signalHandler(int signal, siginfo_t* info, void* context);

// The log text of one frame of the system's backtrace symbols, such as
// "  module : name(int) + 0x1a" or "  module : c_name()+0x1a".
QString formatStackFrame(const char* symbol);
