// The settings record: its defaults, the machine names taken from the
// session, the configuration read, and the device and channel collections.

#include "RdpFakes.h"

#include "rdp/settings/ConfigReads.h"

#include <gtest/gtest.h>

#include <QDir>

#include <functional>

namespace {

// Checks the settings record that a session's engine hands out. One table of expected defaults is
// compared both with a fresh record and with a used record after rdpc_init_settings, so the two
// states are held to the same values. Other tests change a record and read back what it derives
// from its fields, from the session behind it and from the configuration. The record is reached
// through a FakeSession's context, so the session must live as long as the record is meant to see
// it; two tests release the session or its context on purpose. The collection tests cover lookup
// by name and the order of freeing.
struct DefaultCase {
    const char* field;
    // One getter type serves fields of different widths because the value is widened to long long.
    // A signed -1 stays -1, as for ServerPort, while an unsigned 32-bit field with all bits set
    // arrives as 0xFFFFFFFF, as for GatewayPort.
    std::function<long long(const rdpSettings&)> get;
    long long expected;
};

// The field text is used twice: as the name in failure messages and as the expression the lambda
// reads. Nested entries such as GlyphCache[0].CacheEntries and calls such as DeviceArray.size()
// therefore work too. An expression with a comma outside parentheses would be split into extra
// macro arguments.
#define FIELD(name, expected) {#name, [](const rdpSettings& s) { return (long long)(s.name); }, expected}

// A row added here is checked in both states, through expectDefaults. The value must convert to
// long long; strings, the time zone and the capability array are compared in expectDefaults
// instead.
const DefaultCase kDefaults[] = {
    FIELD(ServerMode, 0),
    FIELD(ServerPort, -1),
    FIELD(AcceleratedClientPort, -1),
    FIELD(AcceleratedClientDefaultPort, 3399),
    FIELD(RdpVersion, 7),
    FIELD(DesktopWidth, 1024),
    FIELD(DesktopHeight, 768),
    FIELD(ColorDepth, 32),
    FIELD(ConnectionType, 0),
    FIELD(ClientBuild, 2600),
    FIELD(Encryption, 0),
    FIELD(EncryptionMethods, 0),
    FIELD(EncryptionLevel, 0),
    FIELD(PerformanceFlags, 7),
    FIELD(TlsSecurity, 1),
    FIELD(NlaSecurity, 1),
    FIELD(RdpSecurity, 1),
    FIELD(ExtSecurity, 0),
    FIELD(Authentication, 1),
    FIELD(NegotiateSecurityLayer, 1),
    FIELD(CookieMaxLength, 9),
    FIELD(GrabKeyboard, 2),
    FIELD(MouseMotion, 1),
    FIELD(GatewayPort, 0xFFFFFFFFll),
    FIELD(NullCursorShape, 10),
    FIELD(RemoteAppNumIconCaches, 3),
    FIELD(RemoteAppNumIconCacheEntries, 12),
    FIELD(OsMajorType, 0),
    FIELD(OsMinorType, 0),
    FIELD(FastPathOutput, 1),
    FIELD(SaltedChecksum, 1),
    FIELD(DesktopResize, 1),
    FIELD(BitmapCacheEnabled, 1),
    FIELD(BitmapCacheV3Enabled, 1),
    FIELD(AllowCacheWaitingList, 1),
    FIELD(BitmapCachePersistEnabled, 0),
    FIELD(BitmapCacheV2CellInfo[0].NumEntries, 120),
    FIELD(BitmapCacheV2CellInfo[1].NumEntries, 120),
    FIELD(BitmapCacheV2CellInfo[2].NumEntries, 1024),
    FIELD(BitmapCacheV2CellInfo[3].NumEntries, 0),
    FIELD(BitmapCacheV2CellInfo[4].NumEntries, 0),
    FIELD(ColorPointer, 1),
    FIELD(PointerCacheSize, 20),
    FIELD(KeyboardLayout, 0),
    FIELD(KeyboardType, 4),
    FIELD(KeyboardSubType, 0),
    FIELD(KeyboardFunctionKey, 12),
    FIELD(FastPathInput, 1),
    FIELD(GlyphSupportLevel, 0),
    FIELD(GlyphCache[0].CacheEntries, 254),
    FIELD(GlyphCache[0].CacheMaximumCellSize, 4),
    FIELD(GlyphCache[4].CacheMaximumCellSize, 16),
    FIELD(GlyphCache[8].CacheMaximumCellSize, 256),
    FIELD(GlyphCache[9].CacheEntries, 64),
    FIELD(GlyphCache[9].CacheMaximumCellSize, 256),
    FIELD(FragCache.CacheEntries, 256),
    FIELD(FragCache.CacheMaximumCellSize, 256),
    FIELD(OffscreenSupportLevel, 0),
    FIELD(OffscreenCacheSize, 7680),
    FIELD(OffscreenCacheEntries, 2556),
    FIELD(VirtualChannelChunkSize, 1600),
    FIELD(SoundBeepsEnabled, 1),
    FIELD(MultifragMaxRequestSize, 65535),
    FIELD(LargePointer, 1),
    FIELD(SurfaceCommandsEnabled, 0),
    FIELD(FrameMarkerCommandEnabled, 1),
    FIELD(RemoteFxCodec, 1),
    FIELD(NSCodec, 1),
    FIELD(JpegCodec, 0),
    FIELD(FrameAcknowledge, 2),
    FIELD(ImageQuality, 0),
    FIELD(GfxThinClient, 1),
    FIELD(GfxSmallCache, 0),
    FIELD(GfxProgressive, 0),
    FIELD(GfxH264, 0),
    FIELD(DrawNineGridCacheSize, 2560),
    FIELD(DrawNineGridCacheEntries, 256),
    FIELD(SetRemoteDefaultPrinter, 1),
    FIELD(UseScancodes, 1),
    FIELD(DeviceArray.size(), 0),
    FIELD(StaticChannelArray.size(), 0),
    FIELD(DynamicChannelArray.size(), 0),
    FIELD(RemoteApplicationMode, 0),
};

#undef FIELD

// EXPECT rather than ASSERT lets one run report several wrong defaults, with the field name
// telling which row failed. The machine names are left out because they depend on the session, not
// on a constant.
void expectDefaults(const rdpSettings& s) {
    for (const DefaultCase& c : kDefaults)
        EXPECT_EQ(c.get(s), c.expected) << c.field;
    EXPECT_EQ(s.ClientDir, QStringLiteral("C:\\Windows\\System32\\mstscax.dll"));
    EXPECT_EQ(s.HomePath, QDir::homePath());
    EXPECT_EQ(s.ConfigPath, QDir::homePath() + "/rdp");
    EXPECT_FALSE(s.ClientTimeZone);
    for (bool received : s.ReceivedCapabilities)
        EXPECT_FALSE(received);
}

TEST(RdpSettingsDefaults, FreshRecordHoldsEveryDefault) {
    // The session holds the owning pointer to the context, so the raw pointer from makeContext and
    // the settings reference below are valid only while the session keeps that context.
    auto session = std::make_shared<FakeSession>();
    rdpContext* context = session->makeContext();
    ASSERT_NE(context, nullptr);
    const rdpSettings& s = *context->rdp()->settings();
    expectDefaults(s);
    // Three separate fields are filled from the same source, the session's productName.
    EXPECT_EQ(s.ClientHostname, session->productName);
    EXPECT_EQ(s.RdpdrComputerName, session->productName);
    EXPECT_EQ(s.LicenseClientMachineName, session->productName);
    // The engine copies the display values into the session's record.
    EXPECT_EQ(session->state.ColorDepth, 32);
    EXPECT_EQ(session->state.Width, 1024);
    EXPECT_EQ(session->state.Height, 768);
}

TEST(RdpSettingsDefaults, ResetRestoresTheDefaultsOfAUsedRecord) {
    auto session = std::make_shared<FakeSession>();
    rdpSettings& s = *session->makeContext()->rdp()->settings();
    // The values differ from the table, such as port 3390 against -1 and 7 cache entries against
    // 1024, so a member the reset passes over makes expectDefaults fail.
    s.ServerPort = 3390;
    s.DesktopWidth = 1920;
    s.TlsSecurity = false;
    s.FastPathInput = false;
    s.GlyphCache[3] = {1, 1};
    s.BitmapCacheV2CellInfo[2] = {7, true};
    s.ReceivedCapabilities[30] = true;
    s.StaticChannelArray.append(QStringList{"cliprdr"});
    // The record takes over the device, so the test does not delete it. After the reset
    // DeviceArray must report size 0.
    s.rdpc_device_collection_add(new RDPDR_DEVICE);
    s.rdpc_init_settings();
    expectDefaults(s);
}

TEST(RdpSettingsDefaults, MachineNamesStayEmptyWithoutASession) {
    auto session = std::make_shared<FakeSession>();
    rdpSettings& s = *session->makeContext()->rdp()->settings();
    // This copy keeps the context, and with it the record behind s, alive once the session is
    // gone. Without it s would dangle.
    std::shared_ptr<rdpContext> keep = session->context;
    session->context.reset();
    session.reset();
    // Starting from a non-empty name shows that the reset clears an old value when no session can
    // supply a new one.
    s.ClientHostname = "kept";
    s.rdpc_init_settings();
    EXPECT_TRUE(s.ClientHostname.isEmpty());
    EXPECT_TRUE(s.RdpdrComputerName.isEmpty());
    EXPECT_TRUE(s.LicenseClientMachineName.isEmpty());

    // Called directly without a session, the method leaves the caller's string as it was, so the
    // clearing seen above is not its doing.
    QString given = "given";
    s.settings_get_client_machine_name(given);
    EXPECT_EQ(given, "given");
}

// Nothing draws into offscreen bitmaps: a configured level is read, refused
// with a warning, and 0 is what the client announces.
TEST(RdpSettingsDefaults, OffscreenSupportLevelAboveZeroIsRefused) {
    for (const int configured : {0, 1, 2}) {
        SCOPED_TRACE(configured);
        // Declared before the session because the config callback keeps references to it; locals
        // are destroyed in reverse order, so the session goes first.
        QStringList asked;
        auto session = std::make_shared<FakeSession>();
        session->config = [&](const char* section, const char* key, int def) {
            asked << QString("%1/%2/%3").arg(section, key).arg(def);
            // Only this key gets the configured level; other reads receive their own default,
            // which keeps the rest of the record ordinary. Logging the default as well lets the
            // test pin that 0 is what the record asks for.
            return QByteArray(key) == "OffscreenSupportLevel" ? configured : def;
        };
        // Has to exist before the next line, which builds the record and reads the configuration,
        // or the warning would be missed.
        LogCapture log;
        const rdpSettings& s = *session->makeContext()->rdp()->settings();
        EXPECT_TRUE(asked.contains("SERVER Side/OffscreenSupportLevel/0"));
        EXPECT_EQ(s.OffscreenSupportLevel, 0u);
        const QStringList refused = log.warnings().filter("OffscreenSupportLevel");
        if (configured == 0) {
            EXPECT_TRUE(refused.isEmpty());
        } else {
            // ASSERT stops the test here when the count is wrong, since the next line indexes the
            // first entry.
            ASSERT_EQ(refused.size(), 1);
            EXPECT_TRUE(refused[0].contains(QString::number(configured) + " refused"));
        }
    }
}

TEST(RdpSettingsRecord, DerivedQueries) {
    auto session = std::make_shared<FakeSession>();
    rdpSettings& s = *session->makeContext()->rdp()->settings();
    EXPECT_FALSE(s.isFerrowClient());
    // The default quality 0 answers false and 75 answers true; the exact point of change is not
    // pinned.
    s.ImageQuality = 75;
    EXPECT_TRUE(s.isFerrowClient());
    EXPECT_FALSE(s.ServerSupportsMultiMonitors());
    // The lowest bit alone is enough to turn the answer to true.
    s.NegotiationFlags = 0x01;
    EXPECT_TRUE(s.ServerSupportsMultiMonitors());
    EXPECT_FALSE(s.RdpSession().expired());
}

TEST(RdpSettingsRecord, RecordKeptPastItsContextNoLongerReachesIt) {
    auto session = std::make_shared<FakeSession>();
    std::shared_ptr<rdpSettings> kept = session->makeContext()->rdp()->settings();
    session->context.reset();  // context and engine go; a channel still holds the record
    EXPECT_FALSE(kept->hasContext());
    // The FakeSession itself is still alive here. The record reaches it through the context, so
    // losing the context is enough to make the session pointer expired and to leave the name
    // empty.
    EXPECT_TRUE(kept->RdpSession().expired());
    QString name;
    kept->settings_get_client_machine_name(name);
    EXPECT_TRUE(name.isEmpty());
}

class RecordingDriver : public rdpPrinterDriver {
public:
    // The list is borrowed and the destructor writes to it, so the driver must be destroyed while
    // the list still exists.
    explicit RecordingDriver(QStringList* events) : m_events(events) {}
    ~RecordingDriver() override { m_events->append("driver"); }

private:
    QStringList* m_events;
};

struct RecordingPrinter : RDPDR_PRINTER {
    explicit RecordingPrinter(QStringList* events) : m_events(events) {}
    // The body runs before the base class is destroyed, so Driver can still be read. A pointer
    // already cleared gives "device " with its trailing space; one still set gives "device with
    // driver".
    ~RecordingPrinter() override { m_events->append(QString("device %1").arg(Driver ? "with driver" : "")); }
    QStringList* m_events;
};

TEST(RdpSettingsRecord, DeviceCollectionFindsTheFirstAndFreesDriversFirst) {
    auto session = std::make_shared<FakeSession>();
    rdpSettings& s = *session->makeContext()->rdp()->settings();
    EXPECT_EQ(s.rdpc_device_collection_find("PRN1"), nullptr);

    QStringList events;
    auto* printer = new RecordingPrinter(&events);
    printer->Type = RDPDR_DTYP_PRINT;
    printer->Name = "PRN1";
    printer->Driver = new RecordingDriver(&events);
    auto* second = new RDPDR_DEVICE;
    second->Type = RDPDR_DTYP_FILESYSTEM;
    // Same name but another type: the lookup goes by name, and the device added first wins. The
    // search for "PRN" below shows that a prefix does not match.
    second->Name = "PRN1";
    s.rdpc_device_collection_add(printer);
    s.rdpc_device_collection_add(second);
    EXPECT_EQ(s.rdpc_device_collection_find("PRN1"), printer);
    EXPECT_EQ(s.rdpc_device_collection_find("PRN"), nullptr);

    // Freed explicitly while events exists. The list is declared after the session and would be
    // destroyed before it, whereas the destructors still have to append to it.
    s.rdpc_device_collection_free();
    // The driver goes first and the device's pointer to it is already cleared when the device is
    // destroyed, hence no "with driver".
    EXPECT_EQ(events, (QStringList{"driver", "device "}));
    EXPECT_TRUE(s.DeviceArray.empty());
}

TEST(RdpSettingsRecord, ChannelCollectionsMatchByName) {
    auto session = std::make_shared<FakeSession>();
    rdpSettings& s = *session->makeContext()->rdp()->settings();
    s.rdpc_static_channel_collection_add({"rdpsnd", "sys:pulse"});
    // A second entry under the same name does not displace the first, which find keeps returning.
    s.rdpc_static_channel_collection_add({"rdpsnd", "second"});
    s.rdpc_dynamic_channel_collection_add({"echo"});
    ASSERT_NE(s.rdpc_static_channel_collection_find("rdpsnd"), nullptr);
    EXPECT_EQ(s.rdpc_static_channel_collection_find("rdpsnd")->at(1), "sys:pulse");
    // The static and dynamic collections are searched separately, so "echo" is found only where it
    // was added. The last check shows that upper and lower case matter.
    EXPECT_EQ(s.rdpc_static_channel_collection_find("echo"), nullptr);
    EXPECT_NE(s.rdpc_dynamic_channel_collection_find("echo"), nullptr);
    EXPECT_EQ(s.rdpc_dynamic_channel_collection_find("RDPSND"), nullptr);
}

}  // namespace
