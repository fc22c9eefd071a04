/*
 * Reads setup lines of the form name, type letter and value into the fields of a setup object and
 * derives further values from them. Loading splits the text, replaces the lines by a merged
 * secured copy when broker data is named, and sends each line through three key tables in turn;
 * what no table knows goes into a map that the lookup methods read. Rules that depend on more than
 * one key run after the last line. The screen size argument, the shared session id and the time
 * zone record are worked out on request from the loaded fields.
 */
#include "settings/RdpSetup.h"

#include "settings/PasswordCipher.h"
#include "settings/ISecuredSetupDownload.h"
#include "settings/ISetupHost.h"
#include "settings/Xtea.h"
#include "rdp/locale/TimeZones.h"
#include "shell/CommandLine.h"
#include "shell/ServerConfiguration.h"

#include <QDebug>
#include <QHash>
#include <QTextStream>

namespace {

// Client option names of the screen size (the raw argument of the argument
// list builder).
const char kFullScreenFlag[] = "f";
const char kSizeOption[] = "size";

// The answer for a name that the map does not hold, which keeps a missing entry apart from an
// empty one.
const QString kNull = QStringLiteral("#NULL#");
// The same key also has an entry in otherKeys(), so its value is stored in the setup as well.
const QString kBrokerKey = QStringLiteral("BrokerData5:s:");

// Password values longer than this are dropped ("lv password:s:").
constexpr int kMaxPlainPassword = 256;
// Clients up to 1.4.4.2 always show the connection bar.
constexpr quint32 kLastOldClient = 0x01040402;

// Text that is no hexadecimal number, or one beyond 32 bits, gives 0. The argument list takes 0
// for a code page or layout as not given.
quint32 hexToUInt32(const QString& value)
{
    bool ok = false;
    const uint v = value.toUInt(&ok, 16);
    return ok ? quint32(v) : 0;
}

using Apply = void (*)(RdpSetup&, const QString& value, int intValue, bool boolValue);
using KeyTable = QHash<QString, Apply>;

// Each handler receives the value in three readings, as text, number and switch, and these macros
// store one of them. The lambdas capture nothing, which lets them convert to the plain function
// pointer of the table. A value that is no number is stored as 0.
#define SET_INT(member) [](RdpSetup& s, const QString&, int i, bool) { s.member = i; }
// The switch is true for any nonzero number, so a word such as "true" reads as false here.
#define SET_BOOL(member) [](RdpSetup& s, const QString&, int, bool b) { s.member = b; }
#define SET_TEXT(member) [](RdpSetup& s, const QString& v, int, bool) { s.member = v; }
// Keeps a known key without a field from falling through to the map of unknown names.
#define NO_EFFECT [](RdpSetup&, const QString&, int, bool) {}

void applyOldClientRule(RdpSetup& s, const QString& value)
{
    const QStringList parts = value.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return;
    quint32 version = 0;
    for (const QString& part : parts)
        version = version << 8 | (quint32(setupValueToInt(part)) & 0xFF);
    if (version <= kLastOldClient)
        s.oldClient = true;
}

// The keys of the common connection file format.
const KeyTable& standardKeys()
{
    // Built once, on first use. A key includes its type letter and both colons and is matched
    // exactly, so a known name with another type letter is not found here and goes on to the later
    // tables.
    static const KeyTable table = {
        {QStringLiteral("screen mode id:i:"), SET_INT(screenModeId)},
        {QStringLiteral("desktopwidth:i:"), SET_INT(desktopWidth)},
        {QStringLiteral("desktopheight:i:"), SET_INT(desktopHeight)},
        {QStringLiteral("smart sizing:i:"), SET_BOOL(smartSizing)},
        {QStringLiteral("session bpp:i:"), SET_INT(sessionBpp)},
        {QStringLiteral("winposstr:s:"), SET_TEXT(winPosStr)},
        {QStringLiteral("compression:i:"), [](RdpSetup& s, const QString&, int i, bool) { s.compression = i != 0 ? 1 : 0; }},
        {QStringLiteral("keyboardhook:i:"), SET_INT(keyboardHook)},
        {QStringLiteral("displayconnectionbar:i:"), SET_INT(displayConnectionBar)},
        {QStringLiteral("disable wallpaper:i:"), SET_BOOL(disableWallpaper)},
        {QStringLiteral("disable full window drag:i:"), SET_BOOL(disableFullWindowDrag)},
        {QStringLiteral("allow desktop composition:i:"), SET_BOOL(allowDesktopComposition)},
        {QStringLiteral("allow font smoothing:i:"), SET_BOOL(allowFontSmoothing)},
        {QStringLiteral("disable menu anims:i:"), SET_BOOL(disableMenuAnims)},
        {QStringLiteral("disable themes:i:"), SET_BOOL(disableThemes)},
        {QStringLiteral("disable cursor setting:i:"), SET_BOOL(disableCursorSetting)},
        {QStringLiteral("bitmapcachepersistenable:i:"), SET_BOOL(bitmapCachePersistEnable)},
        {QStringLiteral("null cursor:s:"), [](RdpSetup& s, const QString& v, int, bool) { s.nullCursor = RdpSetup::QV_cursorShape(v); }},
        {QStringLiteral("full address:s:"), SET_TEXT(fullAddress)},
        {QStringLiteral("portavo:s:"), SET_TEXT(portavoAddress)},
        {QStringLiteral("NB server address:s:"), SET_TEXT(portavoAddress)},
        {QStringLiteral("audiomode:i:"), SET_INT(audioMode)},
        {QStringLiteral("redirectprinters:i:"), SET_INT(redirectPrinters)},
        {QStringLiteral("redirectcomports:i:"), SET_BOOL(redirectComPorts)},
        {QStringLiteral("redirectsmartcards:i:"), SET_BOOL(redirectSmartCards)},
        {QStringLiteral("redirectclipboard:i:"), SET_INT(redirectClipboard)},
        {QStringLiteral("seamless fullscreen mode:i:"), SET_BOOL(seamlessFullscreenMode)},
        {QStringLiteral("redirectposdevices:i:"), SET_BOOL(redirectPosDevices)},
        {QStringLiteral("autoreconnection enabled:i:"), SET_BOOL(autoReconnectionEnabled)},
        {QStringLiteral("authentication level:i:"), SET_INT(authenticationLevel)},
        {QStringLiteral("prompt for credentials:i:"), SET_BOOL(promptForCredentials)},
        {QStringLiteral("true lossless type:i:"), SET_INT(trueLosslessType)},
        {QStringLiteral("negotiate security layer:i:"), SET_BOOL(negotiateSecurityLayer)},
        {QStringLiteral("remoteapplicationmode:i:"), SET_BOOL(remoteApplicationMode)},
        {QStringLiteral("alternate shell:s:"), SET_TEXT(alternateShell)},
        {QStringLiteral("xrdp alternate shell:s:"), SET_TEXT(xrdpAlternateShell)},
        {QStringLiteral("remoteapplicationcmdline:s:"), SET_TEXT(remoteApplicationCmdLine)},
        {QStringLiteral("shell working directory:s:"), SET_TEXT(shellWorkingDirectory)},
        {QStringLiteral("file assoc:s:"), SET_TEXT(fileAssoc)},
        {QStringLiteral("file assoc verb:s:"), SET_TEXT(fileAssocVerb)},
        {QStringLiteral("session sharing:i:"), NO_EFFECT},
        {QStringLiteral("drivestoredirect:s:"), SET_TEXT(drivesToRedirect)},
        {QStringLiteral("dirstoredirect:s:"), SET_TEXT(dirsToRedirect)},
        {QStringLiteral("username:s:"), [](RdpSetup& s, const QString& v, int, bool) { s.username = v; s.gwUsername = v; }},
        {QStringLiteral("use multimon:i:"), SET_INT(useMultimon)},
        {QStringLiteral("audiocapturemode:i:"), SET_INT(audioCaptureMode)},
        {QStringLiteral("videoplaybackmode:i:"), SET_INT(videoPlaybackMode)},
        {QStringLiteral("connection type:i:"), SET_INT(connectionType)},
        {QStringLiteral("redirectdirectx:i:"), SET_BOOL(redirectDirectX)},
        {QStringLiteral("use redirection server name:i:"), SET_BOOL(useRedirectionServerName)},
        {QStringLiteral("connect to console:i:"), SET_BOOL(connectToConsole)},
        {QStringLiteral("ferrow version:s:"), [](RdpSetup& s, const QString& v, int, bool) { applyOldClientRule(s, v); }},
        {QStringLiteral("RDP_WithExplorer:s:"), SET_BOOL(withExplorer)},
        {QStringLiteral("serialex:i:"), SET_INT(serialEx)},
        {QStringLiteral("ignore ssl errors:i:"), SET_BOOL(ignoreSslErrors)},
    };
    return table;
}

// A value of up to 32 bits is the layout alone and leaves the code page as it was. A longer one
// holds the layout in its upper half and the code page in its lower half: "00000409000004E4" gives
// layout 0x409 and code page 0x4E4, which is 1252. Unreadable text sets the layout to 0.
void applyKeyboardLocale(RdpSetup& s, const QString& value)
{
    bool ok = false;
    const qulonglong v = value.toULongLong(&ok, 16);
    const quint64 locale = ok ? quint64(v) : 0;
    if (locale <= 0xFFFFFFFFull) {
        s.kbd = quint32(locale);
    } else {
        s.codePage = quint32(locale & 0xFFFFFFFFull);
        s.kbd = quint32(locale >> 32);
    }
}

QString decodeRedirectionPassword(const QString& value)
{
    // Base64 of UTF-16LE; characters outside the alphabet are skipped and an
    // odd last byte is dropped.
    const QByteArray bytes = QByteArray::fromBase64(value.toLatin1());
    QString text;
    // Joins two bytes to one UTF-16 unit, low byte first. "YQBiAA==" decodes to the bytes 61 00 62
    // 00 and so to "ab". The casts to uchar stop bytes above 0x7F from being sign-extended into
    // the upper half.
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(ushort(uchar(bytes[i]) | uchar(bytes[i + 1]) << 8)));
    return text;
}

