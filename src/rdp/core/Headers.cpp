/*
 * Builds and parses the slow-path headers that sit above MCS, and sends the PDUs that carry them.
 * An outgoing PDU starts in one of the init functions, which move the stream past the room for the
 * headers; the caller then writes the body, and the matching send function takes the position as
 * the total length, rewinds and fills in the headers. The flags in rdp.security.secFlags tie the
 * two halves together: they decide how many security bytes are reserved and later counted, so they
 * must not change in between. Readers work on a view of received bytes and report failure by
 * false.
 */
#include "rdp/core/Headers.h"

#include "rdp/core/CoreLog.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Security.h"
#include "rdp/core/Transport.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <cstring>

namespace {

// A PDU of `length` bytes, FIPS padding included, must fit the 15-bit MCS
// user data length.
bool fits_mcs_length(int length) {
    // Padding is counted before it is known whether any will be added, so the longest PDU accepted
    // is 0x7FFF + 15 - 7 = 32775 bytes. The lower bound keeps out a stream that lacks even the
    // room for the lower headers.
    return length >= RDP_PACKET_HEADER_MAX_LENGTH && length + kRdpMaxFipsPadding <= kRdpMaxSlowPathPduLength;
}

// Lets the security output sign and encrypt (the stream stands at offset 15),
// then writes the PDU with whatever padding the output added.
bool finish_and_write(rdpRdp& rdp, wStream* s, int length) {
    // The headers above the security header must already be in place here, since they are part of
    // what gets signed and encrypted. The returned padding extends the PDU beyond the length the
    // caller measured, so both stream length and position are moved to the new end before the
    // write.
    const uint32_t pad = rdp.security.rdp_security_stream_out(s, length);
    const uint32_t total = static_cast<uint32_t>(length) + pad;
    Stream_SetLength(s, total);
    Stream_SetOffset(s, total);
    auto transport = rdp.transport();
    return transport && transport->write(s) >= 0;
}

}  // namespace

const char* rdp_data_pdu_type_name(uint8_t pduType2) {
    switch (pduType2) {
    case 2: return "Update";
    case 20: return "Control";
    case 27: return "Pointer";
    case 28: return "Input";
    case 31: return "Synchronize";
    case 33: return "Refresh Rect";
    case 34: return "Play Sound";
    case 35: return "Suppress Output";
    case 36: return "Shutdown Request";
    case 37: return "Shutdown Denied";
    case 38: return "Save Session Info";
    case 39: return "Font List";
    case 40: return "Font Map";
    case 41: return "Set Keyboard Indicators";
    case 43: return "Bitmap Cache Persistent List";
    case 44: return "Bitmap Cache Error";
    case 45: return "Set Keyboard IME Status";
    case 46: return "Offscreen Cache Error";
    case 47: return "Set Error Info";
    case 48: return "Draw Nine Grid Error";
    case 49: return "Draw GDI+ Error";
    case 50: return "ARC Status";
    case 54: return "Status Info";
    case 55: return "Monitor Layout?";
    default: return pduType2 <= 63 ? "?" : "???";
    }
}

// ---- header readers and writers ----------------------------------------------

bool rdp_read_security_header(wStreamView* s, uint16_t* flags, ReadFault* fault) {
    // MS-RDPBCGR 2.2.8.1.1.2.1: flags, flagsHi.
    if (!Stream_CheckRequiredLength("security header", "security header", s, RDP_SECURITY_HEADER_LENGTH, fault))
        return false;
    *flags = Stream_Get_U16(s);
    // flagsHi is passed over, so callers see the low 16 bits only.
    Stream_Skip(s, 2);
    return true;
}

void rdp_write_security_header(wStream* s, uint16_t flags) {
    Stream_Put_U16(s, flags);
    Stream_Put_U16(s, 0);
}

