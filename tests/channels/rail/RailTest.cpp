// The RemoteApp channel against a scripted host (MS-RDPERP PDUs over the
// real static channel manager and protocol engine): the handshake answer,
// the Client Execute the settings make, the host's informational PDUs and
// the client PDUs of the other senders, checked against MS-RDPERP 4's
// published samples where there is one.

#include "ChannelTestSupport.h"

#include "channels/framework/AddinTable.h"
#include "channels/rail/Rail.h"
#include "rdp/settings/Settings.h"
#include "channels/rail/RailPlugin.h"

#include <QFile>

namespace {

using namespace chantest;

// Decodes a sample kept as hex text: lines starting with # are left out, the others are joined,
// and fromHex skips characters that are not hex digits, such as blanks. A file that cannot be
// opened fails the test without stopping it, and the result is then empty.
QByteArray vector(const char* name) {
    QFile file(QStringLiteral(RAIL_VECTORS_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QByteArray hex;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.startsWith('#'))
            hex += line;
    return QByteArray::fromHex(hex);
}

// Type 5, length 8, then the build number in little-endian order: B0 1D 00 00 is 0x1DB0, or 7600.
const QByteArray kHandshake7600 = bytes({0x05, 0x00, 0x08, 0x00, 0xB0, 0x1D, 0x00, 0x00});

// A Client Execute with flags 0 and the three strings, each with its NUL.
QByteArray execPdu(const QString& exe, const QString& dir, const QString& args) {
    // The 12 below is the fixed part: 4 bytes of header, 2 of flags and 3 * 2 of string lengths.
    // The string lengths count bytes and include the NUL, so "||calc" counts as 14.
    const QByteArray e = utf16z(exe), d = utf16z(dir), a = utf16z(args);
    return le16(0x0001) + le16(uint16_t(12 + e.size() + d.size() + a.size())) + le16(0) + le16(uint16_t(e.size())) +
           le16(uint16_t(d.size())) + le16(uint16_t(a.size())) + e + d + a;
}

// Runs the built-in rail plugin on channel 1004 with a 1280 by 800 desktop. Tests feed it through
// host() and read what the client sent through replies(), which empties the sent queue; what one
// step sent has to be checked before the next step adds to it.
class Rail : public ChannelFixture {
protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        settings = rdp->settings();
        settings->DesktopWidth = 1280;
        settings->DesktopHeight = 800;
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"rail"}));
        ASSERT_EQ(manager->channelCount(), 1);
        // The cast is unchecked. It holds because the add-in was loaded by name without the
        // "proxy" argument, which gives the built-in plugin and not a proxied one.
        plugin = static_cast<railPlugin*>(manager->plugin(0));
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(manager->staticChannels()[0].name, QByteArray("rail"));
        EXPECT_EQ(manager->staticChannels()[0].options, 0xC0A00000u);
        EXPECT_EQ(plugin->order, nullptr) << "no order record before the channel connects";
        // Called too early on purpose: there is no order record and the channel is not open. The
        // call must return without sending, and the empty replies() after connect() shows that,
        // and also that connecting alone sends nothing.
        plugin->rail_send_handshake_order();
        connect();
        ASSERT_NE(plugin->order, nullptr);
        EXPECT_TRUE(replies().isEmpty());
    }
    // One host message on the channel; true when the channel took it.
    bool host(const QByteArray& pdu) { return receive(1004, channelPdu(uint32_t(pdu.size()), 0x03, pdu)); }
    // The messages the client sent on the channel, their chunks joined.
    QVector<QByteArray> replies() {
        QVector<QByteArray> out;
        QByteArray message;
        for (const SentChunk& c : sentChunks()) {
            EXPECT_EQ(c.channelId, 1004);
            // Works in both directions: a first flag while bytes are held means that the previous
            // message lacked its end, and a missing first flag with nothing held means a chunk
            // without a beginning.
            EXPECT_EQ(bool(c.flags & 0x01), message.isEmpty()) << "a first chunk starts each message";
            message += c.data;
            if (c.flags & 0x02) {
                EXPECT_EQ(uint32_t(message.size()), c.length);
                out.append(message);
                message.clear();
            }
        }
        EXPECT_TRUE(message.isEmpty()) << "a message without its last chunk";
        // Makes the next call return just what was sent after this one; a second call right away
        // gives an empty list.
        rdpSession->host.sent.clear();
        return out;
    }
    // The answer to a host Handshake: our handshake, status and execute.
    QVector<QByteArray> answer(const QByteArray& execute) {
        return {kHandshake7600, vector("client-status.hex"), execute};
    }

    // The plugin reads the settings when it makes a Client Execute, so a test may change them
    // after connect().
    std::shared_ptr<rdpSettings> settings;
    // Borrowed: the manager deletes its plugins, so the pointer must not be used after the manager
    // has closed or freed them.
    railPlugin* plugin = nullptr;
};

