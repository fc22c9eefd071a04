/*
 * Speaks the client side of the rail protocol. rail_order_recv reads a header and passes the body
 * to a receiver, whose reader copies it into the order record. The handshake is the one PDU that
 * triggers an answer: a handshake, the client status, then a Client Execute filled from the
 * settings. The senders work from the same record, leave room for the header, and finish in
 * rail_send_pdu, which fills that room and hands the bytes to the framework. The connect callback
 * creates the record; before that, readers fail and senders do nothing.
 */
#include "channels/rail/RailPlugin.h"

#include "channels/rail/Rail.h"
#include "channels/rail/RailWindows.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

namespace {

constexpr uint32_t kRailOptions = 0xC0A00000;
// MS-RDPERP 2.2.2.3.1: the header, flags and the three string lengths.
constexpr uint32_t kExecFixedLength = 12;
// MS-RDPERP 2.2.2.8.1: the application id field of a Get Application ID
// Response is 256 UTF-16 characters.
constexpr uint32_t kApplicationIdBytes = 512;
// Every length field of a rail PDU, orderLength included, is 16 bits.
constexpr uint32_t kMaxPduLength = 0xFFFF;
constexpr uint16_t kHighContrastFlags = 0x7E;

// The bits of the parameter mask in the order they are sent, with their ids.
const struct {
    // Tested against sysparam.params. The bit stays on this side, and what goes into the PDU is
    // param. SPI_MASK_DISPLAY_CHANGE has no row, so setting it sends nothing from this table;
    // rail_send_desktop_resize covers that case.
    uint32_t bit;
    uint32_t param;
} kSysparamOrder[] = {
    {SPI_MASK_SET_HIGH_CONTRAST, SPI_SET_HIGH_CONTRAST},
    {SPI_MASK_TASKBAR_POS, RAIL_SPI_TASKBARPOS},
    {SPI_MASK_SET_MOUSE_BUTTON_SWAP, SPI_SET_MOUSE_BUTTON_SWAP},
    {SPI_MASK_SET_KEYBOARD_PREF, SPI_SET_KEYBOARD_PREF},
    {SPI_MASK_SET_DRAG_FULL_WINDOWS, SPI_SET_DRAG_FULL_WINDOWS},
    {SPI_MASK_SET_KEYBOARD_CUES, SPI_SET_KEYBOARD_CUES},
    {SPI_MASK_SET_WORK_AREA, SPI_SET_WORK_AREA},
};

// A text as the host sends it: UTF-16LE, one trailing NUL dropped. Fixed
// fields are padded with NULs, which are not part of the text either.
QString textUpToNul(wStreamView* s, uint32_t bytes) {
    // The whole field is read before the text is cut, so the padding is taken from the stream
    // along with it. A field holding "app" and then NULs gives "app"; a text without a NUL is
    // returned whole.
    QString text = Stream_Read_QString(s, bytes);
    const int nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

// The size of one parameter's value in a Client System Parameters Update.
uint32_t sysparamValueLength(const rdpRailOrder& order) {
    // Keep this in step with the switch in rail_send_client_sysparam_order, which writes the value
    // into a buffer sized from this result. A switch takes one byte, a rectangle four 16-bit
    // edges, and high contrast two 32-bit fields ahead of its string. An unknown id gives 0, and
    // the sender then writes the id with no value.
    switch (order.sysparam.param) {
    case SPI_SET_DRAG_FULL_WINDOWS:
    case SPI_SET_KEYBOARD_CUES:
    case SPI_SET_KEYBOARD_PREF:
    case SPI_SET_MOUSE_BUTTON_SWAP:
        return 1;
    case SPI_SET_WORK_AREA:
    case RAIL_SPI_DISPLAYCHANGE:
    case RAIL_SPI_TASKBARPOS:
        return 8;
    case SPI_SET_HIGH_CONTRAST:
        return 8 + QString_Bytes(order.sysparam.highContrast.colorScheme, true);
    default:
        return 0;
    }
}

}  // namespace

// ---- the plugin

railPlugin::railPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints)
    : rdpSvcPlugin(entryPoints, QByteArray(STR_SVC_RAIL.data(), STR_SVC_RAIL.size()), kRailOptions) {
    // The framework reaches the plugin through these pointers. Connect has to run before receive
    // can have an effect, since it creates the record that the readers fill.
    connect_callback = &rail_process_connect;
    receive_callback = &rail_process_receive;
    event_callback = &rail_process_event;
    terminate_callback = &rail_process_terminate;
}

