/*
 * Plays the client in the start-up handshake of device redirection and announces a device list.
 * Each PDU reaches rdpdr_process_receive through the receive callback and is sorted there by
 * component, then packet id. A server announce stores the version and client id, which the confirm
 * then echoes, followed by the computer name; a capability request gets a fixed answer; a client
 * id confirm or a logon notice gets the device list. The connect callback takes the computer name
 * from the settings; without one, the machine's host name is used when the name is sent.
 */
#include "channels/rdpdr/Rdpdr.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelEvents.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "rdp/settings/Settings.h"
#include "runtime/HexText.h"
#include "runtime/Shims.h"
#include "runtime/Stream.h"
#include "channels/rdpdr/Devman.h"

#include <QDebug>

namespace {

constexpr uint32_t kRdpdrOptions = 0xC0800000;

// The five capability sets of the Client Core Capability Response
// (MS-RDPEFS 2.2.2.8, 2.2.2.7.1 to 2.2.2.7.5).
constexpr uint16_t kCapabilityCount = 5;
constexpr uint16_t CAP_GENERAL_TYPE = 1;
constexpr uint16_t CAP_SMARTCARD_TYPE = 5;
// Counts the whole set: 8 bytes of type, length and version, then 36 bytes of fields. The other
// sets are those first 8 bytes alone.
constexpr uint16_t kGeneralCapabilityLength = 44;
constexpr uint16_t kOtherCapabilityLength = 8;

}  // namespace

// ---- the device services ------------------------------------------------------------------

int printer_DeviceServiceEntry(DEVICE_SERVICE_ENTRY_POINTS*) {
    // Adds nothing to the manager's table, so a printer in the settings leads to this warning and
    // no announced device.
    qWarning().noquote() << "int printer_DeviceServiceEntry(PDEVICE_SERVICE_ENTRY_POINTS)"
                         << "no driver";
    return 1;
}

// ---- the plugin -----------------------------------------------------------------------------

void Stream_Write_Core_Shared_Header(wStream* s, uint16_t packetId) {
    Stream_Put_U16(s, RDPDR_CTYP_CORE);
    Stream_Put_U16(s, packetId);
}

int rdpdr_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints) {
    return svc_plugin_entry<rdpdrPlugin>(entryPoints);
}

rdpdrPlugin::rdpdrPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints)
    : DEVMAN(entryPoints, channel_name(STR_SVC_RDPDR), kRdpdrOptions) {
    // The callbacks are plain lambdas given the base pointer; the cast down holds because this
    // constructor installs them on its own object.
    connect_callback = [](rdpSvcPlugin* p) { static_cast<rdpdrPlugin*>(p)->rdpdr_process_connect(); };
    receive_callback = [](rdpSvcPlugin* p, wStreamView* s) {
        return static_cast<rdpdrPlugin*>(p)->rdpdr_process_receive(s);
    };
    // No event is acted on, but the message still has to be released here.
    event_callback = [](rdpSvcPlugin*, wMessage* message) { rdpc_event_free(message); };
    terminate_callback = [](rdpSvcPlugin* p) { static_cast<rdpdrPlugin*>(p)->devman_remove_all_devices(); };
    // Only a plugin that got registered makes itself known to the connection's channels; the
    // destructor takes the pointer back.
    if (registered() && channels)
        channels->deviceRedirection = this;
}

rdpdrPlugin::~rdpdrPlugin() {
    // The comparison keeps a pointer that meanwhile names another plugin from being cleared.
    if (channels && channels->deviceRedirection == this)
        channels->deviceRedirection = nullptr;
}

void rdpdrPlugin::rdpdr_process_connect() {
    // The shared pointer keeps the settings, and with them the device array, alive for the whole
    // loop.
    const std::shared_ptr<rdpSettings> settings = channels ? channels->settings() : nullptr;
    if (!settings)
        return;
    computerName = settings->RdpdrComputerName;
    for (RDPDR_DEVICE* device : settings->DeviceArray)
        devman_load_device_service(device);
}

void rdpdrPlugin::rdpdr_reply_server_announce() {
    // 12 bytes: 4 of header, 2 and 2 of version, 4 of client id. The values are those of the last
    // announce or confirm, so they must be stored before this call.
    wStream s(wStream::Stack, 12);
    Stream_Write_Core_Shared_Header(&s, PAKID_CORE_CLIENTID_CONFIRM);
    Stream_Put_U16(&s, versionMajor);
    Stream_Put_U16(&s, versionMinor);
    Stream_Put_U32(&s, clientId);
    svc_plugin_send(&s);
}

