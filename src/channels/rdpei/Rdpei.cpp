/*
 * Runs the client side of the touch input channel, from plugin registration down to the bytes of
 * each PDU. The entry point registers a plugin, whose Initialize creates the listener, and each
 * channel the listener accepts gets its own callback object that feeds received messages to
 * rdpei_recv_pdu. Host events switch the plugin's ready flag, which must be set before contacts
 * are taken for sending. Outgoing PDUs are built behind an empty header space that rdpei_send_pdu
 * fills in last, when the length is known. Coordinates, flags and times are written in
 * variable-length forms whose first byte tells how many bytes follow.
 */
#include "channels/rdpei/Rdpei.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/RdpApiProtocol.h"
#include "rdp/core/Context.h"
#include "runtime/Stream.h"
#include "channels/rdpei/RdpeiClientContext.h"
#include "channels/rdpei/RdpeiChannelCallback.h"
#include "channels/rdpei/RdpeiListenerCallback.h"
#include "channels/rdpei/RdpeiPlugin.h"

#include <algorithm>

namespace {

// MS-RDPEI 2.2.2.1: eventId and pduLength.
constexpr uint32_t kHeaderLength = 6;
// MS-RDPEI 2.2.3.1: the header and protocolVersion.
constexpr uint32_t kScReadyLength = 10;
// The header's 6 bytes, 4 of flags, 4 of protocol version and 2 of contact count.
constexpr uint32_t kCsReadyLength = 16;
// Room per contact (and for the event's own fields) when a touch event is
// built: the largest contact takes 1 + 2 + 4 + 4 + 4 + 4 * 2 + 4 + 4 bytes.
constexpr uint32_t kBytesPerContact = 64;
// The contact rectangle is the 4-by-4 square round the point.
constexpr int32_t kContactRectHalf = 2;

// The range is symmetric because the signed forms carry a sign bit and a magnitude. The 64-bit
// argument lets a caller add or subtract the rectangle's half width at the edge of int32_t without
// overflow.
int32_t clampSigned(int64_t value, int32_t max) {
    return int32_t(std::clamp<int64_t>(value, -int64_t(max), int64_t(max)));
}

bool write_bytes(wStreamView* s, const uint8_t* bytes, size_t count) {
    // All or nothing: a value that does not fit leaves the stream as it was.
    if (Stream_Room(s) < count)
        return false;
    Stream_Put_Bytes(s, bytes, count);
    return true;
}

// The first byte's value bits, then `rest` bytes most significant first.
bool write_varint(wStreamView* s, uint8_t lead, uint64_t value, unsigned rest) {
    // One lead byte and at most seven more, the longest form used here. The caller's range check
    // must keep the value's top bits clear of the lead bits, as the two are merged with an OR.
    uint8_t bytes[8];
    bytes[0] = uint8_t(lead | uint8_t(value >> (8 * rest)));
    for (unsigned i = 1; i <= rest; ++i)
        bytes[i] = uint8_t(value >> (8 * (rest - i)));
    return write_bytes(s, bytes, rest + 1);
}

// Reads the first byte and the `rest(first)` bytes after it; nothing is
// consumed when the stream is short.
template <class Rest>
bool read_varint(wStreamView* s, Rest rest, uint8_t valueMask, uint8_t* first, uint64_t* value) {
    if (Stream_Left(s) < 1)
        return false;
    // The lead byte is only looked at here, since it must tell the full length before anything is
    // taken from the stream.
    const uint8_t lead = Stream_Pointer(s)[0];
    const unsigned more = rest(lead);
    if (Stream_Left(s) < 1 + size_t(more))
        return false;
    Stream_Skip(s, 1);
    // The lead byte holds the most significant bits: 0x92 0x34 with the mask 0x7F starts at 0x12
    // and ends at 0x1234.
    uint64_t v = lead & valueMask;
    for (unsigned i = 0; i < more; ++i)
        v = (v << 8) | Stream_Get_U8(s);
    *first = lead;
    *value = v;
    return true;
}

// The plugin's destructor nulls this pointer in the listener's current channel, so a PDU arriving
// after that is parsed but changes nothing.
RDPEI_PLUGIN* pluginOf(RDPEI_CHANNEL_CALLBACK* callback) {
    return callback ? callback->plugin : nullptr;
}

// The browser, when the session and its browser link are both there.
std::shared_ptr<RdpApiProtocol> browserOf(RDPEI_PLUGIN* plugin) {
    if (!plugin || !plugin->channels || !plugin->channels->session())
        return nullptr;
    return plugin->channels->protocolLink();
}

int rdpei_on_data_received(IWTSVirtualChannelCallback* callback, uint32_t size, const uint8_t* data) {
    wStreamView s(data, size);
    // The parser's result is not passed on: a message cut short is logged and dropped, and the
    // caller still gets 0.
    rdpei_recv_pdu(static_cast<RDPEI_CHANNEL_CALLBACK*>(callback), &s);
    return 0;
}

int rdpei_on_close(IWTSVirtualChannelCallback* callback) {
    auto* self = static_cast<RDPEI_CHANNEL_CALLBACK*>(callback);
    RDPEI_PLUGIN* plugin = self->plugin;
    // Only the listener's current channel resets the shared state. An older channel that closes
    // after a newer one has opened must not stop the newer one's frames.
    if (plugin && plugin->listener_callback && plugin->listener_callback->channel_callback == self) {
        plugin->listener_callback->channel_callback = nullptr;
        // No frame goes out until the host opens the channel again and
        // declares itself ready; the host of a new channel knows none of the
        // contacts held now, so each enters its frames again as a new one.
        plugin->ready = false;
        // The slots stay active, so a finger still down keeps its slot. With holdsContact false,
        // its next move after the host is ready again is turned into a down by AddContact.
        for (RDPINPUT_CONTACT_SLOT& slot : plugin->contactSlots) {
            slot.holdsContact = false;
            slot.dirty = false;
        }
    }
    // The callback frees itself here, so the pointer must not be used after OnClose.
    delete self;
    return 0;
}

int rdpei_on_new_channel_connection(IWTSListenerCallback* callback, IWTSVirtualChannel* channel, const uint8_t*,
                                    int*, IWTSVirtualChannelCallback** channelCallback) {
    auto* listener = static_cast<RDPEI_LISTENER_CALLBACK*>(callback);
    auto* created = new RDPEI_CHANNEL_CALLBACK;
    created->OnDataReceived = &rdpei_on_data_received;
    created->OnClose = &rdpei_on_close;
    created->plugin = listener->plugin;
    created->channel_mgr = listener->channel_mgr;
    created->channel = channel;
    // Touch frames go out on the channel stored here, so the newest one takes over. The callback
    // it replaces is not freed here but in its own OnClose.
    listener->channel_callback = created;
    *channelCallback = created;
    return 0;
}

int rdpei_plugin_initialize(IWTSPlugin* plugin, IWTSVirtualChannelManager* manager) {
    auto* self = static_cast<RDPEI_PLUGIN*>(plugin);
    // The plugin owns the listener callback and frees an earlier one before making another, so a
    // repeated Initialize does not leak it.
    delete self->listener_callback;
    self->listener_callback = new RDPEI_LISTENER_CALLBACK;
    self->listener_callback->OnNewChannelConnection = &rdpei_on_new_channel_connection;
    self->listener_callback->plugin = self;
    self->listener_callback->channel_mgr = manager;
    // The copy gives the name the terminating zero that a plain character pointer needs, and it
    // lives until CreateListener has returned.
    const QByteArray name = QByteArray(STR_DVC_CHANNEL_NAME_TOUCH.data(), STR_DVC_CHANNEL_NAME_TOUCH.size());
    return manager->CreateListener(manager, name.constData(), 0, self->listener_callback, &self->listener);
}

int rdpei_plugin_terminated(IWTSPlugin* plugin) {
    // The plugin's destructor also detaches the current channel and the session's context, which
    // may both outlive it.
    delete static_cast<RDPEI_PLUGIN*>(plugin);
    return 0;
}

}  // namespace