railPlugin::~railPlugin() = default;

bool railPlugin::rail_order_recv(wStreamView* s) {
    uint16_t orderType = 0;
    uint16_t orderLength = 0;
    if (!rail_read_pdu_header(s, &orderType, &orderLength))
        return false;
    // The stream now stands just behind the header, so the minimum sizes in the readers count the
    // body alone. Types that this client only sends, such as Client Execute, fall into the default
    // and are accepted without effect.
    switch (orderType) {
    case TS_RAIL_ORDER_HANDSHAKE: return rail_recv_handshake_order(s);
    case TS_RAIL_ORDER_EXEC_RESULT: return rail_recv_exec_result_order(s);
    case TS_RAIL_ORDER_SYSPARAM: return rail_recv_server_sysparam_order(s);
    case TS_RAIL_ORDER_MINMAXINFO: return rail_recv_server_minmaxinfo_order(s);
    case TS_RAIL_ORDER_LOCALMOVESIZE: return rail_recv_server_localmovesize_order(s);
    case TS_RAIL_ORDER_LANGBARINFO: return rail_recv_langbar_info_order(s);
    case TS_RAIL_ORDER_GET_APPID_RESP: return rail_recv_server_get_appid_resp_order(s);
    default: return true;
    }
}

// ---- readers (a body shorter than its minimum changes nothing)

bool railPlugin::rail_read_handshake_order(wStreamView* s) {
    // The record is null until the channel connects, so it is tested before the size and before
    // any byte is consumed.
    if (!order || Stream_Left(s) < 4)
        return false;
    order->handshake.buildNumber = Stream_Get_U32(s);
    return true;
}

bool railPlugin::rail_read_server_exec_result_order(wStreamView* s) {
    if (!order || Stream_Left(s) < 12)
        return false;
    // flags, execResult, rawResult and padding come before the text's length.
    const uint8_t* fixed = Stream_Pointer(s);
    // The length is peeked at offsets 10 and 11 before anything is consumed, so a text that was
    // cut short leaves both the record and the stream untouched. The bytes are little-endian: 0x0A
    // 0x00 gives 10, and the body must then hold at least 22 bytes.
    const uint16_t length = uint16_t(fixed[10] | (fixed[11] << 8));
    if (Stream_Left(s) < 12 + size_t(length))
        return false;
    order->exec_result.flags = Stream_Get_U16(s);
    order->exec_result.execResult = Stream_Get_U16(s);
    order->exec_result.rawResult = Stream_Get_U32(s);
    // Eight bytes have been read so far; this brings the stream to offset 12, where the text
    // starts.
    Stream_Skip(s, 4);  // padding and the length
    order->exec_result.exeOrFile = textUpToNul(s, length);
    return true;
}

bool railPlugin::rail_read_server_sysparam_order(wStreamView* s) {
    if (!order || Stream_Left(s) < 5)
        return false;
    // The host's id lands in the same field that tells rail_send_client_sysparam_order what to
    // write. Set param again before sending, as rail_send_client_sysparams_order and
    // rail_send_desktop_resize do.
    order->sysparam.param = Stream_Get_U32(s);
    const bool on = Stream_Get_U8(s) != 0;
    // For an id other than the two screen saver ones, the id stays in the record and its value is
    // dropped.
    if (order->sysparam.param == SPI_SET_SCREEN_SAVE_ACTIVE)
        order->host_sysparam.screenSaverActive = on;
    else if (order->sysparam.param == SPI_SET_SCREEN_SAVE_SECURE)
        order->host_sysparam.screenSaverSecure = on;
    return true;
}

bool railPlugin::rail_read_server_minmaxinfo_order(wStreamView* s) {
    // The body is a 32-bit window id and eight 16-bit values, 4 + 16 = 20 bytes.
    if (!order || Stream_Left(s) < 20)
        return false;
    auto& m = order->minmaxinfo;
    m.windowId = Stream_Get_U32(s);
    // These values are signed because a position can lie left of or above the origin: 0xFFF8 is
    // read as -8.
    m.maxWidth = Stream_Get_I16(s);
    m.maxHeight = Stream_Get_I16(s);
    m.maxPosX = Stream_Get_I16(s);
    m.maxPosY = Stream_Get_I16(s);
    m.minTrackWidth = Stream_Get_I16(s);
    m.minTrackHeight = Stream_Get_I16(s);
    m.maxTrackWidth = Stream_Get_I16(s);
    m.maxTrackHeight = Stream_Get_I16(s);
    return true;
}