const KeyTable& otherKeys()
{
    // Asked only after standardKeys(), so a key added to both tables would not reach this one. The
    // type letter in a key does not force a reading: "redirectionFlags:s:" is marked as text but
    // stored as a number.
    static const KeyTable table = {
        // Display and window.
        {QStringLiteral("InitialScreenSizeMode:i:"), SET_BOOL(initialScreenSizeMode)},
        {QStringLiteral("show window:s:"), [](RdpSetup& s, const QString& v, int, bool) { if (!v.isEmpty()) s.showWindow = v.at(0); }},
        {QStringLiteral("show window:i:"), [](RdpSetup& s, const QString&, int i, bool) {
             // Only 0 and 2 are mapped. Another number leaves the character that was set before.
             if (i == 0)
                 s.showWindow = QLatin1Char('_');
             else if (i == 2)
                 s.showWindow = QLatin1Char('+');
         }},
        {QStringLiteral("title:s:"), SET_TEXT(title)},
        // Experience, graphics and compression.
        {QStringLiteral("ferrow acceleration:i:"), SET_BOOL(ferrowAcceleration)},
        {QStringLiteral("ferrow image quality:i:"), SET_INT(ferrowImageQuality)},
        {QStringLiteral("text only:i:"), SET_BOOL(textOnly)},
        {QStringLiteral("image compression:s:"), SET_TEXT(imageCompression)},
        {QStringLiteral("bulk compression:s:"), SET_TEXT(bulkCompression)},
        {QStringLiteral("codecs:s:"), SET_TEXT(codecs)},
        {QStringLiteral("show fps:i:"), SET_INT(showFps)},
        {QStringLiteral("RDP_OrderSupport:i:"), SET_INT(orderSupport)},
        {QStringLiteral("RDP_OrderSupport:x:"), [](RdpSetup& s, const QString& v, int, bool) { s.orderSupport = int(hexToUInt32(v)); }},
        {QStringLiteral("RDP_RenderMode:i:"), SET_INT(renderMode)},
        {QStringLiteral("RDP_RenderMode:x:"), [](RdpSetup& s, const QString& v, int, bool) { s.renderMode = int(hexToUInt32(v)); }},
        // Host, user and connection.
        {QStringLiteral("use standalone portavo:i:"), SET_BOOL(useStandalonePortavo)},
        {QStringLiteral("default portavo port:i:"), SET_INT(defaultPortavoPort)},
        {QStringLiteral("host dns name:s:"), SET_TEXT(hostDnsName)},
        {QStringLiteral("serverHostname:s:"), SET_TEXT(serverHostname)},
        {QStringLiteral("ferrow password:s:"), [](RdpSetup& s, const QString& v, int, bool) {
             // While a customer setup is active this key is passed over and the password stays as
             // it was. The other password keys do not make this test.
             if (!setupHost()->customerSetupActive())
                 s.password = getPassword(v);
         }},
        {QStringLiteral("html password:s:"), SET_TEXT(password)},
        {QStringLiteral("x password:s:"), [](RdpSetup& s, const QString& v, int, bool) { s.password = decryptXteaPasswordText(v); }},
        {QStringLiteral("lv password:s:"), [](RdpSetup& s, const QString& v, int, bool) {
             // Cleared before the check, so an empty value or one of more than 256 characters also
             // removes a password set by an earlier line.
             s.password.clear();
             if (!v.isEmpty() && v.size() <= kMaxPlainPassword)
                 s.password = v;
         }},
        {QStringLiteral("auto reconnect cookie:s:"), SET_TEXT(autoReconnectCookie)},
        {QStringLiteral("reuse session:i:"), SET_BOOL(reuseSession)},
        {QStringLiteral("client name:s:"), SET_TEXT(clientName)},
        {QStringLiteral("core client name:s:"), SET_TEXT(coreClientName)},
        {QStringLiteral("rdpdr computer name:s:"), SET_TEXT(rdpdrComputerName)},
        {QStringLiteral("license client machine name:s:"), SET_TEXT(licenseClientMachineName)},
        {QStringLiteral("client build:i:"), SET_INT(clientBuild)},
        {QStringLiteral("kq id:s:"), SET_TEXT(kqId)},
        {QStringLiteral("BrokerData5:s:"), SET_TEXT(brokerData5)},
        {QStringLiteral("secure data:i:"), SET_BOOL(secureData)},
        {QStringLiteral("use websockets:i:"), SET_BOOL(useWebsockets)},
        {QStringLiteral("lv client:i:"), SET_BOOL(lvClient)},
        {QStringLiteral("RDP_LVConnectionName:s:"), SET_TEXT(lvConnectionName)},
        {QStringLiteral("QB host:s:"), SET_TEXT(qbHost)},
        {QStringLiteral("QB user:s:"), SET_TEXT(qbUser)},
        {QStringLiteral("QB pid:s:"), SET_TEXT(qbPid)},
        {QStringLiteral("QB connection:s:"), SET_TEXT(qbConnection)},
        {QStringLiteral("QB connection target:s:"), SET_TEXT(qbConnectionTarget)},
        {QStringLiteral("authentication ticket client id:s:"), SET_TEXT(authenticationTicketClientId)},
        {QStringLiteral("authentication ticket server id:s:"), SET_TEXT(authenticationTicketServerId)},
        // Gateway.
        {QStringLiteral("use corvan wardlink:i:"), SET_BOOL(useCorvanWardlink)},
        {QStringLiteral("use wardlink creds:i:"), SET_INT(useWardlinkCreds)},
        {QStringLiteral("ask wardlink creds:i:"), SET_BOOL(askWardlinkCreds)},
        {QStringLiteral("wardlink hostname:s:"), SET_TEXT(wardlinkHostname)},
        {QStringLiteral("wardlink-hostname:s:"), SET_TEXT(wardlinkHostname)},
        {QStringLiteral("gwusername:s:"), SET_TEXT(gwUsername)},
        {QStringLiteral("gwpassword:s:"), [](RdpSetup& s, const QString& v, int, bool) { s.gwPassword = getPassword(v); }},
        // Remote applications and shell.
        {QStringLiteral("desktop application:s:"), SET_TEXT(desktopApplication)},
        {QStringLiteral("seamless type:s:"), [](RdpSetup& s, const QString& v, int, bool) {
             // The words are compared exactly. An unknown word gives -1, which the argument list
             // builder handles in the same way as 3.
             if (v == QLatin1String("corvan"))
                 s.seamlessType = 0;
             else if (v == QLatin1String("none"))
                 s.seamlessType = 1;
             else if (v == QLatin1String("microsoft"))
                 s.seamlessType = 3;
             else
                 s.seamlessType = -1;
         }},
        // Printing.
        {QStringLiteral("universal printer name:s:"), SET_TEXT(universalPrinterName)},
        {QStringLiteral("universal printer driver:s:"), SET_TEXT(universalPrinterDriver)},
        {QStringLiteral("universal printer postscript regex:s:"), SET_TEXT(universalPrinterPostscriptRegex)},
        {QStringLiteral("use HP Universal PS Printer Driver:i:"), SET_BOOL(useHpUniversalPsPrinterDriver)},
        {QStringLiteral("NB Printer name:s:"), SET_TEXT(nbPrinterName)},
        {QStringLiteral("set remote default printer:i:"), SET_BOOL(setRemoteDefaultPrinter)},
        {QStringLiteral("redirect only default printer:i:"), SET_BOOL(redirectOnlyDefaultPrinter)},
        {QStringLiteral("ps2pdf mode:i:"), SET_INT(ps2pdfMode)},
        {QStringLiteral("ps2pdf args:s:"), SET_TEXT(ps2pdfArgs)},
        {QStringLiteral("pdfprint args:s:"), SET_TEXT(pdfprintArgs)},
        // Keyboard, pointer and touch.
        {QStringLiteral("codepage:x:"), [](RdpSetup& s, const QString& v, int, bool) { s.codePage = hexToUInt32(v); }},
        {QStringLiteral("kbd:x:"), [](RdpSetup& s, const QString& v, int, bool) { s.kbd = hexToUInt32(v); }},
        {QStringLiteral("keyboard locale:x:"), [](RdpSetup& s, const QString& v, int, bool) {
             qDebug() << "void RdpSetup::processLine(const QString&)" << "we should not be using these variables: "
                      << "keyboard locale:x:";
             // The x and s forms of this key share one hexadecimal reading.
             applyKeyboardLocale(s, v);
         }},
        {QStringLiteral("keyboard locale:s:"), [](RdpSetup& s, const QString& v, int, bool) {
             qDebug() << "void RdpSetup::processLine(const QString&)" << "we should not be using these variables: "
                      << "keyboard locale:s:";
             applyKeyboardLocale(s, v);
         }},
        {QStringLiteral("keyboard locale:i:"), [](RdpSetup& s, const QString& v, int, bool) {
             // This form is decimal and sets the layout only: "1033" gives 0x409, whereas the
             // hexadecimal forms would read the same digits as 0x1033. Unreadable or negative text
             // gives 0.
             bool ok = false;
             const uint layout = v.toUInt(&ok, 10);
             s.kbd = ok ? quint32(layout) : 0;
         }},
        {QStringLiteral("keyboard detect languages:s:"), SET_TEXT(keyboardDetectLanguages)},
        {QStringLiteral("scancodes to ignore:s:"), SET_TEXT(scancodesToIgnore)},
        {QStringLiteral("unicodes to ignore:s:"), SET_TEXT(unicodesToIgnore)},
        {QStringLiteral("use windows keyboard:i:"), SET_BOOL(useWindowsKeyboard)},
        {QStringLiteral("reverse mouse wheel:i:"), SET_BOOL(reverseMouseWheel)},
        {QStringLiteral("convert unicode to scancode:i:"), SET_BOOL(convertUnicodeToScancode)},
        {QStringLiteral("mouse delay:i:"), [](RdpSetup& s, const QString&, int i, bool) { s.mouseDelay = i; s.mouseDelayGiven = true; }},
        {QStringLiteral("key up delay:i:"), [](RdpSetup& s, const QString&, int i, bool) { s.keyUpDelay = i; s.keyUpDelayGiven = true; }},
        {QStringLiteral("enableAutoKeyboard:i:"), [](RdpSetup& s, const QString&, int, bool b) { s.enableAutoKeyboard = b; s.autoKeyboardGiven = true; }},
        {QStringLiteral("multi touch enable:i:"), SET_BOOL(multiTouchEnable)},
        {QStringLiteral("multi touch active:i:"), SET_BOOL(multiTouchActive)},
        {QStringLiteral("multi touch action:i:"), SET_INT(multiTouchAction)},
        {QStringLiteral("nimbrel minify workaround:i:"), SET_BOOL(nimbrelMinifyWorkaround)},
        // Session timing and logging.
        {QStringLiteral("session keepalive seconds:i:"), SET_INT(sessionKeepaliveSeconds)},
        {QStringLiteral("tcp keepalive time ms:i:"), SET_INT(tcpKeepaliveTimeMs)},
        {QStringLiteral("tcp keepalive interval ms:i:"), SET_INT(tcpKeepaliveIntervalMs)},
        {QStringLiteral("session heartbeat seconds:i:"), SET_INT(sessionHeartbeatSeconds)},
        {QStringLiteral("session heartbeat probes:i:"), SET_INT(sessionHeartbeatProbes)},
        {QStringLiteral("session timeout:i:"), SET_INT(sessionTimeout)},
        {QStringLiteral("session log file:s:"), SET_TEXT(sessionLogFile)},
        // Session recording.
        {QStringLiteral("session recording name:s:"), SET_TEXT(sessionRecordingName)},
        {QStringLiteral("session recording mode:s:"), [](RdpSetup& s, const QString& v, int, bool) {
             // Two spellings are accepted for each mode. Any other word sets 0, and the argument
             // list then carries no recording option at all.
             if (v == QLatin1String("Rec") || v == QLatin1String("record"))
                 s.sessionRecordingMode = 1;
             else if (v == QLatin1String("Play") || v == QLatin1String("play"))
                 s.sessionRecordingMode = 2;
             else
                 s.sessionRecordingMode = 0;
         }},
        {QStringLiteral("session recording timeout:i:"), SET_INT(sessionRecordingTimeout)},
        // Single sign-on.
        {QStringLiteral("sso kerberos spn:s:"), SET_TEXT(ssoKerberosSpn)},
        {QStringLiteral("sso kerberos t1:s:"), SET_TEXT(ssoKerberosT1)},
        {QStringLiteral("sso kerberos t2:s:"), SET_TEXT(ssoKerberosT2)},
        {QStringLiteral("sso oauth t1:s:"), SET_TEXT(ssoOauthT1)},
        {QStringLiteral("sso oauth t2:s:"), SET_TEXT(ssoOauthT2)},
        {QStringLiteral("sso oauth username claim:s:"), SET_TEXT(ssoOauthUsernameClaim)},
        {QStringLiteral("sso saml t1:s:"), SET_TEXT(ssoSamlT1)},
        {QStringLiteral("sso saml t2:s:"), SET_TEXT(ssoSamlT2)},
        // Server redirection.
        {QStringLiteral("redirectedSessionId:i:"), SET_INT(redirectedSessionId)},
        {QStringLiteral("redirectionFlags:s:"), SET_INT(redirectionFlags)},
        {QStringLiteral("loadBalanceInfo:s:"), SET_TEXT(loadBalanceInfo)},
        {QStringLiteral("loadbalanceinfo:s:"), SET_TEXT(loadBalanceInfo)},
        {QStringLiteral("redirectionUsername:s:"), SET_TEXT(redirectionUsername)},
        {QStringLiteral("redirectionDomain:s:"), SET_TEXT(redirectionDomain)},
        {QStringLiteral("redirectionPassword:s:"), [](RdpSetup& s, const QString& v, int, bool) { s.redirectionPassword = decodeRedirectionPassword(v); }},
        {QStringLiteral("redirectionTargetFQDN:s:"), SET_TEXT(redirectionTargetFqdn)},
        {QStringLiteral("redirectionTargetNetBiosName:s:"), SET_TEXT(redirectionTargetNetBiosName)},
        {QStringLiteral("redirectionTsvUrl:s:"), SET_TEXT(redirectionTsvUrl)},
        // Signature.
        {QStringLiteral("digital signature:s:"), [](RdpSetup& s, const QString& v, int, bool) { s.digitalSignature.signature = v; }},
        {QStringLiteral("digital signature version:s:"), [](RdpSetup& s, const QString& v, int, bool) { s.digitalSignature.version = v; }},
        {QStringLiteral("expiration time:s:"), [](RdpSetup& s, const QString& v, int, bool) { s.digitalSignature.expirationTime = v; }},
        // Accepted without effect.
        {QStringLiteral("addins to use:s:"), NO_EFFECT},
        {QStringLiteral("RDP_PLUGINS:s:"), NO_EFFECT},
        {QStringLiteral("ui language:s:"), NO_EFFECT},
        {QStringLiteral("scancode:s:"), NO_EFFECT},
    };
    return table;
}

