// What the client options do: argument lists against the settings, session
// and setup fields they write, then the cases that need more than a field
// check (the process stays up, the start script, ports chosen at the end).

#include "ClientOptionsFakes.h"

#include "rdp/locale/ScanCodeConverter.h"
#include "rdp/locale/TimeZones.h"
#include "settings/Xtea.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

// ---- a field registry: each name renders one field as text -----------------------

struct Env {
    // Holds references, so an Env is valid while the settings and session of its case live.
    // Getters read through it when called and see the values after the parse.
    rdpSettings& s;
    OptionsSession& session;
};

using Getter = std::function<QString(const Env&)>;

QString b(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }
// long long holds both the signed and the unsigned 32-bit fields, so a ServerPort of -1 prints as
// -1 and not as a large number.
QString n(long long v) { return QString::number(v); }

// Maps a field name to a function that renders the field, which lets kEffects state its
// expectations as text. The map is built on the first call and then shared. A name used in
// kEffects needs an entry here, otherwise ArgumentListsAgainstFields stops with a failure.
const QMap<QString, Getter>& fields() {
    static const QMap<QString, Getter> map = [] {
        QMap<QString, Getter> m;
// #f makes the key from the member name itself, so key and field cannot drift apart and a renamed
// member fails to compile. The three macros are undefined after the list, which keeps them out of
// the rest of the file.
#define S_TEXT(f) m[QStringLiteral(#f)] = [](const Env& e) { return e.s.f; };
#define S_NUM(f) m[QStringLiteral(#f)] = [](const Env& e) { return n(static_cast<long long>(e.s.f)); };
#define S_BOOL(f) m[QStringLiteral(#f)] = [](const Env& e) { return b(e.s.f); };
        S_TEXT(ServerHostname) S_NUM(ServerPort) S_TEXT(ServerDnsName) S_TEXT(AcceleratedClientHost)
        S_NUM(AcceleratedClientPort) S_TEXT(DesktopApplication) S_NUM(SessionHeartbeatSeconds)
        S_NUM(SessionHeartbeatProbes) S_TEXT(ClientHostname) S_TEXT(RdpdrComputerName)
        S_TEXT(LicenseClientMachineName) S_TEXT(KqId) S_NUM(ClientBuild) S_TEXT(ConnectionName)
        S_BOOL(ConsoleSession) S_BOOL(NegotiateSecurityLayer) S_BOOL(SendPreconnectionPdu)
        S_TEXT(PreconnectionBlob) S_NUM(PreconnectionId) S_TEXT(Username) S_TEXT(Password) S_TEXT(Domain)
        S_TEXT(GatewayUsername) S_TEXT(GatewayPassword) S_TEXT(GatewayDomain) S_NUM(GatewayCredentialsMode)
        S_NUM(DesktopWidth) S_NUM(DesktopHeight) S_BOOL(Fullscreen) S_BOOL(ToggleFullscreen) S_NUM(ColorDepth)
        S_BOOL(UseMultimon) S_BOOL(SpanMonitors) S_NUM(MonitorCount) S_BOOL(Workarea) S_TEXT(WindowTitle)
        S_BOOL(SmartSizing) S_NUM(GrabKeyboard) S_BOOL(MouseMotion) S_NUM(ParentWindowId) S_BOOL(NoSplash)
        S_NUM(NullCursorShape) S_BOOL(ReverseMouseWheel) S_BOOL(ShowAutoKeyboard) S_NUM(CodePage)
        S_NUM(KeyboardLayout) S_NUM(KeyboardType) S_NUM(KeyboardSubType) S_NUM(KeyboardFunctionKey)
        S_BOOL(UseScancodes) S_NUM(ConnectionType) S_BOOL(NetworkAutoDetect) S_BOOL(AllowFontSmoothing)
        S_BOOL(AllowDesktopComposition) S_BOOL(DisableWallpaper) S_BOOL(DisableFullWindowDrag)
        S_BOOL(DisableMenuAnims) S_BOOL(DisableThemes) S_BOOL(AllowCacheWaitingList) S_BOOL(BitmapCacheEnabled)
        S_NUM(GlyphSupportLevel) S_BOOL(BitmapCacheV3Enabled) S_BOOL(RemoteFxCodec) S_BOOL(NSCodec)
        S_BOOL(JpegCodec) S_NUM(ImageQuality) S_NUM(TrueLosslessType) S_NUM(FrameAcknowledge)
        S_BOOL(FastPathInput) S_BOOL(FastPathOutput) S_NUM(MultifragMaxRequestSize) S_BOOL(AsyncInput)
        S_BOOL(AsyncUpdate) S_BOOL(SupportGraphicsPipeline) S_BOOL(GfxThinClient) S_BOOL(GfxSmallCache)
        S_BOOL(GfxProgressive) S_BOOL(GfxH264) S_BOOL(RdpSecurity) S_BOOL(TlsSecurity) S_BOOL(NlaSecurity)
        S_BOOL(ExtSecurity) S_BOOL(Encryption) S_NUM(EncryptionMethods) S_NUM(EncryptionLevel)
        S_TEXT(CertificateName) S_BOOL(IgnoreCertificate) S_BOOL(Authentication) S_TEXT(UniqueDeviceId)
        S_TEXT(RemoteApplicationProgram) S_TEXT(RemoteApplicationName) S_TEXT(RemoteApplicationIcon)
        S_TEXT(RemoteApplicationFile) S_TEXT(RemoteApplicationCmdLine) S_TEXT(AlternateShell)
        S_TEXT(ShellWorkingDirectory) S_TEXT(AddinsText) S_BOOL(RedirectClipboard) S_BOOL(AudioPlayback)
        S_BOOL(RemoteConsoleAudio) S_TEXT(BrowserPrinterName) S_BOOL(SetRemoteDefaultPrinter)
        S_NUM(RecordingMode) S_TEXT(RecordingName) S_NUM(RecordingTimeout) S_TEXT(BrokerData5)
        S_TEXT(ParsedCommandLineFile) S_TEXT(StaticChannelText) S_TEXT(DynamicChannelText)
        S_BOOL(DeviceRedirection) S_BOOL(UniversalPrinterUsesHp) S_TEXT(UniversalPrinterDriver)
        S_TEXT(UniversalPrinterPostScriptRegex) S_BOOL(BrowserMinifyWorkaround) S_TEXT(SsoKerberosSpn)
        S_TEXT(SsoKerberosToken1) S_TEXT(SsoKerberosToken2) S_TEXT(SsoOauthToken1) S_TEXT(SsoOauthToken2)
        S_TEXT(SsoOauthUsernameClaim) S_TEXT(SsoSamlToken1) S_TEXT(SsoSamlToken2)
#undef S_TEXT
#undef S_NUM
#undef S_BOOL
        m["WardlinkGatewayHostnames"] = [](const Env& e) { return e.s.WardlinkGatewayHostnames.join('|'); };
        m["HardwareId"] = [](const Env& e) { return QString::fromLatin1(e.s.HardwareId.toHex()); };
        // Right and Bottom are inclusive edges: the argument 1920,0,1280,1024,0 is left, top,
        // width, height and primary flag, so its right edge is 1920 + 1280 - 1 = 3199 and its
        // bottom edge 1023.
        m["Monitors"] = [](const Env& e) {
            QStringList out;
            for (const rdpMonitor& mon : e.s.MonitorDefArray)
                out << QStringLiteral("%1,%2,%3,%4,%5").arg(mon.Left).arg(mon.Top).arg(mon.Right).arg(mon.Bottom).arg(mon.IsPrimary);
            return out.join(';');
        };
        // Prints language and range in hex without prefix or padding: 409,0041-005A becomes
        // 409:41-5a. Malformed parts such as bad or x leave no entry.
        m["DetectLanguages"] = [](const Env& e) {
            QStringList out;
            for (const LanguageParams& l : e.s.DetectLanguages)
                out << QStringLiteral("%1:%2-%3").arg(l.LanguageId, 0, 16).arg(l.RangeStart, 0, 16).arg(l.RangeEnd, 0, 16);
            return out.join(';');
        };
        // Codes print in decimal, whatever form the argument had: 0x1d shows as 29. They are 16
        // bits wide, so 70000 shows as 70000 - 65536 = 4464, and word is skipped.
        m["ScancodesToIgnore"] = [](const Env& e) {
            QStringList out;
            for (uint16_t c : e.s.ScancodesToIgnore) out << n(c);
            return out.join(',');
        };
        m["UnicodesToIgnore"] = [](const Env& e) {
            QStringList out;
            for (uint16_t c : e.s.UnicodesToIgnore) out << n(c);
            return out.join(',');
        };
        // Reads the single entry 0x10, which /scancodes:0x10=0x1e sets to 0x1e, printed as 30.
        // Without a conversion table there is nothing to index, so the getter answers none.
        m["Scancode10"] = [](const Env& e) {
            return e.s.ScanCodeConversion ? n((*e.s.ScanCodeConversion)[0x10]) : QStringLiteral("none");
        };
        // A channel is its name followed by its arguments, so /multimedia:a,,b shows as tsmf,a,b:
        // the empty part is dropped. Channels switched off, such as /mic:off, do not appear.
        m["Dynamic"] = [](const Env& e) {
            QStringList out;
            for (const QStringList& d : e.s.DynamicChannelArray) out << d.join(',');
            return out.join('|');
        };
        // Renders type, name and text, such as 8:home:/home/u for /drive:home,/home/u. Name and
        // text go into one arg() call, which fills both at once, so a % sign in the name is not
        // taken for a marker.
        m["Devices"] = [](const Env& e) {
            QStringList out;
            for (const RDPDR_DEVICE* d : e.s.DeviceArray)
                out << QStringLiteral("%1:%2:%3").arg(d->Type).arg(QString::fromUtf8(d->Name), d->Text);
            return out.join('|');
        };
        // Order is bias, standard name, date, weekday and bias, then name, date, weekday and bias
        // for daylight time. Chained arg() calls fill the lowest marker still open, so the calls
        // must keep the order of the numbers. Numbers are not padded: 03:00 prints as 3:0.
        m["TimeZone"] = [](const Env& e) {
            // Nine fields make a zone, even with a bad date, which then prints as zeros; the
            // eight-field example in kEffects sets none and must show as none.
            if (!e.s.ClientTimeZone) return QStringLiteral("none");
            const TIME_ZONE_INFORMATION& tz = *e.s.ClientTimeZone;
            const SYSTEMTIME& sd = tz.StandardDate;
            const SYSTEMTIME& dd = tz.DaylightDate;
            return QStringLiteral("%1/%2/%3-%4-%5 %6:%7 d%8/%9/%10/%11-%12-%13 %14:%15 d%16/%17")
                .arg(tz.Bias).arg(timezoneName(tz.StandardName))
                .arg(sd.wYear).arg(sd.wMonth).arg(sd.wDay).arg(sd.wHour).arg(sd.wMinute).arg(sd.wDayOfWeek)
                .arg(tz.StandardBias).arg(timezoneName(tz.DaylightName))
                .arg(dd.wYear).arg(dd.wMonth).arg(dd.wDay).arg(dd.wHour).arg(dd.wMinute).arg(dd.wDayOfWeek)
                .arg(tz.DaylightBias);
        };
        // The session and its setup and redirection records.
        m["seamless"] = [](const Env& e) { return n(e.session.seamless); };
        // The session keeps a single character, so /remote-show-window:-x shows as -.
        m["showWindow"] = [](const Env& e) { return QString(e.session.showWindow); };
        m["reconnect"] = [](const Env& e) { return b(e.session.allowsReconnect); };
        // span selects -1, use selects 0 and a number selects itself, so /multimon:2 gives 2 and
        // does not turn on UseMultimon.
        m["monitor"] = [](const Env& e) { return n(e.session.monitorSelection); };
        // /drive:U and /drive:D set these two permissions and add no device: after /drive:U upload
        // is 1, download is 0 and Devices is empty.
        m["upload"] = [](const Env& e) { return b(e.session.uploadAllowed); };
        m["download"] = [](const Env& e) { return b(e.session.downloadAllowed); };
        m["showFps"] = [](const Env& e) { return n(e.session.showFps); };
        m["cookie"] = [](const Env& e) { return e.session.cookieText; };
        m["closes"] = [](const Env& e) { return e.session.closes.join('|'); };
        m["statusName"] = [](const Env& e) { return QString::fromUtf8(e.session.statusName); };
        m["signedUser"] = [](const Env& e) { return e.session.setupRecord.digitalSignature.signedUser; };
        // Holds the text before it is split: /v:host:3390 leaves host:3390 here and host in
        // ServerHostname.
        m["signedServer"] = [](const Env& e) { return e.session.setupRecord.digitalSignature.signedServer; };
        // Program and arguments are joined by a space, giving notepad x; a path with spaces is put
        // in quotes.
        m["signedApp"] = [](const Env& e) { return e.session.setupRecord.digitalSignature.signedApplication; };
        // Empty parts stay in the join, so a cookie alone gives |||abc and a value in the wrong
        // field would show.
        m["sig"] = [](const Env& e) {
            const DigitalSignature& d = e.session.setupRecord.digitalSignature;
            return QStringList{d.signature, d.version, d.expirationTime, d.autoReconnectCookie}.join('|');
        };
        m["sigRedirected"] = [](const Env& e) { return b(e.session.setupRecord.digitalSignature.serverRedirected()); };
        // Joins the record in a fixed order that the redirection case must repeat. The password
        // prints as hex because the decoded base64 holds zero bytes, which would be hard to see in
        // text.
        m["rd"] = [](const Env& e) {
            const rdpRedirection& r = e.session.record;
            return QStringList{n(r.sessionID), n(r.flags), r.Username, r.Domain,
                               QString::fromLatin1(r.Password.toHex()), r.TargetFQDN, r.TargetNetBiosName,
                               r.TsvUrl, r.TargetNetAddress, r.TargetNetAddresses.join(';'),
                               QString::fromUtf8(r.LoadBalanceInfo)}.join('|');
        };
        return m;
    }();
    return map;
}