bool rdp_read_share_control_header(wStreamView* s, uint16_t* totalLength, uint16_t* type,
                                   uint16_t* source, QString* cause) {
    // Ends a read that ran out of bytes: the reason goes to the caller's string if there is one,
    // otherwise to the log, never to both. It returns false so that the checks below can return
    // its result directly.
    const auto cutShort = [s, cause](const char* what, size_t needed) {
        if (cause)
            *cause = Stream_ShortDataCause(what, s, needed);
        else
            Stream_CheckAndLogRequiredLength(what, s, needed);
        return false;
    };
    if (Stream_Left(s) < 2)
        return cutShort("share control header", 2);
    // The length is peeked at, low byte first, without moving the position; this is what lets the
    // failures below leave the stream where it was. The bytes 00 80 give 0x8000, the flow marker.
    const uint8_t* start = Stream_Pointer(s);
    const uint16_t length = static_cast<uint16_t>(start[0] | (start[1] << 8));

    // Tested before the length rules, which would otherwise take the marker for a PDU of 32768
    // bytes. The type byte is not masked here, so 0x41 stays distinct from PDU_TYPE_DEMAND_ACTIVE
    // (0x1).
    if (length == RDP_FLOW_MARKER) {
        // MS-RDPBCGR 2.2.8.1.1.1.2 TS_FLOW_PDU: flowMarker (2), pduTypeFlow
        // (2), flowIdentifier (1), flowNumber (1), pduSource (2).
        if (Stream_Left(s) < RDP_FLOW_PDU_LENGTH)
            return cutShort("flow-control PDU", RDP_FLOW_PDU_LENGTH);
        *totalLength = RDP_FLOW_PDU_LENGTH;
        *type = start[2];
        *source = 0;
        Stream_Skip(s, RDP_FLOW_PDU_LENGTH);
        return true;
    }

    // A PDU shorter than its own header would never move the reader on;
    // one that claims a pduSource must have room for it.
    if (length < 4 || (length > 4 && length < RDP_SHARE_CONTROL_HEADER_LENGTH)) {
        if (cause)
            *cause = QStringLiteral("the share control header's totalLength %1 is shorter than the header").arg(length);
        else
            RDP_WARN() << "totalLength" << length << "shorter than the share control header";
        return false;
    }
    // Nothing has been consumed yet, so the bytes left still include the header, just as
    // totalLength does.
    if (Stream_Left(s) < length) {
        if (cause)
            *cause = QStringLiteral("the share control header's totalLength %1 runs past the %2 bytes left")
                         .arg(length)
                         .arg(Stream_Left(s));
        else
            RDP_WARN() << "totalLength" << length << "beyond the" << Stream_Left(s) << "bytes left";
        return false;
    }
    // From here the read cannot fail. The mask drops the version bits: a pduType of 0x17 gives 7,
    // PDU_TYPE_DATA. The position ends 4 or 6 bytes past the header's start, depending on whether
    // a source was read, and source is 0 when it was not.
    Stream_Skip(s, 2);
    *totalLength = length;
    *type = Stream_Get_U16(s) & 0x0F;
    *source = length > 4 ? Stream_Get_U16(s) : 0;
    return true;
}

void rdp_write_share_control_header(wStream* s, uint16_t length, uint16_t type, uint16_t source) {
    // The lower headers are taken off, leaving this header plus what follows it.
    Stream_Put_U16(s, static_cast<uint16_t>(length - RDP_PACKET_HEADER_MAX_LENGTH));
    Stream_Put_U16(s, static_cast<uint16_t>(type | 0x10));  // protocol version 1
    Stream_Put_U16(s, source);
}

bool rdp_read_share_data_header(wStreamView* s, uint32_t* shareId, uint16_t* uncompressedLength,
                                uint8_t* pduType2, uint8_t* compressedType,
                                uint16_t* compressedLength, QString* cause) {
    // With a cause the shortage is described there and the logging check below is not reached;
    // without one, that check does the test and logs.
    if (cause && Stream_Left(s) < RDP_SHARE_DATA_HEADER_LENGTH) {
        *cause = Stream_ShortDataCause("share data header", s, RDP_SHARE_DATA_HEADER_LENGTH);
        return false;
    }
    if (!Stream_CheckAndLogRequiredLength("share data header", s, RDP_SHARE_DATA_HEADER_LENGTH))
        return false;
    *shareId = Stream_Get_U32(s);
    Stream_Skip(s, 2);  // pad1, streamId
    *uncompressedLength = Stream_Get_U16(s);
    *pduType2 = Stream_Get_U8(s);
    *compressedType = Stream_Get_U8(s);
    *compressedLength = Stream_Get_U16(s);
    return true;
}

void rdp_write_share_data_header(wStream* s, uint16_t length, uint8_t pduType2, uint32_t shareId) {
    // 15 + 6 + 12 = 33 bytes, so the length field written below covers the body alone.
    constexpr int kBelowBody =
        RDP_PACKET_HEADER_MAX_LENGTH + RDP_SHARE_CONTROL_HEADER_LENGTH + RDP_SHARE_DATA_HEADER_LENGTH;
    Stream_Put_U32(s, shareId);
    Stream_Put_U8(s, 0);  // pad1
    Stream_Put_U8(s, 1);  // streamId: STREAM_LOW
    Stream_Put_U16(s, static_cast<uint16_t>(length - kBelowBody));
    Stream_Put_U8(s, pduType2);
    // The client sends nothing compressed, hence zero for both the type and the compressed length.
    Stream_Put_U8(s, 0);   // compressedType
    Stream_Put_U16(s, 0);  // compressedLength
}

