// The request a share-mode agent hands to the start-mode agent of the same
// guid through the FIFO, its byte format, and the reader that cuts the FIFO's
// byte stream into requests.
//
// Byte format (every integer unsigned 64-bit in native byte order; both ends
// are the same program on the same machine):
//   total            bytes of the whole request, this field included
//   program length n, then n program bytes
//   argument count m, then m times: length k and k argument bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The smallest request: total, program length 0 and argument count 0.
constexpr std::uint64_t kMinRequestSize = 24;

// Linux gives a new program at most 6 MiB of argument and environment space,
// so every program and argument list a share-mode agent can be started with
// fits in this; a larger declared total is refused before anything is
// allocated for it.
constexpr std::uint64_t kMaxRequestSize = 8u << 20;

// A request whose fields do not add up to its declared total.
class MalformedRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TransferData {
public:
    TransferData() = default;
    TransferData(std::string program, std::vector<std::string> arguments)
        : m_Program(std::move(program)), m_Arguments(std::move(arguments))
    {
    }

    std::string m_Program;
    std::vector<std::string> m_Arguments;

    // The request as bytes, total included.
    std::vector<std::uint8_t> encode() const;

    // Writes the request into the FIFO as one contiguous run of bytes (see
    // the definition); throws std::runtime_error on any failure, including a
    // request larger than kMaxRequestSize.
    void send(int fd) const;

    // Takes the request at the start of buffer. Returns 0 while fewer than 8
    // bytes or fewer than the declared total are available, else the total.
    // Fields are read only within the declared total; throws
    // MalformedRequest when they do not fill it exactly.
    std::size_t Receive(const std::uint8_t* buffer, std::size_t available);
};

// The declared total of the request at the start of buffer, 0 while fewer
// than 8 bytes are there.
std::uint64_t peekRequestSize(const std::uint8_t* buffer, std::size_t used);

// Writes all of data to fd, retrying after signals and partial writes;
// throws std::runtime_error when the write fails. With fd -1 writes nothing.
std::size_t writeArray(int fd, const std::uint8_t* data, std::size_t length);

// Encoders used by TransferData::encode; each returns the bytes it appended.
std::size_t writeU64(std::vector<std::uint8_t>& out, std::uint64_t value);
std::size_t writeString(std::vector<std::uint8_t>& out, const std::string& value);
std::size_t writeStringVector(std::vector<std::uint8_t>& out, const std::vector<std::string>& values);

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