TEST_F(Rail, TheHostsHandshakeIsAnsweredAndTheProgramStarted) {
    settings->RemoteApplicationProgram = QStringLiteral("||calc");
    settings->ShellWorkingDirectory = QStringLiteral("C:\\Temp");
    settings->RemoteApplicationCmdLine = QStringLiteral("-x");
    const QByteArray execute = execPdu("||calc", "C:\\Temp", "-x");
    // "||calc" is 7 UTF-16 units with its NUL, "C:\Temp" is 8 and "-x" is 3; at two bytes each
    // that is 14, 16 and 6, and the PDU is 48 bytes long.
    ASSERT_EQ(execute.size(), 12 + 14 + 16 + 6);

    EXPECT_TRUE(host(le16(5) + le16(8) + le32(9600)));
    EXPECT_EQ(replies(), answer(execute)) << "no System Parameters Update";
    // The host announced 9600, yet the record holds 7600: the client's own build number is stored
    // there for the answer, so the host's cannot be read from it afterwards.
    EXPECT_EQ(plugin->order->handshake.buildNumber, 7600u);
    // The prepared parameters are kept, not sent: the whole desktop as work area.
    EXPECT_EQ(plugin->order->sysparam.params, 0x9Fu);
    EXPECT_EQ(plugin->order->sysparam.highContrast.flags, 0x7Eu);
    // The corner is inclusive: a width of 1280 gives 1279.
    EXPECT_EQ(plugin->order->sysparam.workArea.right, 1279);
    EXPECT_EQ(plugin->order->sysparam.workArea.bottom, 799);

    // The published host handshake, and a second one: the whole answer again.
    EXPECT_TRUE(host(vector("handshake-1.hex")));
    EXPECT_EQ(replies(), answer(execute));
}

// What the Client Execute carries for the settings' program, directory,
// command line and session name.
TEST_F(Rail, TheClientExecuteNamesTheAliasOrElseTheAgent) {
    struct Case {
        const char* name;
        QString program, dir, cmdLine, sessionName;
        QString sentExe, sentDir, sentArgs;
        const char* logged;
    };
    const QString agent = QStringLiteral("||ZvTSAgent");
    // Two leading bars make an alias, whose directory and command line go out as they are, without
    // the session name. Otherwise the agent is named, the directory is emptied and the command
    // line replaced. The session name stands in quotes, so a quote inside it would end it early,
    // and the -evil in that case would become an argument of its own.
    const Case cases[] = {
        {"an alias with its directory and command line", "||calc", "C:\\Temp", "-x", "Sales", "||calc", "C:\\Temp",
         "-x", nullptr},
        {"no alias: the agent with the session name", "notepad.exe", "C:\\Temp", "-x", "Sales", agent, "",
         "-rdp6 -s \"Sales\"", nullptr},
        {"no session name", "notepad.exe", "", "", "", agent, "", "-rdp6", nullptr},
        {"one bar is no alias", "|calc", "", "", "", agent, "", "-rdp6", nullptr},
        {"a name with a double quote is left out", "", "", "", "Sa\" -evil \"les", agent, "", "-rdp6",
         "session name left out"},
        {"a name with a control character is left out", "", "", "", "Sa\nles", agent, "", "-rdp6",
         "session name left out"},
        {"a name with spaces and non-ASCII letters", "", "", "", "Büro 2", agent, "", "-rdp6 -s \"Büro 2\"",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->RemoteApplicationProgram = c.program;
        settings->ShellWorkingDirectory = c.dir;
        settings->RemoteApplicationCmdLine = c.cmdLine;
        settings->ConnectionName = c.sessionName;
        LogCapture log;
        EXPECT_TRUE(plugin->rail_client_execute());
        EXPECT_EQ(replies(), QVector<QByteArray>{execPdu(c.sentExe, c.sentDir, c.sentArgs)});
        if (c.logged)
            EXPECT_TRUE(log.contains(QLatin1String(c.logged)));
    }
    // 16 characters of arguments are 34 bytes with the NUL.
    EXPECT_EQ(utf16z(QStringLiteral("-rdp6 -s \"Sales\"")).size(), 34);
}

TEST_F(Rail, StringsBeyondTheSixteenBitLengthsSendNoClientExecute) {
    settings->RemoteApplicationProgram = QStringLiteral("||a");
    // 12 + 8 + 2 + (n + 1) * 2 bytes: 32755 characters fill 65534, one more
    // would wrap the lengths.
    settings->RemoteApplicationCmdLine = QString(32755, QLatin1Char('x'));
    EXPECT_TRUE(plugin->rail_client_execute());
    const QVector<QByteArray> sent = replies();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].size(), 65534);
    EXPECT_EQ(get16(sent[0], 2), 65534);

    // One character more makes 22 + 32757 * 2 = 65536 bytes, which a 16-bit length would store as
    // 0. The sender returns false and sends nothing rather than a PDU with a wrong length.
    settings->RemoteApplicationCmdLine = QString(32756, QLatin1Char('x'));
    LogCapture log;
    EXPECT_FALSE(plugin->rail_client_execute());
    EXPECT_TRUE(replies().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Client Execute not sent")));

    // The handshake and status still go out before it.
    EXPECT_TRUE(host(vector("handshake-1.hex")));
    EXPECT_EQ(replies(), (QVector<QByteArray>{kHandshake7600, vector("client-status.hex")}));
}

