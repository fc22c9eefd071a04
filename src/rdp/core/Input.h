#pragma once

// Client input events (MS-RDPBCGR 2.2.8.1): slow-path TS_INPUT_PDU, one
// event per PDU, or fast-path input PDUs. The choice is made once, when the
// senders are registered after the capability exchange.

#include <cstdint>
#include <memory>

class rdpRdp;
class rdpFastPath;
struct wStream;
struct wStreamView;

// Keyboard and pointer flags (MS-RDPBCGR 2.2.8.1.1.3.1.1).
enum : uint16_t {
    KBDFLAGS_EXTENDED = 0x0100,
    KBDFLAGS_EXTENDED1 = 0x0200,
    KBDFLAGS_DOWN = 0x4000,
    KBDFLAGS_RELEASE = 0x8000,
    PTR_FLAGS_MOVE = 0x0800,
};

// Slow-path messageType values (MS-RDPBCGR 2.2.8.1.1.3.1.1).
enum : uint16_t {
    INPUT_EVENT_SYNC = 0x0000,
    INPUT_EVENT_SCANCODE = 0x0004,
    INPUT_EVENT_UNICODE = 0x0005,
    INPUT_EVENT_MOUSE = 0x8001,
    INPUT_EVENT_MOUSEX = 0x8002,
};

// Fast-path keyboard eventFlags (MS-RDPBCGR 2.2.8.1.2.2.1).
enum : uint8_t {
    FASTPATH_INPUT_KBDFLAGS_RELEASE = 0x01,
    FASTPATH_INPUT_KBDFLAGS_EXTENDED = 0x02,
    FASTPATH_INPUT_KBDFLAGS_EXTENDED1 = 0x04,
};

struct rdpInput;
using pSynchronizeEvent = bool (*)(rdpInput* input, uint32_t toggleFlags);
using pKeyboardEvent = bool (*)(rdpInput* input, uint16_t flags, uint16_t code);
using pUnicodeKeyboardEvent = bool (*)(rdpInput* input, uint16_t flags, uint16_t code);
using pMouseEvent = bool (*)(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y);
using pExtendedMouseEvent = bool (*)(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y);
using pFocusInEvent = bool (*)(rdpInput* input, uint16_t toggleStates, uint16_t x, uint16_t y);

struct rdpInput {
    rdpInput(rdpRdp& rdp, rdpFastPath& fastpath) : rdp(rdp), fastpath(fastpath) {}

    rdpRdp& rdp;
    rdpFastPath& fastpath;  // the framing of fast-path input
    pSynchronizeEvent SynchronizeEvent = nullptr;
    pKeyboardEvent KeyboardEvent = nullptr;
    pUnicodeKeyboardEvent UnicodeKeyboardEvent = nullptr;
    pMouseEvent MouseEvent = nullptr;
    pExtendedMouseEvent ExtendedMouseEvent = nullptr;
    pFocusInEvent FocusInEvent = nullptr;
};

std::unique_ptr<rdpInput> input_new(rdpRdp* rdp, rdpFastPath* fastpath);
void input_free(std::unique_ptr<rdpInput>& input);

// Fast-path senders when the settings' fast-path input flag is set, else
// the slow-path senders.
void input_register_client_callbacks(rdpInput* input);
void input_unregister_client_callbacks(rdpInput* input);
// Makes the engine's input registration (on activation, on destruction)
// act on this input object, which must outlive the engine's use of it.
void input_attach(rdpRdp& rdp, std::shared_ptr<rdpInput> input);

// The public send operations: the registered sender, or false when none is.
bool rdpc_input_send_synchronize_event(rdpInput* input, uint32_t toggleFlags);
bool rdpc_input_send_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code);
bool rdpc_input_send_unicode_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code);
bool rdpc_input_send_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y);
bool rdpc_input_send_extended_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y);
bool rdpc_input_send_focus_in_event(rdpInput* input, uint16_t toggleStates, uint16_t x, uint16_t y);

// Slow-path senders.
bool input_send_synchronize_event(rdpInput* input, uint32_t toggleFlags);
bool input_send_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code);
bool input_send_unicode_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code);
bool input_send_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y);
bool input_send_extended_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y);
bool input_send_focus_in_event(rdpInput* input, uint16_t toggleStates, uint16_t x, uint16_t y);

// Fast-path senders.
bool input_send_fastpath_synchronize_event(rdpInput* input, uint32_t toggleFlags);
bool input_send_fastpath_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code);
bool input_send_fastpath_unicode_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code);
bool input_send_fastpath_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y);
bool input_send_fastpath_extended_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y);
bool input_send_fastpath_focus_in_event(rdpInput* input, uint16_t toggleStates, uint16_t x, uint16_t y);

// The slow-path framing: a share data stream with the TS_INPUT_PDU_DATA
// head of one event, and its send as PDUTYPE2_INPUT.
wStream* rdp_client_input_pdu_init(rdpRdp& rdp, uint16_t messageType);
bool rdp_send_client_input_pdu(rdpRdp& rdp, wStream* s);
