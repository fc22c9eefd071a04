/*
 * Turns keyboard, pointer, synchronize and focus-in events into RDP input PDUs, in a slow-path and
 * a fast-path form. Callers enter through the rdpc_ functions, which forward to function pointers
 * held in rdpInput; registration points all of them at one family of senders, and unregistration
 * clears them. A slow-path sender starts a share data stream, appends one event body and sends it,
 * while a fast-path sender gets its stream from the rdpFastPath object and hands it back there to
 * be sent. Nothing goes out through the rdpc_ functions before registration or after
 * unregistration, because they then return false.
 */
#include "rdp/core/Input.h"

#include "rdp/core/FastPath.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

// Both pointers are dereferenced here and must not be null. The object stores them as references,
// so the engine and the fast-path framing have to outlive it. Its event pointers start null until
// a registration fills them.
std::unique_ptr<rdpInput> input_new(rdpRdp* rdp, rdpFastPath* fastpath) {
    return std::make_unique<rdpInput>(*rdp, *fastpath);
}

// Leaves the caller's pointer null, so a second call does nothing.
void input_free(std::unique_ptr<rdpInput>& input) {
    input.reset();
}

// Missing settings select the slow path, the same as a cleared FastPathInput. The flag is read
// only here, so a later change of it has no effect until the callbacks are registered again.
void input_register_client_callbacks(rdpInput* input) {
    auto settings = input->rdp.settings();
    if (settings && settings->FastPathInput) {
        input->SynchronizeEvent = input_send_fastpath_synchronize_event;
        input->KeyboardEvent = input_send_fastpath_keyboard_event;
        input->UnicodeKeyboardEvent = input_send_fastpath_unicode_keyboard_event;
        input->MouseEvent = input_send_fastpath_mouse_event;
        input->ExtendedMouseEvent = input_send_fastpath_extended_mouse_event;
        input->FocusInEvent = input_send_fastpath_focus_in_event;
    } else {
        input->SynchronizeEvent = input_send_synchronize_event;
        input->KeyboardEvent = input_send_keyboard_event;
        input->UnicodeKeyboardEvent = input_send_unicode_keyboard_event;
        input->MouseEvent = input_send_mouse_event;
        input->ExtendedMouseEvent = input_send_extended_mouse_event;
        input->FocusInEvent = input_send_focus_in_event;
    }
}

void input_unregister_client_callbacks(rdpInput* input) {
    input->SynchronizeEvent = nullptr;
    input->KeyboardEvent = nullptr;
    input->UnicodeKeyboardEvent = nullptr;
    input->MouseEvent = nullptr;
    input->ExtendedMouseEvent = nullptr;
    input->FocusInEvent = nullptr;
}

// The lambda holds its own shared_ptr, which keeps the input object alive for as long as the
// registration is stored. The bool argument chooses between setting and clearing the event
// pointers.
void input_attach(rdpRdp& rdp, std::shared_ptr<rdpInput> input) {
    rdp.inputRegistration = [input](rdpRdp&, bool on) {
        if (on)
            input_register_client_callbacks(input.get());
        else
            input_unregister_client_callbacks(input.get());
    };
}

// ---- public send operations -------------------------------------------------------

bool rdpc_input_send_synchronize_event(rdpInput* input, uint32_t toggleFlags) {
    // The order of the tests matters: the object is checked before its member is read, and the
    // member before it is called. A false result therefore means no object, no registered sender,
    // or a failed send.
    return input && input->SynchronizeEvent && input->SynchronizeEvent(input, toggleFlags);
}

bool rdpc_input_send_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code) {
    return input && input->KeyboardEvent && input->KeyboardEvent(input, flags, code);
}

bool rdpc_input_send_unicode_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code) {
    return input && input->UnicodeKeyboardEvent && input->UnicodeKeyboardEvent(input, flags, code);
}

bool rdpc_input_send_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y) {
    return input && input->MouseEvent && input->MouseEvent(input, flags, x, y);
}

bool rdpc_input_send_extended_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y) {
    return input && input->ExtendedMouseEvent && input->ExtendedMouseEvent(input, flags, x, y);
}

bool rdpc_input_send_focus_in_event(rdpInput* input, uint16_t toggleStates, uint16_t x, uint16_t y) {
    return input && input->FocusInEvent && input->FocusInEvent(input, toggleStates, x, y);
}

// ---- slow path ----------------------------------------------------------------------