TEST_F(Rail, WithoutItsSettingsTheExecuteIsLoggedAndNotSent) {
    // Drops the plugin's link to the settings; the fixture still holds the object. Handshake and
    // status need no settings and go out before the execute finds them missing.
    plugin->order->settings.reset();
    LogCapture log;
    EXPECT_TRUE(host(vector("handshake-1.hex")));
    EXPECT_EQ(replies(), (QVector<QByteArray>{kHandshake7600, vector("client-status.hex")}));
    EXPECT_TRUE(log.contains(QStringLiteral("lock not acquired: Rail.cpp")));
    EXPECT_TRUE(log.contains(QStringLiteral("rail_client_execute")));
}

TEST_F(Rail, TheHostsPDUsAreKept) {
    const rdpRailOrder& o = *plugin->order;
    EXPECT_TRUE(host(vector("exec-result.hex")));
    EXPECT_EQ(o.exec_result.flags, 0x0008);
    EXPECT_EQ(o.exec_result.execResult, 3);
    EXPECT_EQ(o.exec_result.rawResult, 0x15u);
    EXPECT_EQ(o.exec_result.exeOrFile, QStringLiteral("||WrongApp"));

    EXPECT_TRUE(host(vector("minmaxinfo.hex")));
    EXPECT_EQ(o.minmaxinfo.windowId, 0x10094u);
    EXPECT_EQ(o.minmaxinfo.maxWidth, 0x648);
    EXPECT_EQ(o.minmaxinfo.maxHeight, 0x4b8);
    EXPECT_EQ(o.minmaxinfo.minTrackWidth, 0x70);
    EXPECT_EQ(o.minmaxinfo.maxTrackHeight, 0x4bc);

    EXPECT_TRUE(host(vector("localmovesize.hex")));
    EXPECT_EQ(o.localmovesize.windowId, 0x10094u);
    EXPECT_TRUE(o.localmovesize.isMoveSizeStart);
    EXPECT_EQ(o.localmovesize.moveSizeType, 8);
    EXPECT_EQ(o.localmovesize.posX, 0x52c);
    EXPECT_EQ(o.localmovesize.posY, 0x3e9);

    EXPECT_TRUE(host(vector("langbarinfo.hex")));
    EXPECT_EQ(o.langbar_info.languageBarStatus, 1u);

    // Length 9 is 4 bytes of header, 4 of parameter id and 1 of value. The value 2 counts as true,
    // so the byte is tested for being nonzero, not for being 1.
    EXPECT_TRUE(host(le16(3) + le16(9) + le32(0x0011) + u8(2)));
    EXPECT_TRUE(o.host_sysparam.screenSaverActive);
    EXPECT_FALSE(o.host_sysparam.screenSaverSecure);
    EXPECT_TRUE(host(le16(3) + le16(9) + le32(0x0077) + u8(1)));
    EXPECT_TRUE(o.host_sysparam.screenSaverSecure);
    EXPECT_TRUE(host(le16(3) + le16(9) + le32(0x0011) + u8(0)));
    EXPECT_FALSE(o.host_sysparam.screenSaverActive);

    // The application id's 512 bytes, padded with NULs.
    const QByteArray appId = utf16(QStringLiteral("Microsoft.Notepad")) + zeros(512 - 34);
    // The 4 bytes of window id and 511 of text make 515, while the header still claims 520. The
    // window id came whole but is not stored either: the PDU is taken entirely or not at all.
    EXPECT_TRUE(host(le16(0x0F) + le16(520) + le32(0x20052) + appId.left(511)));
    EXPECT_EQ(o.get_appid_resp.windowId, 0u) << "a 515-byte body is dropped";
    EXPECT_TRUE(host(le16(0x0F) + le16(520) + le32(0x20052) + appId));
    EXPECT_EQ(o.get_appid_resp.windowId, 0x20052u);
    EXPECT_EQ(o.get_appid_resp.applicationId, QStringLiteral("Microsoft.Notepad"));

    // An unknown type is taken and ignored.
    EXPECT_TRUE(host(le16(0x18) + le16(8) + le32(1)));
    EXPECT_TRUE(replies().isEmpty()) << "none of these is answered";
}

