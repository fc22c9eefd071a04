// The display control channel between a host and the session: the host's
// limits, the monitor layout a resize sends (clamps included), layouts that
// must not go out, and when the session finds the channel.

#include "ChannelTestSupport.h"

#include "channels/disp/Disp.h"
#include "channels/framework/AddinTable.h"
#include "channels/framework/Drdynvc.h"
#include "channels/framework/Dvcman.h"
#include "channels/disp/DispClientContext.h"

namespace {

using namespace chantest;

// The id the host picks when it creates the dynamic channel. It must fit one byte here, as the
// PDUs below carry it in one.
constexpr uint8_t kDispId = 7;
const QByteArray kDispName("Microsoft::Windows::RDS::DisplayControl");

// Five 32-bit fields, the first two being the type, 5, and the total length, 5 * 4 = 20.
QByteArray caps(uint32_t maxMonitors, uint32_t factorA, uint32_t factorB) {
    return le32(5) + le32(20) + le32(maxMonitors) + le32(factorA) + le32(factorB);
}

// One monitor record of ten 32-bit fields, 40 bytes: the primary flag, position 0,0, the size,
// three zero fields and two scale factors of 100.
QByteArray monitor(uint32_t width, uint32_t height) {
    return le32(1) + le32(0) + le32(0) + le32(width) + le32(height) + le32(0) + le32(0) + le32(0) + le32(100) +
           le32(100);
}

// The length counts the 16-byte head and 40 bytes for each record, so one monitor gives 56.
QByteArray layout(const QByteArray& monitors, uint32_t count) {
    return le32(2) + le32(16 + 40 * count) + le32(40) + le32(count) + monitors;
}

class Disp : public ChannelFixture {
protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"drdynvc"}));
        // Set before connect(), so that the display channel is among the dynamic channels when the
        // connection starts.
        rdp->settings()->DynamicChannelArray = {{"disp"}};
        connect();
        // The host's drdynvc capabilities, which come before any channel is created. The client's
        // answer is dropped by the next line.
        host(bytes({0x50, 0x00, 0x01, 0x00}));
        replies();
    }
    void host(const QByteArray& pdu) { EXPECT_TRUE(receive(1004, channelPdu(uint32_t(pdu.size()), 0x03, pdu))); }
    void open() {
        // A create request carries the id and the channel name with its NUL. The client accepts
        // with the same id and a 32-bit status of 0.
        host(bytes({0x10, kDispId}) + kDispName + bytes({0}));
        ASSERT_EQ(replies(), QVector<QByteArray>{bytes({0x10, kDispId, 0, 0, 0, 0})});
    }
    void hostData(const QByteArray& payload) { host(bytes({0x30, kDispId}) + payload); }
    // The display control messages the client sent (drdynvc data PDUs of
    // the channel, their header removed); other PDUs are kept whole.
    QVector<QByteArray> replies() {
        QVector<QByteArray> out;
        for (const SentChunk& c : sentChunks()) {
            // Messages are not reassembled here, so each must carry both the first and the last
            // flag.
            EXPECT_EQ(c.flags & 0x03, 0x03u) << "one chunk per message here";
            if (c.data.startsWith(bytes({0x30, kDispId})))
                out.append(c.data.mid(2));
            else
                out.append(c.data);
        }
        rdpSession->host.sent.clear();
        return out;
    }
    IRdpDisplayControl* lookup() { return manager->GetDispContext(); }
};

TEST_F(Disp, TheChannelIsFoundOnlyWhileTheHostHasItOpen) {
    EXPECT_EQ(lookup(), nullptr);
    EXPECT_EQ(GetDispContext(manager.get()), nullptr);
    // A null context is allowed and simply reports that no size was requested.
    EXPECT_FALSE(AskForNewDesktopSize(GetDispContext(manager.get()), 1024, 768));
    EXPECT_TRUE(replies().isEmpty());

    open();
    ASSERT_NE(lookup(), nullptr);
    EXPECT_EQ(lookup(), GetDispContext(manager.get()));

    host(bytes({0x40, kDispId}));  // the host closes it
    // Throws away what the client sent on the close, which is not under test.
    replies();
    EXPECT_EQ(lookup(), nullptr);
    EXPECT_EQ(GetDispContext(manager.get()), nullptr);
}

// Loading the addin again must not register a second listener or replace the context that the
// session already uses.
TEST_F(Disp, ASecondEntryChangesNothing) {
    drdynvcPlugin* dvc = manager->drdynvc;
    ASSERT_NE(dvc, nullptr);
    EXPECT_EQ(dvc->dvcman()->pluginCount(), 1);
    EXPECT_EQ(dvc->dvcman()->listenerCount(), 1);
    IRdpDisplayControl* before = manager->dispContext;
    EXPECT_TRUE(dvc->dvcman()->dvcman_load_addin({"disp"}, manager.get())) << "the entry answers 0";
    EXPECT_EQ(dvc->dvcman()->pluginCount(), 1);
    EXPECT_EQ(manager->dispContext, before);
}

