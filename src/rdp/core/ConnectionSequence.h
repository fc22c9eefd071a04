#pragma once

// The client connection sequence of one connection (MS-RDPBCGR 1.3.1.1),
// with the re-activation after a Deactivate All (MS-RDPBCGR 1.3.1.3): the
// negotiation it starts, the handlers of the states it waits in, the
// finalization PDUs it sends and receives, and where it stands. The engine
// (rdpRdp) holds one and dispatches received PDUs to it by state.

#include "rdp/core/Types.h"

#include <cstdint>
#include <memory>

class rdpNego;
class rdpRdp;
struct rdpSequenceHandlers;
struct wStreamView;

class rdpConnectionSequence {
public:
    explicit rdpConnectionSequence(rdpRdp& rdp);
    ~rdpConnectionSequence();
    rdpConnectionSequence(const rdpConnectionSequence&) = delete;
    rdpConnectionSequence& operator=(const rdpConnectionSequence&) = delete;

    // Installs the engine's handlers of the states 1 to 5.
    void installStateHandlers();
    // Fills the finalization and re-activation handlers of the receive
    // routing.
    void installSequenceHandlers(rdpSequenceHandlers& sequence);

    // Runs rdp_client_connect as the synchronous start: false when a
    // receive error (rdpSequenceError) ended it, with the slot cleared.
    bool start(StateJumper& slot);

    // Configures and starts the negotiation; always false, so that callers
    // judge the outcome by the continuation slot.
    bool rdp_client_connect(StateJumper& slot);
    // Run by the negotiation once it completed: starts MCS.
    void EnterState_rdp_client_connect_2(StateJumper& slot);
    // The main loop up to the active state. A receive error raises
    // rdpSequenceError, which the session's receive handler catches.
    void EnterState_rdp_client_connect_3(StateJumper& slot);
    static void __StateJumperFunc_rdp_client_connect_3__(rdpConnectionSequence* sequence, StateJumper& slot);

    int rdp_client_connect_mcs_connect_response(wStreamView* s);
    int rdp_client_connect_mcs_attach_user_confirm(wStreamView* s);
    int rdp_client_connect_mcs_channel_join_confirm(wStreamView* s);
    int rdp_client_connect_license(wStreamView* s, StateJumper& slot);
    int rdp_client_connect_demand_active(wStreamView* s);
    int rdp_client_connect_finalize();

    bool rdp_recv_deactivate_all(wStreamView* s, StateJumper& slot);
    void EnterState_rdp_recv_deactivate_all_2(StateJumper& slot);
    static void __StateJumperFunc_rdp_recv_deactivate_all_2__(rdpConnectionSequence* sequence, StateJumper& slot);

    bool rdp_send_client_synchronize_pdu();
    bool rdp_send_client_control_pdu(uint16_t action);
    bool rdp_send_client_persistent_key_list_pdu();
    bool rdp_send_client_font_list_pdu(uint16_t flags);
    bool rdp_recv_synchronize_pdu(wStreamView* s);
    bool rdp_recv_server_control_pdu(wStreamView* s);
    bool rdp_recv_control_pdu(wStreamView* s, uint16_t* action);
    bool rdp_recv_font_map_pdu(wStreamView* s);

    rdpNego* nego() const { return m_nego.get(); }
    void releaseNego();

    // A Deactivate All started a re-activation that has not reached the
    // active state yet; the active state ends it.
    bool reactivating() const { return m_reactivating; }
    void activated() { m_reactivating = false; }

    // The FINALIZE_SC_* PDUs received since the MCS start.
    uint32_t finalizeScPdus = 0;

private:
    // The PDU is the host's X.224 Disconnect Request, handled as its end.
    bool hostDisconnected(wStreamView* s);

    rdpRdp& m_rdp;
    std::unique_ptr<rdpNego> m_nego;
    // The sequence is being started synchronously inside rdpc_connect.
    bool m_starting = false;
    // A Deactivate All started a re-activation that has not reached the
    // active state yet.
    bool m_reactivating = false;
};