// One row of kEffects. The group is used for the failure message alone.
struct EffectCase {
    const char* group;
    QStringList arguments;
    // "Field=value" pairs separated by "; ".
    const char* expected;
};

// Rows are checked by ArgumentListsAgainstFields against a new session, so a field without an
// option shows its default, as 1024 x 768 does for the malformed /size:1280. A row checks just the
// fields it names. Pairs are split at a semicolon followed by a space, so a value may hold a bare
// semicolon, as cliprdr;x does, but not both characters together. An empty value after = expects
// an empty field.
const EffectCase kEffects[] = {
    // Host, port and identity.
    {"identity", {"/v:host:3390"}, "ServerHostname=host; ServerPort=3390; signedServer=host:3390"},
    {"identity", {"/v:[fe80::1]:3390"}, "ServerHostname=fe80::1; ServerPort=3390"},
    {"identity", {"/v:fe80::1"}, "ServerHostname=fe80::1; ServerPort=3389"},
    {"identity", {"/v:[fe80::1]"}, "ServerHostname=fe80::1; ServerPort=3389"},
    {"identity", {"/v:host", "/port:3391"}, "ServerHostname=host; ServerPort=3391"},
    {"identity", {"/default-portavo-port:0"}, "ServerPort=-1"},
    {"identity", {"/default-portavo-port:8080"}, "ServerPort=8080"},
    {"identity", {"/portavo:gw.example:8443", "/vd:dns.example"},
     "AcceleratedClientHost=gw.example; AcceleratedClientPort=8443; ServerDnsName=dns.example"},
    {"identity", {"/client-name:PC1"}, "ClientHostname=PC1; RdpdrComputerName=PC1; LicenseClientMachineName=PC1"},
    {"identity", {"/client-name:PC1", "/core-client-name:CORE", "/rdpdr-computer-name:DR", "/license-client-machine-name:LIC"},
     "ClientHostname=CORE; RdpdrComputerName=DR; LicenseClientMachineName=LIC"},
    {"identity", {"/kq-id:K7", "/client-build:7601", "/desktop-app:calc", "/hb-sec:4", "/hb-probes:6"},
     "KqId=K7; ClientBuild=7601; DesktopApplication=calc; SessionHeartbeatSeconds=4; SessionHeartbeatProbes=6"},
    {"identity", {"/session-name:Büro"}, "ConnectionName=Büro; statusName=Büro"},
    {"identity", {"/admin"}, "ConsoleSession=1"},
    {"identity", {"/vmconnect:vm-guid"},
     "ServerPort=2179; NegotiateSecurityLayer=0; SendPreconnectionPdu=1; PreconnectionBlob=vm-guid"},
    {"identity", {"/vmconnect"}, "ServerPort=2179; NegotiateSecurityLayer=0; SendPreconnectionPdu=0"},
    {"identity", {"/pcid:7"}, "SendPreconnectionPdu=1; PreconnectionId=7"},
    {"identity", {"/pcb:blob"}, "SendPreconnectionPdu=1; PreconnectionBlob=blob"},
    // Credentials and gateway.
    {"credentials", {"/u:DOM\\alice", "/p:pw", "/d:dom"}, "Username=DOM\\alice; signedUser=DOM\\alice; Password=pw; Domain=dom"},
    {"credentials", {"/gu:gwuser", "/gp:gwpw", "/gd:gwdom", "/cwl-creds-mode:gw", "/u:rdpuser"},
     "GatewayCredentialsMode=1; Username=gwuser; Password=gwpw; GatewayUsername=gwuser; GatewayDomain=gwdom"},
    {"credentials", {"/cwl-creds-mode:rdp", "/gu:g"}, "GatewayCredentialsMode=2; Username=; GatewayUsername=g"},
    {"credentials", {"/cwl-creds-mode:7"}, "GatewayCredentialsMode=7"},
    {"credentials", {"/g:gw1;;gw2"}, "WardlinkGatewayHostnames=gw1|gw2"},
    // Display and window.
    {"display", {"/w:800", "/h:600", "/bpp:16"}, "DesktopWidth=800; DesktopHeight=600; ColorDepth=16"},
    {"display", {"/size:1280x0"}, "DesktopWidth=1280; DesktopHeight=0"},
    {"display", {"/size:1280"}, "DesktopWidth=1024; DesktopHeight=768"},
    {"display", {"/f"}, "Fullscreen=1; ToggleFullscreen=1"},
    {"display", {"/multimon:span"}, "monitor=-1; UseMultimon=1; Fullscreen=1; SpanMonitors=1"},
    {"display", {"/multimon:use"}, "monitor=0; UseMultimon=1; Fullscreen=1; SpanMonitors=0"},
    {"display", {"/multimon:2"}, "monitor=2; UseMultimon=0; Fullscreen=0; SpanMonitors=0"},
    {"display", {"/multimon"}, "monitor=42; UseMultimon=0"},
    {"display", {"/multi-monitor-info:0,0,1920,1080,1;1920,0,1280,1024,0"},
     "MonitorCount=2; Monitors=0,0,1919,1079,1;1920,0,3199,1023,0"},
    {"display", {"/multi-monitor-info:1,2,3;;0,0,10,10,2;a,0,1,1,1"}, "MonitorCount=3; Monitors=0,0,9,9,0"},
    {"display", {"/workarea", "/t:Desk", "/smart-sizing:yes", "/toggle-fullscreen:no", "/grab-keyboard:1",
                 "/mouse-motion:off", "/parent-window:77", "/nosplash"},
     "Workarea=1; WindowTitle=Desk; SmartSizing=1; ToggleFullscreen=0; GrabKeyboard=1; MouseMotion=0; "
     "ParentWindowId=77; NoSplash=1"},
    {"display", {"/remote-show-window:-x"}, "showWindow=-"},
    {"display", {"/show-fps:5"}, "showFps=5"},
    {"display", {"/show-fps:0"}, "showFps=0"},
    {"display", {"/null-cursor-shape:cross"}, "NullCursorShape=2"},
    {"display", {"/reverse-mouse-wheel"}, "ReverseMouseWheel=1"},
    {"display", {"/reverse-mouse-wheel:off"}, "ReverseMouseWheel=0"},
    {"display", {"/show-auto-keyboard"}, "ShowAutoKeyboard=1"},
    // Security.
    {"security", {"/sec:rdp"},
     "RdpSecurity=1; TlsSecurity=0; NlaSecurity=0; ExtSecurity=0; Encryption=1; EncryptionMethods=19; EncryptionLevel=2"},
    {"security", {"/sec:tls"}, "RdpSecurity=0; TlsSecurity=1; NlaSecurity=0; ExtSecurity=0; Encryption=0"},
    {"security", {"/sec:ext"}, "RdpSecurity=0; TlsSecurity=0; NlaSecurity=0; ExtSecurity=1"},
    {"security", {"/sec:TLS"}, "RdpSecurity=1; TlsSecurity=1; NlaSecurity=1; ExtSecurity=0"},
    {"security", {"/nego:off", "/sec-ext", "/sec-nla:0", "/cert-name:cn", "/cert-ignore", "/authentication:0",
                  "/encryption:on", "/hwid:0a0B"},
     "NegotiateSecurityLayer=0; ExtSecurity=1; NlaSecurity=0; CertificateName=cn; IgnoreCertificate=1; "
     "Authentication=0; Encryption=1; HardwareId=0a0b"},
    {"security", {"/unique-device-id:dev"}, "UniqueDeviceId="},
    // Channels, devices and printing.
    {"channels", {"/vc:cliprdr;x", "/dvc:echo", "/addins:a"}, "StaticChannelText=cliprdr;x; DynamicChannelText=echo; AddinsText=a"},
    {"channels", {"/clipboard"}, "RedirectClipboard=1"},
    {"channels", {"/clipboard:0"}, "RedirectClipboard=0"},
    {"channels", {"/audio:play-on-server"}, "AudioPlayback=0; RemoteConsoleAudio=1"},
    {"channels", {"/audio:play-on-client"}, "AudioPlayback=1; RemoteConsoleAudio=0"},
    {"channels", {"/audio:OFF"}, "AudioPlayback=0; RemoteConsoleAudio=0"},
    {"channels", {"/audio:xyz"}, "AudioPlayback=1; RemoteConsoleAudio=0"},
    {"channels", {"/microphone", "/echo", "/auto-resize", "/multitouch", "/multimedia:a,,b"},
     "Dynamic=audin|echo|disp|touch|tsmf,a,b"},
    {"channels", {"/mic:off", "/auto-resize:no", "/multitouch:false", "/echo"}, "Dynamic=echo"},
    {"channels", {"/nb-printer-name:Pr", "/set-remote-default-printer:no", "/uprinter-use-hp:1",
                  "/uprinter-driver:Drv", "/uprinter-postscript-regex:ps"},
     "BrowserPrinterName=Pr; SetRemoteDefaultPrinter=0; UniversalPrinterUsesHp=1; UniversalPrinterDriver=Drv; "
     "UniversalPrinterPostScriptRegex=ps"},
    {"channels", {"/uprinter-use-hp:true"}, "UniversalPrinterUsesHp=0"},
    {"devices", {"/drive:home,/home/u"}, "Devices=8:home:/home/u; DeviceRedirection=1"},
    {"devices", {"/drive:U"}, "Devices=; upload=1; download=0; DeviceRedirection=0"},
    {"devices", {"/drive:D", "/drive:docs"}, "Devices=8:docs:; download=1"},
    {"devices", {"/printer:P1,Drv", "/smartcard:SC,x", "/serial:COM1,/dev/ttyS0", "/drive:,,"},
     "Devices=4:P1:Drv|32:SC:x|1:COM1:/dev/ttyS0; DeviceRedirection=1"},
    // RemoteApp, shell and seamless types.
    {"remoteapp", {"/app:notepad", "/app-cmd:x"}, "RemoteApplicationProgram=notepad; RemoteApplicationCmdLine=x; signedApp=notepad x"},
    {"remoteapp", {"/app:C:\\Program Files\\a.exe"}, "signedApp=\"C:\\Program Files\\a.exe\""},
    {"remoteapp", {"/app-name:N", "/app-icon:I", "/app-file:F"}, "RemoteApplicationName=N; RemoteApplicationIcon=I; RemoteApplicationFile=F"},
    {"remoteapp", {"/shell:explorer", "/shell-dir:\"C:\\work dir\""}, "AlternateShell=explorer; ShellWorkingDirectory=C:\\work dir"},
    {"remoteapp", {"/shell-dir:\""}, "ShellWorkingDirectory=\""},
    {"seamless", {"/seamless-type:microsoft"}, "seamless=3"},
    {"seamless", {"/seamless-type:corvan"}, "seamless=0"},
    {"seamless", {"/seamless-type:0"}, "seamless=0"},
    {"seamless", {"/seamless-type:none"}, "seamless=1"},
    {"seamless", {"/seamless-type:5"}, "seamless=5"},
    {"seamless", {"/seamless-type:-3"}, "seamless=-1"},
    {"seamless", {"/seamless-type:Microsoft"}, "seamless=-1"},
    // Keyboard.
    {"keyboard", {"/kbd:0x40C"}, "KeyboardLayout=1036"},
    {"keyboard", {"/kbd:French"}, "KeyboardLayout=1036"},
    {"keyboard", {"/kbd:0"}, "KeyboardLayout=0"},
    {"keyboard", {"/kbd:somename"}, "KeyboardLayout=0"},
    {"keyboard", {"/codepage:0x409"}, "CodePage=1033"},
    {"keyboard", {"/codepage:zz"}, "CodePage=0"},
    {"keyboard", {"/kbd-type:7", "/kbd-subtype:2", "/kbd-fn-key:24", "/use-scancodes:off"},
     "KeyboardType=7; KeyboardSubType=2; KeyboardFunctionKey=24; UseScancodes=0"},
    {"keyboard", {"/kbd-detect-languages:409,0041-005A,bad,1-2-3;x;;40c,00c0-00ff"},
     "DetectLanguages=409:41-5a;40c:c0-ff"},
    {"keyboard", {"/scancodes-to-ignore:0x1d,42,,0X38,word,70000", "/unicodes-to-ignore:0x20ac"},
     "ScancodesToIgnore=29,42,4464; UnicodesToIgnore=8364"},
    {"keyboard", {"/scancodes:0x10=0x1e"}, "Scancode10=30"},
    // Redirection and reconnection values.
    {"redirection", {"/rdrct-sessid:7", "/rdrct-flags:257", "/rdrct-username:ru", "/rdrct-domain:rd",
                     "/rdrct-pwd:cABhAHMAcwA=", "/rdrct-fdqn:f.example", "/rdrct-netbios:NB", "/rdrct-tsvurl:tsv",
                     "/rdrct-na:10.0.0.9", "/rdrct-nas:a;;b", "/load-balance-info:lb"},
     "rd=7|257|ru|rd|7000610073007300|f.example|NB|tsv|10.0.0.9|a;b|lb; sigRedirected=0"},
    {"redirection", {"/auto-reconnect-cookie:abc"}, "cookie=abc; sig=|||abc"},
    {"redirection", {"/disable-reconnect"}, "reconnect=0"},
    {"redirection", {"/disable-reconnect:0"}, "reconnect=1"},
    {"redirection", {"-disable-reconnect"}, "reconnect=1"},
    {"redirection", {"/digital-signature:s", "/digital-signature-version:2", "/expiration-time:2030-01-01 10:00"},
     "sig=s|2|2030-01-01 10:00|"},
    {"redirection", {"/record:rec", "/recording-timeout:5"}, "RecordingMode=1; RecordingName=rec; RecordingTimeout=5"},
    {"redirection", {"/play:pl"}, "RecordingMode=2; RecordingName=pl"},
    {"redirection", {"/record:"}, "RecordingMode=0"},
    {"redirection", {"/BrokerData5:conn-id", "/test-parsed-rdp-cmd-line:/tmp/x"}, "BrokerData5=conn-id; ParsedCommandLineFile=/tmp/x"},
    {"redirection", {"/timezone:-60,W. Europe,2024-10-27 03:00,0,0,,2024-03-31 02:00,0,-60"},
     "TimeZone=-60/W. Europe/2024-10-27 3:0 d0/0/Daylight Time/2024-3-31 2:0 d0/-60"},
    {"redirection", {"/timezone:-60,a,b,c,d,e,f,g"}, "TimeZone=none"},
    {"redirection", {"/timezone:10,S,bad,3,1,D,2024-03,4,2"}, "TimeZone=10/S/0-0-0 0:0 d3/1/D/2024-3-0 0:0 d4/2"},
    // Single sign-on values.
    {"sso", {"/sso-kerberos-spn:spn", "/sso-kerberos-t1:k1", "/sso-kerberos-t2:k2", "/sso-oauth-t1:o1",
             "/sso-oauth-t2:o2", "/sso-oauth-username-claim:upn", "/sso-saml-t1:s1", "/sso-saml-t2:s2",
             "/nb-minify-workaround:YES"},
     "SsoKerberosSpn=spn; SsoKerberosToken1=k1; SsoKerberosToken2=k2; SsoOauthToken1=o1; SsoOauthToken2=o2; "
     "SsoOauthUsernameClaim=upn; SsoSamlToken1=s1; SsoSamlToken2=s2; BrowserMinifyWorkaround=1"},
    // Performance flags, codecs and caches.
    {"performance", {"/network:lan"},
     "ConnectionType=6; AllowFontSmoothing=1; AllowDesktopComposition=1; DisableWallpaper=0; NetworkAutoDetect=0"},
    {"performance", {"/network:modem"},
     "ConnectionType=1; DisableWallpaper=1; AllowFontSmoothing=0; AllowDesktopComposition=0; DisableFullWindowDrag=1; "
     "DisableMenuAnims=1; DisableThemes=1"},
    {"performance", {"/network:3"}, "ConnectionType=3; DisableWallpaper=1; AllowDesktopComposition=1; DisableThemes=0"},
    {"performance", {"/network:7"}, "ConnectionType=7; NetworkAutoDetect=1; AllowFontSmoothing=1"},
    {"performance", {"/network:autodetect"}, "ConnectionType=0; NetworkAutoDetect=0"},
    {"performance", {"/network:LAN"}, "ConnectionType=0"},
    {"performance", {"/network:0"}, "ConnectionType=0"},
    {"performance", {"/network:-2"}, "ConnectionType=0"},
    {"performance", {"/network:9"}, "ConnectionType=9; AllowFontSmoothing=0; DisableWallpaper=0"},
    {"performance", {"/themes", "/network:modem"}, "ConnectionType=1; DisableThemes=0; DisableWallpaper=1"},
    {"performance", {"/network:modem", "/themes"}, "DisableThemes=0"},
    {"performance", {"/fonts:xyz", "/aero:on", "/wallpaper:off", "/window-drag:0", "/menu-anims:no"},
     "AllowFontSmoothing=0; AllowDesktopComposition=1; DisableWallpaper=1; DisableFullWindowDrag=1; DisableMenuAnims=1"},
    {"performance", {"/wallpaper:xyz"}, "DisableWallpaper=0"},
    {"performance", {"/jpeg", "/image-quality:50"}, "JpegCodec=1; ImageQuality=75"},
    {"performance", {"/image-quality:101"}, "ImageQuality=0"},
    {"performance", {"/jpeg-quality:-1"}, "ImageQuality=0"},
    {"performance", {"/jpeg-quality:100"}, "ImageQuality=100"},
    {"performance", {"/codec-cache:jpeg"}, "BitmapCacheV3Enabled=1; JpegCodec=1; ImageQuality=75"},
    {"performance", {"/image-quality:20", "/codec-cache:jpeg"}, "ImageQuality=20; JpegCodec=1"},
    {"performance", {"/codecs:RFX"}, "RemoteFxCodec=1; NSCodec=0"},
    {"performance", {"/codecs:"}, "RemoteFxCodec=1; NSCodec=1"},
    {"performance", {"/gfx:h264"}, "SupportGraphicsPipeline=1; GfxThinClient=1; GfxSmallCache=1; GfxProgressive=0; GfxH264=1"},
    {"performance", {"/gfx:off"}, "SupportGraphicsPipeline=0; GfxSmallCache=0; GfxH264=0"},
    {"performance", {"/glyph-cache"}, "GlyphSupportLevel=2"},
    {"performance", {"/glyph-cache:off"}, "GlyphSupportLevel=0"},
    {"performance", {"/fast-path:off", "/max-fast-path-size:8192", "/async-input", "/async-update:1",
                     "/bitmap-cache:no", "/cache-waiting-list:off", "/frame-ack:0", "/true-lossless-type:2"},
     "FastPathInput=0; FastPathOutput=0; MultifragMaxRequestSize=8192; AsyncInput=1; AsyncUpdate=1; "
     "BitmapCacheEnabled=0; AllowCacheWaitingList=0; FrameAcknowledge=0; TrueLosslessType=2"},
    // Options without an effect leave every field as it was.
    {"none", {"/proxy-mode:1", "/monitors:1", "/x:5", "/y:6", "/kerberos:k", "/core", "/BrokerData1:x",
              "/log-session-state:1", "/offscreen-cache:off", "/multitouch-active:on"},
     "ServerPort=-1; DesktopWidth=1024; Dynamic=; BrokerData5="},
};

}  // namespace