bool railPlugin::rail_read_server_localmovesize_order(wStreamView* s) {
    // A 32-bit window id and four 16-bit fields make 12 bytes.
    if (!order || Stream_Left(s) < 12)
        return false;
    auto& m = order->localmovesize;
    m.windowId = Stream_Get_U32(s);
    m.isMoveSizeStart = Stream_Get_U16(s) != 0;
    m.moveSizeType = Stream_Get_U16(s);
    m.posX = Stream_Get_I16(s);
    m.posY = Stream_Get_I16(s);
    return true;
}

bool railPlugin::rail_read_langbar_info_order(wStreamView* s) {
    if (!order || Stream_Left(s) < 4)
        return false;
    order->langbar_info.languageBarStatus = Stream_Get_U32(s);
    return true;
}

bool railPlugin::rail_read_server_get_appid_resp_order(wStreamView* s) {
    // The id field has a fixed size, so 4 + 512 = 516 bytes are needed even when the id itself is
    // short.
    if (!order || Stream_Left(s) < 4 + kApplicationIdBytes)
        return false;
    order->get_appid_resp.windowId = Stream_Get_U32(s);
    order->get_appid_resp.applicationId = textUpToNul(s, kApplicationIdBytes);
    return true;
}

// The host's informational PDUs are kept in the order record; nothing in
// this server consumes them.
bool railPlugin::rail_recv_exec_result_order(wStreamView* s) {
    return rail_read_server_exec_result_order(s);
}
bool railPlugin::rail_recv_server_sysparam_order(wStreamView* s) {
    return rail_read_server_sysparam_order(s);
}
bool railPlugin::rail_recv_server_minmaxinfo_order(wStreamView* s) {
    return rail_read_server_minmaxinfo_order(s);
}
bool railPlugin::rail_recv_server_localmovesize_order(wStreamView* s) {
    return rail_read_server_localmovesize_order(s);
}
bool railPlugin::rail_recv_langbar_info_order(wStreamView* s) {
    return rail_read_langbar_info_order(s);
}
bool railPlugin::rail_recv_server_get_appid_resp_order(wStreamView* s) {
    return rail_read_server_get_appid_resp_order(s);
}

// The whole answer is sent from within the receive call, in the order handshake, client status,
// Client Execute. A second handshake from the host would run the sequence again, program start
// included.
bool railPlugin::rail_recv_handshake_order(wStreamView* s) {
    if (!rail_read_handshake_order(s))
        return false;
    // The reader has just stored the host's build number in this field. It is overwritten because
    // rail_send_handshake_order takes the client's number from the same place, so code that needs
    // the host's number must read it before this line.
    order->handshake.buildNumber = RAIL_BUILD_NUMBER;
    rail_send_handshake_order();
    order->client_status.flags = TS_RAIL_CLIENTSTATUS_ALLOWLOCALMOVESIZE;
    rail_send_client_status_order();

    // The system parameters are prepared (and kept) but not sent.
    auto& sysparam = order->sysparam;
    // A plain assignment drops the bits of an earlier handshake, and the rest are added below. The
    // mask ends up as 0x9F: 0x80 for high contrast plus 0x1F for the five others. Taskbar position
    // and display change are left out.
    sysparam.params = SPI_MASK_SET_HIGH_CONTRAST;
    sysparam.highContrast.colorScheme.clear();
    sysparam.highContrast.flags = kHighContrastFlags;
    sysparam.dragFullWindows = false;
    sysparam.keyboardCues = false;
    sysparam.keyboardPref = false;
    sysparam.mouseButtonSwap = false;
    sysparam.params |= SPI_MASK_SET_WORK_AREA | SPI_MASK_SET_MOUSE_BUTTON_SWAP | SPI_MASK_SET_KEYBOARD_PREF |
                       SPI_MASK_SET_KEYBOARD_CUES | SPI_MASK_SET_DRAG_FULL_WINDOWS;
    // Without a session the work area keeps the value it had.
    if (channels && channels->session()) {
        // The session's work area: its whole desktop.
        const std::shared_ptr<rdpSettings> settings = order->settings.lock();
        const uint32_t width = settings ? settings->DesktopWidth : 0;
        const uint32_t height = settings ? settings->DesktopHeight : 0;
        // Right and bottom name the last pixel, not the size: a desktop of 1024 by 768 gives 0, 0,
        // 1023, 767.
        sysparam.workArea = RECTANGLE_16{0, 0, uint16_t(width - 1), uint16_t(height - 1)};
    }

    // The result is not passed on. The handshake itself was read, so the receiver reports success
    // even when no Client Execute went out; rail_client_execute and its sender log why.
    rail_client_execute();
    return true;
}