const KeyTable& timeZoneKeys()
{
    // The last table to be asked, through processTimezoneRedirection(). The two change times are
    // stored as parsed dates and become invalid when their text cannot be read.
    static const KeyTable table = {
        {QStringLiteral("use client timezone:i:"), SET_BOOL(useClientTimezone)},
        {QStringLiteral("timezone bias:i:"), SET_INT(timezoneBias)},
        {QStringLiteral("timezone standard name:s:"), SET_TEXT(timezoneStandardName)},
        {QStringLiteral("timezone standard time:s:"), [](RdpSetup& s, const QString& v, int, bool) { s.timezoneStandardTime = RdpSetup::ParseDateTime(v); }},
        {QStringLiteral("timezone standard bias:i:"), SET_INT(timezoneStandardBias)},
        {QStringLiteral("timezone daylight name:s:"), SET_TEXT(timezoneDaylightName)},
        {QStringLiteral("timezone daylight time:s:"), [](RdpSetup& s, const QString& v, int, bool) { s.timezoneDaylightTime = RdpSetup::ParseDateTime(v); }},
        {QStringLiteral("timezone daylight bias:i:"), SET_INT(timezoneDaylightBias)},
    };
    return table;
}

#undef SET_INT
#undef SET_BOOL
#undef SET_TEXT
#undef NO_EFFECT