// Names the group for these cases. The base class supplies parse(), session, settings and the
// option table that the final steps read.
class ClientOptionEffects : public ClientOptionsTest {};

TEST_F(ClientOptionEffects, ArgumentListsAgainstFields) {
    for (const EffectCase& c : kEffects) {
        SCOPED_TRACE(QStringLiteral("[%1] %2").arg(QLatin1String(c.group), c.arguments.join(' ')).toStdString());
        // A new session and new settings keep the effects of one row out of the next.
        session = std::make_shared<OptionsSession>();
        settings = session->makeSettings();
        ASSERT_TRUE(settings);
        // Rows with values an option does not accept, such as /network:LAN, must return 0 too: a
        // poor value is no reason to end the parse.
        ASSERT_EQ(parse(c.arguments), 0);
        const Env env{*settings, *session};
        for (const QString& pair : QString::fromUtf8(c.expected).split(QStringLiteral("; "))) {
            // Cuts at the first =, so the expected value may contain one itself.
            const int eq = pair.indexOf('=');
            const QString field = pair.left(eq);
            // Must be fatal, because the lookup below would give an empty std::function for an
            // unknown name, and calling that throws std::bad_function_call.
            ASSERT_TRUE(fields().contains(field)) << field.toStdString();
            // For a pair such as Username= the right side is empty, and QString treats null and
            // empty text as equal.
            EXPECT_EQ(fields()[field](env), pair.mid(eq + 1)) << field.toStdString();
        }
    }
}

