// Which channels and devices a connection gets: the post-filter with the
// server's feature switches, the device records, the add-in choice for
// browsers and accelerated clients, and the channel name lookups.

#include "ClientOptionsFakes.h"

#include "settings/ChannelNames.h"

namespace {

// Words of one channel are joined by commas and channels by bars, so {"a","b"} and {"c"} give
// "a,b|c". Comparing the text checks the order of the channels as well.
QString joined(const QList<QStringList>& descriptions) {
    QStringList out;
    for (const QStringList& d : descriptions) out << d.join(',');
    return out.join('|');
}

// Gives type, name and text of each record, as in "4:P1:|1:COM1:". A device without a text still
// ends in its colon.
QString devices(const rdpSettings& s) {
    QStringList out;
    for (const RDPDR_DEVICE* d : s.DeviceArray)
        out << QStringLiteral("%1:%2:%3").arg(d->Type).arg(QString::fromUtf8(d->Name), d->Text);
    return out.join('|');
}

}  // namespace

// Both lookups ignore case and match whole names, so "cliprdr2" is unknown. An unknown static name
// yields 0, while an unknown dynamic name comes back unchanged and serves as its own listener
// name.
TEST(ChannelNames, KnownStaticOptionsAndListenerNames) {
    const std::pair<const char*, uint32_t> svcs[] = {
        {"cliprdr", 0xC0A00000}, {"CLIPRDR", 0xC0A00000}, {"rail", 0xC0A00000}, {"corvant", 0xC0A00000},
        {"drdynvc", 0xC0800000}, {"RDPDR", 0xC0800000},   {"rdpsnd", 0xC0000000}, {"ZODAZOR", 0xC0000000},
        {"riruzad", 0x00200000}, {"rdpgfx", 0},           {"", 0},                {"cliprdr2", 0},
    };
    for (const auto& svc : svcs)
        EXPECT_EQ(getKnownSvcOptions(QString::fromUtf8(svc.first)), svc.second) << svc.first;

    const std::pair<const char*, const char*> dvcs[] = {
        {"audin", "AUDIO_INPUT"}, {"Disp", "Microsoft::Windows::RDS::DisplayControl"}, {"ECHO", "ECHO"},
        {"touch", "Microsoft::Windows::RDS::Input"}, {"tsmf", "TSMF"},
        {"rdpgfx", "Microsoft::Windows::RDS::Graphics"}, {"MyChannel", "MyChannel"}, {"", ""},
    };
    for (const auto& dvc : dvcs)
        EXPECT_EQ(getKnownDvcListenerName(QString::fromUtf8(dvc.first)), QString::fromUtf8(dvc.second)) << dvc.first;
}

TEST(ChannelNames, UserNameForms) {
    // The backslash form puts the domain first and the @ form puts it last. With two backslashes
    // only the first two parts count: the user is "b" and the "c" is dropped.
    const std::array<const char*, 3> cases[] = {
        {"DOM\\alice", "alice", "DOM"}, {"alice@dom.example", "alice", "dom.example"},
        {"alice", "alice", ""},         {"A\\b\\c", "b", "A"},
    };
    for (const auto& c : cases) {
        QString user, domain;
        EXPECT_EQ(rdpc_parse_username(QString::fromUtf8(c[0]), user, domain), 0);
        EXPECT_EQ(user, QString::fromUtf8(c[1])) << c[0];
        EXPECT_EQ(domain, QString::fromUtf8(c[2])) << c[0];
    }
}