// Reads one scanf-style "%d" from text at pos: blanks, an optional sign,
// at least one digit. Values beyond 32 bits saturate (and then fail the
// range checks of the caller).
bool scanInt(const QByteArray& text, int& pos, qint64& value)
{
    // Skips the characters that scanf treats as white space: the blank and the codes from tab to
    // carriage return.
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const int start = pos;
    qint64 v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Stops growing once 2^40 is reached, so the number stays below about 1.1e13 and cannot
        // overflow 64 bits, yet is still far beyond the 32-bit limits. The remaining digits are
        // consumed all the same, which leaves pos behind the whole number.
        if (v < (qint64(1) << 40))
            v = v * 10 + (text[pos] - '0');
        ++pos;
    }
    // Without a digit the value is left untouched, although pos may already have moved past blanks
    // and a sign. The caller stops at this point, so that does no harm.
    if (pos == start)
        return false;
    value = negative ? -v : v;
    return true;
}

} // namespace

// Text that the parser rejects gives 0 and cannot be told from a written 0. Handlers that need to
// know whether a key was present set a separate flag.
int setupValueToInt(const QString& value)
{
    int v = 0;
    return parseDecimalInt32(value, v) ? v : 0;
}

RdpSetup::RdpSetup() = default;
RdpSetup::~RdpSetup() = default;

