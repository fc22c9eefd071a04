/*
 * Turns fed bytes into events in arrival order: feed appends to m_buffer and takeRequests moves
 * m_start past each complete request, until an out-of-range total switches to discarding, which
 * endOfBurst ends. Between calls m_start is 0, so pending() is the whole buffer. Events are added
 * to the caller's vector, which is not cleared here.
 */
#include "agent/RequestReader.h"

namespace {

RequestReader::Event rejection(const std::string& error)
{
    RequestReader::Event event;
    event.rejected = true;
    event.error = error;
    return event;
}

} // namespace

void RequestReader::feed(const std::uint8_t* data, std::size_t size, std::vector<Event>& events)
{
    if (m_discarding) {
        m_discarded += size;
        return;
    }
    if (size == 0)
        return;
    m_buffer.insert(m_buffer.end(), data, data + size);
    takeRequests(events);
}

void RequestReader::takeRequests(std::vector<Event>& events)
{
    while (pending() >= sizeof(std::uint64_t)) {
        const std::uint8_t* start = m_buffer.data() + m_start;
        const std::uint64_t total = peekRequestSize(start, pending());
        // Checked before waiting for the body, so the buffer never grows towards a huge declared
        // total.
        if (total < kMinRequestSize || total > kMaxRequestSize) {
            events.push_back(rejection("rejected request: declared request size " + std::to_string(total) +
                                       " is outside " + std::to_string(kMinRequestSize) + " to " +
                                       std::to_string(kMaxRequestSize)));
            m_discarded = pending();
            m_buffer.clear();
            m_start = 0;
            m_discarding = true;
            return;
        }
        if (pending() < total)
            break;

        Event event;
        try {
            m_start += event.request.Receive(start, pending());
        } catch (const MalformedRequest& error) {
            event = rejection(std::string("rejected request: ") + error.what());
            // Receive threw before m_start changed, so the total is added once here.
            m_start += static_cast<std::size_t>(total);
        }
        events.push_back(std::move(event));
    }
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > 0) {
        // Runs once after the loop: with 70 bytes holding requests of 24 and 30, m_start is 54 and
        // the last 16 bytes move to the front.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
}

void RequestReader::endOfBurst(std::vector<Event>& events)
{
    if (!m_discarding)
        return;
    m_discarding = false;
    events.push_back(rejection("resumed reading after discarding " + std::to_string(m_discarded) + " bytes"));
    m_discarded = 0;
}

void RequestReader::endOfInput(std::vector<Event>& events)
{
    // After a discard the buffer is empty, so no incomplete request is reported as well.
    endOfBurst(events);
    if (pending() == 0)
        return;
    events.push_back(rejection("rejected request: incomplete request of " + std::to_string(pending()) +
                               " bytes dropped after its writer closed the FIFO"));
    m_buffer.clear();
    m_start = 0;
}