TEST_F(Rail, PDUsCutShortAreDroppedAndTheValuesBeforeThemKept) {
    EXPECT_TRUE(host(vector("exec-result.hex")));
    EXPECT_TRUE(host(vector("minmaxinfo.hex")));
    EXPECT_TRUE(host(vector("localmovesize.hex")));
    EXPECT_TRUE(host(vector("langbarinfo.hex")));
    const QByteArray kept[] = {
        vector("exec-result.hex"), vector("minmaxinfo.hex"), vector("localmovesize.hex"),
        vector("langbarinfo.hex"), le16(3) + le16(9) + le32(0x0011) + u8(1),
    };
    // A copy by value, taken once the whole PDUs are stored. The reference o below follows the
    // live record, so comparing the two shows a change made by a cut PDU.
    const rdpRailOrder before = *plugin->order;
    for (const QByteArray& pdu : kept) {
        SCOPED_TRACE(pdu.toHex().constData());
        // The loop below starts at 4 to keep the header's type and length, so the PDU is still
        // recognised by its type but comes one byte short.
        QByteArray cut = pdu.left(pdu.size() - 1);
        // Every value changed, so that a partial read would show.
        for (int i = 4; i < cut.size(); ++i)
            cut[i] = char(0x5A);
        EXPECT_TRUE(host(cut)) << "the receive handler reports success to the plugin base";
    }
    const rdpRailOrder& o = *plugin->order;
    EXPECT_EQ(o.exec_result.exeOrFile, before.exec_result.exeOrFile);
    EXPECT_EQ(o.exec_result.rawResult, before.exec_result.rawResult);
    EXPECT_EQ(o.minmaxinfo.maxTrackHeight, before.minmaxinfo.maxTrackHeight);
    EXPECT_EQ(o.localmovesize.posY, before.localmovesize.posY);
    EXPECT_EQ(o.langbar_info.languageBarStatus, before.langbar_info.languageBarStatus);
    EXPECT_FALSE(o.host_sysparam.screenSaverActive);

    // A 3-byte message and a Handshake with a 2-byte body: nothing sent,
    // nothing stored.
    EXPECT_TRUE(host(bytes({0x05, 0x00, 0x08})));
    EXPECT_TRUE(host(le16(5) + le16(6) + le16(0x1DB0)));
    // No whole handshake has come in this test, so this is still the initial 0; an answer to the
    // short one would have stored 7600.
    EXPECT_EQ(plugin->order->handshake.buildNumber, 0u);
    // An execute result whose text is longer than what came.
    EXPECT_TRUE(host(le16(0x80) + le16(20) + zeros(10) + le16(40) + utf16(QStringLiteral("||x"))));
    // The text length says 40 bytes while three characters, 6 bytes, follow. The name from the
    // earlier whole PDU must survive.
    EXPECT_EQ(o.exec_result.exeOrFile, before.exec_result.exeOrFile);
    EXPECT_TRUE(replies().isEmpty());
}

