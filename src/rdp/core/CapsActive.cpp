// The Demand Active as it arrives (its headers in front of the body) and
// the Confirm Active as it leaves (MS-RDPBCGR 2.2.1.13).

#include "rdp/core/Capabilities.h"
#include "rdp/core/CapsInternal.h"

#include "rdp/core/CoreLog.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "rdp/core/Security.h"

namespace {

const char* const kActiveHeaderSignature = "bool rdpRdp::rdp_recv_get_active_header(wStream*, UINT16*)";
const char* const kDemandActiveSignature = "bool rdpRdp::rdp_recv_demand_active(wStream*)";

}  // namespace

bool rdp_recv_get_active_header(rdpRouting& routing, wStreamView* s, UINT16* channelId, bool* disconnectedOut) {
    rdpRdp& rdp = routing.rdp();
    uint16_t length = 0;
    bool disconnected = false;
    if (disconnectedOut)
        *disconnectedOut = false;
    if (!routing.rdp_read_header(s, &length, channelId, &disconnected))
        return false;

    caps_detail::SessionLink link(rdp);
    if (!link.session) {
        RDP_LOG_LOCK_FAILED("rdp_recv_get_active_header");
        return false;
    }
    if (link.session->closedByRdpProtocol())
        return true;
    // The host's disconnect has ended the connection; there is no Demand
    // Active behind it.
    if (disconnected) {
        if (disconnectedOut)
            *disconnectedOut = true;
        return false;
    }
    // Nothing behind the MCS user data belongs to this PDU: the capability
    // sets are bounded by it, as the decryption and its MAC are.
    Stream_SetLength(s, static_cast<uint32_t>(Stream_Offset(s) + length));

    if (rdp.settings()->Encryption) {
        uint16_t securityFlags = 0;
        if (!rdp_read_security_header(s, &securityFlags, rdp.rdp_read_fault()))
            return false;
        if (securityFlags & (SEC_ENCRYPT | SEC_REDIRECTION_PKT)) {
            if (!rdp.security.rdp_decrypt(s, length - RDP_SECURITY_HEADER_LENGTH, securityFlags)) {
                RDP_REFUSAL_AS(rdp, kActiveHeaderSignature) << "rdp_decrypt failed";
                rdp.rdp_note_failure(QStringLiteral("the host's PDU could not be decrypted"));
                return false;
            }
        }
        // A broker's Server Redirection in place of the Demand Active, in
        // its standard-security form (MS-RDPBCGR 2.2.13.2.1): the packet
        // begins with the security header's flags word. This connection
        // ends with it, as with the host's disconnect.
        if (securityFlags & SEC_REDIRECTION_PKT) {
            Stream_SetOffset(s, Stream_Offset(s) - 2);
            const auto& handler = routing.routes().sequence.recv_enhanced_security_redirection_packet;
            // The reader asks for a pad byte behind the packet that this
            // form need not have; the redirect it raised is what counts.
            const bool read = handler && handler(s);
            if (!read && !link.session->stateChangePending()) {
                rdp.rdp_note_failure(QStringLiteral("the host's Server Redirection could not be read"));
                return false;
            }
            if (disconnectedOut)
                *disconnectedOut = true;
            return false;
        }
    }

    if (*channelId != MCS_GLOBAL_CHANNEL_ID) {
        RDP_REFUSAL_AS(rdp, kActiveHeaderSignature)
            << "expected MCS_GLOBAL_CHANNEL_ID" << MCS_GLOBAL_CHANNEL_ID << ", got" << *channelId;
        rdp.rdp_note_failure(
            QStringLiteral("the host's PDU came on channel %1, not on the I/O channel 1003").arg(*channelId));
        return false;
    }
    return true;
}

bool rdp_recv_demand_active(rdpRouting& routing, wStreamView* s) {
    rdpRdp& rdp = routing.rdp();
    UINT16 channelId = 0;
    if (!rdp_recv_get_active_header(routing, s, &channelId))
        return false;

    {
        caps_detail::SessionLink link(rdp);
        if (link.session && link.session->closedByRdpProtocol())
            return true;
    }
    return rdp_recv_demand_active_pdu(routing, s);
}

bool rdp_recv_demand_active_pdu(rdpRouting& routing, wStreamView* s) {
    rdpRdp& rdp = routing.rdp();
    const size_t start = Stream_Offset(s);
    uint16_t totalLength = 0;
    uint16_t pduType = 0;
    uint16_t pduSource = 0;
    QString cause;
    if (!rdp_read_share_control_header(s, &totalLength, &pduType, &pduSource, &cause)) {
        RDP_REFUSAL_AS(rdp, kDemandActiveSignature) << "rdp_read_share_control_header failed";
        rdp.rdp_note_failure(cause);
        return false;
    }
    // The body ends where totalLength says (MS-RDPBCGR 2.2.8.1.1.1.1): a
    // totalLength shorter than the body needs, or a source descriptor that
    // runs past it, fails the PDU instead of having the sets read from
    // bytes that belong to nothing or to the wrong offset.
    wStreamView pdu = Stream_SubView(s, start + totalLength - Stream_Offset(s));
    if (!rdp_read_demand_active_body(rdp, &pdu, pduType, pduSource))
        return false;
    // The sessionId closes the PDU (MS-RDPBCGR 2.2.1.13.1.1). A PDU that
    // ends early, with nothing behind it, is taken without it; one whose
    // totalLength leaves it, or part of it, among the bytes behind is short.
    constexpr size_t kSessionIdLength = 4;
    if (Stream_Left(&pdu) < kSessionIdLength && Stream_Left(s) != 0) {
        const QString cause = QStringLiteral("the Demand Active's totalLength %1 is short of its sessionId")
                                  .arg(totalLength);
        RDP_REFUSAL_AS(rdp, kDemandActiveSignature) << cause;
        rdp.rdp_note_failure(cause);
        return false;
    }
    return true;
}

bool rdp_send_confirm_active(rdpRdp& rdp) {
    wStream s(wStream::Stack, 4096);
    rdp_init_stream_pdu(rdp, &s);
    rdp_write_confirm_active(rdp, &s);
    return rdp_send_pdu(rdp, &s, PDU_TYPE_CONFIRM_ACTIVE);
}
