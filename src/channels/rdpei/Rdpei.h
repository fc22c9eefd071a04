#pragma once

// The touch input dynamic channel "Microsoft::Windows::RDS::Input" (MS-RDPEI,
// client side, protocol version 1.0, contact frames only): up to ten
// browser touches are kept in contact slots and every change goes to the
// host at once as a touch frame; contacts still held are sent again on the
// session's refresh. The host's suspend and resume requests reach the
// browser. Everything runs on the connection thread.

#include "rdp/core/ChannelContract.h"
#include "rdp/core/DvcContract.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class rdpChannels;
struct wStream;
struct wStreamView;

// MS-RDPEI 2.2.2 event ids.
enum : uint16_t {
    EVENTID_SC_READY = 0x0001,
    EVENTID_CS_READY = 0x0002,
    EVENTID_TOUCH = 0x0003,
    EVENTID_SUSPEND_TOUCH = 0x0004,
    EVENTID_RESUME_TOUCH = 0x0005,
};

// MS-RDPEI 2.2.3.3.1.1 contact flags.
enum : uint32_t {
    CONTACT_FLAG_DOWN = 0x01,
    CONTACT_FLAG_UPDATE = 0x02,
    CONTACT_FLAG_UP = 0x04,
    CONTACT_FLAG_INRANGE = 0x08,
    CONTACT_FLAG_INCONTACT = 0x10,
    CONTACT_FLAG_CANCELED = 0x20,
};

// MS-RDPEI 2.2.3.3.1.1 fieldsPresent bits.
enum : uint32_t {
    CONTACT_DATA_CONTACTRECT_PRESENT = 0x0001,
    CONTACT_DATA_ORIENTATION_PRESENT = 0x0002,
    CONTACT_DATA_PRESSURE_PRESENT = 0x0004,
};

// The flag sets this client sends.
constexpr uint32_t kContactFlagsBegin = CONTACT_FLAG_DOWN | CONTACT_FLAG_INRANGE | CONTACT_FLAG_INCONTACT;
constexpr uint32_t kContactFlagsHeld = CONTACT_FLAG_UPDATE | CONTACT_FLAG_INRANGE | CONTACT_FLAG_INCONTACT;
constexpr uint32_t kContactFlagsEnd = CONTACT_FLAG_UP;

// MS-RDPEI 2.2.2.3 / 2.2.2.1: the EVENTID_CS_READY values.
constexpr uint32_t READY_FLAGS_SHOW_TOUCH_VISUALS = 0x00000001;
constexpr uint32_t RDPINPUT_PROTOCOL_V10 = 0x00010000;

// The largest magnitudes of the variable-length integer forms (MS-RDPEI
// 2.2.2.1 to 2.2.2.7).
constexpr uint32_t kTwoByteUnsignedMax = 0x7FFF;
constexpr int32_t kTwoByteSignedMax = 0x3FFF;
constexpr uint32_t kFourByteUnsignedMax = 0x3FFFFFFF;
constexpr int32_t kFourByteSignedMax = 0x1FFFFFFF;
constexpr uint64_t kEightByteUnsignedMax = 0x1FFFFFFFFFFFFFFFull;

// How often held contacts are sent again, at most.
constexpr uint64_t kTouchRefreshIntervalMs = 250;

struct RDPINPUT_CONTACT_DATA {
    uint32_t contactId = 0;
    uint32_t fieldsPresent = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t contactFlags = 0;
    int32_t contactRectLeft = 0;
    int32_t contactRectTop = 0;
    int32_t contactRectRight = 0;
    int32_t contactRectBottom = 0;
    uint32_t orientation = 0;
    uint32_t pressure = 0;
};

struct RDPINPUT_TOUCH_FRAME {
    uint32_t contactCount = 0;
    uint64_t frameOffset = 0;  // milliseconds since the previous frame
    RDPINPUT_CONTACT_DATA* contacts = nullptr;
};

struct RDPINPUT_CONTACT_SLOT {
    int32_t lastX = 0;
    int32_t lastY = 0;
    // Holds a contact not yet put into a frame.
    bool dirty = false;
    // A browser touch is bound to this slot.
    bool active = false;
    // The touch's contact data reached the slot. A touch that began while
    // the host was not ready has none, and joins frames only once an update
    // of it is taken.
    bool holdsContact = false;
    uint32_t contactId = 0;
    int32_t externalId = 0;
    RDPINPUT_CONTACT_DATA data;
};

struct RDPEI_PLUGIN;
struct RDPEI_CHANNEL_CALLBACK;
class RdpeiClientContext;

// Row "touch" of the add-in tables: 0 when the plugin is registered (or
// one already was).
int rdpei_DVCPluginEntry(IDRDYNVC_ENTRY_POINTS* entryPoints);

// One complete message of the channel.
int rdpei_recv_pdu(RDPEI_CHANNEL_CALLBACK* callback, wStreamView* s);
int rdpei_send_cs_ready_pdu(RDPEI_CHANNEL_CALLBACK* callback);
int rdpei_send_touch_event_pdu(RDPEI_CHANNEL_CALLBACK* callback, RDPINPUT_TOUCH_FRAME* frame);
// Writes the frame with every contact's rectangle filled in; false when a
// value does not fit its form.
bool rdpei_write_touch_frame(wStream* s, RDPINPUT_TOUCH_FRAME* frame);
// Writes the header at the start of the stream and the whole buffer on the
// channel: the channel's write result (0 written).
int rdpei_send_pdu(RDPEI_CHANNEL_CALLBACK* callback, wStream* s, uint16_t eventId, uint32_t pduLength);

// The variable-length integers of MS-RDPEI 2.2.2. A write whose value does
// not fit the form writes nothing and answers false; a read answers false
// when the stream holds fewer bytes than the first byte announces.
bool rdpei_read_2byte_unsigned(wStreamView* s, uint32_t* value);
bool rdpei_write_2byte_unsigned(wStreamView* s, uint32_t value);
bool rdpei_read_2byte_signed(wStreamView* s, int32_t* value);
bool rdpei_write_2byte_signed(wStreamView* s, int32_t value);
bool rdpei_read_4byte_unsigned(wStreamView* s, uint32_t* value);
bool rdpei_write_4byte_unsigned(wStreamView* s, uint32_t value);
bool rdpei_read_4byte_signed(wStreamView* s, int32_t* value);
bool rdpei_write_4byte_signed(wStreamView* s, int32_t value);
bool rdpei_read_8byte_unsigned(wStreamView* s, uint64_t* value);
bool rdpei_write_8byte_unsigned(wStreamView* s, uint64_t value);

// " CONTACT_FLAG_DOWN" and the others, in bit order, for each flag set.
QString rdpei_print_contact_flags(uint32_t contactFlags);
