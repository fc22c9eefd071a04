#pragma once

// Receive routing of one connection once it has reached finalization, the
// active state or pass-through (MS-RDPBCGR 2.2.8.1.1): the lower headers of a
// slow-path PDU, the security step, the share control loop and the dispatch
// of share data PDUs by pduType2; fast-path PDUs go to rdpFastPath. In
// pass-through mode it decides which PDUs the server consumes and which go
// raw to the browser (RDP_PROCESS_FORWARD).

#include "rdp/core/FastPath.h"
#include "rdp/core/Mcs.h"
#include "rdp/core/Types.h"
#include "runtime/WarningEpisode.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class IRdpBulkDecompressor;
class IRdpChannels;
class IRdpPointerReceiver;
class IRdpSession;
class IRdpUpdate;
class rdpRdp;
struct wStream;
struct wStreamView;

// The handlers that other steps of the protocol core contribute to the
// routing: the finalization PDUs and Deactivate All of the connection
// sequence, and the enhanced-security server redirection packet. A handler
// that is not installed fails its PDU.
struct rdpSequenceHandlers {
    std::function<bool(wStreamView* s)> recv_server_control_pdu;
    std::function<bool(wStreamView* s)> recv_synchronize_pdu;
    std::function<bool(wStreamView* s)> recv_font_map_pdu;
    std::function<bool(wStreamView* s, StateJumper& slot)> recv_deactivate_all;
    std::function<bool(wStreamView* s)> recv_enhanced_security_redirection_packet;
};

// Where received PDUs go: graphics decoding's objects of the connection,
// its static channel manager and its session. The engine builds the table
// from its context's wiring when the connection starts (a missing object
// fails what would have gone to it); tests build their own. The session is
// held weakly (it owns the connection) and locked per use.
struct rdpRoutes {
    std::shared_ptr<IRdpUpdate> update;
    std::shared_ptr<IRdpPointerReceiver> pointer;
    std::shared_ptr<IRdpBulkDecompressor> bulk;
    std::shared_ptr<IRdpChannels> channels;
    std::weak_ptr<IRdpSession> session;
    rdpSequenceHandlers sequence;
};

class rdpRouting {
public:
    rdpRouting(rdpRdp& rdp, rdpRoutes routes);
    rdpRouting(const rdpRouting&) = delete;
    rdpRouting& operator=(const rdpRouting&) = delete;

    // Builds the routing of the engine and installs it as the engine's
    // handler of the states 9 to 11; the engine keeps it alive.
    static std::shared_ptr<rdpRouting> install(rdpRdp& rdp, rdpRoutes routes);

    // A complete PDU: 0x03 first is TPKT, anything else fast-path.
    int rdp_recv_pdu(wStreamView* s, StateJumper& slot);
    int rdp_recv_tpkt_pdu(wStreamView* s, StateJumper& slot);
    int rdp_recv_data_pdu(wStreamView* s);
    // A PDU that arrives while the sequence expects something else (during
    // Demand Active and licensing): redirection, flow control and data PDUs.
    bool rdp_recv_out_of_sequence_pdu(wStreamView* s);

    // The lower headers (TPKT, X.224, MCS Send Data Indication). On success
    // the stream stands at the user data, `length` bytes of which are
    // present. The host's disconnect (a Disconnect Provider Ultimatum, or an
    // X.224 Disconnect Request) cancels the session and sets *disconnected;
    // the answer is then true and nothing is to be routed.
    bool rdp_read_header(wStreamView* s, uint16_t* length, uint16_t* channelId,
                         bool* disconnected = nullptr);

    // An X.224 Disconnect Request: handled (the session cancelled, with the
    // step when the sequence is not complete) when the PDU is one, false
    // when it is not. Every step of the sequence asks it first.
    bool disconnect_request(wStreamView* s);

    rdpFastPath& fastpath() { return m_fastpath; }
    const rdpRoutes& routes() const { return m_routes; }
    rdpRdp& rdp() const { return m_rdp; }

private:
    int recv_share_control(wStreamView* s, StateJumper& slot);
    // The result of a PDU routed in full: one that is handled ends the run
    // of refused ones.
    int routed(int result);
    int channel_process(wStreamView* s, uint16_t channelId);
    int recv_security(wStreamView* s, uint16_t length, uint16_t channelId, StateJumper& slot);
    void disconnect_ultimatum(wStreamView* s);
    // The details of a disconnect by the host during the connection
    // sequence (its step, the PDU, the reason); empty once active.
    QString sequenceEndText(const QString& pdu, int reason) const;
    rdpRdp& m_rdp;
    rdpRoutes m_routes;
    rdpFastPath m_fastpath;
    // The host's slow-path PDUs that are refused in a row (a PDU that does
    // not decrypt, or a data PDU that does not decompress or is not taken
    // by its reader) are one run: its first refusal is logged, the others
    // are not, and the next PDU handled ends it. A host that repeats a bad
    // PDU thus costs one log line, not one a PDU.
    WarningEpisode m_refused;
    // The data PDU being read was an update its dispatcher refused: the
    // dispatcher reports the updates it refuses itself, one line for a run
    // of them, so the routing adds none.
    bool m_refusedUpdate = false;
};
