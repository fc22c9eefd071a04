/*
 * Builds, sends and parses the MCS PDUs that open an RDP connection and join its channels. The
 * exchange starts with the BER-coded Connect-Initial, which wraps the GCC client data, and its
 * response, whose user data goes on to the GCC reader. The later domain PDUs are PER-coded behind
 * a shared TPKT, X.224 and choice-byte header. State lives in the engine's rdpMcs: the response
 * fills domainParameters, and Attach-User-Confirm stores the userId that each channel join request
 * carries, so attaching must succeed before joining.
 */
#include "rdp/core/Mcs.h"

#include "rdp/core/CoreLog.h"
#include "rdp/core/Gcc.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "rdp/crypto/ber.h"
#include "rdp/crypto/per.h"
#include "runtime/Stream.h"

#include <QString>

namespace {

// BER tag numbers above 30 do not fit the first tag byte, so these need a second one: 101 goes out
// as 0x7F 0x65.
constexpr BYTE MCS_TYPE_CONNECT_INITIAL = 101;
constexpr BYTE MCS_TYPE_CONNECT_RESPONSE = 102;
constexpr int kClientDataRoom = 4096;

// Content size only, without the sequence's own tag and length. It must cover the same eight
// fields that write_mcs_domain_parameter_set writes, because the BER lengths are put out before
// the content they describe.
int domain_parameters_length(const DomainParameters& p) {
    return ber_sizeof_integer(p.maxChannelIds) + ber_sizeof_integer(p.maxUserIds) +
           ber_sizeof_integer(p.maxTokenIds) + ber_sizeof_integer(p.numPriorities) +
           ber_sizeof_integer(p.minThroughput) + ber_sizeof_integer(p.maxHeight) +
           ber_sizeof_integer(p.maxMCSPDUsize) + ber_sizeof_integer(p.protocolVersion);
}

// False when the engine has no transport or the write reports a negative result.
bool send_stream(rdpRdp& rdp, wStream* s) {
    auto transport = rdp.transport();
    return transport && transport->write(s) >= 0;
}

}  // namespace

// The table is indexed by the T.125 Result value, so its order is fixed: 0 is rt-successful, 14
// rt-unspecified-failure, 15 rt-user-rejected. Larger values fall to the fallback text instead of
// reading past the table.
const char* mcs_result_name(uint8_t result) {
    static const char* const kNames[] = {
        "rt-successful",         "rt-domain-merging",     "rt-domain-not-hierarchical",
        "rt-no-such-channel",    "rt-no-such-domain",     "rt-no-such-user",
        "rt-not-admitted",       "rt-other-user-id",      "rt-parameters-unacceptable",
        "rt-token-not-available", "rt-token-not-possessed", "rt-too-many-channels",
        "rt-too-many-tokens",    "rt-too-many-users",     "rt-unspecified-failure",
        "rt-user-rejected",
    };
    return result < sizeof kNames / sizeof kNames[0] ? kNames[result] : "unknown result";
}

namespace {

// The PDUs judged here come in the connection sequence, whose failure line
// names the refusal with its step.
bool mcs_result_successful(const char* pdu, BYTE result) {
    if (result == 0)
        return true;
    qDebug().noquote() << pdu << "refused by the host:" << mcs_result_name(result)
                       << QStringLiteral("(%1)").arg(result);
    return false;
}

}  // namespace

// length is that of the whole packet, counting the TPKT header, the X.224 data header and the
// choice byte written here.
void mcs_write_domain_mcspdu_header(wStream* s, DomainMCSPDU type, uint16_t length, uint8_t options) {
    tpkt_write_header(s, length);
    tpdu_write_data(s);
    // The PDU type fills the upper six bits and the option bits the lower two, so type 11 with
    // options 2 becomes 0x2E.
    Stream_Put_U8(s, static_cast<uint8_t>((type << 2) | (options & 0x03)));
}