// ---- stream set-up ----------------------------------------------------------------

void rdp_security_stream_init(rdpRdp& rdp, wStream* s) {
    // Skips without checking capacity; rdp_init_stream has made room for the largest case
    // beforehand. Without encryption, flags have to be pending before this call: set later, they
    // would make rdp_get_sec_bytes count 4 bytes that were never reserved, and the header would
    // land on the body.
    if (rdp.security.doCrypt) {
        Stream_Skip(s, rdp.security.isFips() ? 16 : 12);
        rdp.security.secFlags |= SEC_ENCRYPT;
        if (rdp.security.doSecureChecksum)
            rdp.security.secFlags |= SEC_SECURE_CHECKSUM;
    } else if (rdp.security.secFlags != 0) {
        Stream_Skip(s, RDP_SECURITY_HEADER_LENGTH);
    }
}

int rdp_get_sec_bytes(const rdpRdp& rdp) {
    // Goes by the pending flags, not by doCrypt, and must give the same sizes as
    // rdp_security_stream_init reserved. SEC_ENCRYPT is tested first because it also makes
    // secFlags nonzero.
    if (rdp.security.secFlags & SEC_ENCRYPT)
        return rdp.security.isFips() ? 16 : 12;
    if (rdp.security.secFlags != 0)
        return RDP_SECURITY_HEADER_LENGTH;
    return 0;
}

void rdp_init_stream(rdpRdp& rdp, wStream* s) {
    // 31 bytes hold the lower headers and the 16-byte FIPS security header, the largest one.
    Stream_EnsureCapacity(s, RDP_PACKET_HEADER_MAX_LENGTH + 16);
    Stream_SetOffset(s, RDP_PACKET_HEADER_MAX_LENGTH);
    rdp_security_stream_init(rdp, s);
}

// Pairs with the rdp_send_pdu that takes a stream. The body starts at 15 + 12 + 6 = 33 with
// non-FIPS encryption, or at 21 with no security header.
void rdp_init_stream_pdu(rdpRdp& rdp, wStream* s) {
    rdp_init_stream(rdp, s);
    Stream_EnsureRemainingCapacity(s, RDP_SHARE_CONTROL_HEADER_LENGTH);
    Stream_Skip(s, RDP_SHARE_CONTROL_HEADER_LENGTH);
}

// Pairs with rdp_send_data_pdu; the body starts 12 bytes later than in rdp_init_stream_pdu.
void rdp_init_stream_data_pdu(rdpRdp& rdp, wStream* s) {
    rdp_init_stream(rdp, s);
    Stream_EnsureRemainingCapacity(s, RDP_SHARE_CONTROL_HEADER_LENGTH + RDP_SHARE_DATA_HEADER_LENGTH);
    Stream_Skip(s, RDP_SHARE_CONTROL_HEADER_LENGTH + RDP_SHARE_DATA_HEADER_LENGTH);
}

wStream* rdp_send_stream_init(rdpRdp& rdp) {
    wStream* s = rdp.transport()->init_send_stream(2048);
    rdp_init_stream(rdp, s);
    return s;
}

wStream* rdp_data_pdu_init(rdpRdp& rdp) {
    wStream* s = rdp.transport()->init_send_stream(2048);
    rdp_init_stream_data_pdu(rdp, s);
    return s;
}

// ---- sending --------------------------------------------------------------------------

bool rdp_send(rdpRdp& rdp, wStream* s, uint16_t channelId) {
    // The position, not the stream's length, marks the end of the PDU, so the caller must leave it
    // right after the body.
    const int length = static_cast<int>(Stream_Offset(s));
    if (!fits_mcs_length(length)) {
        RDP_WARN() << "PDU length" << length << "does not fit the MCS length field";
        // The flags belonged to the refused PDU; clearing them keeps them from applying to the
        // next one.
        rdp.security.secFlags = 0;
        return false;
    }
    Stream_SetOffset(s, 0);
    rdp.rdp_write_header(s, static_cast<uint16_t>(length), channelId);
    return finish_and_write(rdp, s, length);
}

