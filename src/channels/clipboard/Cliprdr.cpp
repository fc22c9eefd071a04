/*
 * Dispatches each clipboard PDU from the host to a handler and builds the PDUs that go back. The
 * opening exchange hangs on two flags, one set by the host's capabilities and one by its Monitor
 * Ready; both handlers call cliprdr_send_clip_caps, which sends once both are set. A copy on the
 * host arrives as a Format List, which is acknowledged and then announced to the browser link if
 * it holds text. A paste in the browser sets requestedFormatId and sends a data request, and the
 * host's response is passed on only while that id is CF_UNICODETEXT.
 */
#include "channels/clipboard/Cliprdr.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/RdpApiClipboard.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// Held while a host Format List replaces the plugin's host formats.
QMutex clipboardMutex;

// msgType (2), msgFlags (2) and dataLen (4); dataLen itself does not count these 8 bytes.
constexpr size_t kHeaderLength = 8;
// CLIPRDR_SHORT_FORMAT_NAME (MS-RDPECLIP 2.2.3.1.1.1): formatId, 32-byte name.
constexpr size_t kShortFormatLength = 36;

// A PDU with its CLIPRDR_HEADER (MS-RDPECLIP 2.2.1); dataLen is filled in
// when it is sent.
wStream* newPdu(wStream& s, uint16_t msgType, uint16_t msgFlags) {
    // Leaves the position at 8, so the caller appends the body directly. The result points to the
    // caller's own stream, which lets a PDU without a body be built and sent in one expression.
    Stream_SetOffset(&s, 0);
    Stream_Put_U16(&s, msgType);
    Stream_Put_U16(&s, msgFlags);
    Stream_Put_U32(&s, 0);
    return &s;
}

}  // namespace

int cliprdr_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints) {
    return svc_plugin_entry<cliprdrPlugin>(entryPoints);
}

cliprdrPlugin::cliprdrPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints)
    : rdpSvcPlugin(entryPoints, channel_name(STR_SVC_CLIPRDR),
                   CHANNEL_OPTION_INITIALIZED | CHANNEL_OPTION_ENCRYPT_RDP | CHANNEL_OPTION_COMPRESS_RDP |
                       CHANNEL_OPTION_SHOW_PROTOCOL) {
    // 0x1FFFFFF + 8 = 33,554,439 bytes, so the longest accepted text still fits together with its
    // header.
    reassembly.setMaxMessage(kMaxClipboardMessageBytes);
    // Each connection repeats the capability exchange. If clientCapabilitiesSent stayed true,
    // cliprdr_send_clip_caps would send nothing to the new host.
    connect_callback = [](rdpSvcPlugin* p) {
        auto* self = static_cast<cliprdrPlugin*>(p);
        self->serverCapabilitiesReceived = false;
        self->monitorReadyReceived = false;
        self->clientCapabilitiesSent = false;
        self->longFormatNames = false;
    };
    receive_callback = [](rdpSvcPlugin* p, wStreamView* s) {
        return static_cast<cliprdrPlugin*>(p)->cliprdr_process_receive(s);
    };
    terminate_callback = [](rdpSvcPlugin*) {};
    // Only a registered plugin is published to the session. The pointer does not own the plugin,
    // so the destructor has to withdraw it.
    if (registered() && channels)
        channels->clipboard = this;
}

// The slot is cleared only if it still points here, so that destroying an old plugin does not
// unhook another one that has taken its place.
cliprdrPlugin::~cliprdrPlugin() {
    if (channels && channels->clipboard == this)
        channels->clipboard = nullptr;
}

// The shared pointer is stored in the caller's holder, which keeps the link alive while the
// returned raw pointer is used. The result must not outlive holder.
RdpApiClipboard* cliprdrPlugin::html_clipboard(std::shared_ptr<RdpApiClipboard>& holder) {
    CHANNEL_DEBUG() << "cliprdrPlugin" << static_cast<const void*>(this);
    if (!channels || !channels->session()) {
        CHANNEL_LOG_LOCK_FAILED("qt_cliprdr_html", "html_clipboard");
        return nullptr;
    }
    holder = channels->clipboardLink();
    if (!holder) {
        CHANNEL_LOG_LOCK_FAILED("qt_cliprdr_html", "html_clipboard");
        return nullptr;
    }
    return holder.get();
}

