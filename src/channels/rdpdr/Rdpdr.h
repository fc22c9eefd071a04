#pragma once

// The device redirection channel "rdpdr" (MS-RDPEFS, client side) with a
// device list that stays empty: it answers the host's start-up handshake
// (announce, name, capabilities, client id confirm) so that the host
// finishes its device redirection start-up, and passes the host's
// user-logged-on notice to the session. No device is served; the host has
// nothing to address I/O requests to.

#include "runtime/WarningEpisode.h"
#include "channels/framework/SvcPlugin.h"
#include "channels/rdpdr/Devman.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct RDPDR_DEVICE;

// MS-RDPEFS 2.2.1.1 components and packet ids.
enum : uint16_t {
    RDPDR_CTYP_CORE = 0x4472,
    RDPDR_CTYP_PRN = 0x5052,

    PAKID_CORE_SERVER_ANNOUNCE = 0x496E,
    PAKID_CORE_CLIENTID_CONFIRM = 0x4343,
    PAKID_CORE_CLIENT_NAME = 0x434E,
    PAKID_CORE_DEVICELIST_ANNOUNCE = 0x4441,
    PAKID_CORE_DEVICE_REPLY = 0x6472,
    PAKID_CORE_DEVICE_IOREQUEST = 0x4952,
    PAKID_CORE_SERVER_CAPABILITY = 0x5350,
    PAKID_CORE_CLIENT_CAPABILITY = 0x4350,
    PAKID_CORE_USER_LOGGEDON = 0x554C,

    PAKID_PRN_CACHE_DATA = 0x5043,
    PAKID_PRN_USING_XPS = 0x5543,
};

class rdpdrPlugin final : public DEVMAN {
public:
    explicit rdpdrPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints);
    ~rdpdrPlugin() override;

    // One complete PDU of the channel; always 1 (what it cannot use is
    // logged or ignored).
    int rdpdr_process_receive(wStreamView* s);
    void rdpdr_process_connect();
    void rdpdr_process_capability_request(wStreamView* s);
    void rdpdr_send_capability_response();
    void rdpdr_reply_server_announce();
    void rdpdr_send_computer_name();
    void rdpdr_announce_devices(bool userLoggedOn);

    uint16_t versionMajor = 0;
    uint16_t versionMinor = 0;
    uint32_t clientId = 0;
    QString computerName;

private:
    // PDUs of an unknown component or packet, or for a device that does not
    // exist: one warning a run of them, ended by a PDU that is taken.
    WarningEpisode m_refused;
};

// Writes component RDPDR_CTYP_CORE and the packet id.
void Stream_Write_Core_Shared_Header(wStream* s, uint16_t packetId);

// Row "rdpdr" of the add-in table; 1 when the plugin was built.
int rdpdr_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints);
// Row "printer" of the device service table: no driver, no device; 1.
int printer_DeviceServiceEntry(DEVICE_SERVICE_ENTRY_POINTS* entryPoints);