// ---- senders

void railPlugin::rail_send_channel_data(const void* data, int length) {
    if (length < 0)
        return;
    // The bytes are copied into a stream of their own, because svc_plugin_send takes a stream and
    // not a buffer. A length of zero is still passed on; just a negative one is refused.
    wStream s(wStream::Heap, uint32_t(length));
    Stream_Put_Bytes(&s, data, size_t(length));
    svc_plugin_send(&s);
}

void railPlugin::rail_send_pdu(wStream* s, uint16_t orderType) {
    // The write position doubles as the PDU's length. Callers skip the header and write the body
    // first, so the offset counts both: an activate order ends at 4 + 4 + 1 = 9, and 9 goes into
    // orderLength. Callers must keep the total within 0xFFFF, because the cast below drops higher
    // bits.
    const size_t length = Stream_Offset(s);
    Stream_SetOffset(s, 0);
    rail_write_pdu_header(s, orderType, uint16_t(length));
    // Writing the header left the position at 4; this puts it back at the end of the PDU.
    Stream_SetOffset(s, length);
    rail_send_channel_data(Stream_Buffer(s), int(length));
}

void railPlugin::rail_send_handshake_order() {
    if (!order)
        return;
    wStream s(wStream::Heap, 8);
    // Reserves the header's bytes, which rail_send_pdu fills in once the length is known. Without
    // the skip the header would overwrite the start of the body.
    Stream_Skip(&s, kRailPduHeaderLength);
    Stream_Put_U32(&s, order->handshake.buildNumber);
    rail_send_pdu(&s, TS_RAIL_ORDER_HANDSHAKE);
}

void railPlugin::rail_send_client_status_order() {
    if (!order)
        return;
    wStream s(wStream::Heap, 8);
    Stream_Skip(&s, kRailPduHeaderLength);
    Stream_Put_U32(&s, order->client_status.flags);
    rail_send_pdu(&s, TS_RAIL_ORDER_CLIENTSTATUS);
}

bool railPlugin::rail_send_client_exec_order() {
    if (!order)
        return false;
    const auto& exec = order->exec;
    const uint32_t exeLength = QString_Bytes(exec.exeOrFile, true);
    const uint32_t dirLength = QString_Bytes(exec.workingDir, true);
    const uint32_t argLength = QString_Bytes(exec.arguments, true);
    // The sum is made in 64 bits so that it cannot wrap before the comparison. As the total
    // includes each string, this one test also bounds the three 16-bit string lengths.
    const uint64_t total = uint64_t(kExecFixedLength) + exeLength + dirLength + argLength;
    if (total > kMaxPduLength) {
        // A length that wrapped would make the host read the strings wrongly.
        CHANNEL_WARN() << "Client Execute not sent: its strings take" << exeLength << dirLength << argLength
                       << "bytes, more than the PDU's 16-bit lengths hold";
        return false;
    }
    wStream s(wStream::Heap, uint32_t(total));
    Stream_Skip(&s, kRailPduHeaderLength);
    Stream_Put_U16(&s, exec.flags);
    // The lengths count bytes, not characters. All three come before the first string, and the
    // strings must follow in the same order for the host to split them correctly.
    Stream_Put_U16(&s, uint16_t(exeLength));
    Stream_Put_U16(&s, uint16_t(dirLength));
    Stream_Put_U16(&s, uint16_t(argLength));
    Stream_Write_QString(&s, exec.exeOrFile);
    Stream_Write_QString(&s, exec.workingDir);
    Stream_Write_QString(&s, exec.arguments);
    rail_send_pdu(&s, TS_RAIL_ORDER_EXEC);
    return true;
}

