#pragma once

// What the driver of the host's bytes (the session layer's host connection)
// tells the browser session about a run of the RDP core over them: the
// browser session's pass wraps each parse, its work before the parse and
// after it. The browser session's pump implements it.

#include <exception>

class IHostPduPass {
public:
    virtual ~IHostPduPass() = default;

    // The host's PDUs are about to be parsed: `available` bytes of them wait
    // (0: none, a pass without them), `fromHost` when they have just
    // arrived rather than waited for the tick. The pass does its work
    // before the parse. True: the driver parses them now and then reports
    // hostPdusParsed (or hostPdusFailed); false: the pass is over, nothing
    // is parsed in it.
    virtual bool hostPdusAhead(bool fromHost, int available) = 0;
    // They were parsed, `consumed` bytes of them: the pass does its work
    // after the parse and ends.
    virtual void hostPdusParsed(int consumed) = 0;
    // The parse ended by the exception: the pass ends. True when the pass
    // dealt with it (the session went on), false when it is the driver's.
    virtual bool hostPdusFailed(std::exception_ptr failure) = 0;
    // The connected session's loop parsed PDUs outside a pass: what they
    // drew leaves on the next one.
    virtual void hostPdusParsedOutsidePass() = 0;
};