// Has to be called before loading if the text may name a secured copy, because loading fails when
// such a text meets no download object.
void RdpSetup::setSecuredDownload(std::shared_ptr<ISecuredSetupDownload> download)
{
    m_securedDownload = std::move(download);
}

bool RdpSetup::loadData(const QByteArray& data, int timeoutSeconds, bool log)
{
    QTextStream stream(data, QIODevice::ReadOnly);
    return processData(stream, timeoutSeconds, log);
}

// On false no line has been applied, because the lines are processed only after the secured copy
// has been merged. The fields then still have the values they had before the call.
bool RdpSetup::processData(QTextStream& stream, int timeoutSeconds, bool log)
{
    // Set before the first read, since the text stream would otherwise decode with the codec of
    // the system locale.
    stream.setCodec("UTF-8");
    QStringList lines;
    while (!stream.atEnd())
        lines.append(stream.readLine());

    // The secured copy is named when exactly one line holds the key.
    QString connectionId;
    // The id found here only decides whether a secured copy is wanted. The download gets all lines
    // and finds what it needs in them.
    if (GetStringArgFromFerrowFile(lines, kBrokerKey, connectionId) && !connectionId.isEmpty()) {
        // Refuses to go on with the unmerged lines, which would connect with settings that lack
        // the secured part.
        if (!m_securedDownload) {
            qWarning() << "The setup names a secured copy, but no secured download is available";
            return false;
        }
        QStringList merged;
        if (!m_securedDownload->fetchAndMerge(lines, timeoutSeconds, log, merged))
            return false;
        lines = merged;
    } else if (log) {
        qDebug() << "not using secure ferrow file in PV";
    }

    for (const QString& line : qAsConst(lines))
        processLine(line);

    // Waits until all lines are read because the client version and the connection bar key may
    // come in either order. Only a hidden bar is changed; the pinned setting 2 stays.
    if (oldClient && displayConnectionBar == 0)
        displayConnectionBar = 1;
    // Remote-application mode is what switches sharing on here, and calcSharedSessionUniqueId()
    // answers an empty id without it. The key "session sharing:i:" itself has no effect.
    if (remoteApplicationMode)
        sessionSharing = true;
    return true;
}

