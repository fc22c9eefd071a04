/*
 * Checks how setup text turns into the members of RdpSetup, what is derived from them and what may
 * appear in the log. Most tests send text through load(), which parses it into a new object, and
 * compare single members read by small getter functions kept in tables. The table from plainKeys()
 * is used twice, once with the right type letters and once with wrong ones, where the line must
 * end up in the variables map. FakeDownload takes the place of the secured copy, whose lines
 * replace the given ones before any member is set. Log tests start a LogCapture before the load
 * they observe.
 */
#include "SettingsTestSupport.h"

#include "settings/GwSetup.h"
#include "settings/PasswordCipher.h"
#include "settings/RdpSetup.h"
#include "settings/ISecuredSetupDownload.h"
#include "settings/SetupLog.h"
#include "settings/Xtea.h"
#include "rdp/locale/TimeZones.h"

#include <QVariant>

#include <functional>
#include <vector>

namespace {

// No secured download is installed, so a text with one non-empty BrokerData5 line would be refused
// here. The tests of that path build their own RdpSetup. The log flag is off.
RdpSetup load(const QByteArray& text)
{
    RdpSetup setup;
    EXPECT_TRUE(setup.loadData(text, 5, false));
    return setup;
}

// One setup key whose value goes straight into a member.
struct KeyCase {
    // The whole prefix with type letter and both colons, such as "desktopwidth:i:", so that key,
    // value and a newline make a complete line.
    const char* key;
    const char* value;
    // Reads the member as a QVariant, which lets number, boolean and text rows share one
    // comparison.
    std::function<QVariant(const RdpSetup&)> get;
    // What the member holds in a setup that has loaded nothing.
    QVariant byDefault;
    QVariant loaded;
};

// The lambda captures nothing, so it can be stored in a table and applied to whichever setup the
// test has at hand. The argument may be a path, as in digitalSignature.version.
#define GET(expr) [](const RdpSetup& s) { return QVariant::fromValue(s.expr); }
// 1234 is none of the defaults in the table, so a key that is not read cannot pass unnoticed.
#define INT_KEY(key, member, def) {key, "1234", GET(member), QVariant(int(def)), QVariant(1234)}
// The text is chosen as the opposite of the default: a member that starts true is given "0", one
// that starts false is given "5". The 5 also shows that a value other than 1 counts as true.
#define BOOL_KEY(key, member, def) {key, (def) ? "0" : "5", GET(member), QVariant(bool(def)), QVariant(!(def))}
// The value holds a blank and a colon, so it is damaged if the line is cut at a later colon or at
// a blank.
#define TEXT_KEY(key, member, def) {key, "v:a l:ue", GET(member), QVariant(QStringLiteral(def)), QVariant(QStringLiteral("v:a l:ue"))}

// A key with two rows fills two members: "username:s:" sets both username and gwUsername, and
// "mouse delay:i:" sets the number and the mark that it was given. Two keys may also share a
// member, as the two spellings of the load balance key do. The letter belongs to the name and does
// not fix how the value is read: "RDP_WithExplorer:s:" is read as a boolean and
// "redirectionFlags:s:" as a number. A new plain key needs a row here to be covered by both table
// tests.
std::vector<KeyCase> plainKeys()
{
    return {
        // Display and window.
        INT_KEY("screen mode id:i:", screenModeId, 2),
        INT_KEY("desktopwidth:i:", desktopWidth, 800),
        INT_KEY("desktopheight:i:", desktopHeight, 600),
        BOOL_KEY("smart sizing:i:", smartSizing, false),
        INT_KEY("session bpp:i:", sessionBpp, 32),
        TEXT_KEY("winposstr:s:", winPosStr, "0,1,0,117,554,682"),
        BOOL_KEY("InitialScreenSizeMode:i:", initialScreenSizeMode, false),
        INT_KEY("use multimon:i:", useMultimon, 0),
        INT_KEY("displayconnectionbar:i:", displayConnectionBar, 1),
        BOOL_KEY("seamless fullscreen mode:i:", seamlessFullscreenMode, false),
        TEXT_KEY("title:s:", title, ""),
        // Experience, graphics and compression.
        BOOL_KEY("disable wallpaper:i:", disableWallpaper, false),
        BOOL_KEY("disable full window drag:i:", disableFullWindowDrag, true),
        BOOL_KEY("allow desktop composition:i:", allowDesktopComposition, false),
        BOOL_KEY("allow font smoothing:i:", allowFontSmoothing, true),
        BOOL_KEY("disable menu anims:i:", disableMenuAnims, false),
        BOOL_KEY("disable themes:i:", disableThemes, false),
        BOOL_KEY("disable cursor setting:i:", disableCursorSetting, false),
        BOOL_KEY("bitmapcachepersistenable:i:", bitmapCachePersistEnable, false),
        INT_KEY("connection type:i:", connectionType, 6),
        INT_KEY("true lossless type:i:", trueLosslessType, 0),
        BOOL_KEY("ferrow acceleration:i:", ferrowAcceleration, true),
        INT_KEY("ferrow image quality:i:", ferrowImageQuality, 40),
        BOOL_KEY("text only:i:", textOnly, false),
        TEXT_KEY("image compression:s:", imageCompression, ""),
        TEXT_KEY("bulk compression:s:", bulkCompression, ""),
        TEXT_KEY("codecs:s:", codecs, ""),
        INT_KEY("show fps:i:", showFps, 0),
        INT_KEY("RDP_OrderSupport:i:", orderSupport, -1),
        INT_KEY("RDP_RenderMode:i:", renderMode, 0),
        // Host, user and connection.
        TEXT_KEY("full address:s:", fullAddress, ""),
        TEXT_KEY("portavo:s:", portavoAddress, ""),
        TEXT_KEY("NB server address:s:", portavoAddress, ""),
        BOOL_KEY("use standalone portavo:i:", useStandalonePortavo, false),
        INT_KEY("default portavo port:i:", defaultPortavoPort, 0),
        TEXT_KEY("host dns name:s:", hostDnsName, ""),
        TEXT_KEY("serverHostname:s:", serverHostname, ""),
        TEXT_KEY("username:s:", username, ""),
        TEXT_KEY("username:s:", gwUsername, ""),
        TEXT_KEY("html password:s:", password, ""),
        INT_KEY("authentication level:i:", authenticationLevel, 2),
        BOOL_KEY("prompt for credentials:i:", promptForCredentials, false),
        BOOL_KEY("negotiate security layer:i:", negotiateSecurityLayer, true),
        BOOL_KEY("ignore ssl errors:i:", ignoreSslErrors, false),
        BOOL_KEY("connect to console:i:", connectToConsole, false),
        BOOL_KEY("autoreconnection enabled:i:", autoReconnectionEnabled, true),
        TEXT_KEY("auto reconnect cookie:s:", autoReconnectCookie, ""),
        BOOL_KEY("reuse session:i:", reuseSession, false),
        TEXT_KEY("client name:s:", clientName, ""),
        TEXT_KEY("core client name:s:", coreClientName, ""),
        TEXT_KEY("rdpdr computer name:s:", rdpdrComputerName, ""),
        TEXT_KEY("license client machine name:s:", licenseClientMachineName, ""),
        INT_KEY("client build:i:", clientBuild, 0),
        TEXT_KEY("kq id:s:", kqId, ""),
        BOOL_KEY("secure data:i:", secureData, true),
        BOOL_KEY("use websockets:i:", useWebsockets, true),
        BOOL_KEY("lv client:i:", lvClient, false),
        TEXT_KEY("RDP_LVConnectionName:s:", lvConnectionName, ""),
        TEXT_KEY("QB host:s:", qbHost, ""),
        TEXT_KEY("QB user:s:", qbUser, ""),
        TEXT_KEY("QB pid:s:", qbPid, ""),
        TEXT_KEY("QB connection:s:", qbConnection, ""),
        TEXT_KEY("QB connection target:s:", qbConnectionTarget, ""),
        TEXT_KEY("authentication ticket client id:s:", authenticationTicketClientId, ""),
        TEXT_KEY("authentication ticket server id:s:", authenticationTicketServerId, ""),
        // Gateway.
        BOOL_KEY("use corvan wardlink:i:", useCorvanWardlink, false),
        INT_KEY("use wardlink creds:i:", useWardlinkCreds, 0),
        BOOL_KEY("ask wardlink creds:i:", askWardlinkCreds, false),
        TEXT_KEY("wardlink hostname:s:", wardlinkHostname, ""),
        TEXT_KEY("wardlink-hostname:s:", wardlinkHostname, ""),
        TEXT_KEY("gwusername:s:", gwUsername, ""),
        // Remote applications and shell.
        BOOL_KEY("remoteapplicationmode:i:", remoteApplicationMode, false),
        TEXT_KEY("alternate shell:s:", alternateShell, ""),
        TEXT_KEY("xrdp alternate shell:s:", xrdpAlternateShell, ""),
        TEXT_KEY("remoteapplicationcmdline:s:", remoteApplicationCmdLine, ""),
        TEXT_KEY("shell working directory:s:", shellWorkingDirectory, ""),
        TEXT_KEY("file assoc:s:", fileAssoc, ""),
        TEXT_KEY("file assoc verb:s:", fileAssocVerb, ""),
        TEXT_KEY("desktop application:s:", desktopApplication, ""),
        BOOL_KEY("RDP_WithExplorer:s:", withExplorer, false),
        // Devices and redirection.
        INT_KEY("audiomode:i:", audioMode, 2),
        INT_KEY("audiocapturemode:i:", audioCaptureMode, 0),
        INT_KEY("videoplaybackmode:i:", videoPlaybackMode, 1),
        INT_KEY("redirectprinters:i:", redirectPrinters, 0),
        BOOL_KEY("redirectcomports:i:", redirectComPorts, false),
        BOOL_KEY("redirectsmartcards:i:", redirectSmartCards, false),
        INT_KEY("redirectclipboard:i:", redirectClipboard, 1),
        BOOL_KEY("redirectposdevices:i:", redirectPosDevices, false),
        BOOL_KEY("redirectdirectx:i:", redirectDirectX, true),
        BOOL_KEY("use redirection server name:i:", useRedirectionServerName, false),
        TEXT_KEY("drivestoredirect:s:", drivesToRedirect, ""),
        TEXT_KEY("dirstoredirect:s:", dirsToRedirect, ""),
        INT_KEY("serialex:i:", serialEx, 0),
        // Printing.
        TEXT_KEY("universal printer name:s:", universalPrinterName, ""),
        TEXT_KEY("universal printer driver:s:", universalPrinterDriver, ""),
        TEXT_KEY("universal printer postscript regex:s:", universalPrinterPostscriptRegex,
                 "\\b((?i)ps|(?i)postscript)\\b"),
        BOOL_KEY("use HP Universal PS Printer Driver:i:", useHpUniversalPsPrinterDriver, false),
        TEXT_KEY("NB Printer name:s:", nbPrinterName, ""),
        BOOL_KEY("set remote default printer:i:", setRemoteDefaultPrinter, true),
        BOOL_KEY("redirect only default printer:i:", redirectOnlyDefaultPrinter, false),
        INT_KEY("ps2pdf mode:i:", ps2pdfMode, 0),
        TEXT_KEY("ps2pdf args:s:", ps2pdfArgs, ""),
        TEXT_KEY("pdfprint args:s:", pdfprintArgs, ""),
        // Keyboard, pointer and touch.
        INT_KEY("keyboardhook:i:", keyboardHook, 2),
        TEXT_KEY("keyboard detect languages:s:", keyboardDetectLanguages, ""),
        TEXT_KEY("scancodes to ignore:s:", scancodesToIgnore, ""),
        TEXT_KEY("unicodes to ignore:s:", unicodesToIgnore, ""),
        BOOL_KEY("use windows keyboard:i:", useWindowsKeyboard, false),
        BOOL_KEY("reverse mouse wheel:i:", reverseMouseWheel, false),
        BOOL_KEY("convert unicode to scancode:i:", convertUnicodeToScancode, false),
        INT_KEY("mouse delay:i:", mouseDelay, 60),
        BOOL_KEY("mouse delay:i:", mouseDelayGiven, false),
        INT_KEY("key up delay:i:", keyUpDelay, 30),
        BOOL_KEY("key up delay:i:", keyUpDelayGiven, false),
        BOOL_KEY("enableAutoKeyboard:i:", enableAutoKeyboard, true),
        BOOL_KEY("multi touch enable:i:", multiTouchEnable, true),
        BOOL_KEY("multi touch active:i:", multiTouchActive, false),
        INT_KEY("multi touch action:i:", multiTouchAction, 0),
        BOOL_KEY("nimbrel minify workaround:i:", nimbrelMinifyWorkaround, false),
        // Session timing and logging.
        INT_KEY("session keepalive seconds:i:", sessionKeepaliveSeconds, 0),
        INT_KEY("tcp keepalive time ms:i:", tcpKeepaliveTimeMs, 10000),
        INT_KEY("tcp keepalive interval ms:i:", tcpKeepaliveIntervalMs, 1000),
        INT_KEY("session heartbeat seconds:i:", sessionHeartbeatSeconds, 3),
        INT_KEY("session heartbeat probes:i:", sessionHeartbeatProbes, 5),
        INT_KEY("session timeout:i:", sessionTimeout, 0),
        TEXT_KEY("session log file:s:", sessionLogFile, ""),
        // Session recording.
        TEXT_KEY("session recording name:s:", sessionRecordingName, ""),
        INT_KEY("session recording timeout:i:", sessionRecordingTimeout, 0),
        // Single sign-on.
        TEXT_KEY("sso kerberos spn:s:", ssoKerberosSpn, ""),
        TEXT_KEY("sso kerberos t1:s:", ssoKerberosT1, ""),
        TEXT_KEY("sso kerberos t2:s:", ssoKerberosT2, ""),
        TEXT_KEY("sso oauth t1:s:", ssoOauthT1, ""),
        TEXT_KEY("sso oauth t2:s:", ssoOauthT2, ""),
        TEXT_KEY("sso oauth username claim:s:", ssoOauthUsernameClaim, ""),
        TEXT_KEY("sso saml t1:s:", ssoSamlT1, ""),
        TEXT_KEY("sso saml t2:s:", ssoSamlT2, ""),
        // Server redirection.
        INT_KEY("redirectedSessionId:i:", redirectedSessionId, 0),
        INT_KEY("redirectionFlags:s:", redirectionFlags, 0),
        TEXT_KEY("loadBalanceInfo:s:", loadBalanceInfo, ""),
        TEXT_KEY("loadbalanceinfo:s:", loadBalanceInfo, ""),
        TEXT_KEY("redirectionUsername:s:", redirectionUsername, ""),
        TEXT_KEY("redirectionDomain:s:", redirectionDomain, ""),
        TEXT_KEY("redirectionTargetFQDN:s:", redirectionTargetFqdn, ""),
        TEXT_KEY("redirectionTargetNetBiosName:s:", redirectionTargetNetBiosName, ""),
        TEXT_KEY("redirectionTsvUrl:s:", redirectionTsvUrl, ""),
        // Time zone.
        BOOL_KEY("use client timezone:i:", useClientTimezone, true),
        INT_KEY("timezone bias:i:", timezoneBias, 0),
        TEXT_KEY("timezone standard name:s:", timezoneStandardName, ""),
        INT_KEY("timezone standard bias:i:", timezoneStandardBias, 0),
        TEXT_KEY("timezone daylight name:s:", timezoneDaylightName, ""),
        INT_KEY("timezone daylight bias:i:", timezoneDaylightBias, 0),
        // Signature.
        TEXT_KEY("digital signature:s:", digitalSignature.signature, ""),
        TEXT_KEY("digital signature version:s:", digitalSignature.version, ""),
        TEXT_KEY("expiration time:s:", digitalSignature.expirationTime, ""),
    };
}

// Records what the setup passes to the download and answers with prepared lines, so tests can
// check both directions without a network.
class FakeDownload : public ISecuredSetupDownload {
public:
    bool succeed = true;
    QStringList reply;
    // Zero after a load proves that the setup decided against the secured copy.
    int calls = 0;
    QStringList seenLines;
    int seenTimeout = 0;
    bool seenLog = false;