// Tests call peer, parse, withManager and rdpc_client_load_addins in that order. As peer replaces
// the session, a manager installed before it would be lost with the old one.
class PostFilterTest : public ClientOptionsTest {
protected:
    // A new session whose browser declared the peer type.
    void peer(int clientType, int protocol) {
        // The tests use 0, 0 for a browser, 1, 2 for the older accelerated client and 1, 3 for the
        // new one.
        session = std::make_shared<OptionsSession>();
        session->browser->clientType = clientType;
        session->browser->nativeRdpProtocol = protocol;
        settings = session->makeSettings();
        // A fatal assertion leaves only this helper; the calling test would run on with null
        // settings.
        ASSERT_TRUE(settings);
    }
    // The context and the test share the manager, so the test can read afterwards what was loaded
    // into it.
    std::shared_ptr<FakeChannels> withManager() {
        auto manager = std::make_shared<FakeChannels>();
        session->context->channels = manager;
        return manager;
    }
};

// The name alone decides what is a duplicate: the first entry stays with its arguments and later
// ones do not change it. An empty description is ignored.
TEST_F(PostFilterTest, AddsEachChannelOnce) {
    rdpc_client_add_static_channel(settings, {"rdpsnd", "first"});
    rdpc_client_add_static_channel(settings, {"rdpsnd", "second"});
    rdpc_client_add_static_channel(settings, {});
    rdpc_client_add_dynamic_channel(settings, {"echo"});
    rdpc_client_add_dynamic_channel(settings, {"echo", "again"});
    EXPECT_EQ(joined(settings->StaticChannelArray), QStringLiteral("rdpsnd,first"));
    EXPECT_EQ(joined(settings->DynamicChannelArray), QStringLiteral("echo"));
}