// ---- plugin

int rdpei_DVCPluginEntry(IDRDYNVC_ENTRY_POINTS* entryPoints) {
    const QByteArray name = QByteArray(STR_DVC_TOUCH.data(), STR_DVC_TOUCH.size());
    // A plugin registered earlier under this name counts as success, and no second one is made.
    if (entryPoints->GetPlugin(entryPoints, name.constData()))
        return 0;
    auto* plugin = new RDPEI_PLUGIN;
    plugin->Initialize = &rdpei_plugin_initialize;
    plugin->Terminated = &rdpei_plugin_terminated;
    // The context points back to the plugin with a plain pointer, which the plugin's destructor
    // nulls. The session can therefore hold the context without keeping the plugin alive.
    plugin->context = std::make_shared<RdpeiClientContext>(plugin);
    plugin->channels = entryPoints->channels;
    if (plugin->channels) {
        if (const std::shared_ptr<rdpContext> connection = plugin->channels->context())
            connection->rdpei = plugin->context;
    }
    const int result = entryPoints->RegisterPlugin(entryPoints, name.constData(), plugin);
    if (result != 0)
        delete plugin;  // the manager keeps no refused plugin, and will not terminate it
    return result;
}

// ---- received PDUs

int rdpei_recv_pdu(RDPEI_CHANNEL_CALLBACK* callback, wStreamView* s) {
    uint16_t eventId = 0;
    uint32_t pduLength = 0;
    Stream_Read_U16(s, eventId);
    Stream_Read_U32(s, pduLength);
    // One check covers both header reads, and nothing is acted on before it.
    if (Stream_ReadFailed(s)) {
        CHANNEL_WARN() << "touch input PDU shorter than its header";
        return 1;
    }
    RDPEI_PLUGIN* plugin = pluginOf(callback);
    switch (eventId) {
    case EVENTID_SC_READY:
        // Ready needs 10 - 6 = 4 more bytes after the header already read.
        if (Stream_Left(s) < kScReadyLength - kHeaderLength) {
            CHANNEL_WARN() << "touch input ready PDU cut short";
            return 1;
        }
        Stream_Skip(s, 4);  // protocolVersion: this client speaks 1.0 whatever the host offers
        if (!plugin)
            return 0;
        // From here AddContact takes contacts. The result returned is that of writing the reply.
        plugin->ready = true;
        return rdpei_send_cs_ready_pdu(callback);
    case EVENTID_SUSPEND_TOUCH:
        if (!plugin)
            return 0;
        // Unlike a close, a suspend leaves holdsContact set in the slots, so a touch still held
        // after the resume goes on as an update and not as a new down.
        plugin->ready = false;
        if (const std::shared_ptr<RdpApiProtocol> browser = browserOf(plugin))
            browser->MultiTouchSuspend();
        return 0;
    case EVENTID_RESUME_TOUCH:
        if (!plugin)
            return 0;
        // No reply is sent for a resume. Held contacts go out with the next touch change or
        // refresh.
        plugin->ready = true;
        if (const std::shared_ptr<RdpApiProtocol> browser = browserOf(plugin))
            browser->MultiTouchResume();
        return 0;
    default:
        // Events this client does not handle are passed over without an error.
        return 0;
    }
}

