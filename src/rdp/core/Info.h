#pragma once

// The Client Info PDU (MS-RDPBCGR 2.2.1.11), the auto-reconnect cookie of a
// session (2.2.4.2, 5.5), and the session-information PDUs the host sends
// after logon: Save Session Info (2.2.10.1) and Set Error Info (2.2.5.1).

#include "runtime/ByteArray.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

class ReadFault;
class WarningEpisode;
class rdpRdp;
class IRdpSession;
struct wStream;
struct wStreamView;

// ARC_SC_PRIVATE_PACKET as the session keeps it; cbLen 0 means no cookie.
struct rdpArcCookie {
    uint32_t cbLen = 0;
    uint32_t Version = 0;
    uint32_t LogonId = 0;
    std::array<uint8_t, 16> ArcRandomBits{};
};

constexpr int ARC_SC_PRIVATE_PACKET_LENGTH = 28;
constexpr int ARC_CS_PRIVATE_PACKET_LENGTH = 28;

// TS_INFO_PACKET flags (MS-RDPBCGR 2.2.1.11.1.1).
enum : uint32_t {
    INFO_MOUSE = 0x00000001,
    INFO_DISABLECTRLALTDEL = 0x00000002,
    INFO_AUTOLOGON = 0x00000008,
    INFO_UNICODE = 0x00000010,
    INFO_MAXIMIZESHELL = 0x00000020,
    INFO_LOGONNOTIFY = 0x00000040,
    INFO_COMPRESSION = 0x00000080,
    INFO_ENABLEWINDOWSKEY = 0x00000100,
    INFO_REMOTECONSOLEAUDIO = 0x00002000,
    INFO_RAIL = 0x00008000,
    INFO_LOGONERRORS = 0x00010000,
    INFO_NOAUDIOPLAYBACK = 0x00080000,
    INFO_AUDIOCAPTURE = 0x00200000,
    PACKET_COMPR_TYPE_64K_INFO = 0x00000200,  // CompressionTypeMask value 1
};

constexpr uint32_t kClientInfoBaseFlags = INFO_MOUSE | INFO_DISABLECTRLALTDEL | INFO_UNICODE |
                                          INFO_MAXIMIZESHELL | INFO_LOGONNOTIFY |
                                          INFO_ENABLEWINDOWSKEY | INFO_LOGONERRORS;

// Save Session Info infoType values (MS-RDPBCGR 2.2.10.1.1).
enum : uint32_t {
    INFO_TYPE_LOGON = 0,
    INFO_TYPE_LOGON_LONG = 1,
    INFO_TYPE_LOGON_PLAIN_NOTIFY = 2,
    INFO_TYPE_LOGON_EXTENDED_INF = 3,
};

// The fixed fields of TS_LOGON_INFO: Domain is 52 bytes, UserName 512
// (MS-RDPBCGR 2.2.10.1.1.1); TS_LOGON_INFO_VERSION_2 holds the same strings
// with the same limits (2.2.10.1.1.2).
constexpr uint32_t kLogonInfoDomainField = 52;
constexpr uint32_t kLogonInfoUserNameField = 512;
constexpr size_t kLogonInfoLength = 576;
constexpr size_t kLogonInfoExtendedPadLength = 570;

// The flags word of the Client Info from the settings.
uint32_t rdp_client_info_flags(const rdpRdp& rdp);

// Adds SEC_INFO_PKT, writes the info packet and sends it on the I/O
// channel. The session may be null (its lock failed): the Client Info then
// has no redirection password, working directory or session address.
bool rdp_send_client_info(rdpRdp& rdp, IRdpSession* session);
void rdp_write_info_packet(rdpRdp& rdp, IRdpSession* session, wStream* s);
void rdp_write_extended_info_packet(rdpRdp& rdp, IRdpSession* session, wStream* s);
// The 172-byte client time zone; computed once from the settings when they
// hold none, and kept there.
void rdp_write_client_time_zone(rdpRdp& rdp, wStream* s);
// ARC_CS_PRIVATE_PACKET with the HMAC-MD5 verifier over the client random.
void rdp_write_client_auto_reconnect_cookie(rdpRdp& rdp, IRdpSession* session, wStream* s);

// ARC_SC_PRIVATE_PACKET from the host: handed to the browser (unless in
// pass-through mode) and kept in the session's cookie record. A refusal is
// logged when it opens the run `refused`; without a run, every one is.
// Handed a fault (ReadFault.h), the refusal's line is detail at debug level
// and the fault notes its cause, for the failure report that names it.
bool rdp_read_server_auto_reconnect_cookie(rdpRdp& rdp, IRdpSession* session, wStreamView* s,
                                           WarningEpisode& refused, ReadFault* fault = nullptr);
bool rdp_read_server_auto_reconnect_cookie(rdpRdp& rdp, IRdpSession* session, const ByteArray& bytes);
// The option "auto-reconnect-cookie": nothing when a cookie is held or the
// text is empty.
void setAutoReconnectCookie(rdpRdp& rdp, IRdpSession* session, const QString& text);
// One part: Base64 of the server cookie. Four parts: decimal cbLen,
// Version and LogonId, then Base64 of at least 16 random bytes. Anything
// else is refused and the record stays as it was.
bool rdp_read_client_auto_reconnect_cookie(rdpRdp& rdp, IRdpSession* session, const QString& text);
// The four-part form, or an empty list without a cookie.
QStringList getAutoReconnectCookie(const rdpRdp& rdp);

// Save Session Info (pduType2 38) and its parts; false on a short or
// inconsistent PDU. The host's refused PDUs in a row are the run `refused`
// of the routing: a refusal is logged when it opens the run. Where the
// connection's failure is reported with its cause (rdpRdp::rdp_read_fault:
// in the connection sequence), the PDU's reader hands its parts the fault:
// a refusal's line is then detail at debug level, and its cause is noted
// for the report, which is the refusal's one line.
bool rdp_recv_save_session_info(rdpRdp& rdp, IRdpSession* session, wStreamView* s, WarningEpisode& refused);
bool rdp_recv_logon_info_v1(rdpRdp& rdp, wStreamView* s, WarningEpisode& refused, ReadFault* fault = nullptr);
bool rdp_recv_logon_info_v2(rdpRdp& rdp, wStreamView* s, WarningEpisode& refused, ReadFault* fault = nullptr);
bool rdp_recv_logon_plain_notify(wStreamView* s, WarningEpisode& refused, ReadFault* fault = nullptr);
bool rdp_recv_logon_info_extended(rdpRdp& rdp, IRdpSession* session, wStreamView* s, WarningEpisode& refused,
                                  ReadFault* fault = nullptr);
bool rdp_recv_logon_error_info(IRdpSession* session, wStreamView* s, WarningEpisode& refused,
                               ReadFault* fault = nullptr);

// Set Error Info (pduType2 47): records a non-zero code for the session's
// end message. A short PDU is refused under the same rules.
bool rdp_recv_set_error_info_data_pdu(rdpRdp& rdp, IRdpSession* session, wStreamView* s, WarningEpisode& refused);
