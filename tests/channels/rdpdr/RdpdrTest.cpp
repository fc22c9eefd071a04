// The device redirection channel between a host and the session: the
// start-up handshake with the published host PDUs, the logon notice, what
// is logged and ignored, PDUs cut short, and devices in the setup.

#include "ChannelTestSupport.h"

#include "channels/framework/AddinTable.h"
#include "channels/rdpdr/Rdpdr.h"
#include "rdp/settings/Settings.h"

#include <QFile>

namespace {

using namespace chantest;

// Loads a PDU kept as hex text. Lines starting with # are notes and are dropped, the rest are
// joined, and fromHex skips characters such as spaces or carriage returns. A file that cannot be
// opened fails the test and gives an empty array.
QByteArray vector(const char* name) {
    QFile file(QStringLiteral(RDPDR_VECTORS_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QByteArray hex;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.startsWith('#'))
            hex += line;
    return QByteArray::fromHex(hex);
}

// A device list announcement: the four header bytes, then a 32-bit device count of zero.
const QByteArray kEmptyDeviceList = bytes({0x72, 0x44, 0x41, 0x44, 0, 0, 0, 0});
// Five capability sets in 84 bytes: 4 of header, 4 for the count and padding, a first set of 44
// (0x2C) and four sets of 8. The sum 4 + 4 + 44 + 32 has to stay in step with the lengths inside
// the sets.
const QByteArray kCapabilityResponse = QByteArray::fromHex(
    "7244504305000000" "01002C0002000000" "0000000000000000" "01000A00FFFF0000" "0000000007000000"
    "0100000000000000" "0000000002000800" "0100000003000800" "0100000004000800" "0100000005000800"
    "01000000");

// Runs the plugin behind a connected session. A test passes PDUs in through host() and reads the
// answers with replies(), which also empties the record, so each call shows just what was sent
// since the one before.
class Rdpdr : public ChannelFixture {
protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        // The provider has to be registered before the addin is loaded by name, and the computer
        // name is set before the plugin is made and connected.
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        rdp->settings()->RdpdrComputerName = QStringLiteral("ab");
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"rdpdr"}));
        plugin = manager->deviceRedirection;
        ASSERT_NE(plugin, nullptr);
        connect();
        // Drops whatever connecting itself sent, so that the first replies() of a test holds
        // answers to the test's own PDUs.
        rdpSession->host.sent.clear();
    }
    // Delivers the bytes as a single chunk: flags 0x03 mark it as both the first and the last of
    // its message.
    void host(const QByteArray& bytes) { EXPECT_TRUE(receive(1004, channelPdu(uint32_t(bytes.size()), 0x03, bytes))); }
    // Joins chunks into whole messages: 0x01 starts a new one and 0x02 completes it. A message
    // whose last chunk was not sent is left out of the result.
    QVector<QByteArray> replies() {
        QVector<QByteArray> out;
        QByteArray message;
        for (const SentChunk& c : sentChunks()) {
            if (c.flags & 0x01)
                message.clear();
            message += c.data;
            if (c.flags & 0x02)
                out.append(message);
        }
        rdpSession->host.sent.clear();
        return out;
    }
    rdpdrPlugin* plugin = nullptr;
};

TEST_F(Rdpdr, TheHandshakeAsAHostRunsIt) {
    EXPECT_EQ(vector("server-announce-request.hex").size(), 12);
    host(vector("server-announce-request.hex"));
    // One announce brings two answers in this order: the confirm, which repeats the version and
    // client id 1, and then the client name. The name's length field is 6, for "ab" and its
    // terminator in UTF-16.
    EXPECT_EQ(replies(), (QVector<QByteArray>{
                             bytes({0x72, 0x44, 0x43, 0x43, 0x01, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00}),
                             bytes({0x72, 0x44, 0x4E, 0x43, 1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}),
                         }));
    host(vector("server-core-capability-request.hex"));
    const QVector<QByteArray> capabilities = replies();
    ASSERT_EQ(capabilities.size(), 1);
    EXPECT_EQ(capabilities[0].size(), 84);
    EXPECT_EQ(capabilities[0], kCapabilityResponse);

    host(vector("server-clientid-confirm.hex"));
    EXPECT_EQ(replies(), QVector<QByteArray>{kEmptyDeviceList});
    EXPECT_EQ(logonEvents->loggedIn, 0);

    // The logon notice raises the event and sends the device list again, although the list already
    // went out after the confirm. The repeated notice below must do both once more.
    host(vector("server-user-logged-on.hex"));
    EXPECT_EQ(logonEvents->loggedIn, 1);
    EXPECT_EQ(replies(), QVector<QByteArray>{kEmptyDeviceList});
    host(vector("server-user-logged-on.hex"));
    EXPECT_EQ(logonEvents->loggedIn, 2) << "once per notice";
    EXPECT_EQ(replies(), QVector<QByteArray>{kEmptyDeviceList});

    host(vector("server-device-announce-response.hex"));
    EXPECT_TRUE(replies().isEmpty());
}

