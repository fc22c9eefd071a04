#pragma once

// The clipboard channel "cliprdr" (MS-RDPECLIP, client side), bridged to the
// browser's clipboard. Only plain text crosses: CF_UNICODETEXT (13, UTF-16LE
// with a terminating NUL) on the RDP side, "text/plain" on the browser's;
// every other format is ignored or refused. Both directions are lazy: a side
// that copies only announces text, and the data travels when the other side
// asks for it. Everything runs on the connection thread.

#include "runtime/WarningEpisode.h"
#include "channels/framework/SvcPlugin.h"
#include "rdp/core/ChannelContract.h"

#include <QMap>
#include <QString>

#include <cstdint>

class RdpApiClipboard;

// MS-RDPECLIP 2.2.1 msgType values.
enum : uint16_t {
    CB_MONITOR_READY = 1,
    CB_FORMAT_LIST = 2,
    CB_FORMAT_LIST_RESPONSE = 3,
    CB_FORMAT_DATA_REQUEST = 4,
    CB_FORMAT_DATA_RESPONSE = 5,
    CB_TEMP_DIRECTORY = 6,
    CB_CLIP_CAPS = 7,
    CB_FILECONTENTS_REQUEST = 8,
    CB_FILECONTENTS_RESPONSE = 9,
    CB_LOCK_CLIPDATA = 10,
    CB_UNLOCK_CLIPDATA = 11,
};
enum : uint16_t {
    CB_RESPONSE_OK = 0x0001,
    CB_RESPONSE_FAIL = 0x0002,
};
constexpr uint32_t CF_UNICODETEXT = 13;
// The most text the browser may hand over in one response.
constexpr uint32_t kMaxClipboardResponseBytes = 0x1FFFFFF;
// The largest message a host may send on the channel: text as long as the
// browser may hand over, in a Format Data Response with its header.
constexpr uint32_t kMaxClipboardMessageBytes = kMaxClipboardResponseBytes + 8;
// Formats kept of one host Format List. A desktop's clipboard offers a few
// dozen formats for one copy; the rest of a longer list is not read.
constexpr int kMaxHostFormats = 1024;

class cliprdrPlugin final : public rdpSvcPlugin, public IRdpClipboardChannel {
public:
    explicit cliprdrPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints);
    ~cliprdrPlugin() override;

    // ---- what the session calls for the browser
    void cliprdr_send_text_format_list() override;
    void setRequestedFormatId(uint32_t formatId) override { requestedFormatId = formatId; }
    void cliprdr_send_format_data_request(uint32_t formatId) override;
    void cliprdr_send_format_data_response(const void* data, uint32_t length) override;

    // One complete PDU of the channel, positioned at its header: 1 when it
    // was processed, 0 when it was dropped (no settings, clipboard off, cut
    // short).
    int cliprdr_process_receive(wStreamView* s);
    // Sends this client's capabilities once both the host's capabilities
    // and its Monitor Ready came; whether they have gone out (now or before).
    bool cliprdr_send_clip_caps();
    void cliprdr_send_null_format_list();
    void cliprdr_send_format_list_response();

    bool serverCapabilitiesReceived = false;
    bool monitorReadyReceived = false;
    bool clientCapabilitiesSent = false;
    // Never announced: every format name on the wire is the 32-byte short form.
    bool longFormatNames = false;
    uint32_t requestedFormatId = 0;
    // The formats of the host's last Format List, with their names; at
    // most kMaxHostFormats.
    QMap<uint32_t, QString> hostFormats;

private:
    // The browser's clipboard part, or null (logged) when the session or
    // its browser link is gone.
    RdpApiClipboard* html_clipboard(std::shared_ptr<RdpApiClipboard>& holder);
    void cliprdr_packet_send(wStream* s);
    bool processCapabilities(wStreamView* body);
    void processMonitorReady();
    void processFormatList(wStreamView* body);
    // A Format List passed kMaxHostFormats (one warning until a list
    // within it comes).
    bool m_formatsCapWarned = false;
    // PDUs refused as shorter than their header or of an unknown type: one
    // warning a run of them, ended by a PDU that is handled.
    WarningEpisode m_refused;
    void processFormatDataRequest(wStreamView* body);
    void processFormatDataResponse(wStreamView* body, uint16_t msgFlags);
};

// Row "cliprdr" of the add-in table; 1 when the plugin was built.
int cliprdr_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints);
