#pragma once

#include <cstdint>

// The touch input channel of a connection (MS-RDPEI contact frames) as the
// session hands it the browser's touches. The virtual channels implement
// it; the connection's context holds it weakly (rdpContext::rdpei) from the
// channel's entry on, and the session locks it for each use.
class IRdpTouchInput {
public:
    virtual ~IRdpTouchInput() = default;
    // A browser touch begins, moves or ends at (x, y): the contact slot it
    // holds, or -1 (no free slot, or a touch id the channel does not hold).
    virtual int TouchBegin(int externalId, int x, int y) = 0;
    virtual int TouchUpdate(int externalId, int x, int y) = 0;
    virtual int TouchEnd(int externalId, int x, int y) = 0;
    // The browser session's periodic turn (now: its clock in milliseconds):
    // contacts still held are sent again, at most every 250 ms.
    virtual void TouchRefresh(uint64_t now, bool trace) = 0;
};