// Tries the tables in a fixed order and stops at the first that knows the prefix.
void RdpSetup::processLine(const QString& line)
{
    const QPair<QString, QString> split = splitLine(line);
    const QString& prefix = split.first;
    // A line with fewer than two colons has no prefix and is skipped, which also covers blank
    // lines.
    if (prefix.isEmpty())
        return;
    const QString& value = split.second;
    const int intValue = setupValueToInt(value);
    const bool boolValue = intValue != 0;

    if (UglyProcessLineToFixMsCompilerProblem(prefix, value, intValue, boolValue))
        return;
    const auto it = otherKeys().constFind(prefix);
    if (it != otherKeys().constEnd()) {
        (*it)(*this, value, intValue, boolValue);
        return;
    }
    // Gets the whole line because it does its own split. A line that is unknown there too is kept
    // under its bare name: "real-host-name:s:srv" is stored as real-host-name with the value srv,
    // where the configlib lookups find it. The type letter is lost, so lines of the same name
    // replace each other whatever their type.
    if (processTimezoneRedirection(line))
        return;
    // The name is the prefix without its type letter and two colons.
    variables.insert(prefix.left(qMax(0, prefix.size() - 3)), value);
}

// Answers true when the common table knew the prefix and its handler has run, which tells
// processLine() to stop. The number and switch readings are worked out once by the caller.
bool RdpSetup::UglyProcessLineToFixMsCompilerProblem(const QString& prefix, const QString& value, int intValue,
                                                     bool boolValue)
{
    const auto it = standardKeys().constFind(prefix);
    if (it == standardKeys().constEnd())
        return false;
    (*it)(*this, value, intValue, boolValue);
    return true;
}

// Takes a raw line and splits it again, so it does not depend on processLine(). A line without two
// colons yields an empty prefix, which matches no key and gives false.
bool RdpSetup::processTimezoneRedirection(const QString& line)
{
    const QPair<QString, QString> split = splitLine(line);
    const auto it = timeZoneKeys().constFind(split.first);
    if (it == timeZoneKeys().constEnd())
        return false;
    const int intValue = setupValueToInt(split.second);
    (*it)(*this, split.second, intValue, intValue != 0);
    return true;
}

// Cuts after the second colon, so later colons stay in the value: "full address:s:srv:3390" gives
// "full address:s:" and "srv:3390". Both parts are trimmed, so no value starts or ends with white
// space. Two empty texts mean that the line has no such form.
QPair<QString, QString> RdpSetup::splitLine(const QString& line)
{
    const int first = line.indexOf(QLatin1Char(':'));
    const int second = first < 0 ? -1 : line.indexOf(QLatin1Char(':'), first + 1);
    if (second < 0)
        return {QString(), QString()};
    return {line.left(second + 1).trimmed(), line.mid(second + 1).trimmed()};
}

// Answers how many fields were read before the first mismatch, and leaves the rest of the array as
// the caller set it. "2024-10-27 3:00" fills 2024, 10, 27, 3 and 0 and gives 5, while "2024-10"
// stops at 2.
int RdpSetup::ScanDateTimeFields(const QString& text, qint64 (&fields)[5])
{
    const QByteArray bytes = text.toLatin1();
    int pos = 0;
    // "%d-%d-%d %d:%d": the blank matches any run of white space, also none.
    const char separators[] = {'-', '-', ' ', ':'};
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            const char sep = separators[i - 1];
            // A blank needs no step of its own, since scanInt() skips white space before the
            // number. The other separators must stand exactly at pos.
            if (sep != ' ') {
                if (pos >= bytes.size() || bytes[pos] != sep)
                    return i;
                // The dash is consumed here, so it is not taken for a sign. In "2024--10" the
                // second dash is one, and the month becomes -10.
                ++pos;
            }
        }
        if (!scanInt(bytes, pos, fields[i]))
            return i;
    }
    return 5;
}