TEST_F(PostFilterTest, FeatureSwitchesGateDeviceOptions) {
    struct Case {
        const char* config;
        QStringList arguments;
        // Expected records in the form devices() writes. The drive word U leaves none and only
        // permits uploads, while a drive with a path, as in "/drive:d,/x", becomes a record of
        // type 8.
        const char* devices;
        bool upload;
        // Empty when the session is not closed. The gate needs a real value: a bare "/drive" or
        // one with only empty parts closes nothing.
        const char* close;
    };
    const Case cases[] = {
        {"", {"/drive:U"}, "", true, ""},
        {"[Features]\nDriveRedirection = true\n", {"/drive:U"}, "", true, ""},
        {"[Features]\nDriveRedirection = false\n", {"/drive:U"}, "", false, "Unsupported feature : DriveRedirection"},
        {"[Features]\nDriveRedirection = false\n", {"/drive:home,/home/u"}, "", false,
         "Unsupported feature : DriveRedirection"},
        {"[Features]\nDriveRedirection = false\n", {"/drive"}, "", false, ""},     // no value: not gated
        {"[Features]\nDriveRedirection = false\n", {"/drive:,,"}, "", false, ""},  // only empty parts
        {"[Features]\nDriveRedirection = false\n", {"/printer:P1", "/serial:COM1"}, "4:P1:|1:COM1:", false, ""},
        {"[Features]\nPrinterRedirection = false\n", {"/printer:P1,Drv", "/drive:d,/x"}, "8:d:/x", false,
         "Unsupported feature : PrinterRedirection"},
        {"[Features]\nSerialRedirection = false\n", {"/serial:COM1"}, "", false, "Unsupported feature : SerialRedirection"},
        {"[Features]\nSmartcardRedirection = false\n", {"/smartcard:SC"}, "", false,
         "Unsupported feature : SmartcardRedirection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        useConfiguration(QString::fromUtf8(c.config));
        // A new session for each case, since the upload permission and the list of close reasons
        // would otherwise carry over.
        peer(0, 0);
        EXPECT_EQ(parse(c.arguments), 0);  // the parse itself goes on
        EXPECT_EQ(devices(*settings), QString::fromUtf8(c.devices));
        EXPECT_EQ(session->uploadAllowed, c.upload);
        EXPECT_EQ(session->closes.join('|'), QString::fromUtf8(c.close));
    }

    // The filter's own answer for a forbidden device option.
    useConfiguration(QStringLiteral("[Features]\nDriveRedirection = false\n"));
    // Built by hand as if already parsed, because parse returns 0 even for a forbidden option and
    // so does not show the filter's own answer.
    COMMAND_LINE_ARGUMENT row(QStringLiteral("drive"), ARG_VALUE_REQUIRED | ARG_PRESENT | ARG_VALUE_PRESENT, {}, {},
                              QStringLiteral("x,/y"), 1, {}, {}, true);
    EXPECT_EQ(rdpc_client_command_line_post_filter(settings, session->clientSession(), &row), PARSE_ERROR);
    // The same row under another name passes, which shows that each switch applies to its own
    // option only.
    row.name = QStringLiteral("printer");
    EXPECT_EQ(rdpc_client_command_line_post_filter(settings, session->clientSession(), &row), 0);
}

// The answer is -1 when the kind or its value is missing, 0 for a kind that is not known, and 1
// when the entry was accepted.
TEST_F(PostFilterTest, DeviceFunctionAnswersAndRecords) {
    const std::shared_ptr<IClientSession> client = session->clientSession();
    EXPECT_EQ(rdpc_client_add_device_channel(settings, client, {}), -1);
    EXPECT_EQ(rdpc_client_add_device_channel(settings, client, {"drive"}), -1);
    EXPECT_EQ(rdpc_client_add_device_channel(settings, client, {"usb", "x"}), 0);
    EXPECT_EQ(rdpc_client_add_device_channel(settings, client, {"Drive", "x"}), 0);  // words are exact
    EXPECT_FALSE(settings->DeviceRedirection);
    // The word D permits downloads and counts as accepted, but creates no record, so device
    // redirection stays off until the printer comes.
    EXPECT_EQ(rdpc_client_add_device_channel(settings, client, {"drive", "D"}), 1);
    EXPECT_TRUE(session->downloadAllowed);
    EXPECT_FALSE(settings->DeviceRedirection);
    EXPECT_EQ(rdpc_client_add_device_channel(settings, client, {"printer", "P", "Drv", "extra"}), 1);
    EXPECT_TRUE(settings->DeviceRedirection);
    ASSERT_EQ(settings->DeviceArray.size(), 1u);
    const RDPDR_DEVICE* printer = settings->DeviceArray.front();
    EXPECT_EQ(printer->Id, 0u);
    EXPECT_TRUE(dynamic_cast<const RDPDR_PRINTER*>(printer));
    // The device refers to its settings weakly, hence the lock(); the comparison also shows that
    // they are still alive.
    EXPECT_EQ(printer->Settings.lock(), settings);
    EXPECT_EQ(devices(*settings), QStringLiteral("4:P:Drv"));
}

TEST_F(PostFilterTest, NewAcceleratedClientGetsNoBuiltInChannels) {
    // Static entries are separated by two semicolons, dynamic ones by one, and commas separate the
    // words within an entry.
    const QStringList arguments{"/microphone", "/echo", "/auto-resize", "/multitouch", "/multimedia:x", "/clipboard",
                                "/gfx:h264", "/app:notepad", "/vc:cliprdr;;unknownsvc", "/dvc:echo;x,L"};
    peer(1, 3);
    ASSERT_EQ(parse(arguments), 0);
    EXPECT_TRUE(settings->DynamicChannelArray.isEmpty());
    auto manager = withManager();
    // In this mode a browser also gets "rail"; here it must not appear, since this client receives
    // only the channels it named.
    settings->RemoteApplicationMode = true;
    rdpc_client_load_addins(session->context);
    // Only what the peer named, each forwarded to it.
    EXPECT_EQ(joined(settings->StaticChannelArray), QStringLiteral("cliprdr,c0a00000,proxy|unknownsvc,0,proxy"));
    // A known name gets its listener looked up, so "echo" becomes "echo,ECHO". An entry that
    // brings its own, like "x,L", keeps it.
    EXPECT_EQ(joined(settings->DynamicChannelArray), QStringLiteral("echo,ECHO,proxy|x,L,proxy"));
    EXPECT_EQ(joined(manager->loaded), joined(settings->StaticChannelArray));
    EXPECT_FALSE(settings->DeviceRedirection);
    EXPECT_EQ(manager->session.lock(), std::static_pointer_cast<IRdpSession>(session));
}

TEST_F(PostFilterTest, BrowserGetsBuiltInsThenItsOwnEntries) {
    peer(0, 0);
    ASSERT_EQ(parse({"/microphone", "/echo", "/clipboard", "/gfx:h264", "/vc:mychan,extra;;other",
                     "/dvc:dchan,p1"}),
              0);
    settings->RemoteApplicationMode = true;
    auto manager = withManager();
    rdpc_client_load_addins(session->context);
    // Built-in channels come first and the peer's own entries after them, without the "proxy"
    // word. Clipboard brings cliprdr, the application mode rail, and the dynamic channels drdynvc.
    EXPECT_EQ(joined(settings->StaticChannelArray),
              QStringLiteral("rdpsnd|rdpdr|cliprdr|rail|drdynvc|ZODAZOR|RIRUZAD|CORVANT|mychan,extra|other"));
    EXPECT_EQ(joined(settings->DynamicChannelArray), QStringLiteral("audin|echo|rdpgfx|dchan,p1"));
    EXPECT_EQ(joined(manager->loaded), joined(settings->StaticChannelArray));
    EXPECT_TRUE(settings->DeviceRedirection);
    EXPECT_TRUE(settings->AudioCapture);

    // Without clipboard, RemoteApp, pipeline or any dynamic channel.
    peer(0, 0);
    ASSERT_EQ(parse({"/clipboard:off"}), 0);
    // The new session has no fake manager yet, so one has to be installed again before loading.
    manager = withManager();
    rdpc_client_load_addins(session->context);
    // With no dynamic channel to carry, drdynvc is left out along with cliprdr and rail.
    EXPECT_EQ(joined(settings->StaticChannelArray), QStringLiteral("rdpsnd|rdpdr|ZODAZOR|RIRUZAD|CORVANT"));
    EXPECT_FALSE(settings->AudioCapture);
}

TEST_F(PostFilterTest, OldAcceleratedClientGetsBuiltInsAndForwardedChannels) {
    peer(1, 2);  // pass-through: relayed raw
    ASSERT_EQ(parse({"/echo", "/vc:mine", "/dvc:audin"}), 0);
    auto manager = withManager();
    rdpc_client_load_addins(session->context);
    // Both sources are combined: built-in channels stay plain, while those the client named carry
    // options and "proxy". "mine" is an unknown name, so its options are 0.
    EXPECT_EQ(joined(settings->StaticChannelArray),
              QStringLiteral("rdpsnd|rdpdr|drdynvc|ZODAZOR|RIRUZAD|CORVANT|mine,0,proxy"));
    EXPECT_EQ(joined(settings->DynamicChannelArray), QStringLiteral("echo|audin,AUDIO_INPUT,proxy"));
    // No microphone option was given; capture is on because the client itself asked for the audin
    // channel.
    EXPECT_TRUE(settings->AudioCapture);
}

TEST_F(PostFilterTest, NoChannelManagerEndsTheSession) {
    // Without a manager the add-in loading reports one error to the session and stops before it
    // adds any channel.
    session->context->channels.reset();
    rdpc_client_load_addins(session->context);
    EXPECT_EQ(session->rdpErrors, QStringList{"Corvan Portavo version 3 can't connect to older version of Ferrow Server"});
    EXPECT_TRUE(settings->StaticChannelArray.isEmpty());
}

TEST_F(PostFilterTest, ChecksumOfAMissingFileIsEmptyAndLogged) {
    LogCapture log;
    // Qt treats a null and an empty QString as equal, so this accepts either; the log line is what
    // tells a missing file apart.
    EXPECT_EQ(fileChecksum(QStringLiteral("/nonexistent/portavo-check")), QString());
    EXPECT_TRUE(log.all().contains(QLatin1String("Could not open file (fileChecksum) ")));
}