void railPlugin::rail_send_client_sysparam_order() {
    if (!order)
        return;
    const auto& sysparam = order->sysparam;
    // The buffer holds the header, the 32-bit id and the value: 4 + 4 + 8 = 16 bytes for a work
    // area. The parameter sent is the one sysparam.param names at this moment.
    wStream s(wStream::Heap, kRailPduHeaderLength + 4 + sysparamValueLength(*order));
    Stream_Skip(&s, kRailPduHeaderLength);
    Stream_Put_U32(&s, sysparam.param);
    switch (sysparam.param) {
    case SPI_SET_DRAG_FULL_WINDOWS: Stream_Put_U8(&s, sysparam.dragFullWindows); break;
    case SPI_SET_KEYBOARD_CUES: Stream_Put_U8(&s, sysparam.keyboardCues); break;
    case SPI_SET_KEYBOARD_PREF: Stream_Put_U8(&s, sysparam.keyboardPref); break;
    case SPI_SET_MOUSE_BUTTON_SWAP: Stream_Put_U8(&s, sysparam.mouseButtonSwap); break;
    case SPI_SET_WORK_AREA: rail_write_rectangle_16(&s, &sysparam.workArea); break;
    case RAIL_SPI_DISPLAYCHANGE: rail_write_rectangle_16(&s, &sysparam.displayChange); break;
    case RAIL_SPI_TASKBARPOS: rail_write_rectangle_16(&s, &sysparam.taskbarPos); break;
    case SPI_SET_HIGH_CONTRAST:
        Stream_Put_U32(&s, sysparam.highContrast.flags);
        Stream_Put_U32(&s, QString_Bytes(sysparam.highContrast.colorScheme, true));
        Stream_Write_QString(&s, sysparam.highContrast.colorScheme);
        break;
    default: break;
    }
    rail_send_pdu(&s, TS_RAIL_ORDER_SYSPARAM);
}

void railPlugin::rail_send_client_sysparams_order() {
    if (!order)
        return;
    // The order of the table decides what goes out first, not the value of the bits. With the mask
    // 0x9F this sends six PDUs, starting with high contrast and skipping the taskbar position.
    for (const auto& entry : kSysparamOrder) {
        if (!(order->sysparam.params & entry.bit))
            continue;
        // param selects what the next call writes, and after the loop it still holds the last id
        // sent.
        order->sysparam.param = entry.param;
        rail_send_client_sysparam_order();
    }
}

void railPlugin::rail_send_desktop_resize(uint16_t width, uint16_t height) {
    if (!order)
        return;
    // This goes out directly and does not look at the parameter mask. A desktop of 800 by 600 is
    // sent as 0, 0, 799, 599.
    order->sysparam.displayChange = RECTANGLE_16{0, 0, uint16_t(width - 1), uint16_t(height - 1)};
    order->sysparam.param = RAIL_SPI_DISPLAYCHANGE;
    rail_send_client_sysparam_order();
}

void railPlugin::rail_send_client_activate_order(uint32_t windowId, bool enabled) {
    if (!order)
        return;
    // The record remembers the last request, while the PDU below is built from the arguments.
    order->activate.windowId = windowId;
    order->activate.enabled = enabled;
    wStream s(wStream::Heap, 9);
    Stream_Skip(&s, kRailPduHeaderLength);
    Stream_Put_U32(&s, windowId);
    Stream_Put_U8(&s, enabled ? 1 : 0);
    rail_send_pdu(&s, TS_RAIL_ORDER_ACTIVATE);
}

void railPlugin::rail_send_client_sysmenu_order() {
    if (!order)
        return;
    // The caller fills order->sysmenu first; values left from an earlier call would otherwise be
    // sent again.
    wStream s(wStream::Heap, 12);
    Stream_Skip(&s, kRailPduHeaderLength);
    Stream_Put_U32(&s, order->sysmenu.windowId);
    Stream_Put_I16(&s, order->sysmenu.left);
    Stream_Put_I16(&s, order->sysmenu.top);
    rail_send_pdu(&s, TS_RAIL_ORDER_SYSMENU);
}

void railPlugin::rail_send_client_syscommand_order() {
    if (!order)
        return;
    wStream s(wStream::Heap, 10);
    Stream_Skip(&s, kRailPduHeaderLength);
    Stream_Put_U32(&s, order->syscommand.windowId);
    Stream_Put_U16(&s, order->syscommand.command);
    rail_send_pdu(&s, TS_RAIL_ORDER_SYSCOMMAND);
}

