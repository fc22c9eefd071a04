// The touch input channel between a scripted host (MS-RDPEI PDUs over the
// real dynamic channel manager and protocol engine) and the session: the
// integer forms, the ready answer, contact frames and their slots, the
// refresh of held contacts, suspend and resume, and the session's entry.

#include "ChannelTestSupport.h"

#include "channels/framework/AddinTable.h"
#include "channels/rdpei/Rdpei.h"
#include "rdp/core/Context.h"
#include "session/RdpSessionInput.h"
#include "channels/rdpei/RdpeiClientContext.h"
#include "channels/rdpei/RdpeiPlugin.h"

#include <functional>

namespace {

using namespace chantest;

// The id the scripted host gives the touch channel inside drdynvc. It follows the command byte in
// the create, data and close PDUs, so open(), hostData() and replies() have to agree on it.
constexpr uint8_t kTouchId = 9;
const QByteArray kTouchName("Microsoft::Windows::RDS::Input");

// ---- the integer forms, one table for all of them

enum class Form { U2, S2, U4, S4, U8 };

// Lets one table drive all five writers. Values travel as int64_t and are narrowed to each
// writer's parameter type here, so a table entry must fit that type even if it is too large for
// the wire form.
bool writeForm(Form form, wStreamView* s, int64_t value) {
    switch (form) {
    case Form::U2: return rdpei_write_2byte_unsigned(s, uint32_t(value));
    case Form::S2: return rdpei_write_2byte_signed(s, int32_t(value));
    case Form::U4: return rdpei_write_4byte_unsigned(s, uint32_t(value));
    case Form::S4: return rdpei_write_4byte_signed(s, int32_t(value));
    case Form::U8: return rdpei_write_8byte_unsigned(s, uint64_t(value));
    }
    return false;
}

// The counterpart of writeForm. The output is written even when the read fails, so look at the
// result first. The cast of the 8-byte form loses nothing, as its values end at
// 0x1FFFFFFFFFFFFFFF.
bool readForm(Form form, wStreamView* s, int64_t* value) {
    bool ok = false;
    switch (form) {
    case Form::U2: { uint32_t v = 0; ok = rdpei_read_2byte_unsigned(s, &v); *value = v; break; }
    case Form::S2: { int32_t v = 0; ok = rdpei_read_2byte_signed(s, &v); *value = v; break; }
    case Form::U4: { uint32_t v = 0; ok = rdpei_read_4byte_unsigned(s, &v); *value = v; break; }
    case Form::S4: { int32_t v = 0; ok = rdpei_read_4byte_signed(s, &v); *value = v; break; }
    case Form::U8: { uint64_t v = 0; ok = rdpei_read_8byte_unsigned(s, &v); *value = int64_t(v); break; }
    }
    return ok;
}

TEST(RdpeiCodec, EachFormWritesItsBytesAndReadsThemBack) {
    struct Case {
        Form form;
        int64_t value;
        QByteArray wire;
    };
    // The first byte says how many follow. U2 uses its top bit, S2 adds a sign bit (0x40), U4 and
    // S4 count in the top two bits with S4's sign at 0x20, and U8 counts in the top three. So
    // 0x1A1B in U2 is 0x80 | 0x1A, then 0x1B. The 2-byte writers switch early: 127 and 63 would
    // still fit one byte but take two.
    const Case cases[] = {
        // MS-RDPEI 2.2.2.1 - 2.2.2.5's own examples
        {Form::U2, 0x1A1B, bytes({0x9a, 0x1b})},
        {Form::S2, -0x1A1B, bytes({0xda, 0x1b})},
        {Form::S2, -2, bytes({0x42})},
        {Form::U4, 0x1A1B1C, bytes({0x9a, 0x1b, 0x1c})},
        {Form::S4, -0x1A1B1C, bytes({0xba, 0x1b, 0x1c})},
        {Form::S4, -2, bytes({0x22})},
        {Form::U8, 0x001A1B1C1D1E1F2ALL, bytes({0xda, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x2a})},
        // the writers' thresholds
        {Form::U2, 0, bytes({0x00})},
        {Form::U2, 126, bytes({0x7e})},
        {Form::U2, 127, bytes({0x80, 0x7f})},
        {Form::U2, 0x7FFF, bytes({0xff, 0xff})},
        {Form::S2, 62, bytes({0x3e})},
        {Form::S2, 63, bytes({0x80, 0x3f})},
        {Form::S2, -5, bytes({0x45})},
        {Form::S2, -0x3FFF, bytes({0xff, 0xff})},
        {Form::U4, 0x3F, bytes({0x3f})},
        {Form::U4, 0x40, bytes({0x40, 0x40})},
        {Form::U4, 0x3FFF, bytes({0x7f, 0xff})},
        {Form::U4, 0x4000, bytes({0x80, 0x40, 0x00})},
        {Form::U4, 0x400000, bytes({0xc0, 0x40, 0x00, 0x00})},
        {Form::U4, 0x3FFFFFFF, bytes({0xff, 0xff, 0xff, 0xff})},
        {Form::S4, -5, bytes({0x25})},
        {Form::S4, -100, bytes({0x60, 0x64})},
        {Form::S4, 0x1F, bytes({0x1f})},
        {Form::S4, 0x20, bytes({0x40, 0x20})},
        {Form::S4, 0x2000, bytes({0x80, 0x20, 0x00})},
        {Form::S4, 0x200000, bytes({0xc0, 0x20, 0x00, 0x00})},
        {Form::S4, -0x1FFFFFFF, bytes({0xff, 0xff, 0xff, 0xff})},
        {Form::U8, 0x1F, bytes({0x1f})},
        {Form::U8, 0x20, bytes({0x20, 0x20})},
        {Form::U8, 0x1FFFFFFF, bytes({0x7f, 0xff, 0xff, 0xff})},
        {Form::U8, 0x20000000, bytes({0x80, 0x20, 0x00, 0x00, 0x00})},
        {Form::U8, 0x1FFFFFFFFFFFFFFFLL, bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << int(c.form) << " value " << c.value);
        uint8_t buffer[16] = {};
        wStreamView out(buffer, sizeof buffer);
        ASSERT_TRUE(writeForm(c.form, &out, c.value));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer), int(Stream_Offset(&out))), c.wire);

        wStreamView in(c.wire.constData(), uint32_t(c.wire.size()));
        int64_t back = 0;
        ASSERT_TRUE(readForm(c.form, &in, &back));
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(Stream_Left(&in), 0u);

        // One byte short of what the first byte announces: nothing read.
        wStreamView cut(c.wire.constData(), uint32_t(c.wire.size() - 1));
        // For a one-byte value the shortened input is empty. In every case the failed read must
        // leave the position at 0, so a caller does not continue from the middle of a number.
        EXPECT_FALSE(readForm(c.form, &cut, &back));
        EXPECT_EQ(Stream_Offset(&cut), 0u);
    }
}