TEST_F(ClientOptionEffects, ShowXteaPasswordNeitherEndsTheServerNorLogsAPasswordForm) {
    // Before, this option ended the whole process (every session) and logged
    // the encrypted form. The test itself running on is the first check.
    const QString secret = QStringLiteral("Secret-Pa55");
    // Zero-filled and passed with its size of 512, because fromUtf16() below gets no length and
    // reads up to the terminating zero.
    char16_t encrypted[512] = {};
    // A negative result counts as failure and stops the test, since both the log check and the
    // decrypting step below need the encrypted text.
    ASSERT_GE(encryptstringW(secret.toStdU16String().c_str(), encrypted, 512), 0);
    const QString encryptedText = QString::fromUtf16(encrypted);

    // Starts before the parse so that the lines written during it are caught.
    LogCapture log;
    ASSERT_EQ(parse({"/show-xtea-password:" + secret, "/bpp:8"}), 0);
    EXPECT_EQ(settings->ColorDepth, 8u);  // the walk went on past it
    EXPECT_FALSE(log.all().contains(secret));
    EXPECT_FALSE(log.all().contains(encryptedText));
    // Proves that the capture works: without this line the two checks above would also pass on an
    // empty log.
    EXPECT_TRUE(log.all().contains(QLatin1String("show-xtea-password ignored")));

    // The decrypting option reads the form the tool writes.
    ASSERT_EQ(parse({"/xtea-password:" + encryptedText}), 0);
    EXPECT_EQ(settings->Password, secret);
    // The settings still hold the password from the step before. A value that is not hex returns 0
    // but clears it, so an old password does not stay in place.
    ASSERT_EQ(parse({"/xtea-password:nothex"}), 0);
    EXPECT_TRUE(settings->Password.isEmpty());
}