wStream* rdp_client_input_pdu_init(rdpRdp& rdp, uint16_t messageType) {
    // Writes everything up to the event body. The caller must append exactly one body matching
    // messageType, since the event count is already fixed at 1, and then pass the stream to
    // rdp_send_client_input_pdu.
    wStream* s = rdp_data_pdu_init(rdp);
    // TS_INPUT_PDU_DATA with one TS_INPUT_EVENT (MS-RDPBCGR 2.2.8.1.1.3).
    Stream_Put_U16(s, 1);  // numEvents
    Stream_Put_U16(s, 0);  // pad2Octets
    Stream_Put_U32(s, 0);  // eventTime
    Stream_Put_U16(s, messageType);
    return s;
}

bool rdp_send_client_input_pdu(rdpRdp& rdp, wStream* s) {
    return rdp_send_data_pdu(rdp, s, DATA_PDU_TYPE_INPUT);
}

bool input_send_synchronize_event(rdpInput* input, uint32_t toggleFlags) {
    wStream* s = rdp_client_input_pdu_init(input->rdp, INPUT_EVENT_SYNC);
    // Padding ahead of the 32-bit flags, which makes this body 6 bytes, as long as the keyboard
    // and mouse bodies.
    Stream_Put_U16(s, 0);
    Stream_Put_U32(s, toggleFlags);
    return rdp_send_client_input_pdu(input->rdp, s);
}

namespace {

// Scancode and Unicode events share this layout, so messageType alone tells the host how to read
// code.
bool send_slow_keyboard(rdpInput* input, uint16_t messageType, uint16_t flags, uint16_t code) {
    wStream* s = rdp_client_input_pdu_init(input->rdp, messageType);
    Stream_Put_U16(s, flags);
    Stream_Put_U16(s, code);
    // Trailing padding that fills the keyboard body up to 6 bytes.
    Stream_Put_U16(s, 0);
    return rdp_send_client_input_pdu(input->rdp, s);
}

bool send_slow_mouse(rdpInput* input, uint16_t messageType, uint16_t flags, uint16_t x, uint16_t y) {
    wStream* s = rdp_client_input_pdu_init(input->rdp, messageType);
    Stream_Put_U16(s, flags);
    Stream_Put_U16(s, x);
    Stream_Put_U16(s, y);
    return rdp_send_client_input_pdu(input->rdp, s);
}

// The fast-path keyboard eventFlags of slow-path keyboard flags.
uint8_t fastpath_keyboard_flags(uint16_t flags) {
    // The bits are mapped one by one because the two encodings place them differently: 0x8100
    // (release and extended) becomes 0x01 | 0x02 = 0x03. KBDFLAGS_DOWN has no counterpart here and
    // is dropped.
    uint8_t eventFlags = 0;
    if (flags & KBDFLAGS_RELEASE)
        eventFlags |= FASTPATH_INPUT_KBDFLAGS_RELEASE;
    if (flags & KBDFLAGS_EXTENDED)
        eventFlags |= FASTPATH_INPUT_KBDFLAGS_EXTENDED;
    if (flags & KBDFLAGS_EXTENDED1)
        eventFlags |= FASTPATH_INPUT_KBDFLAGS_EXTENDED1;
    return eventFlags;
}

// Packs one event header into a byte, with the flags in the low five bits and the code in the top
// three. Flags 0x02 with code 3 give 0x02 | 0x60 = 0x62. A code above 7 would lose its upper bits
// in the cast.
void put_event_header(wStreamView* s, uint8_t eventFlags, uint8_t eventCode) {
    Stream_Put_U8(s, static_cast<uint8_t>((eventFlags & 0x1F) | (eventCode << 5)));
}

// The pointer flags take a 16-bit field of the body, so the header's own eventFlags stay 0.
bool send_fast_mouse(rdpInput* input, uint8_t eventCode, uint16_t flags, uint16_t x, uint16_t y) {
    wStream* s = input->fastpath.fastpath_input_pdu_init(0, eventCode);
    Stream_Put_U16(s, flags);
    Stream_Put_U16(s, x);
    Stream_Put_U16(s, y);
    return input->fastpath.fastpath_send_input_pdu(s);
}

}  // namespace

bool input_send_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code) {
    return send_slow_keyboard(input, INPUT_EVENT_SCANCODE, flags, code);
}

bool input_send_unicode_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code) {
    return send_slow_keyboard(input, INPUT_EVENT_UNICODE, flags, code);
}

bool input_send_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y) {
    return send_slow_mouse(input, INPUT_EVENT_MOUSE, flags, x, y);
}

