// The host's touch input PDUs (MS-RDPEI) on the touch channel, with the
// session's touches and refreshes in between, and the integer forms on
// their own. Every PDU the client writes must be the 16-byte ready answer
// or a whole touch event that the channel's own readers take back: one
// frame of 1 to 10 contacts in slot order, each with its rectangle round
// the point, a flag set the client sends, and nothing left over. Each
// integer read is checked against its write.
//
// Record: a byte, by its low two bits:
//   0: a 16-bit length and that many bytes, one host PDU;
//   1: a touch: kind byte (begin, update, end), id byte, x and y (16-bit);
//   2: a refresh 16-bit milliseconds later (the frames' clock moves too);
//   3: a form byte and 8 bytes: the value written and read back, and the
//      bytes read as that form, written again and read back.

#include "channels/rdpei/Rdpei.h"
#include "runtime/Stream.h"
#include "channels/rdpei/RdpeiClientContext.h"
#include "channels/rdpei/RdpeiChannelCallback.h"
#include "channels/rdpei/RdpeiListenerCallback.h"
#include "channels/rdpei/RdpeiPlugin.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_channels_rdpei: %s\n", what);
    std::abort();
}

struct RecordingChannel : IWTSVirtualChannel {
    std::vector<std::vector<uint8_t>> written;
};

int recordWrite(IWTSVirtualChannel* channel, uint32_t size, const uint8_t* data, void*) {
    static_cast<RecordingChannel*>(channel)->written.emplace_back(data, data + size);
    return 0;
}

int32_t clampRect(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, -0x3FFF, 0x3FFF));
}

void checkTouchEvent(const std::vector<uint8_t>& pdu) {
    wStreamView s(pdu.data(), uint32_t(pdu.size()));
    uint16_t eventId = Stream_Get_U16(&s);
    uint32_t length = Stream_Get_U32(&s);
    (void)eventId;
    if (length != pdu.size())
        fail("pduLength differs from the PDU");
    uint32_t encodeTime = 0, frameCount = 0, contactCount = 0;
    uint64_t frameOffset = 0;
    if (!rdpei_read_4byte_unsigned(&s, &encodeTime) || !rdpei_read_2byte_unsigned(&s, &frameCount) ||
        !rdpei_read_2byte_unsigned(&s, &contactCount) || !rdpei_read_8byte_unsigned(&s, &frameOffset))
        fail("touch event header unreadable");
    if (frameCount != 1 || contactCount == 0 || contactCount > 10)
        fail("not one frame of 1 to 10 contacts");
    int lastId = -1;
    for (uint32_t i = 0; i < contactCount; ++i) {
        uint8_t id = 0;
        uint32_t fields = 0, flags = 0;
        int32_t x = 0, y = 0, left = 0, top = 0, right = 0, bottom = 0;
        if (!Stream_Read_U8(&s, id) || !rdpei_read_2byte_unsigned(&s, &fields) || !rdpei_read_4byte_signed(&s, &x) ||
            !rdpei_read_4byte_signed(&s, &y) || !rdpei_read_4byte_unsigned(&s, &flags))
            fail("contact unreadable");
        if (fields != CONTACT_DATA_CONTACTRECT_PRESENT)
            fail("contact without its rectangle, or with more");
        if (!rdpei_read_2byte_signed(&s, &left) || !rdpei_read_2byte_signed(&s, &top) ||
            !rdpei_read_2byte_signed(&s, &right) || !rdpei_read_2byte_signed(&s, &bottom))
            fail("rectangle unreadable");
        if (int(id) <= lastId || id >= 10)
            fail("contacts not in slot order");
        lastId = id;
        if (flags != kContactFlagsBegin && flags != kContactFlagsHeld && flags != kContactFlagsEnd)
            fail("a flag set the client does not send");
        if (left != clampRect(int64_t(x) - 2) || right != clampRect(int64_t(x) + 2) ||
            top != clampRect(int64_t(y) - 2) || bottom != clampRect(int64_t(y) + 2))
            fail("rectangle not round the point");
    }
    if (Stream_Left(&s) != 0)
        fail("bytes after the frame");
    if (encodeTime > 0x3FFFFFFF)
        fail("encodeTime beyond its form");
}

void checkWritten(const std::vector<uint8_t>& pdu) {
    if (pdu.size() < 6)
        fail("PDU shorter than its header");
    const uint16_t eventId = uint16_t(pdu[0] | pdu[1] << 8);
    static const uint8_t ready[16] = {0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0A, 0x00};
    if (eventId == EVENTID_CS_READY) {
        if (pdu.size() != 16 || std::memcmp(pdu.data(), ready, 16) != 0)
            fail("ready answer differs");
    } else if (eventId == EVENTID_TOUCH) {
        checkTouchEvent(pdu);
    } else {
        fail("a PDU the client does not send");
    }
}

// Writes the value as the form; reads it back. A refused write writes nothing.
template <class T, class Write, class Read>
void roundTrip(T value, Write write, Read read) {
    uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    wStreamView out(buffer, sizeof buffer);
    if (!write(&out, value)) {
        if (Stream_Offset(&out) != 0)
            fail("a refused write wrote bytes");
        return;
    }
    wStreamView in(buffer, uint32_t(Stream_Offset(&out)));
    T back{};
    if (!read(&in, &back) || back != value || Stream_Left(&in) != 0)
        fail("a value does not read back as written");
}

