#pragma once

// Receive routing of one connection once it has reached finalization, the
// active state or pass-through (MS-RDPBCGR 2.2.8.1.1): the lower headers of a
// slow-path PDU, the security step, the share control loop and the dispatch
// of share data PDUs by pduType2; fast-path PDUs go to rdpFastPath. In
// pass-through mode it decides which PDUs the server consumes and which go
// raw to the browser (RDP_PROCESS_FORWARD).

#include "rdp/core/FastPath.h"
#include "rdp/core/Mcs.h"
#include "rdp/core/RoutingServices.h"
#include "rdp/core/Types.h"

#include <cstdint>
#include <memory>

class rdpRdp;
struct wStream;
struct wStreamView;

class rdpRouting {
public:
    rdpRouting(rdpRdp& rdp, rdpReceivers receivers);
    rdpRouting(const rdpRouting&) = delete;
    rdpRouting& operator=(const rdpRouting&) = delete;

    // Builds the routing of the engine and installs it as the engine's
    // handler of the states 9 to 11; the engine keeps it alive.
    static std::shared_ptr<rdpRouting> install(rdpRdp& rdp, rdpReceivers receivers);

    // A complete PDU: 0x03 first is TPKT, anything else fast-path.
    int rdp_recv_pdu(wStreamView* s, StateJumper& slot);
    int rdp_recv_tpkt_pdu(wStreamView* s, StateJumper& slot);
    int rdp_recv_data_pdu(wStreamView* s);
    // A PDU that arrives while the sequence expects something else (during
    // Demand Active and licensing): redirection, flow control and data PDUs.
    bool rdp_recv_out_of_sequence_pdu(wStreamView* s);

    // The lower headers (TPKT, X.224, MCS Send Data Indication). On success
    // the stream stands at the user data, `length` bytes of which are
    // present. A Disconnect Provider Ultimatum cancels the session and sets
    // *disconnected; the answer is then true and nothing is to be routed.
    bool rdp_read_header(wStreamView* s, uint16_t* length, uint16_t* channelId,
                         bool* disconnected = nullptr);

    rdpFastPath& fastpath() { return m_fastpath; }
    const rdpReceivers& receivers() const { return m_receivers; }
    rdpRdp& rdp() const { return m_rdp; }

private:
    int recv_share_control(wStreamView* s, StateJumper& slot);
    int channel_process(wStreamView* s, uint16_t channelId);
    int recv_security(wStreamView* s, uint16_t length, uint16_t channelId, StateJumper& slot);
    void disconnect_ultimatum(wStreamView* s);

    rdpRdp& m_rdp;
    rdpReceivers m_receivers;
    rdpFastPath m_fastpath;
};
