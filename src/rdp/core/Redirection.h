#pragma once

// Server redirection (MS-RDPBCGR 2.2.13): the host, typically a connection
// broker, tells the client to connect elsewhere or to present a routing
// token. The packet is read into the session's redirection record, applied
// to the settings, and the session's state machine is asked to redirect,
// which ends this connection and starts the next in a new context.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

class ReadFault;
class rdpNego;
class rdpRdp;
class rdpSettings;
struct wStream;
struct wStreamView;

// MS-RDPBCGR 2.2.13.1 RedirFlags read here.
enum : uint32_t {
    LB_TARGET_NET_ADDRESS = 0x00000001,
    LB_LOAD_BALANCE_INFO = 0x00000002,
    LB_USERNAME = 0x00000004,
    LB_DOMAIN = 0x00000008,
    LB_PASSWORD = 0x00000010,
    LB_NOREDIRECT = 0x00000080,
    LB_TARGET_FQDN = 0x00000100,
    LB_TARGET_NETBIOS_NAME = 0x00000200,
    LB_TARGET_NET_ADDRESSES = 0x00000800,
    LB_CLIENT_TSV_URL = 0x00001000,
};

// The session's redirection record. It outlives the RDP context, so the
// next connection presents the load-balance information as routing token
// and the redirection password in its Client Info.
struct rdpRedirection {
    uint32_t flags = 0;  // RedirFlags
    uint32_t sessionID = 0;
    QByteArray LoadBalanceInfo;
    QString TsvUrl;
    QString Username;
    QString Domain;
    // The password field is an opaque cookie for the target (a password in
    // UTF-16LE or a broker's blob) that must reach the next Client Info byte
    // for byte, so it is never turned into text.
    QByteArray Password;
    QString TargetFQDN;
    QString TargetNetBiosName;
    QString TargetNetAddress;
    QStringList TargetNetAddresses;
};

// Reads RDP_SERVER_REDIRECTION_PACKET into `record`; false on a malformed
// packet, which leaves the record as it was. Every field is checked against
// the bytes left before it is read; a field cut short is logged, or,
// handed a ReadFault, noted there.
bool rdp_read_server_redirection_packet(wStreamView* s, rdpRedirection& record, ReadFault* fault = nullptr);

// Reads the packet into the engine's redirection record; with LB_NOREDIRECT
// that is all, otherwise rdp_client_redirect follows. `nego`, when given, is
// the negotiation of the current connection, which takes the routing token.
bool rdp_recv_server_redirection_pdu(rdpRdp& rdp, wStreamView* s, rdpNego* nego = nullptr);
// The same with the enhanced-security wrapping (MS-RDPBCGR 2.2.13.3): two
// pad bytes before and one after.
bool rdp_recv_enhanced_security_redirection_packet(rdpRdp& rdp, wStreamView* s, rdpNego* nego = nullptr);
bool rdp_recv_redirection_packet(rdpRdp& rdp, wStreamView* s, rdpNego* nego = nullptr);
// Applies the record to the settings and the negotiation and raises the
// session's redirect; false when the session is gone.
bool rdp_client_redirect(rdpRdp& rdp, rdpNego* nego = nullptr);

// The one way the record reaches a connection's settings: the host the
// core leaves for and the host the next context dials are the same. With
// LB_LOAD_BALANCE_INFO the host stays (the token routes the connection);
// otherwise the host is the target FQDN, else the NetBIOS name, else the
// net address. Then the user name and the domain, each by its flag. The
// password stays in the record, which the next Client Info reads.
void rdp_apply_redirection(rdpSettings& settings, const rdpRedirection& record);