TEST(RdpeiCodec, AValueBeyondItsFormOrRoomWritesNothing) {
    // Each value is one past the largest magnitude of its form, for example 0x7FFF + 1 in U2.
    // INT32_MIN is listed separately because its magnitude does not fit in an int32_t, so a writer
    // that simply negates it goes wrong.
    const struct {
        Form form;
        int64_t value;
    } cases[] = {
        {Form::U2, 0x8000},      {Form::S2, 0x4000},      {Form::S2, -0x4000},
        {Form::U4, 0x40000000},  {Form::S4, 0x20000000},  {Form::S4, INT32_MIN},
        {Form::U8, int64_t(0x2000000000000000LL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        uint8_t buffer[16] = {};
        wStreamView out(buffer, sizeof buffer);
        EXPECT_FALSE(writeForm(c.form, &out, c.value));
        EXPECT_EQ(Stream_Offset(&out), 0u);
    }
    uint8_t one[1];
    wStreamView tight(one, 1);
    EXPECT_FALSE(rdpei_write_4byte_unsigned(&tight, 0x40)) << "two bytes do not fit in one";
    EXPECT_EQ(Stream_Offset(&tight), 0u);
    wStreamView empty(one, 0);
    uint32_t v = 0;
    EXPECT_FALSE(rdpei_read_2byte_unsigned(&empty, &v));
}

TEST(RdpeiCodec, ContactFlagsAreNamedInBitOrder) {
    // 0x19 is 0x01 + 0x08 + 0x10 and 0x26 is 0x02 + 0x04 + 0x20. Each name brings its own leading
    // space, so no flags give an empty text.
    EXPECT_EQ(rdpei_print_contact_flags(0x19), " CONTACT_FLAG_DOWN CONTACT_FLAG_INRANGE CONTACT_FLAG_INCONTACT");
    EXPECT_EQ(rdpei_print_contact_flags(0x26), " CONTACT_FLAG_UPDATE CONTACT_FLAG_UP CONTACT_FLAG_CANCELED");
    EXPECT_EQ(rdpei_print_contact_flags(0), "");
}

// ---- a touch event PDU read back with the channel's own readers

struct Contact {
    uint32_t id = 0, fields = 0, flags = 0;
    int32_t x = 0, y = 0, left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Contact& o) const {
        return id == o.id && fields == o.fields && flags == o.flags && x == o.x && y == o.y && left == o.left &&
               top == o.top && right == o.right && bottom == o.bottom;
    }
};

std::ostream& operator<<(std::ostream& os, const Contact& c) {
    // Lets a failed comparison print the contact instead of raw bytes. std::hex stays in force on
    // a stream, so it is switched back before the coordinates.
    return os << "{id " << c.id << " flags 0x" << std::hex << c.flags << std::dec << " at " << c.x << "," << c.y
              << " rect " << c.left << "," << c.top << "," << c.right << "," << c.bottom << "}";
}

struct TouchEvent {
    // Becomes true only when the whole PDU was understood with nothing left over. After a failure
    // the other members may be partly filled, so check this first.
    bool ok = false;
    uint32_t encodeTime = 0;
    uint64_t frameOffset = 0;
    QVector<Contact> contacts;
};

// Parses strictly so that a wrong byte in a frame fails the test. The length field must equal the
// size of the whole PDU, its own 6 header bytes included, and exactly one frame is accepted.
// Encode time is in milliseconds and frame offset in microseconds.
TouchEvent readTouchEvent(const QByteArray& pdu) {
    TouchEvent e;
    wStreamView s(pdu.constData(), uint32_t(pdu.size()));
    uint16_t eventId = 0;
    uint32_t length = 0;
    Stream_Read_U16(&s, eventId);
    Stream_Read_U32(&s, length);
    uint32_t frameCount = 0, contactCount = 0;
    if (Stream_ReadFailed(&s) || eventId != EVENTID_TOUCH || length != uint32_t(pdu.size()) ||
        !rdpei_read_4byte_unsigned(&s, &e.encodeTime) || !rdpei_read_2byte_unsigned(&s, &frameCount) ||
        frameCount != 1 || !rdpei_read_2byte_unsigned(&s, &contactCount) ||
        !rdpei_read_8byte_unsigned(&s, &e.frameOffset))
        return e;
    for (uint32_t i = 0; i < contactCount; ++i) {
        Contact c;
        uint8_t id = 0;
        // The id is a plain byte, while the numbers after it have variable length. One misread
        // field would shift all that follow, so the loop gives up at the first failure and leaves
        // ok false.
        if (!Stream_Read_U8(&s, id) || !rdpei_read_2byte_unsigned(&s, &c.fields) ||
            !rdpei_read_4byte_signed(&s, &c.x) || !rdpei_read_4byte_signed(&s, &c.y) ||
            !rdpei_read_4byte_unsigned(&s, &c.flags) || c.fields != CONTACT_DATA_CONTACTRECT_PRESENT ||
            !rdpei_read_2byte_signed(&s, &c.left) || !rdpei_read_2byte_signed(&s, &c.top) ||
            !rdpei_read_2byte_signed(&s, &c.right) || !rdpei_read_2byte_signed(&s, &c.bottom))
            return e;
        c.id = id;
        e.contacts.append(c);
    }
    e.ok = Stream_Left(&s) == 0;
    return e;
}

// The contact expected on the wire for a touch: the id is the slot number, not the caller's touch
// id, and the rectangle reaches 2 to each side of the point. For 100,200 that is 98,198 to
// 102,202.
Contact at(uint32_t id, uint32_t flags, int32_t x, int32_t y) {
    Contact c;
    c.id = id;
    c.fields = CONTACT_DATA_CONTACTRECT_PRESENT;
    c.flags = flags;
    c.x = x;
    c.y = y;
    c.left = x - 2;
    c.top = y - 2;
    c.right = x + 2;
    c.bottom = y + 2;
    return c;
}

// Event id, a length of 10 that covers the 6 header bytes and the 4 of the version, then the
// version.
const QByteArray kScReady = le16(EVENTID_SC_READY) + le32(10) + le32(0x00010000);
// The expected 16 byte answer (0x10 in its length field). It ends with 10 as the number of
// contacts, which matches the ten slots the eleventh-touch test fills.
const QByteArray kCsReady = bytes({0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                   0x00, 0x0A, 0x00});

// Puts the touch plugin on a real dynamic channel manager, with the test playing the host. After
// SetUp the touch channel is not open yet: open() creates it, and openReady() also runs the ready
// exchange that must come before any contact is sent.
class Rdpei : public ChannelFixture {
protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"drdynvc"}));
        // The touch channel is listed before connect(), so that the dynamic channel manager finds
        // it there when the connection is set up.
        rdp->settings()->DynamicChannelArray = {{"touch"}};
        connect();
        // The host's opening capability PDU for dynamic channels. Its answer is not under test, so
        // it and the browser output so far are discarded.
        host(bytes({0x50, 0x00, 0x01, 0x00}));
        replies();
        clearWritten();
        touch = std::static_pointer_cast<RdpeiClientContext>(context->rdpei.lock());
        ASSERT_NE(touch, nullptr) << "the entry hands the connection its touch context";
        ASSERT_NE(touch->handle, nullptr);
        // Replaces the clock by the fixture's own counter, so frame times depend on what a test
        // stores in now. TouchRefresh does not use it for its interval: it gets its time as an
        // argument.
        touch->handle->tickCount = [this] { return now; };
    }
    void TearDown() override {
        // The fixture's reference is dropped before the base class takes the session apart, so it
        // does not keep the touch context alive through that.
        touch.reset();
        ChannelFixture::TearDown();
    }
    void host(const QByteArray& pdu) { EXPECT_TRUE(receive(1004, channelPdu(uint32_t(pdu.size()), 0x03, pdu))); }
    void open() {
        // A create request is the command byte, the channel id and the name with its terminating
        // zero. The answer repeats command and id and adds a 32-bit status of zero.
        host(bytes({0x10, kTouchId}) + kTouchName + bytes({0}));
        ASSERT_EQ(replies(), QVector<QByteArray>{bytes({0x10, kTouchId, 0, 0, 0, 0})});
    }
    void hostData(const QByteArray& payload) { host(bytes({0x30, kTouchId}) + payload); }
    void openReady() {
        open();
        hostData(kScReady);
        ASSERT_EQ(replies(), QVector<QByteArray>{kCsReady});
    }
    // The touch channel messages the client sent, the drdynvc data header
    // removed; other PDUs whole.
    QVector<QByteArray> replies() {
        QVector<QByteArray> out;
        for (const SentChunk& c : sentChunks()) {
            EXPECT_EQ(c.flags & 0x03, 0x03u) << "one chunk per message here";
            out.append(c.data.startsWith(bytes({0x30, kTouchId})) ? c.data.mid(2) : c.data);
        }
        rdpSession->host.sent.clear();
        return out;
    }
    // Every sent message as a touch event; fails the test on anything else.
    QVector<TouchEvent> frames() {
        QVector<TouchEvent> out;
        for (const QByteArray& pdu : replies()) {
            TouchEvent e = readTouchEvent(pdu);
            EXPECT_TRUE(e.ok) << pdu.toHex().constData();
            out.append(e);
        }
        return out;
    }
    QVector<Contact> onlyFrame() {
        const QVector<TouchEvent> sent = frames();
        EXPECT_EQ(sent.size(), 1);
        // When nothing was sent the size check has already failed, and the empty list keeps the
        // test from reading a frame that does not exist.
        return sent.isEmpty() ? QVector<Contact>{} : sent[0].contacts;
    }

    std::shared_ptr<RdpeiClientContext> touch;
    uint64_t now = 0;
};

