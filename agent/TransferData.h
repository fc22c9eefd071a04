// The request a share-mode agent hands to the start-mode agent of the same
// guid through the FIFO, and its byte format; RequestReader.h has the reader
// that cuts the FIFO's byte stream into requests.
//
// Byte format (every integer unsigned 64-bit in native byte order; both ends
// are the same program on the same machine):
//   total            bytes of the whole request, this field included
//   program length n, then n program bytes
//   argument count m, then m times: length k and k argument bytes
#pragma once

#include "agent/MalformedRequest.h"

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
