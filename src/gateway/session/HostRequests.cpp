/*
 * Passes the browser's requests on to the RDP side, whose parts are held weakly and locked anew
 * for each call, so a request that comes after its part has gone is dropped. Channel data, PDUs
 * and frame acknowledgements go through connectedTraffic, which also demands a connection context;
 * whole PDUs must pass the client check of wholePduTarget before that. The other requests lock
 * just the parts they need. Nothing is reported back to the caller.
 */
#include "gateway/session/HostRequests.h"

#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpSide.h"
#include "gateway/session/ISessionLifecycle.h"

#include <cstring>

// The context is tested on the connection, but the traffic is a separate weak reference that may
// be gone even then, so callers must still test the result for null. The returned pointer keeps
// the traffic object alive during the call.
std::shared_ptr<IHostTraffic> HostRequests::connectedTraffic() const
{
    const std::shared_ptr<IConnectionState> connection = m_rdp.connection.lock();
    if (!connection || !connection->hasConnectionContext())
        return nullptr;
    return m_rdp.traffic.lock();
}

void HostRequests::onChannelData(int channelId, const ByteArray& bytes)
{
    std::shared_ptr<IHostTraffic> rdp = connectedTraffic();
    if (!rdp)
        return;
    rdp->rdp_send_channel_data(channelId, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
}

void HostRequests::onChannelData(const char* channelName, const ByteArray& bytes)
{
    if (!channelName)
        return;
    std::shared_ptr<IHostTraffic> rdp = connectedTraffic();
    if (!rdp)
        return;
    rdp->rdp_send_channel_data(channelName, reinterpret_cast<const unsigned char*>(bytes.constData()),
                               bytes.size());
}

// Both conditions must hold: a native client that reported level 0 is refused too. Only this
// refusal is logged, under the name in operation; a missing connection gives null without a log
// line.
std::shared_ptr<IHostTraffic> HostRequests::wholePduTarget(const char* operation) const
{
    // A whole PDU from the browser bypasses the RDP stack: only the native
    // client that runs the RDP connection itself may send one.
    if (m_session.clientType() != RdpApi::Protocol::kNativeClient || m_session.profile().nativeRdpProtocol() <= 0) {
        qDebug("PortavoSession::%s: refused for a client without native RDP support", operation);
        return nullptr;
    }
    return connectedTraffic();
}

void HostRequests::onPdu(int type, const ByteArray& bytes)
{
    std::shared_ptr<IHostTraffic> rdp = wholePduTarget("onPdu");
    if (!rdp)
        return;
    // The cast keeps the low 16 bits of the type, so 65537 would go out as 1.
    rdp->rdp_send_pdu(static_cast<unsigned short>(type), bytes);
}

void HostRequests::onDataPdu(int type, const ByteArray& bytes)
{
    std::shared_ptr<IHostTraffic> rdp = wholePduTarget("onDataPdu");
    if (!rdp)
        return;
    rdp->rdp_send_data_pdu(static_cast<unsigned short>(type), bytes);
}

void HostRequests::onDvcData(int channelId, const ByteArray& bytes)
{
    std::shared_ptr<IHostTraffic> rdp = connectedTraffic();
    if (!rdp)
        return;
    rdp->drdynvc_write_data(static_cast<unsigned int>(channelId),
                            reinterpret_cast<const unsigned char*>(bytes.constData()),
                            static_cast<unsigned int>(bytes.size()));
}

void HostRequests::onSurfaceFrameAcknowledge(unsigned int frameId)
{
    std::shared_ptr<IHostTraffic> rdp = connectedTraffic();
    if (!rdp)
        return;
    rdp->SurfaceFrameAcknowledge(frameId);
}

void HostRequests::onClientStartDisplay(int depth, int width, int height)
{
    qDebug("void HostRequests::onClientStartDisplay(int, int, int) %d %d %d", depth, width, height);
    // Only a client that runs the RDP connection itself knows when it is
    // active; for a web browser the connection sequence decides, and an
    // early active state would run the channels' post-connect too soon.
    if (m_session.clientType() != RdpApi::Protocol::kNativeClient) {
        qDebug("%s", "PortavoSession::onClientStartDisplay: refused for a web browser client");
        return;
    }
    // Both parts are locked before either is changed, so no display state is set when the
    // connection is gone. Without a context the state is still set, but no engine is made active.
    std::shared_ptr<IHostDesktop> desktop = m_rdp.desktop.lock();
    std::shared_ptr<IConnectionState> rdp = m_rdp.connection.lock();
    if (!desktop || !rdp)
        return;
    desktop->setDisplayState(depth, width, height);
    if (rdp->hasConnectionContext())
        rdp->setEngineActive();
}

void HostRequests::onClientLoggedIn()
{
    if (std::shared_ptr<IConnectionState> rdp = m_rdp.connection.lock())
        rdp->mark_logged_in();
}

void HostRequests::onResizeDesktop(unsigned int width, unsigned int height)
{
    if (std::shared_ptr<IHostDesktop> rdp = m_rdp.desktop.lock())
        rdp->SetResizeDesktop(width, height);
}

void HostRequests::OnSoftReconnect(const char* reason)
{
    // The comparison is exact and case-sensitive; the null test must come first because strcmp
    // needs a valid string.
    if (!reason || std::strcmp(reason, "RESIZE") != 0)
        return;
    if (m_rdp.connection.expired())
        return;
    if (std::shared_ptr<ISessionLifecycle> machine = m_session.stateMachine())
        machine->Resize();
}

void HostRequests::onHeartbeat()
{
    if (std::shared_ptr<IBrowserHeartbeat> rdp = m_rdp.heartbeat.lock())
        rdp->HeartbeatReceived();
}