// On entry *type is the PDU the caller expects, on return the one that came. A mismatch returns
// false with the received type left in *type, while a header that fails earlier returns false with
// *type unchanged. Only the return value therefore tells whether the expected PDU arrived.
bool mcs_read_domain_mcspdu_header(wStreamView* s, DomainMCSPDU* type, uint16_t* length, ReadFault* fault) {
    const DomainMCSPDU expected = *type;
    *length = tpkt_read_header(s);
    if (*length == 0)
        return false;
    if (tpdu_read_data(s, fault) == 0)
        return false;
    // Without its choice the PDU is no domain PDU; the caller names that.
    if (Stream_Left(s) < 1)
        return false;
    // The shift drops the two option bits: 0x2E gives type 11.
    const uint8_t choice = Stream_Get_U8(s);
    *type = static_cast<DomainMCSPDU>(choice >> 2);
    return *type == expected;
}

void write_mcs_domain_parameter_set(wStream* s, const DomainParameters& p) {
    ber_write_sequence_tag(s, domain_parameters_length(p));
    ber_write_integer(s, p.maxChannelIds);
    ber_write_integer(s, p.maxUserIds);
    ber_write_integer(s, p.maxTokenIds);
    ber_write_integer(s, p.numPriorities);
    ber_write_integer(s, p.minThroughput);
    ber_write_integer(s, p.maxHeight);
    ber_write_integer(s, p.maxMCSPDUsize);
    ber_write_integer(s, p.protocolVersion);
}

// Fields are read in wire order straight into *p, and the first failure stops the chain, so a
// false result can leave *p partly overwritten.
bool mcs_read_domain_parameters(wStreamView* s, DomainParameters* p, ReadFault* fault) {
    int length = 0;
    return ber_read_sequence_tag(s, &length, fault) && ber_read_integer(s, &p->maxChannelIds, fault) &&
           ber_read_integer(s, &p->maxUserIds, fault) && ber_read_integer(s, &p->maxTokenIds, fault) &&
           ber_read_integer(s, &p->numPriorities, fault) && ber_read_integer(s, &p->minThroughput, fault) &&
           ber_read_integer(s, &p->maxHeight, fault) && ber_read_integer(s, &p->maxMCSPDUsize, fault) &&
           ber_read_integer(s, &p->protocolVersion, fault);
}

// Expects gcc positioned at its end, since its offset is taken as the length of the user data.
void mcs_write_connect_initial(const rdpMcs& mcs, wStream* s, wStream* gcc) {
    const int gccLength = static_cast<int>(Stream_Offset(gcc));
    // Size of everything inside the application tag: two one-byte selectors, 3 bytes for the BOOL
    // (tag, length, value), three parameter sequences and the user data. A field added below must
    // be counted here too, or the announced length is wrong.
    const int length = 2 * ber_sizeof_octet_string(1) + 3 +
                       ber_sizeof_sequence(domain_parameters_length(mcs.targetParameters)) +
                       ber_sizeof_sequence(domain_parameters_length(mcs.minimumParameters)) +
                       ber_sizeof_sequence(domain_parameters_length(mcs.maximumParameters)) +
                       ber_sizeof_octet_string(gccLength);
    // The extra 8 bytes leave room for the application tag and its length field, which length does
    // not count.
    Stream_EnsureRemainingCapacity(s, static_cast<size_t>(length) + 8);

    static const BYTE selector[] = {0x01};
    ber_write_application_tag(s, MCS_TYPE_CONNECT_INITIAL, length);
    ber_write_octet_string(s, selector, 1);  // callingDomainSelector
    ber_write_octet_string(s, selector, 1);  // calledDomainSelector
    ber_write_BOOL(s, 1);                    // upwardFlag
    write_mcs_domain_parameter_set(s, mcs.targetParameters);
    write_mcs_domain_parameter_set(s, mcs.minimumParameters);
    write_mcs_domain_parameter_set(s, mcs.maximumParameters);
    ber_write_octet_string(s, Stream_Buffer(gcc), gccLength);
}

