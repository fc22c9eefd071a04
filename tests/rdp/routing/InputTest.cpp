// Input events on the wire: the exact fast-path and slow-path bytes, the
// choice between the two, and the limits of fast-path input.

#include "RoutingFakes.h"

#include "rdp/core/FastPath.h"
#include "rdp/core/Input.h"

#include <gtest/gtest.h>

namespace {

// Calls the input send functions on an input object wired to a fake host, then compares the PDUs
// the host recorded with hand-built bytes. The base fixture builds the engine and its routing, and
// this one attaches the input object on top. The tests register the senders themselves, since a
// call sends nothing without them. The limits test leaves the input object out and hands streams
// straight to the fast path.
class RdpInput : public RoutingFixture {
protected:
    void SetUp() override {
        // Must run first: it creates the rdp and routing that the next lines use.
        RoutingFixture::SetUp();
        input = std::shared_ptr<rdpInput>(input_new(rdp, &routing->fastpath()));
        input_attach(*rdp, input);
    }
    QVector<QByteArray>& sent() { return session->host.sent; }

    // The slow-path lower headers, share control and share data headers of
    // an Input PDU of n body bytes from user 1007.
    static QByteArray slowPathHead(int n) {
        // 15 is TPKT (4), X.224 data (3) and MCS Send Data Request (8); 18 is share control (6)
        // plus share data (12). A 16-byte body gives total 49 and MCS length 34, written 0x80 0x22
        // because the two-byte form is used even for short PDUs.
        const int total = 15 + 18 + n;
        return bytes({3, 0, total >> 8, total & 0xFF, 2, 0xF0, 0x80, 25 << 2, 0, 6, 0x03, 0xEB, 0x70,
                      0x80 | ((total - 15) >> 8), (total - 15) & 0xFF}) +
               le16(18 + n) + le16(0x17) + le16(1007) + le32(0) + bytes({0, 1}) + le16(n) + bytes({28, 0}) +
               le16(0);
    }

