#pragma once

// What the browser's keyboard, mouse and touch input needs of the RDP
// session and of its keyboard locale mapper. The defaults stand for an RDP
// session that sends nothing.

class RdpSessionInput {
public:
    virtual ~RdpSessionInput() = default;
};