// Answers an invalid date-time for text that is incomplete or out of range. Anything after the
// minute is ignored.
QDateTime RdpSetup::ParseDateTime(const QString& text)
{
    qint64 n[5] = {};
    if (ScanDateTimeFields(text, n) < 5)
        return QDateTime();
    const qint64 year = n[0], month = n[1], day = n[2], hour = n[3], minute = n[4];
    // Hour 24 and minute 60 pass this test on purpose and are caught by the next one. The limits
    // also make the casts to int below lossless, as a saturated number cannot get through.
    if (year < 0 || year > INT32_MAX || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 24
        || minute < 0 || minute > 60)
        return QDateTime();
    // No real clock time (24:00, x:60): keep it invalid rather than let
    // QDateTime turn it into midnight of that day.
    if (!QTime::isValid(int(hour), int(minute), 0, 0))
        return QDateTime(QDate(), QTime(0, 0), Qt::UTC);
    // A day that the month does not have, such as 31 February, gets this far but makes an invalid
    // QDate and with it an invalid result. UTC has no daylight change, so no hour is skipped or
    // shifted.
    return QDateTime(QDate(int(year), int(month), int(day)), QTime(int(hour), int(minute), 0, 0), Qt::UTC);
}

QString RdpSetup::GetLvVar(const QString& name) const
{
    return variables.value(name, kNull);
}

QString RdpSetup::configlibValue(const QString& name) const
{
    return GetLvVar(name);
}