// The current offset is taken as the end of the PDU, and dataLen is written back at offset 4. A
// data request ends at 12, so its dataLen is 4. The stream must already hold the 8-byte header, or
// the subtraction wraps.
void cliprdrPlugin::cliprdr_packet_send(wStream* s) {
    const size_t length = Stream_Offset(s);
    Stream_SetOffset(s, 4);
    Stream_Put_U32(s, static_cast<uint32_t>(length - kHeaderLength));
    Stream_SetOffset(s, length);
    svc_plugin_send(s);
}

// ---- sent PDUs ----------------------------------------------------------------------------------

bool cliprdrPlugin::cliprdr_send_clip_caps() {
    // Called from both handlers because either flag may be the last to be set. Later calls send
    // nothing but still return true.
    if (serverCapabilitiesReceived && monitorReadyReceived && !clientCapabilitiesSent) {
        clientCapabilitiesSent = true;
        // MS-RDPECLIP 2.2.2.1: one CLIPRDR_GENERAL_CAPABILITY, version 2, no flags.
        wStream s(wStream::Stack, 24);
        // The 24 bytes are the header (8), the set count with its padding (4) and one capability
        // set (12).
        newPdu(s, CB_CLIP_CAPS, 0);
        Stream_Put_U16(&s, 1);   // cCapabilitiesSets
        Stream_Put_U16(&s, 0);   // pad1
        Stream_Put_U16(&s, 1);   // CB_CAPSTYPE_GENERAL
        // The length counts the set's own type and length fields: 2 + 2 + 4 + 4.
        Stream_Put_U16(&s, 12);  // lengthCapability
        Stream_Put_U32(&s, 2);   // CB_CAPS_VERSION_2
        Stream_Put_U32(&s, 0);   // generalFlags
        cliprdr_packet_send(&s);
    }
    return clientCapabilitiesSent;
}

// A list with no entries (dataLen 0) tells the host that this side has nothing to offer yet.
void cliprdrPlugin::cliprdr_send_null_format_list() {
    wStream s(wStream::Stack, 8);
    cliprdr_packet_send(newPdu(s, CB_FORMAT_LIST, 0));
}

// One short-format entry: 8 + 4 + 32 = 44 bytes. It only announces text; the host asks for the
// data with a Format Data Request.
void cliprdrPlugin::cliprdr_send_text_format_list() {
    wStream s(wStream::Stack, 44);
    newPdu(s, CB_FORMAT_LIST, 0);
    Stream_Put_U32(&s, CF_UNICODETEXT);
    // CF_UNICODETEXT is a predefined format, known by its id, so the name field is left zero.
    const uint8_t noName[32] = {};
    Stream_Put_Bytes(&s, noName, sizeof noName);
    cliprdr_packet_send(&s);
}

void cliprdrPlugin::cliprdr_send_format_list_response() {
    wStream s(wStream::Stack, 8);
    cliprdr_packet_send(newPdu(s, CB_FORMAT_LIST_RESPONSE, CB_RESPONSE_OK));
}

// This does not record the format. The caller must also call setRequestedFormatId, or
// processFormatDataResponse drops the host's answer.
void cliprdrPlugin::cliprdr_send_format_data_request(uint32_t formatId) {
    wStream s(wStream::Stack, 12);
    newPdu(s, CB_FORMAT_DATA_REQUEST, 0);
    Stream_Put_U32(&s, formatId);
    cliprdr_packet_send(&s);
}

