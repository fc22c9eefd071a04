#pragma once

#include <cstdint>

// A run of a peer's messages of one kind that are refused is one episode:
// its first refusal is logged, the others of the run are only counted, and
// the next message of the kind that is taken ends the run. A peer that
// repeats a bad message thus costs one log line, and a later fault is
// reported again.
class WarningEpisode {
public:
    // A refusal: true when it opens an episode, that is, when to log it.
    bool refused()
    {
        if (m_open) {
            ++m_more;
            return false;
        }
        m_open = true;
        return true;
    }
    // A message of the kind was taken: the open episode, if any, ends.
    void taken()
    {
        m_open = false;
        m_more = 0;
    }
    bool open() const { return m_open; }
    // The refusals of the open episode after its first.
    uint64_t more() const { return m_more; }

private:
    bool m_open = false;
    uint64_t m_more = 0;
};