TEST_F(Rdpei, TheReadyAnswerAndTheFirstContactAreTheWorkedBytes) {
    EXPECT_EQ(touch->GetVersion(), 1);
    open();
    EXPECT_EQ(browserTexts(), QList<QByteArray>{R"(["P","MTS",null,"!"])"});
    hostData(kScReady);
    EXPECT_EQ(replies(), QVector<QByteArray>{kCsReady});

    now = 5000;
    EXPECT_EQ(touch->TouchBegin(7, 100, 200), 0);
    // 0x19 is the length, 25 bytes. The first frame has encode time and offset 0 although the
    // clock shows 5000, since there is no earlier frame to measure from. 40 64 and 40 C8 are 100
    // and 200 in the signed 4-byte form, and the last four pairs are the rectangle 98, 198, 102,
    // 202.
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x03, 0x00, 0x19, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
                                                    0x01, 0x40, 0x64, 0x40, 0xC8, 0x19, 0x80, 0x62, 0x80, 0xC6,
                                                    0x80, 0x66, 0x80, 0xCA})});

    // The next frame carries the time since this one, in ms and in µs.
    now = 5040;
    EXPECT_EQ(touch->TouchUpdate(7, 101, 201), 0);
    const QVector<TouchEvent> sent = frames();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].encodeTime, 40u);
    EXPECT_EQ(sent[0].frameOffset, 40000u);
    // 0x1A is update, in range and in contact (0x02 + 0x08 + 0x10). It differs from the 0x19 of a
    // begin just in having update in place of down.
    EXPECT_EQ(sent[0].contacts, QVector<Contact>{at(0, 0x1A, 101, 201)});
}

