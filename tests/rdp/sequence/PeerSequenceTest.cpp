// The whole connection sequence against xrdp over a real loopback socket,
// logging in to the peer's desktop with the test user: the active state,
// licensing by "valid client", update PDUs after activation, and keyboard
// and mouse input the host takes.

#include "HostSocket.h"
#include "PeerLogin.h"

#include "harness/PeerConnection.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Input.h"
#include "rdp/core/License.h"
#include "rdp/settings/Settings.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct PeerSequence : SocketSequence {
    // Connects with the peer's user and password; false (with a test
    // failure) when the peer or its user is missing.
    bool open() {
        auto settings = rdp->settings();
        const auto port = usePeerLogin(*settings);
        if (!port)
            return false;
        addChannels({"rdpsnd", "cliprdr"});
        return connectAndStart(*port);
    }
};

bool peerFastPathOutput() {
    const std::string mode = portavo::test::peerSetting("use_fastpath").value_or("both");
    return mode == "both" || mode == "output";
}

// MS-RDPBCGR 2.2.11.2: Refresh Rect for one area.
bool sendRefreshRect(rdpRdp& rdp, uint16_t width, uint16_t height) {
    wStream* s = rdp_data_pdu_init(rdp);
    Stream_EnsureRemainingCapacity(s, 12);
    Stream_Put_U8(s, 1);  // numberOfAreas
    Stream_Put_U8(s, 0);
    Stream_Put_U16(s, 0);
    Stream_Put_U16(s, 0);
    Stream_Put_U16(s, 0);
    Stream_Put_U16(s, static_cast<uint16_t>(width - 1));
    Stream_Put_U16(s, static_cast<uint16_t>(height - 1));
    return rdp_send_data_pdu(rdp, s, DATA_PDU_TYPE_REFRESH_RECT);
}

TEST(PeerSequence, LogsInAndReceivesUpdates) {
    PeerSequence peer;
    ASSERT_TRUE(peer.open()) << peer.report();
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.active(); }, 10s)) << peer.report();
    EXPECT_EQ(peer.session->connected, 1);
    EXPECT_TRUE(peer.rdp->settings()->SaltedChecksum) << "the product's default settings log on";
    EXPECT_EQ(peer.rdp->license->state, LICENSE_STATE_COMPLETED) << "xrdp answers with valid client";
    EXPECT_TRUE(peer.rdp->settings()->AutoLogonEnabled);
    for (const rdpChannelDef& c : peer.channels->list)
        EXPECT_TRUE(c.joined) << c.name.constData();

    // The desktop paints itself; its bitmaps arrive by the path the peer
    // was configured for.
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.updates->bitmapUpdates >= 1; }, 10s)) << peer.report();
    EXPECT_EQ(peer.rdp->settings()->FastPathOutput, peerFastPathOutput());
    if (!peerFastPathOutput()) {
        EXPECT_GT(peer.updates->slowPathUpdates, 0);
    }
    ASSERT_FALSE(peer.updates->rects.isEmpty());
    for (const RecordingUpdates::Rect& r : peer.updates->rects) {
        EXPECT_GT(r.width, 0);
        EXPECT_GT(r.height, 0);
        EXPECT_LE(r.width, int(peer.rdp->settings()->DesktopWidth) + 64);
    }
    EXPECT_TRUE(peer.failures.isEmpty() && peer.session->cancels.isEmpty()) << peer.report();
}

TEST(PeerSequence, KeyboardAndMouseInputIsAccepted) {
    PeerSequence peer;
    ASSERT_TRUE(peer.open()) << peer.report();
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.active(); }, 10s)) << peer.report();
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.updates->bitmapUpdates >= 1; }, 10s)) << peer.report();

    rdpInput* input = peer.rdp->input();
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(rdpc_input_send_synchronize_event(input, 0));
    for (uint16_t x : {100, 200, 300})
        EXPECT_TRUE(rdpc_input_send_mouse_event(input, PTR_FLAGS_MOVE, x, 150));
    EXPECT_TRUE(rdpc_input_send_keyboard_event(input, KBDFLAGS_DOWN, 0x1E));  // 'a'
    EXPECT_TRUE(rdpc_input_send_keyboard_event(input, KBDFLAGS_RELEASE, 0x1E));
    EXPECT_TRUE(rdpc_input_send_unicode_keyboard_event(input, 0, 'b'));
    EXPECT_TRUE(rdpc_input_send_unicode_keyboard_event(input, KBDFLAGS_RELEASE, 'b'));

    // xrdp handles its client's PDUs in order: a repaint it sends for a
    // Refresh Rect behind the input shows it took the input and kept the
    // connection.
    const int before = peer.updates->bitmapUpdates;
    ASSERT_TRUE(sendRefreshRect(*peer.rdp, static_cast<uint16_t>(peer.rdp->settings()->DesktopWidth),
                                static_cast<uint16_t>(peer.rdp->settings()->DesktopHeight)));
    EXPECT_TRUE(peer.pumpUntil([&] { return peer.updates->bitmapUpdates > before; }, 10s)) << peer.report();
    EXPECT_TRUE(peer.failures.isEmpty() && peer.session->cancels.isEmpty()) << peer.report();
}

// The peer's desktop runs one xterm at +20+20 under twm, whose focus
// follows the pointer. A key typed with the pointer over it is echoed, and
// the echo comes back as a small bitmap inside the terminal; nothing else
// on that desktop repaints by itself. Until the desktop session is up the
// keys go to xrdp's own screen, so each try types one key and waits for
// the echo a bounded while.
TEST(PeerSequence, TypedKeyReachesTheTerminal) {
    PeerSequence peer;
    ASSERT_TRUE(peer.open()) << peer.report();
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.active(); }, 10s)) << peer.report();
    rdpInput* input = peer.rdp->input();
    ASSERT_NE(input, nullptr);

    const auto echoed = [&](int from) {
        for (int i = from; i < peer.updates->rects.size(); ++i) {
            const RecordingUpdates::Rect& r = peer.updates->rects[i];
            if (r.width <= 128 && r.height <= 128 && r.left >= 20 && r.top >= 20 && r.left < 600 && r.top < 400)
                return true;
        }
        return false;
    };
    bool seen = false;
    for (int attempt = 0; attempt < 20 && !seen && !peer.ended(); ++attempt) {
        // Let the painting of the previous step settle first: a quiet
        // 300 ms, at most about 5 s.
        for (int quiet = 0; quiet < 16; ++quiet) {
            const int before = peer.updates->rects.size();
            peer.pumpUntil([] { return false; }, 300ms);
            if (peer.updates->rects.size() == before)
                break;
        }
        const int from = peer.updates->rects.size();
        rdpc_input_send_mouse_event(input, PTR_FLAGS_MOVE, 200, 150);
        rdpc_input_send_keyboard_event(input, KBDFLAGS_DOWN, 0x2D);  // 'x'
        rdpc_input_send_keyboard_event(input, KBDFLAGS_RELEASE, 0x2D);
        seen = peer.pumpUntil([&] { return echoed(from); }, 500ms);
    }
    EXPECT_TRUE(seen) << peer.report();
    EXPECT_TRUE(peer.failures.isEmpty() && peer.session->cancels.isEmpty()) << peer.report();
}

}  // namespace
