#pragma once

#include <exception>

namespace CrvJson {

class JsonToken;

// Writes the debug log line for the message, then throws std::exception.
[[noreturn]] void ThrowException(const char* message);
[[noreturn]] void ThrowException(const std::exception& error);

// Keeps no text: constructing one writes the log line of its message.
class JsonException : public std::exception {
public:
    explicit JsonException(const char* message);

    static void Assert(bool condition, const char* message);
    static void Assert(bool condition, const char* message, const char* position);
    static void Assert(bool condition, const char* message, const JsonToken& token);
};

} // namespace CrvJson