TEST_F(Rdpei, TheSessionsTouchesReachTheChannelThroughTheContext) {
    const std::shared_ptr<rdpContext> connection = context->shared();
    openReady();
    EXPECT_TRUE(RdpTouchBeginEvent(connection, 3, 10, 20));
    EXPECT_TRUE(RdpTouchUpdateEvent(connection, 3, 11, 20));
    EXPECT_FALSE(RdpTouchUpdateEvent(connection, 4, 11, 20)) << "a touch the channel does not hold";
    // 300 lies far enough from the last frame, sent at clock 0, for the held contact to be
    // repeated. It goes out as an update at its last position.
    RdpTouchRefresh(connection, 300, false);
    EXPECT_TRUE(RdpTouchEndEvent(connection, 3, 11, 20));
    const QVector<TouchEvent> sent = frames();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].contacts, QVector<Contact>{at(0, 0x19, 10, 20)});
    EXPECT_EQ(sent[1].contacts, QVector<Contact>{at(0, 0x1A, 11, 20)});
    EXPECT_EQ(sent[2].contacts, QVector<Contact>{at(0, 0x1A, 11, 20)}) << "the refresh";
    EXPECT_EQ(sent[3].contacts, QVector<Contact>{at(0, 0x04, 11, 20)});

    // Once the channel is gone the context no longer leads anywhere.
    touch.reset();
    // The fixture's reference had to go first. The context holds the touch object weakly, so a
    // remaining owner would keep it from expiring when the channels close.
    manager->rdpc_channels_close();
    EXPECT_TRUE(context->rdpei.expired());
    EXPECT_FALSE(RdpTouchBeginEvent(connection, 3, 10, 20));
    RdpTouchRefresh(connection, 100000, false);
    EXPECT_FALSE(RdpTouchBeginEvent(nullptr, 3, 10, 20));
}

