#pragma once

// T.124 GCC Conference Create Request and Response with the RDP user data
// blocks (MS-RDPBCGR 2.2.1.3, 2.2.1.4): what the client announces about
// itself, and what it keeps of the host's answer (RDP version, security
// parameters with the server random and certificate, channel ids, message
// channel). The client never writes a Conference Create Response.

#include "rdp/core/ChannelDef.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

class rdpRdp;
struct wStream;
struct wStreamView;

// MS-RDPBCGR 2.2.1.3.1 / 2.2.1.4.1 user data block types.
enum : uint16_t {
    CS_CORE = 0xC001,
    CS_SECURITY = 0xC002,
    CS_NET = 0xC003,
    CS_CLUSTER = 0xC004,
    CS_MONITOR = 0xC005,
    CS_MCS_MSGCHANNEL = 0xC006,
    CS_MULTITRANSPORT = 0xC00A,
    SC_CORE = 0x0C01,
    SC_SECURITY = 0x0C02,
    SC_NET = 0x0C03,
    SC_MCS_MSGCHANNEL = 0x0C04,
    SC_MULTITRANSPORT = 0x0C08,
};

constexpr uint16_t CS_CORE_LENGTH = 216;
// The key derivation of standard RDP security takes exactly 32 bytes.
constexpr uint32_t SERVER_RANDOM_LENGTH = 32;

// The engine's static channel list (its channel manager's), or null
// without a manager.
QVector<rdpChannelDef>* gcc_static_channels(rdpRdp& rdp);

// ---- client side --------------------------------------------------------
void gcc_write_conference_create_request(wStream* s, wStream* userData);
// Core, cluster, security, network; then, when the host reported extended
// client data support, monitor, message channel and multitransport.
void gcc_write_client_data_blocks(rdpRdp& rdp, wStream* s);
void gcc_write_user_data_header(wStream* s, uint16_t type, uint16_t length);
void gcc_write_client_core_data(rdpRdp& rdp, wStream* s);
void gcc_write_client_cluster_data(rdpRdp& rdp, wStream* s);
void gcc_write_client_security_data(rdpRdp& rdp, wStream* s);
void gcc_write_client_network_data(rdpRdp& rdp, wStream* s);
void gcc_write_client_monitor_data(rdpRdp& rdp, wStream* s);
void gcc_write_client_message_channel_data(rdpRdp& rdp, wStream* s);
void gcc_write_client_multitransport_channel_data(rdpRdp& rdp, wStream* s);
// The clientName of CS_CORE before it is written as UTF-16LE.
QString gcc_client_name(const QString& hostname, const QString& kqId, uint32_t clientBuild);

// ---- host side ---------------------------------------------------------------
bool gcc_read_conference_create_response(rdpRdp& rdp, wStreamView* s);
bool gcc_read_server_data_blocks(rdpRdp& rdp, wStreamView* s, int length);
// The block header; false unless 4 bytes remain, the length is at least 4
// and the whole block is present.
bool gcc_read_user_data_header(wStreamView* s, uint16_t* type, uint16_t* length);
// Each reader gets a stream bounded by its block.
bool gcc_read_server_core_data(rdpRdp& rdp, wStreamView* s);
bool gcc_read_server_security_data(rdpRdp& rdp, wStreamView* s);
bool gcc_read_server_network_data(rdpRdp& rdp, wStreamView* s);
bool gcc_read_server_message_channel_data(rdpRdp& rdp, wStreamView* s);
bool gcc_read_server_multitransport_channel_data(rdpRdp& rdp, wStreamView* s);
