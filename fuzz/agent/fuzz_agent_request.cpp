// Drives the agent's FIFO request reader with arbitrary bytes cut into
// arbitrary reads. Input: one byte giving the read size (0 = all at once),
// then the FIFO bytes. Every request taken must encode back to a request that
// reads the same.
#include "agent/RequestReader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] == 0 ? size : data[0];
    ++data;
    --size;

    RequestReader reader;
    std::vector<RequestReader::Event> events;
    for (std::size_t offset = 0; offset < size; offset += chunk) {
        const std::size_t length = chunk < size - offset ? chunk : size - offset;
        reader.feed(data + offset, length, events);
        // A pause after every odd-numbered read, as when the FIFO runs dry.
        if ((offset / chunk) % 2 == 1)
            reader.endOfBurst(events);
    }
    reader.endOfInput(events);
    if (reader.pending() != 0)
        std::abort();

    for (const auto& event : events) {
        if (event.rejected)
            continue;
        const std::vector<std::uint8_t> bytes = event.request.encode();
        TransferData copy;
        if (copy.Receive(bytes.data(), bytes.size()) != bytes.size() || copy.m_Program != event.request.m_Program ||
            copy.m_Arguments != event.request.m_Arguments)
            std::abort();
    }

    // The same bytes as one buffer through Receive alone.
    TransferData direct;
    try {
        direct.Receive(data, size);
    } catch (const MalformedRequest&) {
    }
    return 0;
}