TEST_F(Rdpei, BeforeTheHostIsReadyNothingIsSentOrKeptAndTheSlotJoinsAtItsNextMove) {
    open();
    EXPECT_EQ(touch->TouchBegin(1, 50, 60), 0) << "the slot is taken all the same";
    EXPECT_TRUE(replies().isEmpty());

    hostData(kScReady);
    EXPECT_EQ(replies(), QVector<QByteArray>{kCsReady});
    // A refresh finds the slot active but holding nothing of this touch:
    // no contact made up from an earlier one.
    touch->TouchRefresh(1000, false);
    EXPECT_TRUE(replies().isEmpty());

    // Its next move is the first the host hears of it: it goes down there.
    EXPECT_EQ(touch->TouchUpdate(1, 55, 65), 0);
    // The call was an update but the flags are 0x19, a down: the begin came before the host was
    // ready and was not sent. A host must see a contact go down before it sees it move.
    EXPECT_EQ(onlyFrame(), QVector<Contact>{at(0, 0x19, 55, 65)});
    touch->TouchRefresh(2000, false);
    EXPECT_EQ(onlyFrame(), QVector<Contact>{at(0, 0x1A, 55, 65)});
    EXPECT_EQ(touch->TouchEnd(1, 55, 66), 0);
    EXPECT_EQ(onlyFrame(), QVector<Contact>{at(0, 0x04, 55, 66)});

    // A touch begun and ended while the host has touch suspended leaves
    // nothing.
    EXPECT_EQ(touch->TouchBegin(2, 5, 5), 0);
    frames();
    hostData(le16(EVENTID_SUSPEND_TOUCH) + le32(6));
    EXPECT_EQ(touch->TouchBegin(3, 7, 7), 1);
    EXPECT_EQ(touch->TouchEnd(3, 7, 7), 1);
    hostData(le16(EVENTID_RESUME_TOUCH) + le32(6));
    touch->TouchRefresh(3000, false);
    EXPECT_EQ(onlyFrame(), QVector<Contact>{at(0, 0x1A, 5, 5)}) << "only the touch the host saw go down";
}

