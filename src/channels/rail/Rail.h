#pragma once

// The RemoteApp static channel "rail" (MS-RDPERP, client side): it answers
// the host's handshake with its own, the client status and a Client Execute
// that starts the published program the settings name by its alias (or the
// seamless-window agent), and keeps what the host's informational PDUs
// report. Nothing of it reaches the browser. Everything runs on the
// connection thread.

#include "channels/framework/SvcPlugin.h"
#include "graphics/WindowOrderRecords.h"

#include <QString>

#include <cstdint>
#include <memory>

class rdpSettings;
class railPlugin;
struct wStream;
struct wStreamView;

// MS-RDPERP 2.2.2.1 order types.
enum : uint16_t {
    TS_RAIL_ORDER_EXEC = 0x0001,
    TS_RAIL_ORDER_ACTIVATE = 0x0002,
    TS_RAIL_ORDER_SYSPARAM = 0x0003,
    TS_RAIL_ORDER_SYSCOMMAND = 0x0004,
    TS_RAIL_ORDER_HANDSHAKE = 0x0005,
    TS_RAIL_ORDER_NOTIFY_EVENT = 0x0006,
    TS_RAIL_ORDER_WINDOWMOVE = 0x0008,
    TS_RAIL_ORDER_LOCALMOVESIZE = 0x0009,
    TS_RAIL_ORDER_MINMAXINFO = 0x000A,
    TS_RAIL_ORDER_CLIENTSTATUS = 0x000B,
    TS_RAIL_ORDER_SYSMENU = 0x000C,
    TS_RAIL_ORDER_LANGBARINFO = 0x000D,
    TS_RAIL_ORDER_GET_APPID_REQ = 0x000E,
    TS_RAIL_ORDER_GET_APPID_RESP = 0x000F,
    TS_RAIL_ORDER_EXEC_RESULT = 0x0080,
};

// MS-RDPERP 2.2.2.4.1 system parameters, and the host's of 2.2.2.4.2.
enum : uint32_t {
    SPI_SET_DRAG_FULL_WINDOWS = 0x0025,
    SPI_SET_KEYBOARD_CUES = 0x100B,
    SPI_SET_KEYBOARD_PREF = 0x0045,
    SPI_SET_MOUSE_BUTTON_SWAP = 0x0021,
    SPI_SET_WORK_AREA = 0x002F,
    RAIL_SPI_DISPLAYCHANGE = 0xF001,
    RAIL_SPI_TASKBARPOS = 0xF000,
    SPI_SET_HIGH_CONTRAST = 0x0043,
    SPI_SET_SCREEN_SAVE_ACTIVE = 0x0011,
    SPI_SET_SCREEN_SAVE_SECURE = 0x0077,
};

// Bits of the prepared parameter mask, one per client system parameter.
enum : uint32_t {
    SPI_MASK_SET_DRAG_FULL_WINDOWS = 0x01,
    SPI_MASK_SET_KEYBOARD_CUES = 0x02,
    SPI_MASK_SET_KEYBOARD_PREF = 0x04,
    SPI_MASK_SET_MOUSE_BUTTON_SWAP = 0x08,
    SPI_MASK_SET_WORK_AREA = 0x10,
    SPI_MASK_DISPLAY_CHANGE = 0x20,
    SPI_MASK_TASKBAR_POS = 0x40,
    SPI_MASK_SET_HIGH_CONTRAST = 0x80,
};

// MS-RDPERP 2.2.2.6.1 window commands.
enum : uint16_t {
    SC_MINIMIZE = 0xF020,
    SC_MAXIMIZE = 0xF030,
    SC_CLOSE = 0xF060,
    SC_RESTORE = 0xF120,
};

constexpr uint32_t RAIL_BUILD_NUMBER = 7600;
// MS-RDPERP 2.2.2.2.2: the client lets the host move and size windows locally.
constexpr uint32_t TS_RAIL_CLIENTSTATUS_ALLOWLOCALMOVESIZE = 0x00000001;
// The alias under which a host publishes the seamless-window agent.
extern const QString kRailAgentAlias;