void rdpdrPlugin::rdpdr_send_computer_name() {
    // The fallback is kept in the member, so a later announce sends the same name.
    if (computerName.isEmpty())
        computerName = gethostname();
    // MS-RDPEFS 2.2.2.4: UTF-16LE with its terminating zero.
    const uint32_t nameLength = uint32_t(computerName.size() + 1) * 2;
    // The 16 bytes are the header and three 32-bit fields. For "PC1" the name takes (3 + 1) * 2 =
    // 8 bytes, 24 in all.
    wStream s(wStream::Heap, 16 + nameLength);
    Stream_Write_Core_Shared_Header(&s, PAKID_CORE_CLIENT_NAME);
    Stream_Put_U32(&s, 1);  // unicodeFlag
    Stream_Put_U32(&s, 0);  // codePage
    Stream_Put_U32(&s, nameLength);
    for (const QChar c : computerName)
        Stream_Put_U16(&s, c.unicode());
    Stream_Put_U16(&s, 0);
    svc_plugin_send(&s);
}

// Walks the host's sets without keeping anything from them; the response is the same whatever they
// hold. Only a type outside 1 to 5 is logged, and its set is then stepped over like the others.
void rdpdrPlugin::rdpdr_process_capability_request(wStreamView* s) {
    uint16_t count = 0;
    uint16_t padding = 0;
    Stream_Read_U16(s, count);
    Stream_Read_U16(s, padding);
    // The count comes from the host, so a failed read ends the loop too.
    for (uint16_t i = 0; i < count && !Stream_ReadFailed(s); ++i) {
        // Taken before the header because the length includes it: a set at offset 8 with length 44
        // ends at 52, where the next begins.
        const size_t start = Stream_Offset(s);
        uint16_t type = 0;
        uint16_t length = 0;
        Stream_Read_U16(s, type);
        Stream_Read_U16(s, length);
        if (Stream_ReadFailed(s))
            break;
        if (type < CAP_GENERAL_TYPE || type > CAP_SMARTCARD_TYPE)
            qDebug("Warning %s (%d): Unknown capabilityType %d\n", "rdpdr_process_capability_request", 267, type);
        // The set's end; a length below its own header moves past the
        // header only, and a set past the PDU ends the reading.
        const size_t end = length < 4 ? Stream_Offset(s) : start + length;
        // An end equal to the stream length passes, since the last set may close the PDU exactly.
        if (end > Stream_Length(s))
            break;
        Stream_SetOffset(s, end);
    }
}

void rdpdrPlugin::rdpdr_send_capability_response() {
    // 84 bytes: 4 of header, 4 of count and padding, 44 for the general set and 4 * 8 for the
    // rest. A change to the sets must change this sum and kCapabilityCount as well.
    wStream s(wStream::Stack, 84);
    Stream_Write_Core_Shared_Header(&s, PAKID_CORE_CLIENT_CAPABILITY);
    Stream_Put_U16(&s, kCapabilityCount);
    Stream_Put_U16(&s, 0);
    // General (MS-RDPEFS 2.2.2.7.1), version 2.
    Stream_Put_U16(&s, CAP_GENERAL_TYPE);
    Stream_Put_U16(&s, kGeneralCapabilityLength);
    Stream_Put_U32(&s, 2);
    Stream_Put_U32(&s, 0);           // osType
    Stream_Put_U32(&s, 0);           // osVersion
    Stream_Put_U16(&s, 1);           // protocolMajorVersion
    Stream_Put_U16(&s, 0x000A);      // protocolMinorVersion
    Stream_Put_U32(&s, 0x0000FFFF);  // ioCode1
    Stream_Put_U32(&s, 0);           // ioCode2
    Stream_Put_U32(&s, 7);           // extendedPDU: device remove, display name, user logged on
    Stream_Put_U32(&s, 1);           // extraFlags1: asynchronous I/O
    Stream_Put_U32(&s, 0);           // extraFlags2
    Stream_Put_U32(&s, 0);           // SpecialTypeDeviceCap
    // Printer, port, drive and smart card, version 1, no body.
    for (uint16_t type = 2; type <= CAP_SMARTCARD_TYPE; ++type) {
        Stream_Put_U16(&s, type);
        Stream_Put_U16(&s, kOtherCapabilityLength);
        Stream_Put_U32(&s, 1);
    }
    svc_plugin_send(&s);
}