TEST_F(Rdpdr, VersionAndClientIdAreEchoedAsReceivedAndReplacedByTheConfirm) {
    host(bytes({0x72, 0x44, 0x6E, 0x49, 0x01, 0x00, 0x0C, 0x00, 0x03, 0x00, 0x00, 0x00}));
    QVector<QByteArray> sent = replies();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0], bytes({0x72, 0x44, 0x43, 0x43, 0x01, 0x00, 0x0C, 0x00, 0x03, 0x00, 0x00, 0x00}));

    // The id bytes 78 56 34 12 are 0x12345678 in little-endian order. An echo cut to 16 bits would
    // return 0x5678.
    host(bytes({0x72, 0x44, 0x6E, 0x49, 0x01, 0x00, 0x0D, 0x00, 0x78, 0x56, 0x34, 0x12}));
    sent = replies();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0], bytes({0x72, 0x44, 0x43, 0x43, 0x01, 0x00, 0x0D, 0x00, 0x78, 0x56, 0x34, 0x12}))
        << "a client id above 0xFFFF is echoed whole";

    // This time the confirm comes from the host, and its values win: id 9 replaces 0x12345678 and
    // minor version 12 replaces the 13 of the last announce.
    host(bytes({0x72, 0x44, 0x43, 0x43, 0x01, 0x00, 0x0C, 0x00, 0x09, 0x00, 0x00, 0x00}));
    EXPECT_EQ(plugin->clientId, 9u);
    EXPECT_EQ(plugin->versionMinor, 12);
}

TEST_F(Rdpdr, WithoutAComputerNameTheHostNameIsSentAndKept) {
    // The name is cleared in the plugin and not in the settings, because the plugin already holds
    // its own by now. That forces the fallback to the host name.
    plugin->computerName.clear();
    host(vector("server-announce-request.hex"));
    const QVector<QByteArray> sent = replies();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_FALSE(plugin->computerName.isEmpty());
    // The length stands at offset 12, after the 4 header bytes and two 32-bit fields, and the name
    // starts at 16. It counts bytes with the terminator, so a name of n units gives (n + 1) * 2.
    const uint32_t nameLength = get32(sent[1], 12);
    EXPECT_EQ(nameLength, uint32_t(plugin->computerName.size() + 1) * 2);
    EXPECT_EQ(sent[1].size(), int(16 + nameLength));
    EXPECT_TRUE(sent[1].endsWith(bytes({0, 0})));
}

// Everything that must be logged or dropped without an answer (and without
// reading past the PDU: each input is its own exact heap block).
TEST_F(Rdpdr, UnusablePdusAreLoggedOrIgnoredAndNeverAnswered) {
    struct Case {
        const char* name;
        QByteArray pdu;
        const char* logged;  // null: nothing to look for
    };
    const Case cases[] = {
        {"header cut short", bytes({0x72, 0x44, 0x6E}), nullptr},
        {"announce without its client id", bytes({0x72, 0x44, 0x6E, 0x49, 0x01, 0x00, 0x0C, 0x00}), nullptr},
        {"confirm cut short", bytes({0x72, 0x44, 0x43, 0x43, 0x01}), nullptr},
        {"I/O request for no device", bytes({0x72, 0x44, 0x52, 0x49, 0x05, 0x00, 0x00, 0x00, 0, 0, 0, 0}),
         "unknown DeviceId 0x00000005"},
        {"I/O request without its device id", bytes({0x72, 0x44, 0x52, 0x49, 0x05}), nullptr},
        {"unknown core packet", bytes({0x72, 0x44, 0xCD, 0xAB}), "RDPDR_CTYP_CORE / unknown packetID: 0xABCD"},
        {"printer cache data", bytes({0x52, 0x50, 0x43, 0x50, 1, 2, 3}), nullptr},
        {"printer using XPS", bytes({0x52, 0x50, 0x43, 0x55, 0, 0, 0, 0, 0, 0, 0, 0}), nullptr},
        {"printer using XPS cut short", bytes({0x52, 0x50, 0x43, 0x55, 0}), nullptr},
        {"unknown printer packet", bytes({0x52, 0x50, 0x01, 0x00}),
         "RDPDR component=RDPDR_CTYP_PRN packetId=0x0001"},
        {"unknown component", bytes({0x34, 0x12, 0x78, 0x56}), "component: 0x1234 packetID: 0x5678"},
    };
    // A PDU the channel takes (printer cache data, ignored) ends a run of
    // refused ones; within a run only the first is logged.
    const QByteArray taken = bytes({0x52, 0x50, 0x43, 0x50});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an accepted PDU, so a refusal in the case before cannot suppress
        // the log line expected in this one. The same PDU sent again straight afterwards must stay
        // silent.
        host(taken);
        LogCapture log;
        host(c.pdu);
        EXPECT_TRUE(replies().isEmpty());
        if (c.logged) {
            EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << log.all().toStdString();
            LogCapture again;
            host(c.pdu);
            EXPECT_FALSE(again.contains(QLatin1String(c.logged))) << again.all().toStdString();
        }
    }
    EXPECT_EQ(plugin->clientId, 0u) << "no cut-short announce was taken";
    EXPECT_EQ(logonEvents->loggedIn, 0);
}

