#pragma once

// The T.125 Multipoint Communication Service layer of the connection
// sequence (MS-RDPBCGR 2.2.1.3 to 2.2.1.9): the BER-encoded Connect Initial
// and Connect Response that carry the GCC conference PDUs, and the
// PER-encoded domain PDUs (Erect Domain, Attach User, Channel Join). The
// client side only: nothing here writes a server PDU or reads a client one.

#include <cstdint>

class ReadFault;
class rdpRdp;
struct wStream;
struct wStreamView;

enum : uint16_t {
    MCS_BASE_CHANNEL_ID = 1001,  // T.125 minimum of a user id on the wire
    MCS_GLOBAL_CHANNEL_ID = 1003,
};

// T.125 DomainMCSPDU choice numbers used by the client.
enum DomainMCSPDU : uint8_t {
    DomainMCSPDU_ErectDomainRequest = 1,
    DomainMCSPDU_DisconnectProviderUltimatum = 8,
    DomainMCSPDU_AttachUserRequest = 10,
    DomainMCSPDU_AttachUserConfirm = 11,
    DomainMCSPDU_ChannelJoinRequest = 14,
    DomainMCSPDU_ChannelJoinConfirm = 15,
    DomainMCSPDU_SendDataRequest = 25,
    DomainMCSPDU_SendDataIndication = 26,
};

// The name of a T.125 Result (the Connect-Response, Attach-User-Confirm and
// Channel-Join-Confirm carry one; only rt-successful, 0, lets the
// connection go on), "unknown result" above 15.
const char* mcs_result_name(uint8_t result);

// T.125 DomainParameters, in their order on the wire.
struct DomainParameters {
    uint32_t maxChannelIds = 0;
    uint32_t maxUserIds = 0;
    uint32_t maxTokenIds = 0;
    uint32_t numPriorities = 0;
    uint32_t minThroughput = 0;
    uint32_t maxHeight = 0;
    uint32_t maxMCSPDUsize = 0;
    uint32_t protocolVersion = 0;
};

struct rdpMcs {
    rdpMcs() { mcs_init(); }

    // Clears the user id and the join flags and sets the proposals every
    // Connect Initial carries (the values of MS-RDPBCGR 4.1.3's example).
    void mcs_init() {
        userId = 0;
        userChannelJoined = false;
        globalChannelJoined = false;
        targetParameters = {34, 2, 0, 1, 0, 1, 65535, 2};
        minimumParameters = {1, 1, 1, 1, 0, 1, 1056, 2};
        maximumParameters = {65535, 64535, 65535, 1, 0, 1, 65535, 2};
    }

    uint16_t userId = 0;            // from the Attach User Confirm
    uint16_t messageChannelId = 0;  // from the host's SC_MCS_MSGCHANNEL block
    DomainParameters domainParameters;  // what the host answered
    DomainParameters targetParameters;
    DomainParameters minimumParameters;
    DomainParameters maximumParameters;
    bool userChannelJoined = false;
    bool globalChannelJoined = false;
};

// TPKT, X.224 Data and the PER choice byte (type << 2 | option bits);
// `length` is the total PDU length.
void mcs_write_domain_mcspdu_header(wStream* s, DomainMCSPDU type, uint16_t length, uint8_t options);
// Reads TPKT (its length goes to *length even when the rest fails), X.224
// Data and the choice byte. The received type is stored in *type; true only
// when it equals the type the caller put there, so that a caller can see
// which PDU arrived instead. An X.224 header cut short is logged, or,
// handed a ReadFault, noted there, as by the confirms' readers below.
bool mcs_read_domain_mcspdu_header(wStreamView* s, DomainMCSPDU* type, uint16_t* length, ReadFault* fault = nullptr);

void write_mcs_domain_parameter_set(wStream* s, const DomainParameters& parameters);
bool mcs_read_domain_parameters(wStreamView* s, DomainParameters* parameters, ReadFault* fault = nullptr);

// The Connect-Initial (BER application tag 101) around the GCC stream's
// bytes from its start to its position.
void mcs_write_connect_initial(const rdpMcs& mcs, wStream* s, wStream* gcc);
// Builds the client data blocks and the GCC Conference Create Request and
// sends the Connect Initial; false when the transport write fails.
bool mcs_send_connect_initial(rdpRdp& rdp);
// Reads the Connect Response (BER application tag 102) and the GCC
// Conference Create Response inside it.
bool mcs_recv_connect_response(rdpRdp& rdp, wStreamView* s);

// The domain PDUs the client writes, each one TPKT packet.
void mcs_write_erect_domain_request(wStream* s);
void mcs_write_attach_user_request(wStream* s);
void mcs_write_channel_join_request(wStream* s, uint16_t userId, uint16_t channelId);
bool mcs_send_erect_domain_request(rdpRdp& rdp);
bool mcs_send_attach_user_request(rdpRdp& rdp);
bool mcs_send_channel_join_request(rdpRdp& rdp, uint16_t channelId);

// The Attach User Confirm's initiator becomes the user id.
bool mcs_recv_attach_user_confirm(rdpMcs& mcs, wStreamView* s, ReadFault* fault = nullptr);
// The confirmed channel id goes to *channelId for the caller to match
// against the channel it asked for.
bool mcs_recv_channel_join_confirm(rdpMcs& mcs, wStreamView* s, uint16_t* channelId, ReadFault* fault = nullptr);