TEST_F(ClientOptionEffects, BrokerIdentifierValueStaysOutOfTheLog) {
    LogCapture log;
    ASSERT_EQ(parse({"/BrokerData5:conn-4711-secret"}), 0);
    // The value must arrive in full, which shows that its absence from the log is not due to a
    // dropped option.
    EXPECT_EQ(settings->BrokerData5, QStringLiteral("conn-4711-secret"));
    EXPECT_FALSE(log.all().contains(QLatin1String("conn-4711-secret")));
}

TEST_F(ClientOptionEffects, FeaturePoliciesStopTheParse) {
    struct Case {
        const char* config;
        QStringList arguments;
        int result;
        const char* close;
    };
    // A feature set to false refuses the option that would turn it on: /app stops the parse but
    // /app-name does not, and /clipboard stops it while /clipboard:off and -clipboard pass. A
    // refusal returns PARSE_ERROR and closes the session with the feature's name.
    const Case cases[] = {
        {"[Features]\nRemoteApplication = false\n", {"/app:notepad"}, PARSE_ERROR, "Unsupported feature : RemoteApplication"},
        {"[Features]\nRemoteApplication = false\n", {"/app-name:x"}, 0, ""},
        {"[Features]\nClipboardRedirection = false\n", {"/clipboard"}, PARSE_ERROR, "Unsupported feature : ClipboardRedirection"},
        {"[Features]\nClipboardRedirection = false\n", {"/clipboard:off"}, 0, ""},
        {"[Features]\nClipboardRedirection = false\n", {"-clipboard"}, 0, ""},
        {"[Features]\nClipboardRedirection = true\n", {"/clipboard"}, 0, ""},
        {"", {"/app:notepad", "/clipboard"}, 0, ""},  // missing keys allow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        useConfiguration(QString::fromUtf8(c.config));
        session = std::make_shared<OptionsSession>();
        settings = session->makeSettings();
        EXPECT_EQ(parse(c.arguments), c.result);
        // An empty list joins to an empty text, so the rows without a close text also check that
        // the session was not closed.
        EXPECT_EQ(session->closes.join('|'), QString::fromUtf8(c.close));
    }
}