// ---- sent PDUs

int rdpei_send_pdu(RDPEI_CHANNEL_CALLBACK* callback, wStream* s, uint16_t eventId, uint32_t pduLength) {
    // The callback is null when no channel is open, so a frame sent then ends here with 1.
    if (!callback || !callback->channel || !callback->channel->Write)
        return 1;
    // Callers leave the first 6 bytes free and write the body first. The header is put in
    // afterwards, and the offset then goes back to the end of the PDU.
    Stream_SetOffset(s, 0);
    Stream_Put_U16(s, eventId);
    Stream_Put_U32(s, pduLength);
    Stream_SetOffset(s, pduLength);
    return callback->channel->Write(callback->channel, pduLength, Stream_Buffer(s), nullptr);
}

int rdpei_send_cs_ready_pdu(RDPEI_CHANNEL_CALLBACK* callback) {
    wStream s(wStream::Heap, kCsReadyLength);
    // Leaves room for the header that rdpei_send_pdu writes.
    Stream_Skip(&s, kHeaderLength);
    Stream_Put_U32(&s, READY_FLAGS_SHOW_TOUCH_VISUALS);
    Stream_Put_U32(&s, RDPINPUT_PROTOCOL_V10);
    Stream_Put_U16(&s, 10);  // maxTouchContacts
    return rdpei_send_pdu(callback, &s, EVENTID_CS_READY, kCsReadyLength);
}

