#include "agent/TransferData.h"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

namespace {

struct Cursor {
    const std::uint8_t* position;
    const std::uint8_t* end;

    std::size_t remaining() const { return static_cast<std::size_t>(end - position); }
};

bool readU64(Cursor& cursor, std::uint64_t& value)
{
    if (cursor.remaining() < sizeof value)
        return false;
    std::memcpy(&value, cursor.position, sizeof value);
    cursor.position += sizeof value;
    return true;
}

bool readString(Cursor& cursor, std::string& value)
{
    Cursor probe = cursor;
    std::uint64_t length = 0;
    if (!readU64(probe, length) || length > probe.remaining())
        return false;
    value.assign(reinterpret_cast<const char*>(probe.position), static_cast<std::size_t>(length));
    probe.position += length;
    cursor = probe;
    return true;
}

bool readStringVector(Cursor& cursor, std::vector<std::string>& values)
{
    Cursor probe = cursor;
    std::uint64_t count = 0;
    if (!readU64(probe, count))
        return false;
    // Every string needs at least its 8-byte length, so a count that cannot
    // fit is refused before the vector is sized for it.
    if (count > probe.remaining() / sizeof(std::uint64_t))
        return false;
    values.assign(static_cast<std::size_t>(count), std::string());
    for (auto& value : values) {
        if (!readString(probe, value))
            return false;
    }
    cursor = probe;
    return true;
}

std::string errorText(int error)
{
    return std::string(": ") + std::strerror(error);
}

} // namespace

std::size_t writeU64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    std::uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.insert(out.end(), bytes, bytes + sizeof value);
    return sizeof value;
}

std::size_t writeString(std::vector<std::uint8_t>& out, const std::string& value)
{
    const std::size_t count = writeU64(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
    return count + value.size();
}

std::size_t writeStringVector(std::vector<std::uint8_t>& out, const std::vector<std::string>& values)
{
    std::size_t count = writeU64(out, values.size());
    for (const auto& value : values)
        count += writeString(out, value);
    return count;
}

std::vector<std::uint8_t> TransferData::encode() const
{
    std::vector<std::uint8_t> out;
    std::size_t total = writeU64(out, 0);
    total += writeString(out, m_Program);
    total += writeStringVector(out, m_Arguments);
    const std::uint64_t declared = total;
    std::memcpy(out.data(), &declared, sizeof declared);
    return out;
}

std::size_t writeArray(int fd, const std::uint8_t* data, std::size_t length)
{
    if (fd == -1)
        return length;
    std::size_t written = 0;
    while (written < length) {
        const ssize_t result = ::write(fd, data + written, length - written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("writeArray: write failed" + errorText(errno));
        }
        if (result == 0)
            throw std::runtime_error("writeArray: write failed: nothing written");
        written += static_cast<std::size_t>(result);
    }
    return written;
}

void TransferData::send(int fd) const
{
    const std::vector<std::uint8_t> bytes = encode();
    if (bytes.size() > kMaxRequestSize) {
        throw std::runtime_error("TransferData::send: request of " + std::to_string(bytes.size()) +
                                 " bytes exceeds the limit of " + std::to_string(kMaxRequestSize));
    }
    // Several share-mode agents may write at once. A write() of at most
    // PIPE_BUF bytes into a FIFO is atomic (POSIX write()), a larger one is
    // not, and a partial write must be finished before anyone else writes.
    // Every writer therefore holds an exclusive lock on the FIFO while it
    // writes its request, so requests reach the reader one after another.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            throw std::runtime_error("TransferData::send: flock failed" + errorText(errno));
    }
    try {
        writeArray(fd, bytes.data(), bytes.size());
    } catch (...) {
        ::flock(fd, LOCK_UN);
        throw;
    }
    ::flock(fd, LOCK_UN);
}

std::uint64_t peekRequestSize(const std::uint8_t* buffer, std::size_t used)
{
    std::uint64_t total = 0;
    if (used >= sizeof total)
        std::memcpy(&total, buffer, sizeof total);
    return total;
}

std::size_t TransferData::Receive(const std::uint8_t* buffer, std::size_t available)
{
    const std::uint64_t total = peekRequestSize(buffer, available);
    if (available < sizeof total || available < total)
        return 0;
    if (total < sizeof total)
        throw MalformedRequest("TransferData::Receive: Incorrect number of uint8_ts read");

    // The fields are read within the declared total only, so a request
    // cannot reach into the one behind it.
    Cursor cursor{buffer + sizeof total, buffer + total};
    if (!readString(cursor, m_Program))
        throw MalformedRequest("TransferData::Receive: readData failure m_Program=" + m_Program);
    if (!readStringVector(cursor, m_Arguments))
        throw MalformedRequest("TransferData::Receive: readData failure");
    if (cursor.position != cursor.end)
        throw MalformedRequest("TransferData::Receive: Incorrect number of uint8_ts read");
    return static_cast<std::size_t>(total);
}
