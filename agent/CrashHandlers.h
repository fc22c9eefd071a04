// Crash reporting of the agent: the sender of a signal, the machine's memory
// figures and the call stack on standard output, and the call stack as text
// for the error path.
#pragma once

#include <signal.h>

#include <ostream>

// Installs signalHandler for SIGINT, SIGHUP, SIGQUIT, SIGILL, SIGBUS, SIGFPE,
// SIGSEGV and SIGTERM and makes terminateHook the terminate handler.
void installCrashHandlers();

// Makes the terminate handler that was current before installCrashHandlers
// current again; the signal handlers stay.
void restoreCrashHandlers();

// Terminate handler: the call stack on standard output, then abort.
[[noreturn]] void terminateHook();

// "Total System Memory: ...GB" and "Available System Memory: ...GB" on
// standard output. Async-signal-safe.
void printMemoryReport();

// The demangled call stack of the caller into stream.
void writeStackTrace(std::ostream& stream);

// The demangled call stack of the caller on standard output.
void printStackTraceToStdout();

// Reports the signal and its sender; faults (SIGILL, SIGBUS, SIGFPE, SIGSEGV)
// then abort, every other handled signal lets the agent carry on.
void signalHandler(int signalNumber, siginfo_t* info, void* context);