bool rdpei_write_touch_frame(wStream* s, RDPINPUT_TOUCH_FRAME* frame) {
    // Ten contacts reserve 10 * 64 + 64 = 704 bytes; the extra 64 cover the contact count and the
    // frame offset, which take at most 2 + 8.
    Stream_EnsureRemainingCapacity(s, size_t(frame->contactCount) * kBytesPerContact + kBytesPerContact);
    // The frame's offset in microseconds, held to what the form can carry.
    const uint64_t offsetUs =
        frame->frameOffset > kEightByteUnsignedMax / 1000 ? kEightByteUnsignedMax : frame->frameOffset * 1000;
    if (!rdpei_write_2byte_unsigned(s, frame->contactCount) || !rdpei_write_8byte_unsigned(s, offsetUs))
        return false;
    for (uint32_t i = 0; i < frame->contactCount; ++i) {
        // The changes below are made in the frame's own array. rdpei_add_frame fills it with
        // copies, so the slots keep the coordinates as the browser gave them.
        RDPINPUT_CONTACT_DATA& contact = frame->contacts[i];
        contact.fieldsPresent |= CONTACT_DATA_CONTACTRECT_PRESENT;
        // A coordinate beyond its form is sent at the form's edge, and so is
        // a rectangle bound beyond its smaller form, rather than dropping
        // the field from the PDU.
        contact.x = clampSigned(contact.x, kFourByteSignedMax);
        contact.y = clampSigned(contact.y, kFourByteSignedMax);
        // A point at x = 100 gets left 98 and right 102. At x = 16383, the edge of the two-byte
        // form, left is 16381 and right is held at 16383. Left and top come from the already
        // clamped point.
        contact.contactRectLeft = clampSigned(int64_t(contact.x) - kContactRectHalf, kTwoByteSignedMax);
        contact.contactRectTop = clampSigned(int64_t(contact.y) - kContactRectHalf, kTwoByteSignedMax);
        contact.contactRectRight = clampSigned(int64_t(contact.x) + kContactRectHalf, kTwoByteSignedMax);
        contact.contactRectBottom = clampSigned(int64_t(contact.y) + kContactRectHalf, kTwoByteSignedMax);
        if (Stream_Room(s) < 1)
            return false;
        Stream_Put_U8(s, uint8_t(contact.contactId));
        // The fields must keep this order, as nothing but fieldsPresent tells the host what
        // follows. The chain stops at the first value that fails.
        bool ok = rdpei_write_2byte_unsigned(s, contact.fieldsPresent) && rdpei_write_4byte_signed(s, contact.x) &&
                  rdpei_write_4byte_signed(s, contact.y) &&
                  rdpei_write_4byte_unsigned(s, contact.contactFlags) &&
                  rdpei_write_2byte_signed(s, contact.contactRectLeft) &&
                  rdpei_write_2byte_signed(s, contact.contactRectTop) &&
                  rdpei_write_2byte_signed(s, contact.contactRectRight) &&
                  rdpei_write_2byte_signed(s, contact.contactRectBottom);
        // Orientation and pressure follow the rectangle, each only when its bit is set. Contacts
        // made by the client context set neither bit.
        if (ok && (contact.fieldsPresent & CONTACT_DATA_ORIENTATION_PRESENT))
            ok = rdpei_write_4byte_unsigned(s, contact.orientation);
        if (ok && (contact.fieldsPresent & CONTACT_DATA_PRESSURE_PRESENT))
            ok = rdpei_write_4byte_unsigned(s, contact.pressure);
        if (!ok)
            return false;
    }
    return true;
}

