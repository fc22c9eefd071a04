#pragma once

// The browser session's output as the RDP session ends a frame and sends
// it. BrowserOutput implements it.

class IBrowserOutput {
public:
    virtual ~IBrowserOutput() = default;

    // A frame of display output is complete (a movie frame or not): what
    // was built for it goes out as one packet.
    virtual void frameCompleted(bool isMovieFrame) = 0;
    // Sends what the output holds as one packet; false when nothing was
    // sent.
    virtual bool SendCurrentData(const char* who) = 0;
};
