#pragma once

// A run of a peer's messages of one kind that are refused is one episode:
// its first refusal is logged, the others of the run are not, and the next
// message of the kind that is taken ends the run. A peer that repeats a bad
// message thus costs one log line, and a later fault is reported again.
class WarningEpisode {
public:
    // A refusal: true when it opens an episode, that is, when to log it.
    bool refused()
    {
        const bool opens = !m_open;
        m_open = true;
        return opens;
    }
    // A message of the kind was taken: the open episode, if any, ends.
    void taken() { m_open = false; }

private:
    bool m_open = false;
};