// Works from the inside out, client data into the GCC request into the MCS PDU, because each outer
// layer states the length of the inner one.
bool mcs_send_connect_initial(rdpRdp& rdp) {
    wStream clientData(wStream::Stack, kClientDataRoom);
    gcc_write_client_data_blocks(rdp, &clientData);
    wStream gcc(wStream::Stack, kClientDataRoom);
    gcc_write_conference_create_request(&gcc, &clientData);

    wStream s(wStream::Stack, kClientDataRoom);
    // Leaves the first 7 bytes free (TPKT 4, X.224 data 3); these headers are written last, once
    // the total length is known.
    Stream_SetOffset(&s, TPKT_HEADER_LENGTH + TPDU_DATA_HEADER_LENGTH);
    mcs_write_connect_initial(rdp.mcs, &s, &gcc);
    const size_t length = Stream_Offset(&s);
    Stream_SetOffset(&s, 0);
    tpkt_write_header(&s, static_cast<uint16_t>(length));
    tpdu_write_data(&s);
    // Back to the end of the packet, where the position also stands when the other senders hand
    // over their streams.
    Stream_SetOffset(&s, length);
    return send_stream(rdp, &s);
}

// Fields are parsed first and the result judged afterwards, so a refusal by the host has already
// overwritten mcs.domainParameters. From the octet string tag on, length holds the size of the
// user data, no longer that of the whole response.
bool mcs_recv_connect_response(rdpRdp& rdp, wStreamView* s) {
    ReadFault* const fault = rdp.rdp_read_fault();
    if (tpkt_read_header(s) == 0 || tpdu_read_data(s, fault) == 0) {
        rdp.rdp_note_failure(QStringLiteral("the host's PDU is no X.224 Data TPDU"));
        return false;
    }
    int length = 0;
    if (!ber_read_application_tag(s, MCS_TYPE_CONNECT_RESPONSE, &length, fault)) {
        rdp.rdp_note_failure(QStringLiteral("the host's PDU is no MCS Connect-Response"));
        return false;
    }
    // The Connect-Response is the whole of the TPKT packet (T.125, MS-RDPBCGR
    // 2.2.1.4): a length that says otherwise is a broken PDU, whose fields
    // would be read from the wrong bytes.
    if (length < 0 || static_cast<size_t>(length) != Stream_Left(s)) {
        RDP_REFUSAL(rdp) << "Connect-Response length" << length << "but" << Stream_Left(s) << "bytes follow";
        rdp.rdp_note_failure(QStringLiteral("the Connect-Response's BER length %1 does not match the %2 bytes "
                                            "that follow it")
                                 .arg(length)
                                 .arg(Stream_Left(s)));
        return false;
    }
    wStreamView response = Stream_SubView(s, static_cast<size_t>(length));
    BYTE result = 0;
    // The integer read into nullptr is the calledConnectId, which is skipped.
    if (!ber_read_enumerated(&response, &result, 16, fault) || !ber_read_integer(&response, nullptr, fault) ||
        !mcs_read_domain_parameters(&response, &rdp.mcs.domainParameters, fault) ||
        !ber_read_octet_string_tag(&response, &length, fault)) {
        rdp.rdp_note_failure(QStringLiteral("the Connect-Response's fields could not be read"));
        return false;
    }
    if (!mcs_result_successful("MCS Connect-Response", result)) {
        rdp.rdp_note_failure(QStringLiteral("the host refused the connection: %1 (%2)")
                                 .arg(QLatin1String(mcs_result_name(result)))
                                 .arg(result));
        return false;
    }
    // The GCC reader sees the userData OCTET STRING only.
    if (length < 0 || Stream_Left(&response) < static_cast<size_t>(length)) {
        rdp.rdp_note_failure(QStringLiteral("the Connect-Response's user data runs past the PDU"));
        return false;
    }
    wStreamView userData = Stream_SubView(&response, static_cast<size_t>(length));
    return gcc_read_conference_create_response(rdp, &userData);
}