bool input_send_extended_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y) {
    return send_slow_mouse(input, INPUT_EVENT_MOUSEX, flags, x, y);
}

bool input_send_focus_in_event(rdpInput* input, uint16_t toggleStates, uint16_t x, uint16_t y) {
    // Tab release, the toggle states, Tab release, a move to the position.
    bool ok = input_send_keyboard_event(input, KBDFLAGS_RELEASE, 0x0F);
    // Each call stands to the left of && ok, so it runs even after an earlier one failed; swapping
    // the operands would skip the remaining events. The result is true only if all four sends
    // succeeded.
    ok = input_send_synchronize_event(input, toggleStates & 0x1F) && ok;
    ok = input_send_keyboard_event(input, KBDFLAGS_RELEASE, 0x0F) && ok;
    ok = input_send_mouse_event(input, PTR_FLAGS_MOVE, x, y) && ok;
    return ok;
}

// ---- fast path --------------------------------------------------------------------------

bool input_send_fastpath_synchronize_event(rdpInput* input, uint32_t toggleFlags) {
    // The toggle flags travel in the five eventFlags bits.
    wStream* s = input->fastpath.fastpath_input_pdu_init(static_cast<uint8_t>(toggleFlags & 0x1F),
                                                          FASTPATH_INPUT_EVENT_SYNC);
    // A synchronize event has no body, so the stream is sent as soon as it is initialised.
    return input->fastpath.fastpath_send_input_pdu(s);
}

bool input_send_fastpath_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code) {
    wStream* s = input->fastpath.fastpath_input_pdu_init(fastpath_keyboard_flags(flags),
                                                          FASTPATH_INPUT_EVENT_SCANCODE);
    // Only the low byte of the scan code is sent here, whereas the slow path sends all 16 bits. An
    // extended key is told apart by its flag, not by a prefix in code.
    Stream_Put_U8(s, static_cast<uint8_t>(code & 0xFF));
    return input->fastpath.fastpath_send_input_pdu(s);
}

bool input_send_fastpath_unicode_keyboard_event(rdpInput* input, uint16_t flags, uint16_t code) {
    // Of the keyboard flags only release is carried over; the extended bits describe scan codes
    // and are ignored for a character.
    const uint8_t eventFlags = (flags & KBDFLAGS_RELEASE) ? FASTPATH_INPUT_KBDFLAGS_RELEASE : 0;
    wStream* s = input->fastpath.fastpath_input_pdu_init(eventFlags, FASTPATH_INPUT_EVENT_UNICODE);
    Stream_Put_U16(s, code);
    return input->fastpath.fastpath_send_input_pdu(s);
}

bool input_send_fastpath_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y) {
    return send_fast_mouse(input, FASTPATH_INPUT_EVENT_MOUSE, flags, x, y);
}

bool input_send_fastpath_extended_mouse_event(rdpInput* input, uint16_t flags, uint16_t x, uint16_t y) {
    return send_fast_mouse(input, FASTPATH_INPUT_EVENT_MOUSEX, flags, x, y);
}

bool input_send_fastpath_focus_in_event(rdpInput* input, uint16_t toggleStates, uint16_t x, uint16_t y) {
    // The four events of a focus-in travel in one PDU.
    wStream* s = input->fastpath.fastpath_input_pdu_init_header();
    // The stream was started without an event code, so every event, the first included, writes its
    // own header.
    put_event_header(s, FASTPATH_INPUT_KBDFLAGS_RELEASE, FASTPATH_INPUT_EVENT_SCANCODE);
    Stream_Put_U8(s, 0x0F);  // Tab
    // The toggle states sit in the header itself, so the next event's header follows directly.
    put_event_header(s, static_cast<uint8_t>(toggleStates & 0x1F), FASTPATH_INPUT_EVENT_SYNC);
    put_event_header(s, FASTPATH_INPUT_KBDFLAGS_RELEASE, FASTPATH_INPUT_EVENT_SCANCODE);
    Stream_Put_U8(s, 0x0F);
    put_event_header(s, 0, FASTPATH_INPUT_EVENT_MOUSE);
    Stream_Put_U16(s, PTR_FLAGS_MOVE);
    Stream_Put_U16(s, x);
    Stream_Put_U16(s, y);
    // The count must equal the number of event headers written above. The events take 2 + 1 + 2 +
    // 7 = 12 bytes, and adding or removing one means changing the 4 as well.
    return input->fastpath.fastpath_send_multiple_input_pdu(s, 4);
}