void cliprdrPlugin::cliprdr_send_format_data_response(const void* data, uint32_t length) {
    // Null, empty or oversized data becomes a failure response, so the host's request is still
    // answered.
    if (!data || length < 1 || length > kMaxClipboardResponseBytes) {
        wStream s(wStream::Stack, 8);
        cliprdr_packet_send(newPdu(s, CB_FORMAT_DATA_RESPONSE, CB_RESPONSE_FAIL));
        return;
    }
    // The text can run to tens of megabytes, hence the heap here where the small PDUs use the
    // stack. The bytes go out as given: no conversion and no terminator is added.
    wStream s(wStream::Heap, kHeaderLength + length);
    newPdu(s, CB_FORMAT_DATA_RESPONSE, CB_RESPONSE_OK);
    Stream_Put_Bytes(&s, data, length);
    cliprdr_packet_send(&s);
}

// ---- received PDUs ------------------------------------------------------------------------------

int cliprdrPlugin::cliprdr_process_receive(wStreamView* s) {
    const std::shared_ptr<rdpSettings> settings = channels ? channels->settings() : nullptr;
    if (!settings) {
        CHANNEL_LOG_LOCK_FAILED("cliprdr_main", "cliprdr_process_receive");
        return 0;
    }
    // With redirection off, the PDU is dropped before it is parsed, and the host gets no reply,
    // not even to a Format List.
    if (!settings->RedirectClipboard)
        return 0;

    // MS-RDPECLIP 2.2.1: CLIPRDR_HEADER, then dataLen bytes.
    uint16_t msgType = 0;
    uint16_t msgFlags = 0;
    uint32_t dataLen = 0;
    Stream_Read_U16(s, msgType);
    Stream_Read_U16(s, msgFlags);
    Stream_Read_U32(s, dataLen);
    if (Stream_ReadFailed(s)) {
        if (m_refused.refused())
            CHANNEL_WARN() << "clipboard PDU shorter than its header: dropped";
        return 0;
    }
    // The body never reaches past the received bytes.
    wStreamView body = Stream_SubView(s, std::min<size_t>(dataLen, Stream_Left(s)));

    switch (msgType) {
    case CB_MONITOR_READY:
        processMonitorReady();
        break;
    case CB_FORMAT_LIST:
        processFormatList(&body);
        break;
    // The host's acknowledgement of a list needs no action.
    case CB_FORMAT_LIST_RESPONSE:
        break;
    case CB_FORMAT_DATA_REQUEST:
        processFormatDataRequest(&body);
        break;
    case CB_FORMAT_DATA_RESPONSE:
        processFormatDataResponse(&body, msgFlags);
        break;
    case CB_CLIP_CAPS:
        processCapabilities(&body);
        break;
    // Known types for files and locks are accepted without an answer. They still reach taken()
    // below, so they end a run of refused PDUs.
    case CB_TEMP_DIRECTORY:
    case CB_FILECONTENTS_REQUEST:
    case CB_FILECONTENTS_RESPONSE:
    case CB_LOCK_CLIPDATA:
    case CB_UNLOCK_CLIPDATA:
        break;
    default:
        if (m_refused.refused())
            qWarning().noquote() << "bool cliprdr_process_receive(rdpSvcPlugin*, wStream*)"
                                 << QStringLiteral("unknown msgType %1").arg(msgType);
        // Returning here skips taken(), so further unknown types stay in the same run and are not
        // logged again.
        return 1;
    }
    m_refused.taken();
    return 1;
}

bool cliprdrPlugin::processCapabilities(wStreamView* body) {
    // MS-RDPECLIP 2.2.2.1: cCapabilitiesSets, pad1, then the sets, each
    // with its type and length (2.2.2.1.1); a set shorter than its own
    // header or past the PDU ends the PDU.
    uint16_t count = 0;
    uint16_t pad = 0;
    Stream_Read_U16(body, count);
    Stream_Read_U16(body, pad);
    if (Stream_ReadFailed(body))
        return false;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t type = 0;
        uint16_t length = 0;
        Stream_Read_U16(body, type);
        Stream_Read_U16(body, length);
        // length includes the 4 bytes just read. Testing length < 4 first keeps length - 4 from
        // going negative; a set of length 12 must have 8 more bytes in the body.
        if (Stream_ReadFailed(body) || length < 4 || size_t(length - 4) > Stream_Left(body)) {
            CHANNEL_WARN() << "clipboard capability set" << i << "cut short: the rest of the PDU is dropped";
            return false;
        }
        // The set's content is skipped unread, so the host's version and flags change nothing
        // here.
        Stream_Skip(body, length - 4u);
        if (type == 1) {
            serverCapabilitiesReceived = true;
            cliprdr_send_clip_caps();
        } else {
            qWarning().noquote() << "void cliprdr_process_clip_caps(cliprdrPlugin*, wStream*, UINT16, UINT16)"
                                 << QStringLiteral("unknown cliprdr capability set: %1").arg(type);
        }
    }
    return true;
}