int rdpei_send_touch_event_pdu(RDPEI_CHANNEL_CALLBACK* callback, RDPINPUT_TOUCH_FRAME* frame) {
    // Sized like the reservation in rdpei_write_touch_frame, with one spare share for the header
    // and the event's own fields.
    wStream s(wStream::Heap, (frame->contactCount + 1) * kBytesPerContact);
    Stream_Skip(&s, kHeaderLength);
    // encodeTime is the frame's offset in milliseconds; a pause longer than
    // the form holds (about 12.4 days) is sent as the form's largest value.
    const uint32_t encodeTime = uint32_t(std::min<uint64_t>(frame->frameOffset, kFourByteUnsignedMax));
    // The 1 is the number of frames, as each event carries exactly one. On a failure the
    // half-built stream is dropped and nothing reaches the channel.
    if (!rdpei_write_4byte_unsigned(&s, encodeTime) || !rdpei_write_2byte_unsigned(&s, 1) ||
        !rdpei_write_touch_frame(&s, frame)) {
        CHANNEL_WARN() << "touch frame not sent: a value does not fit its field";
        return 1;
    }
    // The offset now counts header and body. A single new contact at (100, 50) with frame offset 0
    // makes 23 bytes: 6 of header, 2 for time and frame count, 2 for contact count and offset, and
    // 13 for the contact.
    return rdpei_send_pdu(callback, &s, EVENTID_TOUCH, uint32_t(Stream_Offset(&s)));
}

// ---- variable-length integers (MS-RDPEI 2.2.2)

bool rdpei_write_2byte_unsigned(wStreamView* s, uint32_t value) {
    if (value > kTwoByteUnsignedMax)
        return false;
    // The value 0x7F already takes the longer form, 0x80 0x7F, which the reader decodes to the
    // same number.
    if (value < 0x7F)
        return write_varint(s, 0x00, value, 0);
    // The top bit announces a second byte: 0x1234 becomes 0x92 0x34.
    return write_varint(s, 0x80, value, 1);
}

bool rdpei_read_2byte_unsigned(wStreamView* s, uint32_t* value) {
    uint8_t lead = 0;
    uint64_t v = 0;
    if (!read_varint(s, [](uint8_t b) { return (b & 0x80) ? 1u : 0u; }, 0x7F, &lead, &v))
        return false;
    *value = uint32_t(v);
    return true;
}

bool rdpei_write_2byte_signed(wStreamView* s, int32_t value) {
    // Widened before negating, because the smallest int32_t has no positive counterpart in 32
    // bits.
    const int64_t magnitude = value < 0 ? -int64_t(value) : int64_t(value);
    if (magnitude > kTwoByteSignedMax)
        return false;
    // Bit 0x40 is the sign and the rest is magnitude, not two's complement: -5 becomes 0x45, and
    // -100 becomes 0xC0 0x64.
    const uint8_t sign = value < 0 ? 0x40 : 0x00;
    if (magnitude < 0x3F)
        return write_varint(s, sign, uint64_t(magnitude), 0);
    return write_varint(s, uint8_t(0x80 | sign), uint64_t(magnitude), 1);
}

bool rdpei_read_2byte_signed(wStreamView* s, int32_t* value) {
    uint8_t lead = 0;
    uint64_t v = 0;
    // The mask drops both the length bit and the sign bit; the sign is then taken from the raw
    // lead byte.
    if (!read_varint(s, [](uint8_t b) { return (b & 0x80) ? 1u : 0u; }, 0x3F, &lead, &v))
        return false;
    *value = (lead & 0x40) ? -int32_t(v) : int32_t(v);
    return true;
}