    bool fetchAndMerge(const QStringList& lines, int timeoutSeconds, bool log, QStringList& merged) override
    {
        ++calls;
        seenLines = lines;
        seenTimeout = timeoutSeconds;
        seenLog = log;
        // The output list is written only on success, so after a failure the caller still has
        // whatever it put there.
        if (succeed)
            merged = reply;
        return succeed;
    }
};

} // namespace

class RdpSetupTest : public SettingsTest {};

TEST_F(RdpSetupTest, EveryKeyHasItsDefaultAndTakesItsValue)
{
    // Never loaded, so it shows the defaults of the constructor. It is const and serves all rows.
    const RdpSetup fresh;
    for (const KeyCase& c : plainKeys()) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.get(fresh), c.byDefault);
        const RdpSetup loaded = load(QByteArray(c.key) + c.value + "\n");
        EXPECT_EQ(c.get(loaded), c.loaded);
        // A known key must not be stored a second time as a free variable.
        EXPECT_TRUE(loaded.variables.isEmpty());
    }
}

// A known name with the wrong letter is a different key. The member keeps its default, and the
// line is stored like that of an unknown variable.
TEST_F(RdpSetupTest, TheTypeLetterBelongsToTheKey)
{
    for (const KeyCase& c : plainKeys()) {
        QByteArray key(c.key);
        // The key ends in colon, letter, colon, so the letter is second from the end. For
        // "desktopwidth:i:", 15 characters long, that is index 13.
        char& letter = key.data()[key.size() - 2];
        letter = letter == 'i' ? 's' : 'i';
        SCOPED_TRACE(key.constData());
        const RdpSetup loaded = load(key + c.value + "\n");
        EXPECT_EQ(c.get(loaded), c.byDefault);
        // Dropping the last three characters leaves the name alone: "desktopwidth:i:" becomes
        // "desktopwidth", under which the variable is stored.
        const QString name = QString::fromUtf8(key.left(key.size() - 3));
        EXPECT_EQ(loaded.variables.value(name), QString::fromUtf8(c.value));
    }
}