    std::shared_ptr<rdpInput> input;
};

TEST_F(RdpInput, FastPathEventBytes) {
    rdp->registerInputCallbacks();
    struct Case {
        const char* what;
        std::function<bool()> send;
        QByteArray wire;
    };
    // The first byte holds the event count shifted left by 2, and the length after it covers the
    // whole PDU with 0x80 marking its two-byte form. Each event byte is code << 5 | flags: unicode
    // release is 4 << 5 | 1 = 0x81. Focus-in packs four events, so it starts with 0x10: Tab
    // release, synchronize, Tab release, mouse move.
    const Case cases[] = {
        {"right Alt release",
         [this] { return rdpc_input_send_keyboard_event(input.get(), KBDFLAGS_RELEASE | KBDFLAGS_EXTENDED, 0x38); },
         bytes({0x04, 0x80, 0x05, 0x03, 0x38})},
        {"extended1 key press",
         [this] { return rdpc_input_send_keyboard_event(input.get(), KBDFLAGS_DOWN | KBDFLAGS_EXTENDED1, 0x11D); },
         bytes({0x04, 0x80, 0x05, 0x04, 0x1D})},
        {"unicode release",
         [this] { return rdpc_input_send_unicode_keyboard_event(input.get(), KBDFLAGS_RELEASE, 0x20AC); },
         bytes({0x04, 0x80, 0x06, 0x81, 0xAC, 0x20})},
        {"mouse move",
         [this] { return rdpc_input_send_mouse_event(input.get(), PTR_FLAGS_MOVE, 100, 200); },
         bytes({0x04, 0x80, 0x0A, 0x20, 0x00, 0x08, 100, 0, 200, 0})},
        {"extended mouse",
         [this] { return rdpc_input_send_extended_mouse_event(input.get(), 0x8001, 1, 2); },
         bytes({0x04, 0x80, 0x0A, 0x40, 0x01, 0x80, 1, 0, 2, 0})},
        {"synchronize", [this] { return rdpc_input_send_synchronize_event(input.get(), 0x05); },
         bytes({0x04, 0x80, 0x04, 0x65})},
        {"focus-in", [this] { return rdpc_input_send_focus_in_event(input.get(), 0x02, 10, 20); },
         bytes({0x10, 0x80, 0x0F, 0x01, 0x0F, 0x62, 0x01, 0x0F, 0x20, 0x00, 0x08, 10, 0, 20, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so the comparison also catches an extra PDU.
        sent().clear();
        EXPECT_TRUE(c.send());
        EXPECT_EQ(sent(), QVector<QByteArray>{c.wire});
    }
}

TEST_F(RdpInput, SlowPathWhenFastPathInputIsOff) {
    rdp->settings()->FastPathInput = false;
    rdp->registerInputCallbacks();

    EXPECT_TRUE(rdpc_input_send_mouse_event(input.get(), PTR_FLAGS_MOVE, 100, 200));
    const QByteArray mouse = le16(1) + le16(0) + le32(0) + bytes({0x01, 0x80, 0x00, 0x08, 0x64, 0x00, 0xC8, 0x00});
    EXPECT_EQ(sent(), QVector<QByteArray>{slowPathHead(mouse.size()) + mouse});

    sent().clear();
    EXPECT_TRUE(rdpc_input_send_keyboard_event(input.get(), KBDFLAGS_RELEASE, 0x1E));
    // Release is 0x8000 here, not bit 0 as on the fast path. The last zero word pads the event to
    // the same 8 bytes as a mouse event.
    const QByteArray key = le16(1) + le16(0) + le32(0) + le16(4) + le16(0x8000) + le16(0x1E) + le16(0);
    EXPECT_EQ(sent(), QVector<QByteArray>{slowPathHead(key.size()) + key});

    sent().clear();
    EXPECT_TRUE(rdpc_input_send_synchronize_event(input.get(), 0x03));
    const QByteArray sync = le16(1) + le16(0) + le32(0) + le16(0) + le16(0) + le32(3);
    EXPECT_EQ(sent(), QVector<QByteArray>{slowPathHead(sync.size()) + sync});

    // A focus-in is four PDUs on the slow path.
    sent().clear();
    EXPECT_TRUE(rdpc_input_send_focus_in_event(input.get(), 0x01, 5, 6));
    ASSERT_EQ(sent().size(), 4);
    // The mouse move must come last: flags 0x0800, then x 5 and y 6.
    EXPECT_EQ(sent()[3].right(6), bytes({0x00, 0x08, 5, 0, 6, 0}));
}

TEST_F(RdpInput, NothingIsSentWithoutRegisteredSenders) {
    rdp->registerInputCallbacks();
    // Registering first makes this test the removal, not just the initial state.
    rdp->unregisterInputCallbacks();
    EXPECT_FALSE(rdpc_input_send_synchronize_event(input.get(), 0));
    EXPECT_FALSE(rdpc_input_send_keyboard_event(input.get(), 0, 0x1E));
    EXPECT_FALSE(rdpc_input_send_unicode_keyboard_event(input.get(), 0, 0x41));
    EXPECT_FALSE(rdpc_input_send_mouse_event(input.get(), 0, 1, 1));
    EXPECT_FALSE(rdpc_input_send_extended_mouse_event(input.get(), 0, 1, 1));
    EXPECT_FALSE(rdpc_input_send_focus_in_event(input.get(), 0, 1, 1));
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(RdpInput, FastPathLimits) {
    rdpFastPath& fastpath = routing->fastpath();
    wStream* s = fastpath.fastpath_input_pdu_init_header();
    // The count field has four bits, so 15 is the most it can hold.
    EXPECT_FALSE(fastpath.fastpath_send_multiple_input_pdu(s, 16));

    s = fastpath.fastpath_input_pdu_init_header();
    Stream_EnsureCapacity(s, 40000);
    // The offset stands in for the PDU length. 32768 is the first value that no longer fits in 15
    // bits, the top bit being the length-form mark.
    Stream_SetOffset(s, 32768);
    LogCapture log;
    EXPECT_FALSE(fastpath.fastpath_send_multiple_input_pdu(s, 1));
    EXPECT_TRUE(log.contains(QStringLiteral("length > Maximum FastPath PDU: 32768 > 32767")));
    EXPECT_TRUE(sent().isEmpty());
}

}  // namespace