// ---- the xrdp application's start script --------------------------------------

class XrdpScriptTest : public ClientOptionsTest {
protected:
    // Points TMPDIR at a folder of this test, so the script folder is created there and not in the
    // shared temporary folder. The old value is saved before it is overwritten.
    void SetUp() override {
        ClientOptionsTest::SetUp();
        ASSERT_TRUE(m_tmp.isValid());
        m_previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
    }
    void TearDown() override {
        // The environment belongs to the process; without this, later tests would look for
        // temporary files in a folder that m_tmp has removed.
        qputenv("TMPDIR", m_previous);
        ClientOptionsTest::TearDown();
    }
    // Must match the path the script writer builds: the temporary folder, a fixed prefix and the
    // effective user id, for example a name ending in corvan-portavo-1000. The refusal test puts a
    // link and then an open folder at this path.
    QString privateDir() const { return m_tmp.path() + QStringLiteral("/corvan-portavo-") + QString::number(geteuid()); }
    // Uses lstat so that a link is measured itself and not its target. The mask drops the file
    // type and keeps the permission, set-id and sticky bits, so a match with 0700 rules those last
    // ones out too. If lstat fails, the zeroed struct gives 0, which does not match.
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 07777;
    }
    // Answers an empty array when the file does not open; the failed EXPECT is what reports it.
    static QByteArray read(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // Sources the script in a clean bash and answers what CLIENTNAME became.
    static QByteArray runScript(const QString& path, const QString& workDir) {
        // cd comes first so that a file made by text in the name lands in workDir, where the
        // caller looks. CLIENTNAME is unset because the script keeps a value that exists. Sourcing
        // with . runs the script in this shell, so its variable is visible to printf, and %s
        // prints it without a line break.
        const QString command = QStringLiteral("cd '%1' && unset CLIENTNAME && . '%2' && printf %s \"$CLIENTNAME\"").arg(workDir, path);
        QProcess bash;
        bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), command});
        // Returns false after ten seconds, so a script that hangs fails the case and does not
        // block the run.
        EXPECT_TRUE(bash.waitForFinished(10000));
        return bash.readAllStandardOutput();
    }

    // Deletes the folder and the scripts in it when the fixture is destroyed, which is after
    // TearDown.
    QTemporaryDir m_tmp;
    QByteArray m_previous;
};