TEST_F(Rdpei, AnEleventhTouchGetsNoSlotAndSendsNothing) {
    openReady();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(touch->TouchBegin(100 + i, i, i), i);
    const QVector<TouchEvent> sent = frames();
    // Ten begins make ten frames, and each also repeats the contacts already down. The last one
    // therefore holds all ten slots.
    ASSERT_EQ(sent.size(), 10);
    EXPECT_EQ(sent[9].contacts.size(), 10) << "every begin carries the held ones too";

    // -1 means no slot. The end that follows gives the same result, because a touch that was
    // refused at its begin must not be found later.
    EXPECT_EQ(touch->TouchBegin(200, 1, 1), -1);
    EXPECT_TRUE(replies().isEmpty());
    EXPECT_EQ(touch->TouchEnd(200, 1, 1), -1);
    // Touch ids 100 to 109 sit in slots 0 to 9, so 105 is slot 5. Its move sends a full frame in
    // which the other nine contacts are repeated as updates at their old places.
    EXPECT_EQ(touch->TouchUpdate(105, 50, 5), 5);
    const QVector<Contact> held = onlyFrame();
    ASSERT_EQ(held.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(held[i], i == 5 ? at(5, 0x1A, 50, 5) : at(uint32_t(i), 0x1A, i, i));
}

TEST_F(Rdpei, FramesCarryHeldContactsInSlotOrder) {
    openReady();
    touch->TouchBegin(1, 10, 10);
    frames();
    EXPECT_EQ(touch->TouchBegin(2, 20, 20), 1);
    EXPECT_EQ(onlyFrame(), (QVector<Contact>{at(0, 0x1A, 10, 10), at(1, 0x19, 20, 20)}));

    // An end moved in x alone is one frame, up at the new place.
    EXPECT_EQ(touch->TouchEnd(1, 15, 10), 0);
    // The ended contact appears here for the last time, with 0x04 (up) alone. The frames that
    // follow carry slot 1 without it.
    EXPECT_EQ(onlyFrame(), (QVector<Contact>{at(0, 0x04, 15, 10), at(1, 0x1A, 20, 20)}));

    // An end moved in x and y is an update first, then the up.
    EXPECT_EQ(touch->TouchEnd(2, 25, 26), 1);
    const QVector<TouchEvent> sent = frames();
    // Both frames hold the same new position: the first moves the contact there with 0x1A and the
    // second lifts it with 0x04.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].contacts, QVector<Contact>{at(1, 0x1A, 25, 26)});
    EXPECT_EQ(sent[1].contacts, QVector<Contact>{at(1, 0x04, 25, 26)});

    // The freed slot is the first one a new touch gets.
    EXPECT_EQ(touch->TouchBegin(3, 1, 1), 0);
    EXPECT_EQ(onlyFrame(), QVector<Contact>{at(0, 0x19, 1, 1)});
}

TEST_F(Rdpei, AHeldTouchIsSentAgainAtMostEveryQuarterSecond) {
    openReady();
    touch->TouchBegin(1, 10, 10);
    frames();
    // The interval counts from the last frame sent, not from the last attempt. After the one at
    // 250 a refresh at 499 is 249 too early by one, and 500 passes. After 10000 the next could go
    // at 10250, so 10249 sends nothing.
    const struct {
        uint64_t at;
        bool sent;
    } refreshes[] = {{100, false}, {249, false}, {250, true}, {499, false}, {500, true}, {10000, true}, {10249, false}};
    for (const auto& r : refreshes) {
        SCOPED_TRACE(r.at);
        touch->TouchRefresh(r.at, false);
        if (r.sent)
            EXPECT_EQ(onlyFrame(), QVector<Contact>{at(0, 0x1A, 10, 10)});
        else
            EXPECT_TRUE(replies().isEmpty());
    }
    // Without a held contact a refresh sends nothing.
    touch->TouchEnd(1, 10, 10);
    frames();
    touch->TouchRefresh(20000, false);
    EXPECT_TRUE(replies().isEmpty());
}

TEST_F(Rdpei, TheHostsSuspendAndResumeReachTheBrowser) {
    openReady();
    clearWritten();
    hostData(le16(EVENTID_SUSPEND_TOUCH) + le32(6));
    EXPECT_EQ(browserTexts(), QList<QByteArray>{R"(["P","MTP",null,"!"])"});
    // A begin during suspension still takes slot 0 and reports it, but sends nothing. After the
    // resume its first move is therefore sent as a down.
    EXPECT_EQ(touch->TouchBegin(1, 10, 10), 0);
    touch->TouchRefresh(1000, false);
    EXPECT_TRUE(replies().isEmpty());

    clearWritten();
    hostData(le16(EVENTID_RESUME_TOUCH) + le32(6));
    EXPECT_EQ(browserTexts(), QList<QByteArray>{R"(["P","MTR",null,"!"])"});
    EXPECT_TRUE(replies().isEmpty()) << "resume needs no answer";
    EXPECT_EQ(touch->TouchUpdate(1, 12, 12), 0);
    EXPECT_EQ(onlyFrame(), QVector<Contact>{at(0, 0x19, 12, 12)});
}

TEST_F(Rdpei, PDUsItCannotUseAreIgnored) {
    open();
    clearWritten();
    LogCapture log;
    // The last entry is the client's own ready message coming from the host. Its length is right
    // (6 + 10 = 16), so it has to be refused by its event id and not by its size.
    const QByteArray ignored[] = {
        bytes({0x01, 0x00, 0x0A, 0x00}),               // shorter than the header
        le16(EVENTID_SC_READY) + le32(10) + le16(1),  // ready without its version
        le16(0x0099) + le32(6),                       // unknown event
        le16(EVENTID_CS_READY) + le32(16) + zeros(10),
    };
    for (const QByteArray& pdu : ignored)
        hostData(pdu);
    EXPECT_TRUE(replies().isEmpty());
    EXPECT_TRUE(browserTexts().isEmpty());
    // The slot number shows that the touch was accepted, and the missing frame shows that none of
    // the PDUs above counted as the host's ready.
    EXPECT_EQ(touch->TouchBegin(1, 10, 10), 0);
    EXPECT_TRUE(replies().isEmpty()) << "still not ready";
    EXPECT_TRUE(log.contains(QStringLiteral("shorter than its header")));
}

TEST_F(Rdpei, AClosedChannelSendsNothingUntilTheHostIsReadyOnANewOne) {
    openReady();
    touch->TouchBegin(1, 10, 10);
    frames();
    host(bytes({0x40, kTouchId}));  // the host closes the channel
    replies();
    // The touch keeps slot 0 while the channel is closed, which is why the update still returns 0
    // even though no frame can go out.
    EXPECT_EQ(touch->TouchUpdate(1, 11, 11), 0);
    touch->TouchRefresh(1000, false);
    EXPECT_TRUE(replies().isEmpty());

    openReady();
    // The new channel's host knows nothing of the held touch: it goes down
    // again at its next move.
    touch->TouchRefresh(2000, false);
    EXPECT_TRUE(replies().isEmpty());
    touch->TouchUpdate(1, 12, 12);
    EXPECT_EQ(onlyFrame(), QVector<Contact>{at(0, 0x19, 12, 12)});
}

TEST_F(Rdpei, ValuesBeyondTheirFormsAreSentAtTheFormsEdge) {
    openReady();
    // Browser coordinates are 16-bit: the point fits its form, the
    // rectangle bounds (±0x3FFF) do not.
    now = 1;
    EXPECT_EQ(touch->TouchBegin(1, 30000, -30000), 0);
    // The point itself fits the 4-byte form. Its rectangle would run from 29998 to 30002, beyond
    // the 16383 (0x3FFF) of the 2-byte form, so left and right both end at that limit. The same
    // happens to top and bottom on the negative side.
    Contact edge = at(0, 0x19, 30000, -30000);
    edge.left = edge.right = 0x3FFF;
    edge.top = edge.bottom = -0x3FFF;
    EXPECT_EQ(onlyFrame(), QVector<Contact>{edge});

    // Here just one bound is over: 16383 + 2 is cut to 16383 while the left side stays 16381. Each
    // bound is limited by itself, and the rectangle is not moved as a whole.
    Contact nearEdge = at(0, 0x1A, 16383, 0);
    nearEdge.right = 0x3FFF;
    EXPECT_EQ(touch->TouchUpdate(1, 16383, 0), 0);
    EXPECT_EQ(onlyFrame(), QVector<Contact>{nearEdge});

    // A pause of more than 0x3FFFFFFF ms between two frames.
    now = 1 + 0x40000000ull + 5;
    EXPECT_EQ(touch->TouchUpdate(1, 1, 1), 0);
    const QVector<TouchEvent> sent = frames();
    ASSERT_EQ(sent.size(), 1);
    // The gap is 0x40000005 ms, which the 4-byte encode time cannot hold, so it stays at its
    // largest value. The offset uses the 8-byte form and still carries the full gap in
    // microseconds.
    EXPECT_EQ(sent[0].encodeTime, 0x3FFFFFFFu);
    EXPECT_EQ(sent[0].frameOffset, (0x40000000ull + 5) * 1000);

    // Coordinates beyond the point's own form (callers other than the
    // browser): the point at the edge too.
    EXPECT_EQ(touch->TouchUpdate(1, INT32_MAX, INT32_MIN), 0);
    // The negative limit is -0x1FFFFFFF, since the form stores a sign and a magnitude. The
    // rectangle must come out at its own limits without the 2 being added to INT32_MAX, which
    // would overflow.
    Contact far = at(0, 0x1A, 0x1FFFFFFF, -0x1FFFFFFF);
    far.left = far.right = 0x3FFF;
    far.top = far.bottom = -0x3FFF;
    EXPECT_EQ(onlyFrame(), QVector<Contact>{far});
}

TEST_F(Rdpei, TracesFollowTheSessionsTouchSwitch) {
    openReady();
    {
        // The inner scope ends this capture before the switch is turned on, so the traces expected
        // later are looked for in a capture of their own.
        LogCapture log;
        touch->TouchBegin(7, 100, 200);
        EXPECT_FALSE(log.contains(QStringLiteral("Touch send")));
    }
    debugTouch = true;
    LogCapture log;
    touch->TouchUpdate(7, 101, 201);
    EXPECT_TRUE(log.contains(QStringLiteral("Touch contact initiator id=7; x=101; y=201; "
                                            "CONTACT_FLAG_UPDATE CONTACT_FLAG_INRANGE CONTACT_FLAG_INCONTACT")))
        << log.all().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Touch send rdpei->frame.contactCount=1;")));
    // The second argument asks for the trace of this refresh. The line names the caller's touch id
    // 7, whereas the wire carries slot 0.
    touch->TouchRefresh(1000, true);
    EXPECT_TRUE(log.contains(QStringLiteral("Touch contact included id=7;")));
}

TEST_F(Rdpei, ASecondEntryChangesNothingAndTerminationLeavesTheContextEmpty) {
    const std::weak_ptr<IRdpTouchInput> before = context->rdpei;
    IDRDYNVC_ENTRY_POINTS entryPoints;
    // Pretends that the touch plugin is already registered. The value 1 merely has to be non-null
    // and must not be dereferenced: the entry is expected to see it, return 0 and leave the
    // context's touch object as it was.
    entryPoints.GetPlugin = [](IDRDYNVC_ENTRY_POINTS*, const char* name) -> IWTSPlugin* {
        return QByteArray(name) == "touch" ? reinterpret_cast<IWTSPlugin*>(1) : nullptr;
    };
    EXPECT_EQ(rdpei_DVCPluginEntry(&entryPoints), 0);
    EXPECT_EQ(context->rdpei.lock(), before.lock());

    // A session still holding the context when the channel goes finds no
    // plugin behind it.
    openReady();
    manager->rdpc_channels_close();
    // The test still owns the touch object, so closing the channels cannot destroy it. Its handle
    // is cleared instead, and later calls must check that: a begin gives -1 and a refresh sends
    // nothing.
    EXPECT_EQ(touch->handle, nullptr);
    EXPECT_EQ(touch->TouchBegin(1, 1, 1), -1);
    touch->TouchRefresh(5000, false);
    EXPECT_TRUE(replies().isEmpty());
}

}  // namespace