struct RAIL_HIGH_CONTRAST {
    uint32_t flags = 0;
    QString colorScheme;
};

// The state of one RemoteApp channel: the last values sent or read of each
// PDU kind, overwritten field by field.
struct rdpRailOrder {
    std::weak_ptr<rdpSettings> settings;
    railPlugin* plugin = nullptr;

    struct {
        uint32_t buildNumber = 0;
    } handshake;
    struct {
        uint32_t flags = 0;
    } client_status;
    struct {
        uint16_t flags = 0;
        QString exeOrFile;
        QString workingDir;
        QString arguments;
    } exec;
    struct {
        uint16_t flags = 0;
        uint16_t execResult = 0;
        uint32_t rawResult = 0;
        QString exeOrFile;
    } exec_result;
    struct {
        uint32_t param = 0;
        uint32_t params = 0;
        bool dragFullWindows = false;
        bool keyboardCues = false;
        bool keyboardPref = false;
        bool mouseButtonSwap = false;
        RECTANGLE_16 workArea;
        RECTANGLE_16 displayChange;
        RECTANGLE_16 taskbarPos;
        RAIL_HIGH_CONTRAST highContrast;
    } sysparam;
    struct {
        bool screenSaverActive = false;
        bool screenSaverSecure = false;
    } host_sysparam;
    struct {
        uint32_t windowId = 0;
        bool enabled = false;
    } activate;
    struct {
        uint32_t windowId = 0;
        int16_t left = 0;
        int16_t top = 0;
    } sysmenu;
    struct {
        uint32_t windowId = 0;
        uint16_t command = 0;
    } syscommand;
    struct {
        uint32_t windowId = 0;
        uint32_t notifyIconId = 0;
        uint32_t message = 0;
    } notify_event;
    struct {
        uint32_t windowId = 0;
        int16_t maxWidth = 0;
        int16_t maxHeight = 0;
        int16_t maxPosX = 0;
        int16_t maxPosY = 0;
        int16_t minTrackWidth = 0;
        int16_t minTrackHeight = 0;
        int16_t maxTrackWidth = 0;
        int16_t maxTrackHeight = 0;
    } minmaxinfo;
    struct {
        uint32_t windowId = 0;
        bool isMoveSizeStart = false;
        uint16_t moveSizeType = 0;
        int16_t posX = 0;
        int16_t posY = 0;
    } localmovesize;
    struct {
        RECTANGLE_16 windowRect;
        uint32_t windowId = 0;
    } window_move;
    struct {
        uint32_t languageBarStatus = 0;
    } langbar_info;
    struct {
        uint32_t windowId = 0;
    } get_appid_req;
    struct {
        uint32_t windowId = 0;
        QString applicationId;
    } get_appid_resp;
};

// A zero-filled record with empty strings / its release (null ignored).
rdpRailOrder* rail_order_new();
void rail_order_free(rdpRailOrder* order);

// The receive half of the plugin's handlers.
void rail_process_connect(rdpSvcPlugin* plugin);
int rail_process_receive(rdpSvcPlugin* plugin, wStreamView* s);
void rail_process_event(rdpSvcPlugin* plugin, struct wMessage* message);
void rail_process_terminate(rdpSvcPlugin* plugin);

// The header every rail PDU starts with (MS-RDPERP 2.2.2.1): orderType and
// orderLength, 16 bits each.
constexpr uint32_t kRailPduHeaderLength = 4;

// Needs kRailPduHeaderLength bytes.
bool rail_read_pdu_header(wStreamView* s, uint16_t* orderType, uint16_t* orderLength);
void rail_write_pdu_header(wStreamView* s, uint16_t orderType, uint16_t orderLength);

// Row "rail" of the add-in table; 1 when the plugin was built.
int rail_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints);

// The agent's arguments for a session name: "-rdp6", then -s and the name
// in double quotes. A name holding a double quote or a control character
// could break out of its quotes on the host's command line: it is left out
// (logged), and so is an empty one.
QString rail_agent_arguments(const QString& sessionName);
