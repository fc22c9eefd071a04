/*
 * Reads the host's server redirection packet and turns it into a new target for the connection.
 * The receive functions strip their padding and parse the packet into the engine's redirection
 * record; unless the host set LB_NOREDIRECT, rdp_client_redirect then passes the routing token to
 * the negotiation, updates the settings and asks the session to redirect. The record outlives a
 * single packet, so its flags tell which fields the latest packet really carried.
 */
#include "rdp/core/Redirection.h"

#include "rdp/core/CoreLog.h"
#include "rdp/core/Nego.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "runtime/ReadFault.h"
#include "runtime/Stream.h"

namespace {

// Flags, Length, SessionID, RedirFlags (MS-RDPBCGR 2.2.13.1).
constexpr size_t kPacketHeaderLength = 12;
constexpr size_t kPadLength = 8;

// The packet reader's lines keep the signature they have always had.
const char* const kPacketTag = "rdp_read_server_redirection_packet";
const char* const kPacketSignature = "bool rdp_read_server_redirection_packet(wStream *, rdpRedirection &)";

bool has_bytes(const wStreamView* s, size_t needed, ReadFault* fault) {
    return Stream_CheckRequiredLength(kPacketTag, "server redirection packet", s, needed, fault);
}

// A 4-byte byte length and that many bytes, checked against what is left.
bool read_bytes_32(wStreamView* s, QByteArray& out, ReadFault* fault) {
    uint32_t length = 0;
    if (!Stream_Read_U32(s, length))
        return false;
    if (!has_bytes(s, length, fault))
        return false;
    // The bytes are copied, so the result does not depend on the receive buffer. A length of 0
    // succeeds with an empty array; a length of 5 moves the stream 9 bytes in all, counting the
    // length field.
    out = QByteArray(reinterpret_cast<const char*>(Stream_Pointer(s)), static_cast<int>(length));
    Stream_Skip(s, length);
    return true;
}

// A 4-byte byte length and that many bytes of UTF-16LE; a trailing NUL is
// dropped.
bool read_text_32(wStreamView* s, QString& out, ReadFault* fault) {
    uint32_t length = 0;
    if (!Stream_Read_U32(s, length))
        return false;
    if (!has_bytes(s, length, fault))
        return false;
    out = Stream_Read_QString(s, length);
    return true;
}

}  // namespace

bool rdp_read_server_redirection_packet(wStreamView* s, rdpRedirection& record, ReadFault* fault) {
    if (!has_bytes(s, kPacketHeaderLength, fault))
        return false;
    // The packet is read into a copy, so that a malformed one changes nothing.
    rdpRedirection next = record;
    // The 12 bytes checked above cover this skip and the two reads after it, 4 bytes each, which
    // is why they have no checks of their own.
    Stream_Skip(s, 4);  // Flags, Length
    next.sessionID = Stream_Get_U32(s);
    next.flags = Stream_Get_U32(s);
    const uint32_t flags = next.flags;

    // The fields follow one another without tags, so these tests must stay in wire order and each
    // flagged field must be read, even if nothing uses it; otherwise the next length would be
    // taken from the wrong place. A field without its flag keeps the value of an earlier packet,
    // so test the flag before using the field.
    if ((flags & LB_TARGET_NET_ADDRESS) && !read_text_32(s, next.TargetNetAddress, fault))
        return false;
    if ((flags & LB_LOAD_BALANCE_INFO) && !read_bytes_32(s, next.LoadBalanceInfo, fault))
        return false;
    if ((flags & LB_USERNAME) && !read_text_32(s, next.Username, fault))
        return false;
    if ((flags & LB_DOMAIN) && !read_text_32(s, next.Domain, fault))
        return false;
    // The password stays raw bytes: it is not decoded as UTF-16 and no trailing NUL is dropped.
    if ((flags & LB_PASSWORD) && !read_bytes_32(s, next.Password, fault))
        return false;
    if ((flags & LB_TARGET_FQDN) && !read_text_32(s, next.TargetFQDN, fault))
        return false;
    if ((flags & LB_TARGET_NETBIOS_NAME) && !read_text_32(s, next.TargetNetBiosName, fault))
        return false;
    if ((flags & LB_CLIENT_TSV_URL) && !read_text_32(s, next.TsvUrl, fault))
        return false;
    if (flags & LB_TARGET_NET_ADDRESSES) {
        uint32_t length = 0;
        uint32_t count = 0;
        Stream_Read_U32(s, length);  // the list's byte length, not needed
        Stream_Read_U32(s, count);
        // One test covers both reads above, before the count is used.
        if (Stream_ReadFailed(s))
            return false;
        // Each entry takes at least its 4-byte length.
        if (!Stream_CheckRequiredLengthOfSize(kPacketTag, "server redirection packet", s, count, 4, fault))
            return false;
        // The list may still hold an earlier packet's addresses, so it is emptied first; a count
        // of 0 leaves it empty. The check above bounds the loop by the packet's size: a count of
        // 1000 needs at least 4000 bytes left.
        next.TargetNetAddresses.clear();
        for (uint32_t i = 0; i < count; ++i) {
            QString address;
            if (!read_text_32(s, address, fault))
                return false;
            next.TargetNetAddresses.append(address);
        }
    }
    if (!Stream_SafeSkip(s, kPadLength)) {
        Stream_RefusalLine(fault, QStringLiteral("the server redirection packet has no pad bytes"))
            << kPacketSignature << "redirection packet without its pad bytes";
        return false;
    }
    // The record changes only here, after the last check has passed.
    record = std::move(next);
    return true;
}