bool rdp_send_pdu(rdpRdp& rdp, wStream* s, uint16_t type) {
    const int length = static_cast<int>(Stream_Offset(s));
    const int secBytes = rdp_get_sec_bytes(rdp);
    // The second test demands room for the headers about to be written, for example 15 + 12 + 6 =
    // 33 bytes with non-FIPS encryption. An empty body is allowed.
    if (!fits_mcs_length(length) ||
        length < RDP_PACKET_HEADER_MAX_LENGTH + secBytes + RDP_SHARE_CONTROL_HEADER_LENGTH) {
        RDP_WARN() << "PDU length" << length << "does not fit its headers";
        rdp.security.secFlags = 0;
        return false;
    }
    Stream_SetOffset(s, 0);
    rdp.rdp_write_header(s, static_cast<uint16_t>(length), MCS_GLOBAL_CHANNEL_ID);
    // The security header is filled in last: its place is remembered, the share control header is
    // written behind it, and the position returns so that the security output starts there.
    const size_t securityOffset = Stream_Offset(s);
    Stream_Skip(s, static_cast<size_t>(secBytes));
    rdp_write_share_control_header(s, static_cast<uint16_t>(length - secBytes), type, rdp.mcs.userId);
    Stream_SetOffset(s, securityOffset);
    return finish_and_write(rdp, s, length);
}

bool rdp_send_data_pdu(rdpRdp& rdp, wStream* s, uint8_t pduType2) {
    const int length = static_cast<int>(Stream_Offset(s));
    const int secBytes = rdp_get_sec_bytes(rdp);
    if (!fits_mcs_length(length) || length < RDP_PACKET_HEADER_MAX_LENGTH + secBytes +
                                                 RDP_SHARE_CONTROL_HEADER_LENGTH +
                                                 RDP_SHARE_DATA_HEADER_LENGTH) {
        RDP_WARN() << "PDU length" << length << "does not fit its headers";
        rdp.security.secFlags = 0;
        return false;
    }
    auto settings = rdp.settings();
    // Without settings the PDU goes out with share id 0.
    const uint32_t shareId = settings ? settings->ShareId : 0;
    Stream_SetOffset(s, 0);
    rdp.rdp_write_header(s, static_cast<uint16_t>(length), MCS_GLOBAL_CHANNEL_ID);
    const size_t securityOffset = Stream_Offset(s);
    Stream_Skip(s, static_cast<size_t>(secBytes));
    // Both writers get the same length and subtract their own share. For a PDU of 100 bytes with
    // 12 security bytes they are handed 88, and write 73 for the control header and 55 for the
    // body.
    rdp_write_share_control_header(s, static_cast<uint16_t>(length - secBytes), PDU_TYPE_DATA,
                                   rdp.mcs.userId);
    rdp_write_share_data_header(s, static_cast<uint16_t>(length - secBytes), pduType2, shareId);
    Stream_SetOffset(s, securityOffset);
    return finish_and_write(rdp, s, length);
}

namespace {

// Copies browser-built bytes into the send stream, with 128 bytes to spare
// for the security output, and leaves the position at their end.
wStream* browser_pdu_stream(rdpRdp& rdp, const ByteArray& bytes) {
    wStream* s = rdp.transport()->init_send_stream(bytes.size() + 128);
    Stream_Put_Bytes(s, bytes.constData(), static_cast<size_t>(bytes.size()));
    return s;
}

}  // namespace

bool rdp_send_pdu(rdpRdp& rdp, uint16_t type, const ByteArray& bytes) {
    // This path does not go through rdp_init_stream, so the room depends on whatever flags are
    // pending at this moment. The check comes before the send stream is fetched, and the stream
    // overload then measures the copied bytes again from the position.
    const int room = RDP_PACKET_HEADER_MAX_LENGTH + rdp_get_sec_bytes(rdp) + RDP_SHARE_CONTROL_HEADER_LENGTH;
    if (bytes.size() < room || !fits_mcs_length(bytes.size())) {
        RDP_WARN() << "browser PDU of" << bytes.size() << "bytes does not fit its headers";
        return false;
    }
    return rdp_send_pdu(rdp, browser_pdu_stream(rdp, bytes), type);
}

bool rdp_send_data_pdu(rdpRdp& rdp, uint8_t pduType2, const ByteArray& bytes) {
    // Same scheme with the share data header added: 45 bytes at least with non-FIPS encryption, 33
    // with no security header.
    const int room = RDP_PACKET_HEADER_MAX_LENGTH + rdp_get_sec_bytes(rdp) +
                     RDP_SHARE_CONTROL_HEADER_LENGTH + RDP_SHARE_DATA_HEADER_LENGTH;
    if (bytes.size() < room || !fits_mcs_length(bytes.size())) {
        RDP_WARN() << "browser data PDU of" << bytes.size() << "bytes does not fit its headers";
        return false;
    }
    return rdp_send_data_pdu(rdp, browser_pdu_stream(rdp, bytes), pduType2);
}