void mcs_write_erect_domain_request(wStream* s) {
    // 12 bytes: 7 of headers, the choice byte, and two PER integers of a length byte and a value
    // byte each.
    mcs_write_domain_mcspdu_header(s, DomainMCSPDU_ErectDomainRequest, 12, 0);
    per_write_integer(s, 0);  // subHeight
    per_write_integer(s, 0);  // subInterval
}

void mcs_write_attach_user_request(wStream* s) {
    // This request has no body, so the packet is 7 header bytes plus the choice byte.
    mcs_write_domain_mcspdu_header(s, DomainMCSPDU_AttachUserRequest, 8, 0);
}

void mcs_write_channel_join_request(wStream* s, uint16_t userId, uint16_t channelId) {
    mcs_write_domain_mcspdu_header(s, DomainMCSPDU_ChannelJoinRequest, 12, 0);
    // The user id travels as its distance from MCS_BASE_CHANNEL_ID, whereas the channel id below
    // has base 0 and goes out as it is.
    per_write_integer16(s, userId, MCS_BASE_CHANNEL_ID);
    per_write_integer16(s, channelId, 0);
}

bool mcs_send_erect_domain_request(rdpRdp& rdp) {
    wStream s(wStream::Stack, 12);
    mcs_write_erect_domain_request(&s);
    return send_stream(rdp, &s);
}

bool mcs_send_attach_user_request(rdpRdp& rdp) {
    wStream s(wStream::Stack, 8);
    mcs_write_attach_user_request(&s);
    return send_stream(rdp, &s);
}

bool mcs_send_channel_join_request(rdpRdp& rdp, uint16_t channelId) {
    wStream s(wStream::Stack, 12);
    mcs_write_channel_join_request(&s, rdp.mcs.userId, channelId);
    return send_stream(rdp, &s);
}

// mcs.userId is set only once every read has succeeded; on failure it keeps its former value.
bool mcs_recv_attach_user_confirm(rdpMcs& mcs, wStreamView* s, ReadFault* fault) {
    DomainMCSPDU type = DomainMCSPDU_AttachUserConfirm;
    uint16_t length = 0;
    BYTE result = 0;
    uint16_t userId = 0;
    // The initiator is only present on success (T.125 AttachUserConfirm),
    // so the result is judged first.
    if (!mcs_read_domain_mcspdu_header(s, &type, &length, fault) || !per_read_enumerated(s, &result, 16, fault) ||
        !mcs_result_successful("MCS Attach-User-Confirm", result) ||
        !per_read_integer16(s, &userId, MCS_BASE_CHANNEL_ID, fault))
        return false;
    mcs.userId = userId;
    return true;
}

bool mcs_recv_channel_join_confirm(rdpMcs&, wStreamView* s, uint16_t* channelId, ReadFault* fault) {
    DomainMCSPDU type = DomainMCSPDU_ChannelJoinConfirm;
    uint16_t length = 0;
    BYTE result = 0;
    uint16_t initiator = 0;
    uint16_t requested = 0;
    *channelId = 0;
    if (!mcs_read_domain_mcspdu_header(s, &type, &length, fault))
        return false;
    // All four reads are made, as the host may have put them all there.
    // The channelId is optional (T.125 ChannelJoinConfirm): a refusal
    // without it is not cut short, and its absence is no fault.
    bool ok = per_read_enumerated(s, &result, 16, fault);
    // The read stands before "&& ok" so that it runs even after an earlier failure; swapping the
    // operands would skip it.
    ok = per_read_integer16(s, &initiator, MCS_BASE_CHANNEL_ID, fault) && ok;
    ok = per_read_integer16(s, &requested, 0, fault) && ok;
    // result is still 0 when its own read failed, so ok has to be tested as well.
    const bool successful = ok && result == 0;
    // On success the channelId is read unconditionally, so a missing one is noted as a fault. On a
    // refusal it is read only if its 2 bytes are there; otherwise *channelId stays 0.
    ok = (successful || Stream_Left(s) >= 2) && per_read_integer16(s, channelId, 0, fault) && ok;
    // A refusal is named even when its optional channelId is absent.
    return mcs_result_successful("MCS Channel-Join-Confirm", result) && ok;
}
