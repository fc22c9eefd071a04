#pragma once

// The browser's heartbeat as the RDP side watches it.
class IBrowserHeartbeat {
public:
    virtual ~IBrowserHeartbeat() = default;

    virtual void HeartbeatReceived() = 0;
    virtual void HeartbeatCheck(unsigned long long now) = 0;
};
