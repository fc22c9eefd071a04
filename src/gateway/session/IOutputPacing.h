#pragma once

// One packet of display output as the gateway records it for the flow
// control: a plain record the gateway fills and the flow control reads.
struct PacketCreationInfo {
    // Session clock when the packet was built, ms.
    unsigned long long time = 0;
    // 1 for the session's first packet, one more for each further one; the
    // browser acknowledges the packet by it.
    int packetNumber = 0;
    // Bytes the write put on the WebSocket for the packet (packed when the
    // stream is); filled in once the socket reports the write.
    int m_PhysicalSize = 0;
    // Size of the packet's text before packing.
    int m_LogicalSize = 0;
    // The packet carries a screen-to-screen copy.
    bool screenCopy = false;
    // Session clock of the last sound sent to the browser, ms.
    unsigned long long lastSoundTime = 0;
};

// The flow control of one browser stream: told of every display packet
// sent and acknowledged, and ticked by the connection's timer.
class IOutputPacing {
public:
    virtual ~IOutputPacing() = default;
    virtual void PacketSent(const PacketCreationInfo& packet) = 0;
    virtual void PacketAcknowledged(int packetNumber) = 0;
    virtual void PacketTimerInterrupt() = 0;
};
