#pragma once

#include "agent/TransferData.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Cuts the FIFO's byte stream into requests without doing any I/O itself:
// the caller feeds what read() returned and reports when the FIFO ran dry
// (endOfBurst) or when no writer holds it open any more (endOfInput).
//
// Failure handling: a request whose declared total is within limits but
// whose fields do not fit it is dropped by exactly that total, so the
// requests behind it survive. A declared total outside the limits leaves no
// trustworthy boundary; the buffered bytes and everything up to the end of
// the current burst are dropped and reading starts afresh after it. A request
// still incomplete when the last writer closed can never be finished; it is
// dropped so that it does not swallow the next writer's request.
class RequestReader {
public:
    // A request taken, or (rejected) a text for the log saying what was
    // refused or dropped.
    struct Event {
        bool rejected = false;
        TransferData request; // when not rejected
        std::string error;    // when rejected
    };

    void feed(const std::uint8_t* data, std::size_t size, std::vector<Event>& events);
    void endOfBurst(std::vector<Event>& events);
    void endOfInput(std::vector<Event>& events);

    // Bytes of a request not yet complete.
    std::size_t pending() const { return m_buffer.size() - m_start; }
    bool discarding() const { return m_discarding; }

private:
    void takeRequests(std::vector<Event>& events);

    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start = 0;
    bool m_discarding = false;
    std::size_t m_discarded = 0;
};
