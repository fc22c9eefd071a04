#pragma once

// The slow-path headers above MCS (MS-RDPBCGR 2.2.8.1.1: security header,
// share control header, share data header), the set-up of send streams with
// room for them, and the senders of every slow-path PDU of the client.
//
// Outgoing layout in a send stream:
//   0  TPKT (4) | 4  X.224 Data (3) | 7  MCS Send Data Request (8)
//   15 security header (0, 4, 12 or 16) | share control header (6)
//   | share data header (12, data PDUs only) | body

#include "runtime/ByteArray.h"

#include <QString>

#include <cstdint>

class ReadFault;
class rdpRdp;
struct wStream;
struct wStreamView;

// Bytes of TPKT, X.224 Data and the MCS Send Data Request.
constexpr int RDP_PACKET_HEADER_MAX_LENGTH = 15;
constexpr int RDP_SHARE_CONTROL_HEADER_LENGTH = 6;
constexpr int RDP_SHARE_DATA_HEADER_LENGTH = 12;
constexpr int RDP_SECURITY_HEADER_LENGTH = 4;

// The MCS Send Data Request carries the user data length as a PER length of
// at most 15 bits (T.125), so no slow-path PDU may exceed this total; FIPS
// padding can add up to 7 bytes after the body.
constexpr int kRdpMaxSlowPathPduLength = 0x7FFF + RDP_PACKET_HEADER_MAX_LENGTH;
constexpr int kRdpMaxFipsPadding = 7;

// Share control PDU types (MS-RDPBCGR 2.2.8.1.1.1.1).
enum : uint16_t {
    PDU_TYPE_DEMAND_ACTIVE = 0x1,
    PDU_TYPE_CONFIRM_ACTIVE = 0x3,
    PDU_TYPE_DEACTIVATE_ALL = 0x6,
    PDU_TYPE_DATA = 0x7,
    PDU_TYPE_SERVER_REDIRECTION = 0xA,
    // Flow-control PDUs (MS-RDPBCGR 2.2.8.1.1.1.2 TS_FLOW_PDU).
    PDU_TYPE_FLOW_TEST = 0x41,
    PDU_TYPE_FLOW_RESPONSE = 0x42,
    PDU_TYPE_FLOW_STOP = 0x43,
};

// The flowMarker that replaces totalLength in a flow-control PDU.
constexpr uint16_t RDP_FLOW_MARKER = 0x8000;
constexpr int RDP_FLOW_PDU_LENGTH = 8;

// Share data PDU types (pduType2, MS-RDPBCGR 2.2.8.1.1.1.2).
enum : uint8_t {
    DATA_PDU_TYPE_UPDATE = 2,
    DATA_PDU_TYPE_CONTROL = 20,
    DATA_PDU_TYPE_POINTER = 27,
    DATA_PDU_TYPE_INPUT = 28,
    DATA_PDU_TYPE_SYNCHRONIZE = 31,
    DATA_PDU_TYPE_REFRESH_RECT = 33,
    DATA_PDU_TYPE_PLAY_SOUND = 34,
    DATA_PDU_TYPE_SUPPRESS_OUTPUT = 35,
    DATA_PDU_TYPE_SHUTDOWN_REQUEST = 36,
    DATA_PDU_TYPE_SHUTDOWN_DENIED = 37,
    DATA_PDU_TYPE_SAVE_SESSION_INFO = 38,
    DATA_PDU_TYPE_FONT_LIST = 39,
    DATA_PDU_TYPE_FONT_MAP = 40,
    DATA_PDU_TYPE_SET_ERROR_INFO = 47,
    DATA_PDU_TYPE_FRAME_ACKNOWLEDGE = 56,
};

// compressedType bits of the share data header (MS-RDPBCGR 3.1.8.2.1).
enum : uint8_t {
    PACKET_COMPR_TYPE_MASK = 0x0F,
    PACKET_COMPRESSED = 0x20,
    PACKET_AT_FRONT = 0x40,
    PACKET_FLUSHED = 0x80,
};

// The name of a pduType2 for diagnostics: "?" for an unnamed value up to
// 63, "???" above.
const char* rdp_data_pdu_type_name(uint8_t pduType2);

// ---- header readers and writers -------------------------------------------

// flags and flagsHi; false when they are cut short (logged, or, handed a
// ReadFault, noted there).
bool rdp_read_security_header(wStreamView* s, uint16_t* flags, ReadFault* fault = nullptr);
void rdp_write_security_header(wStream* s, uint16_t flags);

// The share control header. A flow-control PDU (totalLength 0x8000) gives
// its type byte, length 8, and is consumed whole. Any other PDU must hold at
// least its own header (4 bytes, 6 when a pduSource follows) and fit in
// what is left from the header's start; the type is the low 4 bits of
// pduType. False, with the position unchanged, otherwise: the reader logs
// why, or, given `cause`, writes it there for its caller to report.
bool rdp_read_share_control_header(wStreamView* s, uint16_t* totalLength, uint16_t* type,
                                   uint16_t* source, QString* cause = nullptr);
// `length` is the PDU's total length less the security bytes.
void rdp_write_share_control_header(wStream* s, uint16_t length, uint16_t type, uint16_t source);

// The share data header; false when it is cut short, with the cause
// logged or, given `cause`, written there.
bool rdp_read_share_data_header(wStreamView* s, uint32_t* shareId, uint16_t* uncompressedLength,
                                uint8_t* pduType2, uint8_t* compressedType,
                                uint16_t* compressedLength, QString* cause = nullptr);
void rdp_write_share_data_header(wStream* s, uint16_t length, uint8_t pduType2, uint32_t shareId);

// ---- stream set-up for sending ---------------------------------------------

// Reserves the security header: 12 bytes (16 with FIPS) and SEC_ENCRYPT
// (plus SEC_SECURE_CHECKSUM for the salted MAC) when the engine encrypts,
// else 4 bytes only when flags are already pending.
void rdp_security_stream_init(rdpRdp& rdp, wStream* s);
// The security bytes the pending flags call for: 16 or 12, 4, or 0.
int rdp_get_sec_bytes(const rdpRdp& rdp);
void rdp_init_stream(rdpRdp& rdp, wStream* s);
void rdp_init_stream_pdu(rdpRdp& rdp, wStream* s);
void rdp_init_stream_data_pdu(rdpRdp& rdp, wStream* s);
// The transport's send stream (2048 bytes at least), prepared for a virtual
// channel PDU / a share data PDU.
wStream* rdp_send_stream_init(rdpRdp& rdp);
wStream* rdp_data_pdu_init(rdpRdp& rdp);

// ---- sending -----------------------------------------------------------------
//
// The stream holds the body after the reserved headers, its position at the
// end. Each answers true when the transport took the bytes, false for a PDU
// too long for the MCS length field or a failed write.

bool rdp_send(rdpRdp& rdp, wStream* s, uint16_t channelId);
bool rdp_send_pdu(rdpRdp& rdp, wStream* s, uint16_t type);
bool rdp_send_data_pdu(rdpRdp& rdp, wStream* s, uint8_t pduType2);

// PDUs the browser client built itself (its "p" and "d" instructions): the
// bytes start with room for the lower headers, the pending security bytes
// and the share control (and share data) header, which are overwritten.
// Bytes shorter than that room are refused before anything is written.
bool rdp_send_pdu(rdpRdp& rdp, uint16_t type, const ByteArray& bytes);
bool rdp_send_data_pdu(rdpRdp& rdp, uint8_t pduType2, const ByteArray& bytes);