bool rdpei_write_4byte_unsigned(wStreamView* s, uint32_t value) {
    if (value > kFourByteUnsignedMax)
        return false;
    // The top two bits count the extra bytes, leaving 6, 14, 22 or 30 bits for the value. 300
    // (0x12C) needs one extra byte and becomes 0x41 0x2C.
    const unsigned rest = value < 0x40 ? 0 : value < 0x4000 ? 1 : value < 0x400000 ? 2 : 3;
    return write_varint(s, uint8_t(rest << 6), value, rest);
}

bool rdpei_read_4byte_unsigned(wStreamView* s, uint32_t* value) {
    uint8_t lead = 0;
    uint64_t v = 0;
    // The shift gives 0 to 3 extra bytes.
    if (!read_varint(s, [](uint8_t b) { return unsigned(b >> 6); }, 0x3F, &lead, &v))
        return false;
    *value = uint32_t(v);
    return true;
}

bool rdpei_write_4byte_signed(wStreamView* s, int32_t value) {
    const int64_t magnitude = value < 0 ? -int64_t(value) : int64_t(value);
    if (magnitude > kFourByteSignedMax)
        return false;
    const uint8_t sign = value < 0 ? 0x20 : 0x00;
    // The sign bit 0x20 costs one more bit than in the unsigned form, leaving 5, 13, 21 or 29 bits
    // of magnitude. -300 becomes 0x61 0x2C.
    const unsigned rest = magnitude < 0x20 ? 0 : magnitude < 0x2000 ? 1 : magnitude < 0x200000 ? 2 : 3;
    return write_varint(s, uint8_t((rest << 6) | sign), uint64_t(magnitude), rest);
}

bool rdpei_read_4byte_signed(wStreamView* s, int32_t* value) {
    uint8_t lead = 0;
    uint64_t v = 0;
    // Bits 6 and 7 give the length, bit 5 the sign, and 0x1F keeps the magnitude.
    if (!read_varint(s, [](uint8_t b) { return unsigned(b >> 6); }, 0x1F, &lead, &v))
        return false;
    *value = (lead & 0x20) ? -int32_t(v) : int32_t(v);
    return true;
}

bool rdpei_write_8byte_unsigned(wStreamView* s, uint64_t value) {
    if (value > kEightByteUnsignedMax)
        return false;
    unsigned rest = 0;
    // With three length bits in the lead byte, `rest` extra bytes hold 8 * (rest + 1) - 3 value
    // bits: 5, 13, 21 and so on up to 61. 16000 is past 2^13 but below 2^21, so rest is 2 and the
    // bytes are 0x40 0x3E 0x80.
    while (rest < 7 && value >= (uint64_t(1) << (8 * (rest + 1) - 3)))
        ++rest;
    return write_varint(s, uint8_t(rest << 5), value, rest);
}

bool rdpei_read_8byte_unsigned(wStreamView* s, uint64_t* value) {
    uint8_t lead = 0;
    // The caller's value is set only when the whole number was there.
    return read_varint(s, [](uint8_t b) { return unsigned(b >> 5); }, 0x1F, &lead, value);
}

QString rdpei_print_contact_flags(uint32_t contactFlags) {
    static const struct {
        uint32_t flag;
        const char* name;
    } kNames[] = {
        {CONTACT_FLAG_DOWN, " CONTACT_FLAG_DOWN"},       {CONTACT_FLAG_UPDATE, " CONTACT_FLAG_UPDATE"},
        {CONTACT_FLAG_UP, " CONTACT_FLAG_UP"},           {CONTACT_FLAG_INRANGE, " CONTACT_FLAG_INRANGE"},
        {CONTACT_FLAG_INCONTACT, " CONTACT_FLAG_INCONTACT"}, {CONTACT_FLAG_CANCELED, " CONTACT_FLAG_CANCELED"},
    };
    QString text;
    // Each name brings its own leading space, so the names join without a separator and the trace
    // line needs none before them. No known flag gives an empty string.
    for (const auto& entry : kNames)
        if (contactFlags & entry.flag)
            text += QLatin1String(entry.name);
    return text;
}