// What one resize sends, under the host's limits: the monitor's size as it
// goes out, or no PDU at all (logged) for a layout the protocol forbids.
TEST_F(Disp, AResizeSendsOnePrimaryMonitorWithinTheHostsLimits) {
    // Width is rounded down to an even number, height is not: 201 by 201 becomes 200 by 201. Sizes
    // under 200 are raised, but a width of 1 rounds to 0 first and is refused instead. An odd host
    // limit is rounded as well, so 1600 under a limit of 1277 gives 1276.
    struct Case {
        const char* name;
        QByteArray hostCaps;  // empty: the defaults 16, 8192, 8192
        int width, height;
        bool sent;
        uint32_t sentWidth, sentHeight;
    };
    const Case cases[] = {
        {"odd width rounded down", {}, 1025, 768, true, 1024, 768},
        {"small sizes raised", {}, 150, 150, true, 200, 200},
        {"199 wide", {}, 199, 300, true, 200, 300},
        {"201 wide, 201 high", {}, 201, 201, true, 200, 201},
        {"the host's largest area", caps(1, 1920, 1080), 2560, 1440, true, 1920, 1080},
        {"an odd host limit keeps the width even", caps(1, 1277, 1001), 1600, 1200, true, 1276, 1001},
        {"beyond the default limit", {}, 9000, 9000, true, 8192, 8192},
        {"0 x 0", {}, 0, 0, false, 0, 0},
        {"height 0", {}, 800, 0, false, 0, 0},
        {"width 1 rounds to 0", {}, 1, 600, false, 0, 0},
        {"negative", {}, -800, 600, false, 0, 0},
        {"host allows no monitor", caps(0, 8192, 8192), 800, 600, false, 0, 0},
        {"host allows width 0", caps(1, 0, 8192), 800, 600, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp and TearDown once around the whole body, so this pair swaps
        // the connection by hand, and the last one is left for the framework to end.
        TearDown();  // a fresh connection for each case
        SetUp();
        open();
        // Sending nothing leaves the default limits in force.
        if (!c.hostCaps.isEmpty())
            hostData(c.hostCaps);
        EXPECT_TRUE(replies().isEmpty()) << "capabilities are not answered";
        LogCapture log;
        // The result must agree with what goes out: false when no PDU is sent.
        EXPECT_EQ(lookup()->AskForNewDesktopSize(c.width, c.height), c.sent);
        if (c.sent) {
            EXPECT_EQ(replies(), QVector<QByteArray>{layout(monitor(c.sentWidth, c.sentHeight), 1)});
        } else {
            EXPECT_TRUE(replies().isEmpty());
            EXPECT_TRUE(log.contains(QStringLiteral("monitor layout not sent")));
        }
    }
}

TEST_F(Disp, TheFirstWorkedLayoutIsFiftySixBytes) {
    open();
    ASSERT_TRUE(AskForNewDesktopSize(GetDispContext(manager.get()), 1025, 768));
    const QVector<QByteArray> sent = replies();
    ASSERT_EQ(sent.size(), 1);
    // 1025 is rounded to 1024, which is 0x400 and reads 0, 4 in little-endian; 768 is 0x300 and
    // reads 0, 3.
    EXPECT_EQ(sent[0], bytes({2, 0, 0, 0, 56, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0,                  //
                              1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 4, 0, 0, 0x00, 3, 0, 0,  //
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0}));
}

TEST_F(Disp, MonitorsBeyondTheHostsCountAreLeftOutAndRecordsClampedInPlace) {
    open();
    hostData(caps(1, 8192, 8192));
    // Two records against a host that allows one. Both have an odd width and a height below the
    // minimum, so a touched record can be told from an untouched one.
    DISPLAYCONTROL_MONITOR_LAYOUT monitors[2];
    for (DISPLAYCONTROL_MONITOR_LAYOUT& m : monitors) {
        m.Flags = 1;
        m.Width = 1025;
        m.Height = 100;
        m.DesktopScaleFactor = m.DeviceScaleFactor = 100;
    }
    auto* context = static_cast<DispClientContext*>(lookup());
    // Zero means success, although the second monitor was left out.
    EXPECT_EQ(context->SendMonitorLayout(2, monitors), 0);
    EXPECT_EQ(replies(), QVector<QByteArray>{layout(monitor(1024, 200), 1)});
    // The limits are applied in the caller's own array, so a caller sees the size that was really
    // sent.
    EXPECT_EQ(monitors[0].Width, 1024u);
    EXPECT_EQ(monitors[0].Height, 200u);
    EXPECT_EQ(monitors[1].Width, 1025u) << "a record left out is not touched";

    // No monitor at all is a layout the protocol forbids.
    EXPECT_NE(context->SendMonitorLayout(0, monitors), 0);
    EXPECT_TRUE(replies().isEmpty());
}

TEST_F(Disp, AFailedWriteIsReportedSoTheSizeIsNotAdopted) {
    open();
    // The layout itself is valid here; it is the send that fails, and the caller must learn of it
    // through the result.
    rdpSession->host.failSends = true;
    LogCapture log;
    EXPECT_FALSE(lookup()->AskForNewDesktopSize(1024, 768));
    EXPECT_TRUE(log.contains(QStringLiteral("monitor layout not sent")));
}

TEST_F(Disp, CapabilitiesCutShortOrOfOtherTypesChangeNothing) {
    open();
    // States a length of 20 but holds 16 bytes, so the limits it does carry must not be taken over
    // in part.
    hostData(le32(5) + le32(20) + le32(1) + le32(640));  // factor B missing
    hostData(le32(5));                                   // header cut short
    // Another type with all limits at zero. Had it been taken, the next resize would be refused.
    hostData(le32(7) + le32(20) + le32(0) + le32(0) + le32(0));
    ASSERT_TRUE(lookup()->AskForNewDesktopSize(9000, 9000));
    EXPECT_EQ(replies(), QVector<QByteArray>{layout(monitor(8192, 8192), 1)}) << "the defaults still hold";

    // Later capabilities replace earlier ones.
    hostData(caps(4, 1000, 700));
    hostData(caps(4, 3000, 2000));
    // Fits within 3000 by 2000, but would be cut down if the earlier 1000 by 700 still applied.
    ASSERT_TRUE(lookup()->AskForNewDesktopSize(2560, 1440));
    EXPECT_EQ(replies(), QVector<QByteArray>{layout(monitor(2560, 1440), 1)});
}

}  // namespace
