#pragma once

// What the sound, microphone and clipboard instructions need of the RDP
// session's virtual channels. The defaults stand for a connection without
// those channels.

class RdpSessionChannels {
public:
    virtual ~RdpSessionChannels() = default;
};