// The senders no part of this server calls yet, each against its published
// sample (MS-RDPERP 4) or its layout.
TEST_F(Rail, TheOtherSendersWriteTheirPublishedPDUs) {
    // The cases share this live record, so a value set by one is still there for the later ones. A
    // case that depends on a field has to set it or rely on what it holds by then, which makes the
    // order of the table matter.
    rdpRailOrder& o = *plugin->order;
    struct Case {
        const char* name;
        std::function<void()> send;
        QVector<QByteArray> sent;
    };
    const Case cases[] = {
        {"high contrast", [&] {
             // param names the one parameter that rail_send_client_sysparam_order writes; params,
             // used further down, is a set of bits for several.
             o.sysparam.param = 0x43;
             o.sysparam.highContrast.flags = 0x7E;
             plugin->rail_send_client_sysparam_order();
         }, {vector("sysparam.hex")}},
        {"activate", [&] { plugin->rail_send_client_activate_order(0x1014e, true); }, {vector("activate.hex")}},
        {"system menu", [&] {
             o.sysmenu.windowId = 0x90122;
             // A coordinate may be negative, for a point left of the screen: as a signed 16-bit
             // value, -92 goes out as 0xFFA4.
             o.sysmenu.left = -92;
             o.sysmenu.top = 586;
             plugin->rail_send_client_sysmenu_order();
         }, {vector("sysmenu.hex")}},
        {"minimize", [&] { plugin->rail_send_window_minimize(0x20052); }, {vector("syscommand.hex")}},
        {"close, maximize, restore", [&] {
             // Three sends in one case must come back as three messages in the same order. Length
             // 10 is 4 bytes of header, 4 of window id and 2 of command; the commands are Windows'
             // SC_CLOSE, SC_MAXIMIZE and SC_RESTORE.
             plugin->rail_send_window_close(1);
             plugin->rail_send_window_maximize(2);
             plugin->rail_send_window_restore(3);
         }, {le16(4) + le16(10) + le32(1) + le16(0xF060), le16(4) + le16(10) + le32(2) + le16(0xF030),
             le16(4) + le16(10) + le32(3) + le16(0xF120)}},
        {"notify event", [&] {
             o.notify_event.windowId = 0x201aa;
             o.notify_event.notifyIconId = 2;
             o.notify_event.message = 0x204;
             plugin->rail_send_client_notify_event_order();
         }, {vector("notify-event.hex")}},
        {"window move", [&] {
             o.window_move.windowId = 0x20020;
             o.window_move.windowRect = RECTANGLE_16{0x309, 0x100, 0x5db, 0x188};
             plugin->rail_send_client_window_move_order();
         }, {vector("windowmove.hex")}},
        {"get application id", [&] { plugin->rail_send_client_get_appid_req_order(0x20052); },
         {vector("get-appid-req.hex")}},
        {"language bar", [&] {
             o.langbar_info.languageBarStatus = 1;
             plugin->rail_send_client_langbar_info_order();
         }, {vector("langbarinfo.hex")}},
        {"desktop resize", [&] { plugin->rail_send_desktop_resize(1280, 800); },
         {le16(3) + le16(16) + le32(0xF001) + le16(0) + le16(0) + le16(1279) + le16(799)}},
        {"every prepared parameter, in its order", [&] {
             // The bits choose which parameters go out, one PDU for each, in an order that the
             // sender fixes, with the work area last. The high contrast PDU has 5 * 4 = 20 bytes:
             // header, id, flags, text length, and "A" with its NUL. Booleans that no case has set
             // go out as 0.
             o.sysparam.params = 0xFF;
             o.sysparam.highContrast.colorScheme = QStringLiteral("A");
             o.sysparam.highContrast.flags = 1;
             o.sysparam.mouseButtonSwap = true;
             o.sysparam.taskbarPos = RECTANGLE_16{1, 2, 3, 4};
             o.sysparam.workArea = RECTANGLE_16{0, 0, 9, 9};
             plugin->rail_send_client_sysparams_order();
         }, {le16(3) + le16(20) + le32(0x43) + le32(1) + le32(4) + utf16z(QStringLiteral("A")),
             le16(3) + le16(16) + le32(0xF000) + le16(1) + le16(2) + le16(3) + le16(4),
             le16(3) + le16(9) + le32(0x21) + u8(1), le16(3) + le16(9) + le32(0x45) + u8(0),
             le16(3) + le16(9) + le32(0x25) + u8(0), le16(3) + le16(9) + le32(0x100B) + u8(0),
             le16(3) + le16(16) + le32(0x2F) + le16(0) + le16(0) + le16(9) + le16(9)}},
        {"an id with no value", [&] {
             // An id for which the sender has no value to write still goes out, as header and id
             // alone, 8 bytes in all.
             o.sysparam.param = 0x1234;
             plugin->rail_send_client_sysparam_order();
         }, {le16(3) + le16(8) + le32(0x1234)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        EXPECT_EQ(replies(), c.sent);
    }
}

}  // namespace
