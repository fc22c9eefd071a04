#pragma once

// What the browser asks of the RDP host for one browser session: protocol
// and channel data passed through to the host, the start of the display,
// the logon notice, the desktop size asked for, the soft reconnect and the
// heartbeat. A whole PDU is taken only from the native client, which runs
// the RDP connection itself.

#include "runtime/ByteArray.h"

#include <QByteArray>

#include <memory>

class IHostTraffic;
class PortavoSession;
struct RdpSide;

class HostRequests {
public:
    // `rdp` is the session's RDP side (its families), which outlives this.
    HostRequests(PortavoSession& session, const RdpSide& rdp) : m_session(session), m_rdp(rdp) {}
    HostRequests(const HostRequests&) = delete;
    HostRequests& operator=(const HostRequests&) = delete;

    void onChannelData(int channelId, const ByteArray& bytes);
    void onChannelData(const char* channelName, const ByteArray& bytes);
    void onPdu(int type, const ByteArray& bytes);
    void onDataPdu(int type, const ByteArray& bytes);
    void onDvcData(int channelId, const ByteArray& bytes);
    void onSurfaceFrameAcknowledge(unsigned int frameId);
    void onClientStartDisplay(int depth, int width, int height);
    void onClientLoggedIn();
    // The size is stored for the next connection: a running desktop keeps
    // its size.
    void onResizeDesktop(unsigned int width, unsigned int height);
    void OnSoftReconnect(const char* reason);
    void onHeartbeat();

private:
    // Where a whole PDU from the browser goes: null unless the client is
    // the native one and the connection has its context.
    std::shared_ptr<IHostTraffic> wholePduTarget(const char* operation) const;
    // The host traffic while the connection has its context; else null.
    std::shared_ptr<IHostTraffic> connectedTraffic() const;

    PortavoSession& m_session;
    const RdpSide& m_rdp;
};