namespace {
// Shared by the four window commands below. It writes to the record itself, so it needs its own
// null test; the one in rail_send_client_syscommand_order would come too late.
void sendCommand(railPlugin* rail, uint32_t windowId, uint16_t command) {
    if (!rail->order)
        return;
    rail->order->syscommand.windowId = windowId;
    rail->order->syscommand.command = command;
    rail->rail_send_client_syscommand_order();
}
}  // namespace

void railPlugin::rail_send_window_close(uint32_t windowId) {
    sendCommand(this, windowId, SC_CLOSE);
}
void railPlugin::rail_send_window_maximize(uint32_t windowId) {
    sendCommand(this, windowId, SC_MAXIMIZE);
}
void railPlugin::rail_send_window_minimize(uint32_t windowId) {
    sendCommand(this, windowId, SC_MINIMIZE);
}
void railPlugin::rail_send_window_restore(uint32_t windowId) {
    sendCommand(this, windowId, SC_RESTORE);
}

void railPlugin::rail_send_client_notify_event_order() {
    if (!order)
        return;
    // The three fields of order->notify_event must be set before the call, as the method takes no
    // arguments.
    wStream s(wStream::Heap, 16);
    Stream_Skip(&s, kRailPduHeaderLength);
    Stream_Put_U32(&s, order->notify_event.windowId);
    Stream_Put_U32(&s, order->notify_event.notifyIconId);
    Stream_Put_U32(&s, order->notify_event.message);
    rail_send_pdu(&s, TS_RAIL_ORDER_NOTIFY_EVENT);
}

void railPlugin::rail_send_client_window_move_order() {
    if (!order)
        return;
    // Header, window id and four 16-bit edges: 4 + 4 + 8 = 16 bytes.
    wStream s(wStream::Heap, 16);
    Stream_Skip(&s, kRailPduHeaderLength);
    Stream_Put_U32(&s, order->window_move.windowId);
    rail_write_rectangle_16(&s, &order->window_move.windowRect);
    rail_send_pdu(&s, TS_RAIL_ORDER_WINDOWMOVE);
}

void railPlugin::rail_send_client_get_appid_req_order(uint32_t windowId) {
    if (!order)
        return;
    order->get_appid_req.windowId = windowId;
    wStream s(wStream::Heap, 8);
    Stream_Skip(&s, kRailPduHeaderLength);
    Stream_Put_U32(&s, windowId);
    rail_send_pdu(&s, TS_RAIL_ORDER_GET_APPID_REQ);
}

void railPlugin::rail_send_client_langbar_info_order() {
    if (!order)
        return;
    wStream s(wStream::Heap, 8);
    Stream_Skip(&s, kRailPduHeaderLength);
    // The reader for the host's language bar PDU writes this same field, so unless it is set
    // first, the host's last status is sent back.
    Stream_Put_U32(&s, order->langbar_info.languageBarStatus);
    rail_send_pdu(&s, TS_RAIL_ORDER_LANGBARINFO);
}

bool railPlugin::rail_client_execute() {
    if (!order)
        return false;
    // The lock keeps the settings alive until their strings have been copied into the record.
    const std::shared_ptr<rdpSettings> settings = order->settings.lock();
    if (!settings) {
        CHANNEL_LOG_LOCK_FAILED("Rail.cpp", "rail_client_execute");
        return false;
    }
    auto& exec = order->exec;
    // A program that starts with two bars is an alias and goes out with the directory and command
    // line from the settings: "||calc" is sent as it is. Other values, an empty one included,
    // start the agent instead, so "calc.exe" is not sent at all.
    if (settings->RemoteApplicationProgram.startsWith(QLatin1String("||"))) {
        exec.exeOrFile = settings->RemoteApplicationProgram;
        exec.workingDir = settings->ShellWorkingDirectory;
        exec.arguments = settings->RemoteApplicationCmdLine;
    } else {
        exec.exeOrFile = kRailAgentAlias;
        // Cleared because the record may still hold a directory from an earlier execute.
        exec.workingDir.clear();
        exec.arguments = rail_agent_arguments(settings->ConnectionName);
    }
    exec.flags = 0;
    return rail_send_client_exec_order();
}