// Reads the bytes as the form; what was read must write and read again.
template <class T, class Write, class Read>
void readBack(const uint8_t* bytes, size_t count, Write write, Read read) {
    wStreamView in(bytes, uint32_t(count));
    T value{};
    if (!read(&in, &value)) {
        if (Stream_Offset(&in) != 0)
            fail("a failed read consumed bytes");
        return;
    }
    roundTrip<T>(value, write, read);
}

void codec(uint8_t form, const uint8_t* bytes) {
    uint64_t raw = 0;
    std::memcpy(&raw, bytes, 8);
    switch (form % 5) {
    case 0:
        roundTrip<uint32_t>(uint32_t(raw), rdpei_write_2byte_unsigned, rdpei_read_2byte_unsigned);
        readBack<uint32_t>(bytes, 8, rdpei_write_2byte_unsigned, rdpei_read_2byte_unsigned);
        break;
    case 1:
        roundTrip<int32_t>(int32_t(raw), rdpei_write_2byte_signed, rdpei_read_2byte_signed);
        readBack<int32_t>(bytes, 8, rdpei_write_2byte_signed, rdpei_read_2byte_signed);
        break;
    case 2:
        roundTrip<uint32_t>(uint32_t(raw), rdpei_write_4byte_unsigned, rdpei_read_4byte_unsigned);
        readBack<uint32_t>(bytes, 8, rdpei_write_4byte_unsigned, rdpei_read_4byte_unsigned);
        break;
    case 3:
        roundTrip<int32_t>(int32_t(raw), rdpei_write_4byte_signed, rdpei_read_4byte_signed);
        readBack<int32_t>(bytes, 8, rdpei_write_4byte_signed, rdpei_read_4byte_signed);
        break;
    default:
        roundTrip<uint64_t>(raw, rdpei_write_8byte_unsigned, rdpei_read_8byte_unsigned);
        readBack<uint64_t>(bytes, 8, rdpei_write_8byte_unsigned, rdpei_read_8byte_unsigned);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {}), true);
    (void)quiet;
    uint64_t now = 0;
    auto* plugin = new RDPEI_PLUGIN;
    plugin->context = std::make_shared<RdpeiClientContext>(plugin);
    plugin->tickCount = [&now] { return now; };
    plugin->listener_callback = new RDPEI_LISTENER_CALLBACK;
    plugin->listener_callback->plugin = plugin;
    RecordingChannel channel;
    channel.Write = &recordWrite;
    auto* callback = new RDPEI_CHANNEL_CALLBACK;
    callback->plugin = plugin;
    callback->channel = &channel;
    plugin->listener_callback->channel_callback = callback;
    RdpeiClientContext& touch = *plugin->context;

    size_t offset = 0;
    while (offset < size) {
        const uint8_t op = data[offset++];
        const size_t before = channel.written.size();
        switch (op & 3) {
        case 0: {
            if (size - offset < 2)
                break;
            const size_t length = std::min<size_t>(size_t(data[offset]) | size_t(data[offset + 1]) << 8,
                                                   size - offset - 2);
            offset += 2;
            // An exact heap copy, so that a read past the PDU is caught.
            std::vector<uint8_t> pdu(data + offset, data + offset + length);
            offset += length;
            wStreamView s(pdu.data(), uint32_t(pdu.size()));
            rdpei_recv_pdu(callback, &s);
            break;
        }
        case 1: {
            if (size - offset < 6)
                break;
            const uint8_t kind = data[offset];
            const int id = data[offset + 1] % 16;
            const int x = int16_t(uint16_t(data[offset + 2] | data[offset + 3] << 8));
            const int y = int16_t(uint16_t(data[offset + 4] | data[offset + 5] << 8));
            offset += 6;
            const int slot = kind % 3 == 0 ? touch.TouchBegin(id, x, y)
                             : kind % 3 == 1 ? touch.TouchUpdate(id, x, y)
                                             : touch.TouchEnd(id, x, y);
            if (slot < -1 || slot > 9)
                fail("slot outside the ten");
            if (slot == -1 && channel.written.size() != before)
                fail("a touch without a slot sent a frame");
            break;
        }
        case 2: {
            if (size - offset < 2)
                break;
            now += uint64_t(data[offset]) | uint64_t(data[offset + 1]) << 8;
            offset += 2;
            touch.TouchRefresh(now, (op & 4) != 0);
            if (channel.written.size() > before + 1)
                fail("a refresh sent more than one frame");
            break;
        }
        default:
            if (size - offset < 9)
                break;
            codec(data[offset], data + offset + 1);
            offset += 9;
            break;
        }
        for (size_t i = before; i < channel.written.size(); ++i)
            checkWritten(channel.written[i]);
        if (!plugin->ready && channel.written.size() > before && (op & 3) != 0)
            fail("a frame went out while the host was not ready");
        channel.written.clear();
    }
    delete callback;
    plugin->listener_callback->channel_callback = nullptr;
    delete plugin;
    return 0;
}