void cliprdrPlugin::processMonitorReady() {
    monitorReadyReceived = true;
    // The first format list may only follow the capabilities, hence the test. In the usual order,
    // with the host's capabilities first, both PDUs go out from here.
    if (cliprdr_send_clip_caps())
        cliprdr_send_null_format_list();
}

void cliprdrPlugin::processFormatList(wStreamView* body) {
    {
        QMutexLocker lock(&clipboardMutex);
        hostFormats.clear();
        int read = 0;
        // The cap counts entries read, not map entries, so repeated ids use it up too; a repeated
        // id keeps its last name. A tail shorter than 36 bytes is ignored.
        while (Stream_Left(body) >= kShortFormatLength && read < kMaxHostFormats) {
            const uint32_t formatId = Stream_Get_U32(body);
            hostFormats.insert(formatId, Stream_Read_QString(body, 32));
            ++read;
        }
        // Nonzero only when the cap stopped the loop: a list of 1030 entries leaves 6 unread.
        const size_t unread = Stream_Left(body) / kShortFormatLength;
        if (unread && !m_formatsCapWarned) {
            CHANNEL_WARN() << "clipboard format list of more than" << kMaxHostFormats << "formats:" << unread
                           << "formats after them are ignored";
        }
        m_formatsCapWarned = unread != 0;
    }
    // The list is acknowledged whatever it holds, after the lock is released and before the
    // browser is told.
    cliprdr_send_format_list_response();
    if (!hostFormats.contains(CF_UNICODETEXT))
        return;
    std::shared_ptr<RdpApiClipboard> holder;
    if (RdpApiClipboard* api = html_clipboard(holder))
        api->FormatList(QStringList{QStringLiteral("text/plain")});
}

void cliprdrPlugin::processFormatDataRequest(wStreamView* body) {
    uint32_t formatId = 0;
    if (!Stream_Read_U32(body, formatId)) {
        CHANNEL_WARN() << "format data request without its format: dropped";
        return;
    }
    // Text is the only format ever announced, so a request for another is refused at once.
    if (formatId != CF_UNICODETEXT) {
        cliprdr_send_format_data_response(nullptr, 0);
        return;
    }
    // No response is sent here. The link is asked for the text, and
    // cliprdr_send_format_data_response carries it to the host later.
    std::shared_ptr<RdpApiClipboard> holder;
    if (RdpApiClipboard* api = html_clipboard(holder))
        api->FormatRequest(QByteArrayLiteral("text/plain"));
}

void cliprdrPlugin::processFormatDataResponse(wStreamView* body, uint16_t msgFlags) {
    // A failed response counts as empty, whatever bytes came with it.
    const size_t length = (msgFlags & CB_RESPONSE_FAIL) ? 0 : Stream_Left(body);
    const uint32_t requested = requestedFormatId;
    // The request is used up before the checks, so a failure also ends it, and a second or
    // unrequested response is not passed on.
    requestedFormatId = 0;
    if (requested != CF_UNICODETEXT || length == 0)
        return;
    // The cast loses nothing: the body was cut to at most dataLen, a 32-bit value.
    const QString text = Stream_Read_QString(body, static_cast<uint32_t>(length));
    std::shared_ptr<RdpApiClipboard> holder;
    if (RdpApiClipboard* api = html_clipboard(holder))
        api->Data(QByteArrayLiteral("text/plain"), text);
}