TEST_F(XrdpScriptTest, ScriptIsPrivateAndHashed) {
    ASSERT_EQ(parse({"/xrdp-app:xterm -e top"}), 0);
    // The session lists the script that was made, which gives the test its path and shows that
    // just one was recorded.
    ASSERT_EQ(session->temporaryFiles.size(), 1);
    const QString path = session->temporaryFiles.first();
    EXPECT_EQ(QFileInfo(path).absolutePath(), privateDir());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("Ferrow.")));
    EXPECT_EQ(modeOf(path), 0700u);        // not 0777: no one else may rewrite it before it runs
    EXPECT_EQ(modeOf(privateDir()), 0700u);
    // The bytes matter exactly: a first line naming bash, then the option text with no line break
    // at the end. The checksum in the program line is taken over them.
    EXPECT_EQ(read(path), QByteArray("#!/bin/bash\nxterm -e top"));
    // The setting does not hold the program text but a -hash marker, the checksum and the script
    // path.
    EXPECT_EQ(settings->XrdpApplicationProgram, QStringLiteral("-hash ") + fileChecksum(path) + ' ' + path);
    // Works out the MD5 apart from fileChecksum(), so the line above does not merely compare the
    // function with itself.
    EXPECT_EQ(fileChecksum(path), QString::fromLatin1(QCryptographicHash::hash("#!/bin/bash\nxterm -e top",
                                                                               QCryptographicHash::Md5).toHex()));
    // The signature record keeps the text of the option, not the generated program line.
    EXPECT_EQ(session->setupRecord.digitalSignature.signedApplication, QStringLiteral("xterm -e top"));
}

TEST_F(XrdpScriptTest, ForeignOrOpenScriptFolderIsRefused) {
    // Someone else's folder, or a link to one, could let its owner swap the
    // script between writing and running it.
    const QString other = m_tmp.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(other));
    // Takes the place of the script folder before the first parse, so the writer finds a link
    // where it expects its own folder.
    ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(privateDir()).constData()), 0);
    LogCapture log;
    EXPECT_EQ(parse({"/xrdp-app:xterm"}), PARSE_ERROR);
    EXPECT_TRUE(session->temporaryFiles.isEmpty());
    EXPECT_TRUE(log.all().contains(QLatin1String("Could not create temporary script (create_temporary_file)")));
    // The folder behind the link must hold no file: a script written through the link would show
    // up here.
    EXPECT_TRUE(QDir(other).entryList(QDir::Files).isEmpty());

    // unlink removes the link and leaves its target; the path is then free for a real folder.
    ASSERT_EQ(::unlink(QFile::encodeName(privateDir()).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(privateDir()));
    // Set with chmod because the mode from mkpath depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(privateDir()).constData(), 0777), 0);
    // The folder now belongs to the test user, so its open mode alone causes the refusal, which is
    // reported as an empty path.
    EXPECT_EQ(createTemporaryFile(QStringLiteral("x")), QString());
    ASSERT_EQ(::chmod(QFile::encodeName(privateDir()).constData(), 0700), 0);
    // Same folder, now closed to others: the accepted call confirms that the mode made the
    // difference.
    EXPECT_FALSE(createTemporaryFile(QStringLiteral("x")).isEmpty());
}

