#pragma once

// The display control channel of a connection while the host has it open
// (MS-RDPEDISP): what the session calls when the browser's size changes;
// the virtual channels implement it.
class IRdpDisplayControl {
public:
    virtual ~IRdpDisplayControl() = default;
    // Asks the host for a desktop of one primary monitor of that size;
    // true only when the monitor layout went out on the channel, so that
    // the caller adopts the size only then. A layout the protocol forbids
    // (a size of 0, no monitor allowed) is not sent.
    virtual bool AskForNewDesktopSize(int width, int height) = 0;
};
