// Pure text helpers of the remote session agent: decoding of command-line
// values, descriptions of wait statuses and stack frames, and the checks on a
// session guid. Nothing here performs I/O.
#pragma once

#include <cstddef>
#include <string>

// Base64 (RFC 4648 section 4, standard alphabet). Decoding stops silently at
// the end of the text, at the first "=" or at the first character outside the
// alphabet; a final group of two or three characters gives one or two bytes,
// a lone final character gives nothing.
std::string base64Decode(const std::string& text);

// The words that apply to a waitpid() status, e.g. "signaled term" for a
// process killed by signal 9.
std::string describeWaitStatus(int status);

// A guid names a file inside the agent's private FIFO folder, so it must stay
// one plain path component: not empty, no "/", no "..", not ".", and no longer
// than a file name may be.
bool isValidGuid(const std::string& guid);

// One line of backtrace_symbols(), "module(name+offset) [address]", as
// "module : demangled-name offset"; a line without that shape is returned
// unchanged.
std::string formatStackFrame(const std::string& line);

// Writes value as printf("%g") does (six significant digits, trailing zeros
// dropped) into out, NUL-terminated; returns the length written. Uses no heap
// and no locale, so it may run inside a signal handler.
std::size_t formatDefaultFloat(double value, char* out, std::size_t capacity);

// Decimal text of value into out (NUL-terminated); returns the length.
// Async-signal-safe like formatDefaultFloat.
std::size_t formatDecimal(long long value, char* out, std::size_t capacity);