TEST_F(XrdpScriptTest, ClientNameCannotInjectShellText) {
    const QString work = m_tmp.path() + QStringLiteral("/work");
    ASSERT_TRUE(QDir().mkpath(work));
    struct Case {
        QString name;
        QString clientId;
        QByteArray exported;
    };
    // Quotes, $( ), backticks and semicolons must come out as plain characters. An empty name
    // falls back to the session's client id, which gets the same treatment. A name with a line
    // break or with 65 characters exports nothing.
    const Case cases[] = {
        {QStringLiteral("PC-17"), QString(), "PC-17"},
        {QStringLiteral("a\"$(touch pwned)`touch pwned2`'; touch pwned3; '"), QString(),
         "a\"$(touch pwned)`touch pwned2`'; touch pwned3; '"},
        {QString(), QStringLiteral("10.1.2.3"), "10.1.2.3"},                 // the browser's client id
        {QString(), QStringLiteral("$(touch pwned4)"), "$(touch pwned4)"},  // a header from outside
        {QStringLiteral("line\ntouch pwned5"), QString(), ""},              // refused, not written
        {QString(65, QLatin1Char('x')), QString(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        session->clientId = c.clientId;
        // The session is shared by the cases, so the list is emptied to let the size check count
        // this case's script alone.
        session->temporaryFiles.clear();
        QString out = QStringLiteral("-hash x /tmp/p");
        AddRuntimeUserScript(c.name, session, out);
        // A refused name still gives a script; it merely leaves CLIENTNAME empty.
        ASSERT_EQ(session->temporaryFiles.size(), 1);
        const QString path = session->temporaryFiles.first();
        EXPECT_EQ(out, QStringLiteral("-userscript ") + fileChecksum(path) + ' ' + path + QStringLiteral(" -hash x /tmp/p"));
        EXPECT_EQ(modeOf(path), 0700u);
        EXPECT_EQ(runScript(path, work), c.exported);
        // The touch commands in the names would create files in this folder, so one that ran is
        // caught even if the printed name looked right.
        EXPECT_TRUE(QDir(work).entryList(QDir::Files).isEmpty()) << QDir(work).entryList(QDir::Files).join(' ').toStdString();
    }
    // A name the remote session already has is kept.
    QString out;
    AddRuntimeUserScript(QStringLiteral("NEW"), session, out);
    QProcess bash;
    // Sets CLIENTNAME in the same shell before sourcing, as a session with a name would. The
    // script must see OLD and leave it, although it was written for NEW.
    bash.start("/bin/bash", {"-c", "CLIENTNAME=OLD && . '" + session->temporaryFiles.last() + "' && printf %s \"$CLIENTNAME\""});
    ASSERT_TRUE(bash.waitForFinished(10000));
    EXPECT_EQ(bash.readAllStandardOutput(), QByteArray("OLD"));
}

// ---- values the final steps take from the options ------------------------------

TEST_F(ClientOptionEffects, PortsThatOptionsGaveAreKept) {
    struct Case {
        QStringList arguments;
        bool lv;
        const char* host;
        int serverPort;
        const char* acceleratedHost;
        int acceleratedPort;
    };
    // In the first group /port replaces the port from the host text, and /vmconnect replaces both
    // with 2179. A port above 65535, here 99999, falls back to 3389. In the rows with
    // /image-quality, ServerPort is 0 except where an accelerated host is in use and /v gave 3390.
    const Case cases[] = {
        // A browser: host-text port, else an option's port, else 3389.
        {{"/v:host"}, false, "host", 3389, "", 0},
        {{"/v:host:3390"}, false, "host", 3390, "", 0},
        {{"/v:host", "/port:3391"}, false, "host", 3391, "", 0},
        {{"/v:host:3390", "/port:3391"}, false, "host", 3391, "", 0},
        {{"/v:host", "/vmconnect"}, false, "host", 2179, "", 0},
        {{"/v:host", "/port:3391", "/vmconnect:id"}, false, "host", 2179, "", 0},
        {{"/v:host", "/port:99999"}, false, "host", 3389, "", 0},
        {{"/v:[fe80::1]:3392"}, false, "fe80::1", 3392, "", 0},
        {{"/v:host", "/default-portavo-port:8080"}, false, "host", 3389, "", 0},  // the gateway's port
        // An accelerated client with its own host: its port from that host.
        {{"/v:host:3390", "/image-quality:40", "/portavo:acc:3400"}, false, "host", 3390, "acc", 3400},
        {{"/v:host", "/image-quality:40", "/portavo:acc"}, false, "host", 0, "acc", 0},
        // An accelerated client without one, and the web-to-host client.
        {{"/v:host", "/image-quality:40"}, false, "host", 0, "", 0},
        {{"/v:host", "/image-quality:40", "/portavo:acc:3400"}, true, "host", 0, "", 0},
        // ... both reached on the port of the host text.
        {{"/v:host:3390", "/image-quality:40"}, false, "host", 0, "", 3390},
        {{"/v:host:3390", "/image-quality:40", "/port:3391"}, false, "host", 0, "", 3390},
        {{"/v:host:3390", "/image-quality:40", "/portavo:acc:3400"}, true, "host", 0, "", 3390},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        session = std::make_shared<OptionsSession>();
        session->lvClient = c.lv;
        settings = session->makeSettings();
        ASSERT_EQ(parse(c.arguments), 0);
        // Runs after the parse because it takes what the options left in settings, session and
        // table. A true result means a host was found.
        ASSERT_TRUE(rdpc_client_choose_host_and_port(settings, session, table));
        EXPECT_EQ(settings->ServerHostname, QString::fromUtf8(c.host));
        EXPECT_EQ(settings->ServerPort, c.serverPort);
        EXPECT_EQ(settings->AcceleratedClientHost, QString::fromUtf8(c.acceleratedHost));
        EXPECT_EQ(settings->AcceleratedClientPort, c.acceleratedPort);
    }
    // No host: nothing changes and the caller cancels.
    session = std::make_shared<OptionsSession>();
    settings = session->makeSettings();
    ASSERT_EQ(parse({"/port:3391"}), 0);
    EXPECT_FALSE(rdpc_client_choose_host_and_port(settings, session, table));
    EXPECT_EQ(settings->ServerPort, 3391);
}

TEST_F(ClientOptionEffects, ShowWindowAndReconnectFromTheOptions) {
    struct Case {
        QStringList arguments;
        QChar showWindow;
        bool reconnect;
    };
    // Without the option, or with the option but no value, show-window is +. Reconnecting is on
    // unless /disable-reconnect is given with no value or a true one; off and the leading minus
    // both leave it on.
    const Case cases[] = {
        {{}, '+', true},
        {{"/remote-show-window:_"}, '_', true},
        {{"/remote-show-window:-"}, '-', true},
        {{"/remote-show-window"}, '+', true},
        {{"/disable-reconnect"}, '+', false},
        {{"/disable-reconnect:true"}, '+', false},
        {{"/disable-reconnect:off"}, '+', true},
        {{"-disable-reconnect"}, '+', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        session = std::make_shared<OptionsSession>();
        settings = session->makeSettings();
        // Starts as the opposite of the expected value, so a final step that did nothing would
        // fail.
        session->allowsReconnect = !c.reconnect;  // the final steps decide
        // /v:h gives even the row without options one argument to parse.
        ASSERT_EQ(parse(QStringList{"/v:h"} + c.arguments), 0);
        rdpc_client_final_show_window(*session, table);
        rdpc_client_final_reconnect_allowed(*session, table);
        EXPECT_EQ(session->showWindow, c.showWindow);
        EXPECT_EQ(session->allowsReconnect, c.reconnect);
    }
}

TEST(ClientOptionHelpers, HostAndPortSplits) {
    struct Split {
        const char* text;
        unsigned portBefore;
        const char* host;
        unsigned port;
    };
    // portBefore is the value already in the variable. Text without a port keeps it, so host keeps
    // 7 and fe80::1 keeps 5, while 0xFFFFFFFF turns into 3389 for an IPv6 address. A port that is
    // not a number, as in host:x, gives 0.
    const Split splits[] = {
        {"host", 7, "host", 7},
        {"host:3390", 7, "host", 3390},
        {"host:x", 7, "host", 0},
        {"[fe80::1]:3390", 0xFFFFFFFF, "fe80::1", 3390},
        {"[fe80::1]", 0xFFFFFFFF, "fe80::1", 3389},
        {"fe80::1", 0xFFFFFFFF, "fe80::1", 3389},
        {"fe80::1", 5, "fe80::1", 5},
    };
    for (const Split& s : splits) {
        QString host;
        unsigned port = s.portBefore;
        SetHostAndPort_IPV6_Compatible(&host, &port, QString::fromUtf8(s.text));
        EXPECT_EQ(host, QString::fromUtf8(s.host)) << s.text;
        EXPECT_EQ(port, s.port) << s.text;
    }
    struct Trailing {
        const char* text;
        bool found;
        const char* host;
        unsigned port;
    };
    // 9 is the default passed in. A port counts when it is above 0 and follows a single colon or a
    // closing bracket; host:0, host:-1 and a:b:c keep their whole text and answer false. Brackets
    // are removed even when no port follows.
    const Trailing trailing[] = {
        {"host:3390", true, "host", 3390},   {"host", false, "host", 9},       {"host:0", false, "host:0", 9},
        {"host:-1", false, "host:-1", 9},    {"a:b:c", false, "a:b:c", 9},     {"[fe80::1]:3390", true, "fe80::1", 3390},
        {"[fe80::1]", false, "fe80::1", 9},  {"", false, "", 9},
    };
    for (const Trailing& t : trailing) {
        // The function takes the text in host and leaves the bare name in the same variable.
        QString host = QString::fromUtf8(t.text);
        // Starts at 0 so that the 9 expected without a port proves that the default was written.
        unsigned port = 0;
        EXPECT_EQ(parse_server_and_port(host, port, 9), t.found) << t.text;
        EXPECT_EQ(host, QString::fromUtf8(t.host)) << t.text;
        EXPECT_EQ(port, t.port) << t.text;
    }
}
