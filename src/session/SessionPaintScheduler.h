#pragma once

// A contract of the display pipeline towards the RDP session
// (session/DisplayContract.h).

// The session's paint scheduler. The session makes it and keeps it for its
// whole life; nothing in the session calls it.
class SessionPaintScheduler {
public:
    virtual ~SessionPaintScheduler() = default;
};