void rdpdrPlugin::rdpdr_announce_devices(bool) {
    // Registered devices would follow the count; there never are any.
    wStream s(wStream::Stack, 8);
    Stream_Write_Core_Shared_Header(&s, PAKID_CORE_DEVICELIST_ANNOUNCE);
    uint32_t count = 0;
    // Null slots stand for removed devices, so the table's size would not do as the count.
    for (const DEVICE* device : devices)
        count += device ? 1 : 0;
    Stream_Put_U32(&s, count);
    svc_plugin_send(&s);
}

int rdpdrPlugin::rdpdr_process_receive(wStreamView* s) {
    uint16_t component = 0;
    uint16_t packetId = 0;
    Stream_Read_U16(s, component);
    Stream_Read_U16(s, packetId);
    // A PDU cut short returns here or in its case below, before the warning episode is touched: it
    // neither starts nor ends a run of refusals.
    if (Stream_ReadFailed(s))
        return 1;

    bool refused = false;
    if (component == RDPDR_CTYP_CORE) {
        switch (packetId) {
        case PAKID_CORE_SERVER_ANNOUNCE:
        case PAKID_CORE_CLIENTID_CONFIRM: {
            // Read into locals first, so that a truncated PDU leaves the stored version and client
            // id as they were.
            uint16_t major = 0;
            uint16_t minor = 0;
            uint32_t id = 0;
            Stream_Read_U16(s, major);
            Stream_Read_U16(s, minor);
            Stream_Read_U32(s, id);
            if (Stream_ReadFailed(s))
                return 1;
            versionMajor = major;
            versionMinor = minor;
            clientId = id;
            // Both packets share one body layout but differ in the answer: the announce calls for
            // the confirm and then the name, the host's own confirm for the device list.
            if (packetId == PAKID_CORE_SERVER_ANNOUNCE) {
                rdpdr_reply_server_announce();
                rdpdr_send_computer_name();
            } else {
                rdpdr_announce_devices(false);
            }
            break;
        }
        case PAKID_CORE_SERVER_CAPABILITY:
            rdpdr_process_capability_request(s);
            rdpdr_send_capability_response();
            break;
        case PAKID_CORE_USER_LOGGEDON:
            if (channels) {
                // The logon link is held weakly; if its target is gone the notice is dropped, and
                // the device list goes out all the same.
                if (const std::shared_ptr<IRdpLogonEvents> logon = channels->links().logon.lock())
                    logon->mark_logged_in();
            }
            rdpdr_announce_devices(true);
            break;
        case PAKID_CORE_DEVICE_IOREQUEST: {
            uint32_t deviceId = 0;
            Stream_Read_U32(s, deviceId);
            if (Stream_ReadFailed(s))
                return 1;
            // With an empty table each id ends here; the request gets no reply and counts as
            // refused.
            if (!devman_get_device_by_id(deviceId)) {
                refused = true;
                if (m_refused.refused())
                    qWarning().noquote() << "IRP* irp_new(DEVMAN*, wStream*)"
                                         << "unknown DeviceId" << QString::fromLatin1(h0x(deviceId, 8));
            }
            break;
        }
        case PAKID_CORE_DEVICE_REPLY:
            Stream_SafeSkip(s, 8);
            break;
        default:
            refused = true;
            if (m_refused.refused())
                qWarning().noquote() << "bool rdpdr_process_receive(rdpSvcPlugin*, wStream*)"
                                     << "RDPDR_CTYP_CORE / unknown" << "packetID:"
                                     << QString::fromLatin1(h0x(packetId, 4));
            break;
        }
    } else if (component == RDPDR_CTYP_PRN) {
        if (packetId == PAKID_PRN_USING_XPS) {
            Stream_SafeSkip(s, 8);
        } else if (packetId != PAKID_PRN_CACHE_DATA) {
            // Printer cache data does not come here: it is left unread, yet counts as taken.
            refused = true;
            if (m_refused.refused())
                qWarning().noquote() << "bool rdpdr_process_receive(rdpSvcPlugin*, wStream*)"
                                     << QStringLiteral("RDPDR component=RDPDR_CTYP_PRN packetId=%1")
                                            .arg(QString::fromLatin1(h0x(packetId, 4)));
        }
    } else {
        refused = true;
        if (m_refused.refused())
            qWarning().noquote() << "bool rdpdr_process_receive(rdpSvcPlugin*, wStream*)"
                                 << "component:" << QString::fromLatin1(h0x(component, 4)) << "packetID:"
                                 << QString::fromLatin1(h0x(packetId, 4));
    }
    // Ends the run of refusals: two unknown packets, a server announce and another unknown packet
    // give two warnings, not three.
    if (!refused)
        m_refused.taken();
    return 1;
}