TEST_F(RdpSetupTest, LineSyntax)
{
    struct Case {
        QByteArray text;
        // 800 is the default, so a row that expects it says that the line did not reach the
        // member.
        int width;
        // Compared as a whole map, so a row with none given also says that nothing was stored.
        QMap<QString, QString> variables;
    };
    // A name ends two characters before the second colon. That is why "desktopwidth: i:1280" is
    // stored under "desktopwidth:" and a line with one colon is dropped. Blanks around the line
    // and the value are cut, Unicode ones included, but a blank before the first colon stays in
    // the name. Names are case-sensitive, and the last of several equal keys wins. The keys of the
    // last row are recognised and ignored, so they do not become variables. Some literals are
    // split because a hexadecimal escape would swallow a following digit or the letter d.
    const Case cases[] = {
        {"desktopwidth:i:1280", 1280, {}},
        {"desktopwidth:i:1280\n", 1280, {}},
        {"desktopwidth:i:1280\r\n", 1280, {}},
        {"   desktopwidth:i:   1280  \t\n", 1280, {}},
        {"\xC2\xA0" "desktopwidth:i:\xE2\x80\x83" "1280\xC2\xA0\n", 1280, {}},
        {"\n\n   \ndesktopwidth:i:1024\ndesktopwidth:i:1280\n", 1280, {}},
        {"Desktopwidth:i:1280\n", 800, {{"Desktopwidth", "1280"}}},
        {"desktopwidth :i:1280\n", 800, {{"desktopwidth ", "1280"}}},
        {"desktopwidth: i:1280\n", 800, {{"desktopwidth:", "1280"}}},
        {"desktopwidth:s:1280\n", 800, {{"desktopwidth", "1280"}}},
        {"desktopwidth:1280\n", 800, {}},
        {"no colon at all\n:\n", 800, {}},
        {"custom:s:one\ncustom:s:two\n", 800, {{"custom", "two"}}},
        {"custom:s:a:b:c\n", 800, {{"custom", "a:b:c"}}},
        {"Custom:s:x\ncustom:s:y\n", 800, {{"Custom", "x"}, {"custom", "y"}}},
        {"addins to use:s:x\nRDP_PLUGINS:s:y\nui language:s:z\nsession sharing:i:0\nscancode:s:1\n", 800, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        const RdpSetup setup = load(c.text);
        EXPECT_EQ(setup.desktopWidth, c.width);
        EXPECT_EQ(setup.variables, c.variables);
    }
}

// The same text is read once as a number and once as a boolean. The boolean is true exactly when
// the number is not zero, so "yes" and "true" count as false.
TEST_F(RdpSetupTest, ValuesReadAsIntegersAndBooleans)
{
    struct Case {
        const char* value;
        int width;
        bool smart;
    };
    // The whole text must be a decimal number that fits in 32 bits, otherwise the result is 0:
    // 2147483648 is one too large, and "12px" is not read as 12. The lowest value is written as a
    // subtraction because 2147483648 is no int literal.
    const Case cases[] = {
        {"1", 1, true},          {"5", 5, true},           {"-1", -1, true},       {"+7", 7, true},
        {"0", 0, false},         {"yes", 0, false},        {"true", 0, false},     {"", 0, false},
        {"2147483647", 2147483647, true}, {"-2147483648", -2147483647 - 1, true},
        {"2147483648", 0, false}, {"12px", 0, false},      {"0x10", 0, false},     {"1 2", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const RdpSetup setup =
            load(QByteArray("desktopwidth:i:") + c.value + "\nsmart sizing:i:" + c.value + "\n");
        EXPECT_EQ(setup.desktopWidth, c.width);
        EXPECT_EQ(setup.smartSizing, c.smart);
    }
}

// Covers keys that convert, limit or share their value. Several rows hold two lines, since the
// result can depend on order: username also writes the gateway user, so a gwusername line counts
// only if it comes later.
TEST_F(RdpSetupTest, KeysWithTheirOwnRules)
{
    struct Case {
        QByteArray text;
        std::function<QVariant(const RdpSetup&)> get;
        QVariant expected;
    };
    // A keyboard locale of sixteen hexadecimal digits holds two numbers: in 0000040900000410 the
    // first eight give the keyboard, 0x409, and the last eight the code page, 0x410. The short
    // form 409 sets only the keyboard and leaves an earlier code page of 1b5 alone. 1FFFFFFFF
    // needs 33 bits and becomes 0. An lv password may have 256 characters, while one of 257 leaves
    // the password empty. For "show window:i:", 0 gives an underscore and 2 a plus, and a
    // following 1 changes nothing.
    const Case cases[] = {
        {"compression:i:7", GET(compression), 1},
        {"compression:i:0", GET(compression), 0},
        {"compression:i:no", GET(compression), 0},
        {"null cursor:s:arrow", GET(nullCursor), int(Qt::ArrowCursor)},
        {"null cursor:s:Arrow", GET(nullCursor), int(Qt::BlankCursor)},
        {"null cursor:s:png", GET(nullCursor), int(Qt::CustomCursor)},
        {"show window:s:Xyz", GET(showWindow), QChar('X')},
        {"show window:s:Xyz\nshow window:s:", GET(showWindow), QChar('X')},
        {"show window:i:0", GET(showWindow), QChar('_')},
        {"show window:i:2", GET(showWindow), QChar('+')},
        {"show window:i:2\nshow window:i:1", GET(showWindow), QChar('+')},
        {"seamless type:s:corvan", GET(seamlessType), 0},
        {"seamless type:s:none", GET(seamlessType), 1},
        {"seamless type:s:microsoft", GET(seamlessType), 3},
        {"seamless type:s:Corvan", GET(seamlessType), -1},
        {"seamless type:s:none\nseamless type:s:other", GET(seamlessType), -1},
        {"session recording mode:s:Rec", GET(sessionRecordingMode), 1},
        {"session recording mode:s:record", GET(sessionRecordingMode), 1},
        {"session recording mode:s:Play", GET(sessionRecordingMode), 2},
        {"session recording mode:s:play", GET(sessionRecordingMode), 2},
        {"session recording mode:s:PLAY", GET(sessionRecordingMode), 0},
        {"codepage:x:4e4", GET(codePage), quint32(0x4e4)},
        {"kbd:x:0x00000409", GET(kbd), quint32(0x409)},
        {"kbd:x:1FFFFFFFF", GET(kbd), quint32(0)},
        {"kbd:x:zz", GET(kbd), quint32(0)},
        {"keyboard locale:x:0000040900000410", GET(kbd), quint32(0x409)},
        {"keyboard locale:x:0000040900000410", GET(codePage), quint32(0x410)},
        {"codepage:x:1b5\nkeyboard locale:s:409", GET(kbd), quint32(0x409)},
        {"codepage:x:1b5\nkeyboard locale:s:409", GET(codePage), quint32(0x1b5)},
        {"keyboard locale:i:1033", GET(kbd), quint32(1033)},
        {"RDP_OrderSupport:x:ffffffff", GET(orderSupport), -1},
        {"RDP_OrderSupport:x:1f", GET(orderSupport), 0x1f},
        {"RDP_RenderMode:x:10", GET(renderMode), 16},
        {"lv password:s:plain pw", GET(password), QStringLiteral("plain pw")},
        {"html password:s:first\nlv password:s:", GET(password), QString()},
        {QByteArray("lv password:s:") + QByteArray(257, 'p'), GET(password), QString()},
        {QByteArray("lv password:s:") + QByteArray(256, 'p'), GET(password), QString(256, QLatin1Char('p'))},
        // "Pw!" as UTF-16LE, Base64; junk outside the alphabet is skipped and
        // an odd last byte dropped.
        {"redirectionPassword:s:UAB3ACEA", GET(redirectionPassword), QStringLiteral("Pw!")},
        {"redirectionPassword:s:UA*B3A$CEA", GET(redirectionPassword), QStringLiteral("Pw!")},
        {"redirectionPassword:s:UAB3ACE=", GET(redirectionPassword), QStringLiteral("Pw")},
        {"username:s:alice\ngwusername:s:gw-bob", GET(gwUsername), QStringLiteral("gw-bob")},
        {"username:s:alice\ngwusername:s:gw-bob", GET(username), QStringLiteral("alice")},
        {"gwusername:s:gw-bob\nusername:s:alice", GET(gwUsername), QStringLiteral("alice")},
        {"mouse delay:i:0", GET(mouseDelayGiven), true},
        {"enableAutoKeyboard:i:0", GET(autoKeyboardGiven), true},
        {"timezone standard time:s:2016-3-2 2:0", GET(timezoneStandardTime),
         QDateTime(QDate(2016, 3, 2), QTime(2, 0), Qt::UTC)},
        {"timezone daylight time:s:2016-03-02T02:00", GET(timezoneDaylightTime), QDateTime()},
    };
    for (const Case& c : cases) {
        // Cut to 80 bytes so that the rows with the very long passwords do not flood the failure
        // message.
        SCOPED_TRACE(c.text.left(80).constData());
        EXPECT_EQ(c.get(load(c.text + "\n")), c.expected);
    }
}

TEST_F(RdpSetupTest, OldClientVersionKeepsTheConnectionBar)
{
    struct Case {
        QByteArray versions;
        bool old;
    };
    const Case cases[] = {
        {"1.4.4.2", true},  {"1.0.0.0", true},        {"1.4.4.3", false},
        {"1.4.4", false},   {"1.4.4.2.0", false},     {"2.0.0.0", false},
        {"1.4..2", true},   {"257.4.4.2", true},      // parts keep their low 8 bits
        {"1.4.4.2\nferrow version:s:9.0.0.0", true}, // a later line never clears it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versions.constData());
        // The bar is set to 0 first because its default is already 1, and a row with an old
        // version could not show a change otherwise.
        const RdpSetup setup = load("displayconnectionbar:i:0\nferrow version:s:" + c.versions + "\n");
        EXPECT_EQ(setup.oldClient, c.old);
        EXPECT_EQ(setup.displayConnectionBar, c.old ? 1 : 0);
    }
}

TEST_F(RdpSetupTest, TextIsUtf8)
{
    // The literal is split before the "e", which would otherwise be read as part of the
    // hexadecimal escape.
    const RdpSetup setup = load("title:s:Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n");
    EXPECT_EQ(setup.title, QStringLiteral("Grüße €"));
}

// Free variables can be asked for as text, boolean or number. The names used here are unknown
// keys, which is what puts them into the map.
TEST_F(RdpSetupTest, VariableLookups)
{
    const RdpSetup setup = load("flag:s:ON\nother:s:yes\nnumber:s:42\nword:s:abc\nempty:s:\n");
    EXPECT_EQ(setup.GetLvVar(QStringLiteral("never")), QStringLiteral("#NULL#"));
    EXPECT_EQ(setup.configlibValue(QStringLiteral("number")), QStringLiteral("42"));

    QString text;
    // The result tells whether the text is non-empty and not whether the variable exists: an
    // unknown name gives the marker #NULL# and true, while a known but empty one gives false.
    EXPECT_TRUE(setup.configlibGetStrValue("never", text));
    EXPECT_EQ(text, QStringLiteral("#NULL#"));
    EXPECT_FALSE(setup.configlibGetStrValue("empty", text));
    EXPECT_EQ(text, QString());

    // The value "ON" counts as true, but "yes" does not, so these booleans follow other rules than
    // the ones read by the setup keys.
    EXPECT_TRUE(setup.configlibGetBoolValue("flag"));
    // The length of 9 covers four letters, the zero byte and four more. Without it the array would
    // end at the zero byte and the case would not be tested.
    EXPECT_TRUE(setup.configlibGetBoolValue(QByteArray("flag\0junk", 9))) << "the name ends at a zero byte";
    EXPECT_FALSE(setup.configlibGetBoolValue("other"));
    EXPECT_FALSE(setup.configlibGetBoolValue("never"));

    EXPECT_EQ(setup.configlibGetIntValue("number"), 42);
    // Text that is no number and an unknown name both give 0, so a caller cannot tell them from a
    // stored zero.
    EXPECT_EQ(setup.configlibGetIntValue("word"), 0);
    EXPECT_EQ(setup.configlibGetIntValue("never"), 0);
}

// The format is year-month-day, blanks, hour:minute, with or without leading zeros. The result is
// in UTC, whatever the zone of the machine.
TEST_F(RdpSetupTest, ParseDateTime)
{
    struct Case {
        const char* text;
        QDateTime expected;
        bool valid;
    };
    // Blanks in front and between the parts are skipped, and what follows the minute is ignored,
    // whether a word or seconds. A "T" in place of the blank is refused, as are a sign before a
    // part, a month of 13, an hour of 25, a minute of 61 and a year too large for a number.
    const Case cases[] = {
        {"2016-3-2 2:0", QDateTime(QDate(2016, 3, 2), QTime(2, 0), Qt::UTC), true},
        {" 2024-10-27   3:05 trailing", QDateTime(QDate(2024, 10, 27), QTime(3, 5), Qt::UTC), true},
        {"2024-10-27 3:0:00.000", QDateTime(QDate(2024, 10, 27), QTime(3, 0), Qt::UTC), true},
        {"2016-03-02T02:00", QDateTime(), false},
        {"2016-13-1 1:1", QDateTime(), false},
        {"2016-1-1 25:0", QDateTime(), false},
        {"2016-1-1 1:61", QDateTime(), false},
        {"-1-1-1 1:1", QDateTime(), false},
        {"99999999999-1-1 1:1", QDateTime(), false},
        {"2016 -1-1 1:1", QDateTime(), false},
        {"", QDateTime(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime parsed = RdpSetup::ParseDateTime(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(parsed, c.expected);
            // Equal QDateTime values only denote the same instant, so a local time could pass the
            // comparison above on a machine that runs in UTC. The time specification is therefore
            // checked by itself.
            EXPECT_EQ(parsed.timeSpec(), Qt::UTC);
        } else {
            // Refused text gives a null value, not merely an invalid one.
            EXPECT_TRUE(parsed.isNull());
        }
    }
    // In range but no real date or time: invalid, for the time-zone check to refuse.
    EXPECT_FALSE(RdpSetup::ParseDateTime(QStringLiteral("2016-4-31 1:0")).isValid());
    // 24 is not refused in the way 25 is, but QTime has no such hour, so the value is still
    // invalid.
    EXPECT_FALSE(RdpSetup::ParseDateTime(QStringLiteral("2016-1-1 24:0")).isValid());
}

// The two overloads are checked against each other in both directions, from name to shape and
// back.
TEST_F(RdpSetupTest, CursorShapeNames)
{
    const QPair<const char*, Qt::CursorShape> names[] = {
        {"arrow", Qt::ArrowCursor}, {"cross", Qt::CrossCursor}, {"blank", Qt::BlankCursor},
        {"bmp", Qt::BitmapCursor},  {"png", Qt::CustomCursor},
    };
    for (const auto& n : names) {
        EXPECT_EQ(RdpSetup::QV_cursorShape(QString::fromLatin1(n.first)), n.second) << n.first;
        EXPECT_EQ(RdpSetup::QV_cursorShape(n.second), QString::fromLatin1(n.first));
    }
    // Names are case-sensitive, and an unknown one gives the blank cursor. In the other direction
    // a shape without a name gives "default".
    EXPECT_EQ(RdpSetup::QV_cursorShape(QStringLiteral("PNG")), Qt::BlankCursor);
    EXPECT_EQ(RdpSetup::QV_cursorShape(Qt::WaitCursor), QStringLiteral("default"));
}

// These values are computed when asked for, so they follow the members that were loaded last.
TEST_F(RdpSetupTest, DerivedValues)
{
    RdpSetup setup;
    // The default screen mode is 2, which means full screen and gives /f. Mode 1 gives a window,
    // whose text is built from width and height.
    EXPECT_TRUE(setup.isFullScreen());
    EXPECT_EQ(setup.getScreenSizeQrdpText(), QStringLiteral("/f"));
    setup = load("screen mode id:i:1\ndesktopwidth:i:1280\ndesktopheight:i:720\n");
    EXPECT_FALSE(setup.isFullScreen());
    EXPECT_EQ(setup.getScreenSizeQrdpText(), QStringLiteral("/size:1280x720"));

    EXPECT_EQ(load("ferrow image quality:i:75\n").imageQuality(), 75);
    // Without acceleration the quality counts as 0, even though the setup names 75.
    EXPECT_EQ(load("ferrow image quality:i:75\nferrow acceleration:i:0\n").imageQuality(), 0);

    setup.setConnectionName(QStringLiteral("Office"));
    EXPECT_EQ(setup.connectionName, QStringLiteral("Office"));
    // An empty name is replaced by the default one, so the connection does not end up nameless.
    setup.setConnectionName(QString());
    EXPECT_EQ(setup.connectionName, QStringLiteral("Ferrow"));
}

// The identifier joins host, port, user and several options with underscores. Setups that differ
// in one of these options get different identifiers and so do not count as the same shared
// session.
TEST_F(RdpSetupTest, SharedSessionId)
{
    struct Case {
        QByteArray text;
        const char* address;
        const char* user;
        const char* id;
    };
    // A port in the address wins. Without one it is 8080, or the default portavo port if given, or
    // 3389 when acceleration is off. Backslash and dot in the user name become underscores, while
    // a letter such as "ö" stays. A bare IPv6 address gets brackets. Behind a gateway the real
    // host name replaces the address, and the real port is used if there is one: with address h:1
    // and no real port the result is inner_1. Drive, seamless type and application mode turn
    // 40_1_1_-1_0_0 into 40_1_0_0_0_1.
    const Case cases[] = {
        {"", "host.example:3390", "DOM\\user.name", "host.example_3390_DOM_user_name_40_1_1_-1_0_0"},
        {"", "host.example", "jörg", "host.example_8080_jörg_40_1_1_-1_0_0"},
        {"default portavo port:i:443\n", "h", "u", "h_443_u_40_1_1_-1_0_0"},
        {"ferrow acceleration:i:0\n", "h", "u", "h_3389_u_0_1_1_-1_0_0"},
        {"", "fe80::1", "u", "[fe80::1]_8080_u_40_1_1_-1_0_0"},
        {"", "[fe80::1]", "u", "[fe80::1]_8080_u_40_1_1_-1_0_0"},
        {"", "[fe80::1]:3391", "u", "[fe80::1]_3391_u_40_1_1_-1_0_0"},
        {"drivestoredirect:s:C\nseamless type:s:corvan\nremoteapplicationmode:i:1\n", "h", "u",
         "h_8080_u_40_1_0_0_0_1"},
        {"gateway:s:true\nreal-host-name:s:inner\nreal-host-port:s:4000\n", "h:1", "u", "inner_4000_u_40_1_1_-1_0_0"},
        {"gateway:s:true\nreal-host-name:s:inner\n", "h:1", "u", "inner_1_u_40_1_1_-1_0_0"},
        // Text from the setup is never taken as a placeholder.
        {"", "a%9b%2", "u", "a%9b%2_8080_u_40_1_1_-1_0_0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        // Many rows have an empty text, so the address is needed to tell them apart.
        SCOPED_TRACE(c.address);
        const RdpSetup setup = load(c.text);
        EXPECT_EQ(setup.calcSharedSessionUniqueId(QString::fromUtf8(c.address), QString::fromUtf8(c.user)),
                  QString::fromUtf8(c.id));
    }
    RdpSetup unshared;
    // Set directly because the key "session sharing:i:" is ignored when a text is loaded. Without
    // sharing the identifier is empty.
    unshared.sessionSharing = false;
    EXPECT_EQ(unshared.calcSharedSessionUniqueId(QStringLiteral("h"), QStringLiteral("u")), QString());
}

// Lines that come back from the download replace the original ones completely: the width is 1600
// and not 1024, and the connection id is empty because the reply does not repeat it.
TEST_F(RdpSetupTest, SecuredCopyReplacesTheLines)
{
    auto download = std::make_shared<FakeDownload>();
    download->reply = QStringList() << QStringLiteral("desktopwidth:i:1600") << QStringLiteral("merged:s:yes");
    RdpSetup setup;
    // Must happen before loadData(), which asks for the secured copy while it loads.
    setup.setSecuredDownload(download);
    ASSERT_TRUE(setup.loadData("BrokerData5:s:conn-42\ndesktopwidth:i:1024\n", 9, true));
    EXPECT_EQ(download->calls, 1);
    // An unusual timeout and a log flag of true show that both arguments are handed on and not
    // replaced by fixed values.
    EXPECT_EQ(download->seenTimeout, 9);
    EXPECT_TRUE(download->seenLog);
    // The download sees trimmed-off lines without newlines, and the final newline does not add an
    // empty one.
    EXPECT_EQ(download->seenLines,
              (QStringList{QStringLiteral("BrokerData5:s:conn-42"), QStringLiteral("desktopwidth:i:1024")}));
    EXPECT_EQ(setup.desktopWidth, 1600);
    EXPECT_EQ(setup.brokerData5, QString());
    EXPECT_EQ(setup.variables.value(QStringLiteral("merged")), QStringLiteral("yes"));
}

// The BrokerData5 line stands between two others, so the test notices members set before it as
// well as after it. A failed load has to leave the object as it was.
TEST_F(RdpSetupTest, FailedSecuredCopyRefusesTheSetupUnchanged)
{
    auto download = std::make_shared<FakeDownload>();
    download->succeed = false;
    RdpSetup setup;
    setup.setSecuredDownload(download);
    EXPECT_FALSE(setup.loadData("desktopwidth:i:1024\nBrokerData5:s:conn-42\nx:s:y\n", 5, false));
    EXPECT_EQ(download->calls, 1);
    EXPECT_EQ(setup.desktopWidth, 800);
    EXPECT_EQ(setup.brokerData5, QString());
    EXPECT_TRUE(setup.variables.isEmpty());

    // Having no download installed has the same result as one that fails: the text is refused and
    // not loaded as it stands.
    RdpSetup noDownload;
    EXPECT_FALSE(noDownload.loadData("BrokerData5:s:conn-42\n", 5, false));
}

// An empty id and a repeated key both count as no id. The text is then loaded as given, which the
// width of 1024 shows, and the log says that no secured copy is used.
TEST_F(RdpSetupTest, SecuredCopyOnlyForOneNonEmptyConnectionId)
{
    const QByteArray texts[] = {
        "BrokerData5:s:\ndesktopwidth:i:1024\n",
        "BrokerData5:s:a\nBrokerData5:s:b\ndesktopwidth:i:1024\n",
    };
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.constData());
        auto download = std::make_shared<FakeDownload>();
        RdpSetup setup;
        setup.setSecuredDownload(download);
        // Created before the load, since it has to be listening when the message is written.
        LogCapture log;
        ASSERT_TRUE(setup.loadData(text, 5, true));
        EXPECT_EQ(download->calls, 0);
        EXPECT_EQ(setup.desktopWidth, 1024);
        EXPECT_TRUE(log.messages().contains(QStringLiteral("not using secure ferrow file in PV")));
    }
}

// load() passes false as its log flag and the warning still appears, so this message does not
// depend on that flag.
TEST_F(RdpSetupTest, KeyboardLocaleLineIsReportedByKeyOnly)
{
    LogCapture log;
    const RdpSetup setup = load("keyboard locale:x:0000040900000410\n");
    EXPECT_EQ(setup.kbd, 0x409u);
    const QString all = log.all();
    EXPECT_TRUE(all.contains(QLatin1String("we should not be using these variables: ")));
    EXPECT_TRUE(all.contains(QLatin1String("keyboard locale:x:")));
}

// Sends secrets in plain, encrypted and Base64 form through the paths that write log lines:
// loading, the secured copy, the signature and the shared session identifier.
TEST_F(RdpSetupTest, SecretsOfTheSetupNeverReachTheLog)
{
    char16_t xhex[512];
    // An ASSERT, since the rest of the test would search for an undefined buffer if the encryption
    // failed.
    ASSERT_EQ(encryptstringW(u"secret-xtea-pw", xhex, 512), 0);
    const QString stored = QString::fromLatin1(PasswordEncrypt(QStringLiteral("secret-stored-pw"), true, true).toHex());
    // The BrokerData5 line makes the setup ask for the secured copy, so lines are handled both
    // before and after the download. The type letters and prefixes must be right, as a misspelt
    // key would be loaded as a free variable and test something else.
    const QByteArray text = "username:s:alice\n"
                            "html password:s:secret-html-pw\n"
                            "lv password:s:secret-lv-pw\n"
                            "ferrow password:s:" + stored.toLatin1() + "\n"
                            "gwpassword:s:" + stored.toLatin1() + "\n"
                            "x password:s:" + QString::fromUtf16(xhex).toLatin1() + "\n"
                            "redirectionPassword:s:" + QByteArray("secret-redir-pw").toBase64() + "\n"
                            "auto reconnect cookie:s:secret-cookie\n"
                            "sso kerberos t1:s:secret-krb-t1\n"
                            "sso oauth t2:s:secret-oauth-t2\n"
                            "sso saml t1:s:secret-saml-t1\n"
                            "authentication ticket client id:s:secret-ticket\n"
                            "keyboard locale:s:409\n"
                            "digital signature:s:00\ndigital signature version:s:1\n"
                            "BrokerData5:s:secret-connection-id\n";
    // The secured copy gives back the same lines.
    auto download = std::make_shared<FakeDownload>();
    download->reply = QString::fromLatin1(text).split(QLatin1Char('\n'));
    LogCapture log;
    RdpSetup setup;
    setup.setSecuredDownload(download);
    ASSERT_TRUE(setup.loadData(text, 5, true));
    ASSERT_EQ(download->calls, 1);
    // The signature takes the user and the cookie from its own members, so they are copied there
    // before Calculate() runs.
    setup.digitalSignature.signedUser = setup.username;
    setup.digitalSignature.autoReconnectCookie = setup.autoReconnectCookie;
    setup.digitalSignature.Calculate();
    setup.calcSharedSessionUniqueId(QStringLiteral("h"), setup.username);
    // The x password line is the last of the password lines and wins. The check also proves that
    // the encrypted value was really decoded, so the plain password did exist in memory during the
    // test.
    EXPECT_EQ(setup.password, QStringLiteral("secret-xtea-pw"));

    const QString all = log.all();
    // An empty log would pass the searches below without proving anything.
    EXPECT_FALSE(all.isEmpty());
    // The plain values share the word "secret", so a single search covers them. The encrypted
    // forms do not contain it and are searched for one by one.
    EXPECT_FALSE(all.contains(QLatin1String("secret"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QString::fromUtf16(xhex)));
    EXPECT_FALSE(all.contains(stored));
}

// Feeds single lines to the gateway reader. A password that cannot be decoded gives an empty one
// and not the raw text, and the port stays part of the host name.
TEST(GwSetupTest, ProcessLine)
{
    GwSetup gw;
    gw.processLine(QStringLiteral("wardlink hostname:s:gw.example:443"));
    gw.processLine(QStringLiteral("username:s:gw-user"));
    gw.processLine(QStringLiteral("ferrow version:s:1.0.0.0"));
    gw.processLine(QStringLiteral("password:s:not-a-stored-value"));
    gw.processLine(QStringLiteral("domain:s:CORP"));
    gw.processLine(QStringLiteral("no prefix"));
    EXPECT_EQ(gw.activeSetup().hostname, QStringLiteral("gw.example:443"));
    EXPECT_EQ(gw.username, QStringLiteral("gw-user"));
    EXPECT_EQ(gw.password, QString());
    // The exact list shows three outcomes: an unknown key is kept as a whole line, while the
    // version line and the text without a prefix are dropped.
    EXPECT_EQ(gw.otherLines, QStringList{QStringLiteral("domain:s:CORP")});
    // Makes the object usable for another setup: host name and kept lines are cleared.
    gw.init();
    EXPECT_EQ(gw.hostname, QString());
    EXPECT_TRUE(gw.otherLines.isEmpty());
}

// Only the value is replaced, so the log still tells which key was present. The same rule serves
// setup lines and command-line options.
TEST(SetupLogTest, SecretValuesAreHiddenInLogLines)
{
    struct Case {
        const char* line;
        const char* logged;
    };
    // The mask covers everything after the prefix, so "pw:with:colons" leaves no rest behind.
    // Options are recognised with a slash, a minus, a plus or no sign at all. Leading blanks are
    // removed before the key is compared. The user name claim begins like the token keys but is no
    // secret and stays readable.
    const Case cases[] = {
        {"username:s:alice", "username:s:alice"},
        {"full address:s:rdp.example:3389", "full address:s:rdp.example:3389"},
        {"html password:s:pw:with:colons", "html password:s:***"},
        {"ferrow password:s:4142", "ferrow password:s:***"},
        {"  x password:s:ABCD", "x password:s:***"},
        {"lv password:s:pw", "lv password:s:***"},
        {"gwpassword:s:pw", "gwpassword:s:***"},
        {"redirectionPassword:s:UAB3ACEA", "redirectionPassword:s:***"},
        {"auto reconnect cookie:s:abc", "auto reconnect cookie:s:***"},
        {"sso kerberos t1:s:tok", "sso kerberos t1:s:***"},
        {"sso oauth t2:s:tok", "sso oauth t2:s:***"},
        {"sso saml t1:s:tok", "sso saml t1:s:***"},
        {"sso oauth username claim:s:upn", "sso oauth username claim:s:upn"},
        {"authentication ticket server id:s:t", "authentication ticket server id:s:***"},
        {"BrokerData5:s:conn-42", "BrokerData5:s:***"},
        {"/p:pa:ss", "/p:***"},
        {"-p:secret", "-p:***"},
        {"+gp:secret", "+gp:***"},
        {"p:pa:ss", "p:***"},
        {"/proxy-password:x", "/proxy-password:***"},
        {"/xtea-password:ABCD", "/xtea-password:***"},
        {"/rdrct-pwd:x", "/rdrct-pwd:***"},
        {"/auto-reconnect-cookie:x", "/auto-reconnect-cookie:***"},
        {"/sso-saml-t2:x", "/sso-saml-t2:***"},
        {"/u:alice", "/u:alice"},
        {"/v:host", "/v:host"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setupLineForLog(QString::fromUtf8(c.line)), QString::fromUtf8(c.logged)) << c.line;
}

// One structure is reused throughout, so later steps also show that values from an earlier fill do
// not remain.
TEST_F(RdpSetupTest, FillTimeZone)
{
    TIME_ZONE_INFORMATION tz;
    RdpSetup none;
    // Without a zone name there is nothing to describe, and the call reports that by returning
    // false.
    EXPECT_FALSE(none.fillTimeZone(tz));

    // A name alone: no change dates, the daylight name derived and kept.
    RdpSetup named = load("timezone standard name:s:W. Europe Standard Time\ntimezone bias:i:-60\n");
    // The setup cannot be const, because the derived daylight name is written back into it.
    // "Standard" in the name is replaced by "Daylight".
    ASSERT_TRUE(named.fillTimeZone(tz));
    EXPECT_EQ(tz.Bias, -60);
    EXPECT_EQ(timezoneName(tz.StandardName), QStringLiteral("W. Europe Standard Time"));
    EXPECT_EQ(timezoneName(tz.DaylightName), QStringLiteral("W. Europe Daylight Time"));
    EXPECT_EQ(named.timezoneDaylightName, QStringLiteral("W. Europe Daylight Time"));
    // In this Windows structure a month of 0 means that the zone has no change between standard
    // and daylight time.
    EXPECT_EQ(tz.StandardDate.wMonth, 0);
    EXPECT_EQ(tz.DaylightBias, 0);

    RdpSetup full = load("timezone standard name:s:W. Europe Standard Time\n"
                         "timezone bias:i:-60\n"
                         "timezone standard time:s:2024-10-27 3:0\n"
                         "timezone standard bias:i:0\n"
                         "timezone daylight name:s:Summer\n"
                         "timezone daylight time:s:2024-3-31 1:59\n"
                         "timezone daylight bias:i:-60\n");
    // The dates name one year, but the structure describes a yearly rule: month, weekday and week
    // within the month. The year is therefore 0, and October 27th 2024, a Sunday, becomes weekday
    // 0 in week 4.
    ASSERT_TRUE(full.fillTimeZone(tz));
    EXPECT_EQ(timezoneName(tz.DaylightName), QStringLiteral("Summer"));
    EXPECT_EQ(tz.DaylightBias, -60);
    // The last Sunday of October at 03:00: week 4 of the month.
    EXPECT_EQ(tz.StandardDate.wYear, 0);
    EXPECT_EQ(tz.StandardDate.wMonth, 10);
    EXPECT_EQ(tz.StandardDate.wDayOfWeek, 0);
    EXPECT_EQ(tz.StandardDate.wDay, 4);
    EXPECT_EQ(tz.StandardDate.wHour, 3);
    EXPECT_EQ(tz.StandardDate.wSecond, 0);
    // March 31st is in week 5; minute 59 means the end of that minute.
    EXPECT_EQ(tz.DaylightDate.wMonth, 3);
    EXPECT_EQ(tz.DaylightDate.wDay, 5);
    EXPECT_EQ(tz.DaylightDate.wHour, 1);
    EXPECT_EQ(tz.DaylightDate.wMinute, 59);
    // 1:59 is stored as 1:59:59.999, while the change at 3:0 above keeps its second at 0.
    EXPECT_EQ(tz.DaylightDate.wSecond, 59);
    EXPECT_EQ(tz.DaylightDate.wMilliseconds, 999);

    // Biases need two real change dates.
    const QByteArray broken[] = {
        "timezone standard name:s:X Standard Time\ntimezone standard bias:i:-60\n",
        "timezone standard name:s:X\ntimezone daylight bias:i:-60\ntimezone standard time:s:2016-4-31 1:0\n"
        "timezone daylight time:s:2016-3-1 1:0\n",
        "timezone standard name:s:X\ntimezone daylight bias:i:-60\ntimezone standard time:s:2016-4-1 24:0\n"
        "timezone daylight time:s:2016-3-1 1:0\n",
    };
    for (const QByteArray& text : broken) {
        SCOPED_TRACE(text.constData());
        // The general bias is added to each text so that the checks can tell which fields are
        // filled even when the call fails.
        RdpSetup setup = load(text + "timezone bias:i:30\n");
        EXPECT_FALSE(setup.fillTimeZone(tz));
        // The result is only partly filled after a failure: the bias of 30 is set, but the name is
        // empty although the previous fill had left one. Callers have to look at the return value
        // before using the structure.
        EXPECT_EQ(tz.Bias, 30);
        EXPECT_EQ(timezoneName(tz.StandardName), QString());
    }
}

// The option text is a single comma-separated line: the general bias, then name, change date and
// bias for standard time, then the same for daylight time. Dates are padded and get seconds and
// milliseconds, so "2024-3-31 2:0" becomes "2024-03-31 02:00:00.000". That form can be read again
// by ParseDateTime().
TEST_F(RdpSetupTest, TimeZoneOptionText)
{
    const RdpSetup setup = load("timezone bias:i:-60\n"
                                "timezone standard name:s:W. Europe Standard Time\n"
                                "timezone standard time:s:2024-10-27 3:0\n"
                                "timezone standard bias:i:0\n"
                                "timezone daylight name:s:W. Europe Daylight Time\n"
                                "timezone daylight time:s:2024-3-31 2:0\n"
                                "timezone daylight bias:i:-60\n");
    EXPECT_EQ(setup.timeZoneToCmdLineString(),
              QStringLiteral("-60,W. Europe Standard Time,2024-10-27 03:00:00.000,0,0,"
                             "W. Europe Daylight Time,2024-03-31 02:00:00.000,0,-60"));
    // A change date without a zone name gives no text at all.
    EXPECT_EQ(load("timezone standard time:s:2024-10-27 3:0\n").timeZoneToCmdLineString(), QString());
}
