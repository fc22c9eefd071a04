#pragma once

#include <exception>
#include <string>
#include <utility>

// A receive error of the connection sequence; the session's receive handler
// catches it and ends the session with a failure. Its text names the step
// and the cause, as the session's end reason does.
class rdpSequenceError : public std::exception {
public:
    explicit rdpSequenceError(std::string what) : m_what(std::move(what)) {}
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};