TEST_F(Rdpdr, CapabilitySetsAreSkippedByTheirLengthUpToThePdusEnd) {
    struct Case {
        const char* name;
        QByteArray body;  // after the header
        bool warned;
    };
    // The walk has to move on by at least the 4 bytes of a set's own header. In the second case a
    // step of the stated 2 would read the next set as type 2, length 9, and miss the type 9 behind
    // it. A set reaching past the PDU, or a count larger than the sets present, just ends the
    // walk.
    const Case cases[] = {
        {"unknown type 9 then a known set", le16(2) + le16(0) + le16(9) + le16(8) + le32(1) + le16(2) + le16(8) + le32(1),
         true},
        {"a length below its header", le16(2) + le16(0) + le16(1) + le16(2) + le16(9) + le16(4), true},
        {"a set past the PDU", le16(3) + le16(0) + le16(1) + le16(400) + le32(2), false},
        {"more sets announced than sent", le16(60000) + le16(0) + le16(3) + le16(4), false},
        {"no count", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        host(bytes({0x72, 0x44, 0x50, 0x53}) + c.body);
        EXPECT_EQ(replies(), QVector<QByteArray>{kCapabilityResponse}) << "answered whatever it held";
        EXPECT_EQ(log.contains(QStringLiteral("Unknown capabilityType 9")), c.warned);
    }
}

TEST_F(Rdpdr, NoDeviceIsServedAndAGoneSessionMissesOnlyTheEvent) {
    // Devices of the setup at connect: the printer's service has no driver,
    // a drive opens nothing.
    TearDown();
    // Only the base fixture is set up again, since the class's own SetUp would connect at once.
    // The devices must be in the settings before connect(), which is when their services are
    // loaded.
    ChannelFixture::SetUp();
    rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
    auto printer = new RDPDR_PRINTER;
    printer->Type = RDPDR_DTYP_PRINT;
    auto drive = new RDPDR_DEVICE;
    drive->Type = RDPDR_DTYP_FILESYSTEM;
    // The test does not delete the two devices after handing them to the settings. The drive is
    // passed to the plugin again further down, so it must still be alive then.
    rdp->settings()->rdpc_device_collection_add(printer);
    rdp->settings()->rdpc_device_collection_add(drive);
    ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"rdpdr"}));
    plugin = manager->deviceRedirection;
    ASSERT_NE(plugin, nullptr);
    LogCapture log;
    connect();
    EXPECT_TRUE(log.contains(QStringLiteral("no driver")));
    EXPECT_EQ(log.messages().filter(QStringLiteral("no driver")).size(), 1) << "the drive loads nothing";
    EXPECT_TRUE(plugin->devices.empty());
    // Asked for directly, a drive gives 0 as well: a device type without a service to load is not
    // an error.
    EXPECT_EQ(plugin->devman_load_device_service(drive), 0);
    rdpSession->host.sent.clear();

    host(vector("server-clientid-confirm.hex"));
    EXPECT_EQ(replies(), QVector<QByteArray>{kEmptyDeviceList}) << "the printer registered no device";

    // With the receiver of the logon event gone, the notice must still be handled to its end: the
    // event is skipped and the device list is sent.
    logonEvents.reset();
    host(vector("server-user-logged-on.hex"));
    EXPECT_EQ(replies(), QVector<QByteArray>{kEmptyDeviceList}) << "the list still goes out";
}

}  // namespace