// Accepts 1, on and true in any letter case. A missing name or any other word, "yes" included,
// gives false. This differs from the table switches, which need a number.
bool RdpSetup::configlibGetBoolValue(const QByteArray& name) const
{
    const auto it = variables.constFind(QString::fromUtf8(name.constData()));
    if (it == variables.constEnd())
        return false;
    return it->compare(QLatin1String("1"), Qt::CaseInsensitive) == 0
           || it->compare(QLatin1String("on"), Qt::CaseInsensitive) == 0
           || it->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The result tells whether the text has any characters. The marker for a missing name has some, so
// false means an entry that is there but empty, and a missing name is recognised by comparing with
// the marker.
bool RdpSetup::configlibGetStrValue(const QByteArray& name, QString& value) const
{
    value = variables.value(QString::fromUtf8(name.constData()), kNull);
    return !value.isEmpty();
}

// A missing name and a value that is no number both give 0.
int RdpSetup::configlibGetIntValue(const QByteArray& name) const
{
    const auto it = variables.constFind(QString::fromUtf8(name.constData()));
    return it == variables.constEnd() ? 0 : setupValueToInt(*it);
}

// Replaces an empty name by a fixed one. Code that assigns the field directly, as the argument
// list builder does with a program name, does not get this fallback.
void RdpSetup::setConnectionName(const QString& name)
{
    connectionName = name.isEmpty() ? QStringLiteral("Ferrow") : name;
}

bool RdpSetup::isFullScreen() const
{
    return screenModeId == 2;
}

// Zero stands for a connection without acceleration, whatever quality the setup names. The shared
// session id uses this to choose its default port.
int RdpSetup::imageQuality() const
{
    return ferrowAcceleration ? ferrowImageQuality : 0;
}

QString RdpSetup::getScreenSizeQrdpText() const
{
    // Mode 2 gives "/f" and ignores width and height. Otherwise 1280 by 800 gives
    // "/size:1280x800".
    if (isFullScreen())
        return QStringLiteral("/") + QLatin1String(kFullScreenFlag);
    return QStringLiteral("/") + QStringLiteral("%1:%2x%3")
                                     .arg(QLatin1String(kSizeOption))
                                     .arg(desktopWidth)
                                     .arg(desktopHeight);
}

// Builds a text that comes out the same for connections alike in host, port, user, quality,
// redirection and application mode. It reads the loaded fields as they are now, so call it after
// loading: the sharing flag that it tests first is set at the end of that step.
QString RdpSetup::calcSharedSessionUniqueId(const QString& address, const QString& user) const
{
    if (!sessionSharing)
        return QString();
    const int quality = imageQuality();
    QString host = address;
    int port = 3389;
    // The default depends on the kind of connection: 3389 without acceleration, else the
    // configured port or 8080. A port written in the address replaces it below.
    if (quality != 0)
        port = defaultPortavoPort != 0 ? defaultPortavoPort : 8080;

    if (IsIPV6Address(host.toStdString())) {
        // A bare address gets brackets, "::1" becoming "[::1]", so that its own colons cannot be
        // confused with the one before a port. One that already has both brackets and no port is
        // left alone.
        if (!host.startsWith(QLatin1Char('['))) {
            host = QLatin1Char('[') + host + QLatin1Char(']');
        } else if (!host.endsWith(QLatin1Char(']'))) {
            // For "[::1]:3390" the split is at 4: the host part is "[::1", the port 3390, and the
            // closing bracket is put back below. Without "]:" the port becomes 0.
            const int split = host.indexOf(QLatin1String("]:"));
            const QString hostPart = split < 0 ? host : host.left(split);
            port = split < 0 ? 0 : setupValueToInt(host.mid(split + 2));
            host = hostPart + QLatin1Char(']');
        }
    } else if (host.contains(QLatin1Char(':'))) {
        // The address is not IPv6 here, so the first colon separates host and port: "srv:3390"
        // gives srv and 3390. A port that is no number becomes 0.
        const int colon = host.indexOf(QLatin1Char(':'));
        port = setupValueToInt(host.mid(colon + 1));
        host = host.left(colon);
    }

    // Behind a gateway the id is made from the host that lies beyond it, so that connections to
    // different hosts through one gateway keep different ids. These names are read from the map of
    // unknown keys. A real port below 1 leaves the port found so far.
    if (configlibGetBoolValue("gateway")) {
        host = configlibValue(QStringLiteral("real-host-name"));
        const int realPort = configlibGetIntValue("real-host-port");
        if (realPort >= 1)
            port = realPort;
    }

    QString safeUser = user;
    for (QChar& c : safeUser)
        if (!c.isLetter() && !c.isDigit())
            c = QLatin1Char('_');

    // One multi-argument arg(): values holding "%n" must not be substituted again.
    const QString id = QStringLiteral("%1_%2_%3_%4_%5_%6_%7_%8_%9")
                           .arg(host, QString::number(port), safeUser, QString::number(quality),
                                QString::number(dirsToRedirect.isEmpty() ? 1 : 0),
                                QString::number(drivesToRedirect.isEmpty() ? 1 : 0), QString::number(seamlessType),
                                QStringLiteral("0"), QString::number(remoteApplicationMode ? 1 : 0));
    qDebug() << "QString RdpSetup::calcSharedSessionUniqueId(const QString&, const QString&)"
             << "ferrow client session sharing id" << id;
    return id;
}

namespace {

// A change date in rule form: month, day of the week (0 Sunday), week of
// the month (1 to 5), hour and minute; year 0 (MS-RDPBCGR 2.2.1.11.1.1.1.1).
SYSTEMTIME changeRule(const QDateTime& when)
{
    // Starts from zero, and the year is left there because a rule with year 0 is repeated every
    // year.
    SYSTEMTIME t{};
    const QDate date = when.date();
    const QTime time = when.time();
    t.wMonth = uint16_t(date.month());
    // Qt counts Monday as 1 up to Sunday as 7; the remainder moves Sunday to 0 and leaves the
    // other days as they are.
    t.wDayOfWeek = uint16_t(date.dayOfWeek() % 7);
    // Turns the day of the month into the week it falls in: 31 March 2024, a Sunday, gives 30 / 7
    // + 1 = 5, and in a rule 5 stands for the last such weekday of the month.
    t.wDay = uint16_t((date.day() - 1) / 7 + 1);
    t.wHour = uint16_t(time.hour());
    t.wMinute = uint16_t(time.minute());
    // The setup text has no seconds, so minute 59 is taken to mean the end of that minute: 23:59
    // becomes 23:59:59.999.
    if (time.minute() == 59) {
        t.wSecond = 59;
        t.wMilliseconds = 999;
    }
    return t;
}

} // namespace

// False means that the record must not be used. It is then all zero when the standard name is
// missing, or holds only the bias when a change date is missing. The call can also change the
// setup, because a missing daylight name is filled in and kept.
bool RdpSetup::fillTimeZone(TIME_ZONE_INFORMATION& tz)
{
    tz = TIME_ZONE_INFORMATION{};
    if (timezoneStandardName.isEmpty())
        return false;
    // Derives the name from the standard one: "W. Europe Standard Time" gives "W. Europe Daylight
    // Time". A name without the word "Standard" is used unchanged for both.
    if (timezoneDaylightName.isEmpty()) {
        timezoneDaylightName = timezoneStandardName;
        timezoneDaylightName.replace(QLatin1String("Standard"), QLatin1String("Daylight"), Qt::CaseSensitive);
    }
    tz.Bias = timezoneBias;
    // With both biases zero there is no daylight change, so the two dates stay zero and unreadable
    // change times do not matter.
    if (timezoneStandardBias != 0 || timezoneDaylightBias != 0) {
        // A bias says how far the clock moves but not when, so both dates are needed once either
        // bias is set.
        if (!timezoneStandardTime.isValid() || !timezoneDaylightTime.isValid())
            return false;
        tz.StandardBias = timezoneStandardBias;
        tz.DaylightBias = timezoneDaylightBias;
        tz.StandardDate = changeRule(timezoneStandardTime);
        tz.DaylightDate = changeRule(timezoneDaylightTime);
    }
    setTimezoneName(tz.StandardName, timezoneStandardName, QStringLiteral("Standard Time"));
    setTimezoneName(tz.DaylightName, timezoneDaylightName, QStringLiteral("Daylight Time"));
    return true;
}

// Passes the fields on as they are. The daylight name is the derived one only if fillTimeZone()
// ran before.
QString RdpSetup::timeZoneToCmdLineString() const
{
    return TimeZoneToCmdLineString(timezoneBias, timezoneStandardName, timezoneStandardTime, timezoneStandardBias,
                                   timezoneDaylightName, timezoneDaylightTime, timezoneDaylightBias);
}

Qt::CursorShape RdpSetup::QV_cursorShape(const QString& name)
{
    if (name == QLatin1String("bmp"))
        return Qt::BitmapCursor;
    if (name == QLatin1String("png"))
        return Qt::CustomCursor;
    if (name == QLatin1String("arrow"))
        return Qt::ArrowCursor;
    if (name == QLatin1String("cross"))
        return Qt::CrossCursor;
    // Covers "blank" as well as every unknown word, so the two cannot be told apart afterwards.
    return Qt::BlankCursor;
}

// The counterpart of the reading above: each of the five named shapes yields a word that is read
// back as the same shape.
QString RdpSetup::QV_cursorShape(Qt::CursorShape shape)
{
    switch (shape) {
    case Qt::ArrowCursor:
        return QStringLiteral("arrow");
    case Qt::CrossCursor:
        return QStringLiteral("cross");
    case Qt::BlankCursor:
        return QStringLiteral("blank");
    case Qt::BitmapCursor:
        return QStringLiteral("bmp");
    case Qt::CustomCursor:
        return QStringLiteral("png");
    // Other shapes get a word that the reading above does not know, so "default" would come back
    // as the blank cursor.
    default:
        return QStringLiteral("default");
    }
}