bool rdp_recv_server_redirection_pdu(rdpRdp& rdp, wStreamView* s, rdpNego* nego) {
    if (!rdp.redirection) {
        RDP_WARN() << "no redirection record";
        return false;
    }
    if (!rdp_read_server_redirection_packet(s, *rdp.redirection, rdp.rdp_read_fault()))
        return false;
    // The packet counts as handled and the record keeps its contents, but neither the settings nor
    // the session are touched.
    if (rdp.redirection->flags & LB_NOREDIRECT)
        return true;
    return rdp_client_redirect(rdp, nego);
}

bool rdp_recv_redirection_packet(rdpRdp& rdp, wStreamView* s, rdpNego* nego) {
    return rdp_recv_server_redirection_pdu(rdp, s, nego);
}

bool rdp_recv_enhanced_security_redirection_packet(rdpRdp& rdp, wStreamView* s, rdpNego* nego) {
    if (!Stream_SafeSkip(s, 2))  // pad2Octets
        return false;
    if (!rdp_recv_server_redirection_pdu(rdp, s, nego))
        return false;
    return Stream_SafeSkip(s, 1);  // pad2Octets
}

bool rdp_client_redirect(rdpRdp& rdp, rdpNego* nego) {
    if (!rdp.redirection) {
        RDP_WARN() << "no redirection record";
        return false;
    }
    rdpRedirection& record = *rdp.redirection;
    if (record.flags & LB_LOAD_BALANCE_INFO) {
        if (nego)
            nego->set_routing_token(record.LoadBalanceInfo);
    } else {
        // Without the flag the record may still carry the token of an earlier redirection, since
        // the parser keeps absent fields.
        record.LoadBalanceInfo.clear();
    }
    rdpSettings& settings = *rdp.settings();
    // The settings must hold the new target and user before the session is told to redirect.
    rdp_apply_redirection(settings, record);

    auto session = settings.RdpSession().lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("rdp_client_redirect");
        return false;
    }
    session->Redirect();
    return true;
}

void rdp_apply_redirection(rdpSettings& settings, const rdpRedirection& record) {
    const uint32_t flags = record.flags;
    // With load balance information the host name stays as it is, because the routing token picks
    // the target. Otherwise the first flagged name wins: a packet with both an FQDN and a network
    // address sets the FQDN, and one with no target flag leaves the host unchanged.
    if (!(flags & LB_LOAD_BALANCE_INFO)) {
        if (flags & LB_TARGET_FQDN)
            settings.ServerHostname = record.TargetFQDN;
        else if (flags & LB_TARGET_NETBIOS_NAME)
            settings.ServerHostname = record.TargetNetBiosName;
        else if (flags & LB_TARGET_NET_ADDRESS)
            settings.ServerHostname = record.TargetNetAddress;
    }
    // The user name and domain are taken over whichever way the target was chosen.
    if (flags & LB_USERNAME)
        settings.Username = record.Username;
    if (flags & LB_DOMAIN)
        settings.Domain = record.Domain;
}
