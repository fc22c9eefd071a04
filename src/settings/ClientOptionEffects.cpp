/*
 * Gives each parsed option its effect on the settings record, the session or the redirection
 * record. Rows are applied in table order through a hash of handlers keyed by option name; a
 * handler answers 0, or an error that stops the run. Handlers see the session only through
 * borrowed pointers, which may be null. Once the rows are applied, the final functions read the
 * same table again to choose host and port, window state and reconnect permission. The rest are
 * parsers for hosts, scan codes, keyboard names and time zone dates.
 */
#include "settings/ClientOptionEffects.h"

#include "rdp/core/Redirection.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/locale/KeyboardLayouts.h"
#include "rdp/locale/ScanCodeConverter.h"
#include "rdp/locale/TimeZones.h"
#include "rdp/settings/Settings.h"
#include "settings/ClientOptions.h"
#include "settings/PostFilter.h"
#include "settings/RdpSetup.h"
#include "settings/IClientSession.h"
#include "settings/Xtea.h"

#include <QDebug>
#include <QFile>
#include <QHash>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr unsigned kDefaultRdpPort = 3389;
constexpr unsigned kVmConnectPort = 2179;
// A mark outside the port range. It lets portOfHostOption tell a text without a port from one with
// a port, and SetHostAndPort_IPV6_Compatible replaces it by the default port for IPv6 texts.
constexpr unsigned kPortNotGiven = 0xFFFFFFFFu;

// The file whose presence lets "unique-device-id" set the device id; a
// test installation's switch.
const char kUniqueDeviceIdSwitch[] = "/fake/UNIQUE_DEVICE_ID";

// What a handler works on for one row. The references and raw pointers are borrowed from
// rdpc_client_apply_option and its caller, so a handler must not keep them after it returns. Both
// session and rdp are null when the session is gone.
struct OptionContext {
    rdpSettings& s;
    const std::shared_ptr<rdpSettings>& settings;
    const std::shared_ptr<IClientSession>& owner;
    IClientSession* session;  // null when the session is gone
    IRdpSession* rdp;         // the core's contract of the same session
    const COMMAND_LINE_ARGUMENT& row;
    QString value;

    // Qt answers 0 for text that is no number or does not fit, so a handler cannot tell such text
    // from a real 0 by this result.
    int toInt() const { return value.toInt(); }
    unsigned toUInt() const { return value.toUInt(); }
    bool on() const { return parseBoolOptionValue(value); }
    // A different test from on(): any value that isFalseOptionValue does not count as false passes
    // here, while on() depends on parseBoolOptionValue.
    bool notOff() const { return !isFalseOptionValue(value); }
    bool off() const { return isFalseOptionValue(value); }
    // Null without a session, so every handler that records a signed text tests the pointer first.
    DigitalSignature* signature() const { return session ? &session->setup().digitalSignature : nullptr; }
    rdpRedirection* redirection() const { return rdp ? rdp->redirection() : nullptr; }
};

using Handler = std::function<int(OptionContext&)>;

// Hexadecimal with an optional "0x"; ok false for anything else.
uint32_t readHex(const QString& text, bool* ok) {
    // "0x409", "409" and " 409 " all read as 0x409. An empty text or one wider than 32 bits gives
    // 0 with ok set to false.
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits.remove(0, 2);
    return digits.toUInt(ok, 16);
}

// Empty pieces vanish, so "a;;b;" yields a and b, and an empty text yields an empty list.
QStringList splitNonEmpty(const QString& text, QChar separator) {
    return text.split(separator, Qt::SkipEmptyParts);
}

// The option value within 0 to 65535 and not 0; 0 otherwise.
unsigned usablePort(long long port) {
    // The wide parameter lets the range test see negative and oversized numbers before they are
    // narrowed: 65535 passes, 65536 and -1 become 0.
    return port > 0 && port <= 65535 ? static_cast<unsigned>(port) : 0;
}

// Null means either that the table has no such row or that the list did not give the option. The
// result points into the table, so it is valid only while the table is neither changed nor
// destroyed.
const COMMAND_LINE_ARGUMENT* presentRow(const QVector<COMMAND_LINE_ARGUMENT>& table, const QString& name) {
    for (const COMMAND_LINE_ARGUMENT& row : table)
        if (row.name == name)
            return (row.flags & ARG_PRESENT) ? &row : nullptr;
    return nullptr;
}

// The port that "host[:port]" of an option carries; 0 for none.
unsigned portOfHostOption(const COMMAND_LINE_ARGUMENT* row) {
    if (!row)
        return 0;
    QString host;
    // The mark survives when the text holds no port and is not IPv6: "pc1" then gives 0, while
    // "pc1:3390" gives 3390.
    unsigned port = kPortNotGiven;
    SetHostAndPort_IPV6_Compatible(&host, &port, row->value);
    return port == kPortNotGiven ? 0 : usablePort(port);
}

// Reads items of the form language,start-end with any number of further ranges, all in
// hexadecimal. Each range becomes an entry of its own: "411,3040-309F,30A0-30FF" appends two
// entries with language 0x411. A malformed item or range is logged and skipped, and the others
// still count.
void languageList(rdpSettings& s, const QString& optionName, const QString& value) {
    for (const QString& item : value.split(QLatin1Char(';'))) {
        if (item.isEmpty())
            continue;
        const QStringList parts = item.split(QLatin1Char(','));
        if (parts.size() < 2) {
            qWarning() << "Did not have three parts for " << optionName << QStringLiteral("'%1'").arg(item);
            continue;
        }
        bool ok = false;
        const uint32_t language = readHex(parts.at(0), &ok);
        for (int i = 1; i < parts.size(); ++i) {
            const QStringList range = parts.at(i).split(QLatin1Char('-'));
            if (range.size() != 2) {
                qWarning() << "Did not have range for " << optionName << QStringLiteral("'%1'").arg(parts.at(i));
                continue;
            }
            LanguageParams params;
            params.LanguageId = language;
            params.RangeStart = readHex(range.at(0), &ok);
            params.RangeEnd = readHex(range.at(1), &ok);
            s.DetectLanguages.append(params);
        }
    }
}

// Expects nine fields in this order: bias, standard name, date, day of week and bias, then
// daylight name, date, day of week and bias. With fewer than nine the time zone stays as it was,
// and fields past the ninth are ignored.
void clientTimeZone(rdpSettings& s, const QString& value) {
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() < 9)
        return;
    // A record that already exists is written in place, so other holders of the shared pointer see
    // the new values.
    if (!s.ClientTimeZone) {
        s.ClientTimeZone = std::make_shared<TIME_ZONE_INFORMATION>();
        *s.ClientTimeZone = TIME_ZONE_INFORMATION{};
    }
    TIME_ZONE_INFORMATION& tz = *s.ClientTimeZone;
    tz.Bias = parts.at(0).toInt();
    setTimezoneName(tz.StandardName, parts.at(1), QStringLiteral("Standard Time"));
    setTimeZoneDate(parts.at(2), parts.at(3).toInt(), tz.StandardDate);
    tz.StandardBias = parts.at(4).toInt();
    setTimezoneName(tz.DaylightName, parts.at(5), QStringLiteral("Daylight Time"));
    setTimeZoneDate(parts.at(6), parts.at(7).toInt(), tz.DaylightDate);
    tz.DaylightBias = parts.at(8).toInt();
}

// Reads monitors as left,top,width,height,primary. "0,0,1920,1080,1;1920,0,1280,1024,0" gives a
// primary monitor with Right 1919 and Bottom 1079, and a second one with Left 1920, Right 3199 and
// Bottom 1023.
void multiMonitorInfo(rdpSettings& s, const QString& value) {
    const QStringList monitors = splitNonEmpty(value, QLatin1Char(';'));
    s.MonitorCount = static_cast<uint32_t>(monitors.size());
    for (const QString& monitor : monitors) {
        const QStringList numbers = splitNonEmpty(monitor, QLatin1Char(','));
        if (numbers.size() != 5)
            continue;
        int v[5];
        bool all = true;
        // The loop stops at the first number that cannot be read, which leaves later elements of v
        // unset; the test after it skips the monitor before they are used.
        for (int i = 0; i < 5 && all; ++i)
            v[i] = numbers.at(i).trimmed().toInt(&all);
        if (!all)
            continue;
        rdpMonitor m;
        m.Left = v[0];
        m.Top = v[1];
        // The edges are inclusive, hence the minus 1. The sum is formed in 64 bits because left
        // plus width can exceed the range of int, and signed overflow is undefined.
        m.Right = static_cast<int32_t>(static_cast<int64_t>(v[0]) + v[2] - 1);
        m.Bottom = static_cast<int32_t>(static_cast<int64_t>(v[1]) + v[3] - 1);
        m.IsPrimary = v[4] == 1 ? 1 : 0;
        s.MonitorDefArray.append(m);
    }
}


// Puts the option value through a temporary file and describes that file, with its checksum, in
// XrdpApplicationProgram. The session is told the path so that it knows of the file. An empty path
// ends the option step with an error before anything is stored.
int xrdpApplication(OptionContext& c) {
    const QString path = createTemporaryFile(c.value);
    if (path.isEmpty())
        return PARSE_ERROR;  // the application could not be started; better no session than a wrong one
    if (c.session)
        c.session->addTemporaryFile(path);
    c.s.XrdpApplicationProgram += QStringLiteral("-hash ") + fileChecksum(path) + QLatin1Char(' ') + path;
    // The signature covers the value as it was given, not the temporary path, which is particular
    // to this run.
    if (auto* signature = c.signature())
        signature->signedApplication = c.value;
    return 0;
}

// Builds a handler that stores one expression in one settings field and answers 0. The expression
// is evaluated when the handler runs, not when it is added, so it may use c for the value of the
// current row.
#define SET(field, expr) [](OptionContext& c) { c.s.field = (expr); return 0; }

// The table is built on the first call and only read afterwards. The language guarantees that one
// thread initialises the static while others wait, so connections can share it without a lock. Its
// handlers therefore must not capture anything that belongs to one connection.
const QHash<QString, Handler>& handlers() {
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> h;
        // QHash::insert replaces an existing entry, so adding the same option name twice would
        // leave only the later handler.
        auto add = [&h](const QString& name, Handler handler) { h.insert(name, std::move(handler)); };

        // Host, port and identity.
        add(RDP_CMDLINE_OPTION_RDP_HOSTNAME, [](OptionContext& c) {
            // Seeded with the current port, because the parser writes it only when the text has
            // one: "pc1" keeps ServerPort, "pc1:3390" sets 3390.
            unsigned port = static_cast<unsigned>(c.s.ServerPort);
            SetHostAndPort_IPV6_Compatible(&c.s.ServerHostname, &port, c.value);
            c.s.ServerPort = static_cast<int32_t>(port);
            // The whole text goes to the signature, port included, since the split host and port
            // no longer show how it was written.
            if (auto* signature = c.signature())
                signature->signedServer = c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_RDP_DNSNAME, SET(ServerDnsName, c.value));
        add(RDP_CMDLINE_OPTION_PORT, SET(ServerPort, c.toInt()));
        add(RDP_CMDLINE_OPTION_DEFAULT_PORTAVO_PORT, [](OptionContext& c) {
            // Zero, negative or unreadable values leave the port alone, so this default cannot
            // erase one that is already set.
            if (c.toInt() > 0)
                c.s.ServerPort = c.toInt();
            return 0;
        });
        add(RDP_CMDLINE_OPTION_PORTAVO, [](OptionContext& c) {
            unsigned port = static_cast<unsigned>(c.s.AcceleratedClientPort);
            SetHostAndPort_IPV6_Compatible(&c.s.AcceleratedClientHost, &port, c.value);
            c.s.AcceleratedClientPort = static_cast<int32_t>(port);
            return 0;
        });
        add(RDP_CMDLINE_OPTION_DESKTOP_APPLICATION, SET(DesktopApplication, c.value));
        add(RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_SEC, SET(SessionHeartbeatSeconds, c.toUInt()));
        add(RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_PROBES, SET(SessionHeartbeatProbes, c.toUInt()));
        add(RDP_CMDLINE_OPTION_CLIENT_NAME, [](OptionContext& c) {
            // One name serves three places. The options for the single fields write the same
            // members, so the row that is later in the table decides.
            c.s.ClientHostname = c.value;
            c.s.RdpdrComputerName = c.value;
            c.s.LicenseClientMachineName = c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_CORE_CLIENT_NAME, SET(ClientHostname, c.value));
        add(RDP_CMDLINE_OPTION_RDPDR_COMPUTER_NAME, SET(RdpdrComputerName, c.value));
        add(RDP_CMDLINE_OPTION_LICENSE_CLIENT_MACHINE_NAME, SET(LicenseClientMachineName, c.value));
        add(RDP_CMDLINE_OPTION_KQ_ID, SET(KqId, c.value));
        add(RDP_CMDLINE_OPTION_CLIENT_BUILD, SET(ClientBuild, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_CONNECTION_NAME, [](OptionContext& c) {
            c.s.ConnectionName = c.value;
            if (c.session)
                c.session->setStatusConnectionName(c.value.toUtf8());
            return 0;
        });
        add(RDP_CMDLINE_FLAG_CONSOLE_SESSION, SET(ConsoleSession, true));
        add(RDP_CMDLINE_OPTION_VMCONNECT, [](OptionContext& c) {
            c.s.ServerPort = static_cast<int32_t>(kVmConnectPort);
            c.s.NegotiateSecurityLayer = false;
            // The value is optional: without one, the port and negotiation still change, but a
            // preconnection blob set by another option is not overwritten.
            if (!c.value.isEmpty()) {
                c.s.SendPreconnectionPdu = true;
                c.s.PreconnectionBlob = c.value;
            }
            return 0;
        });
        add(RDP_CMDLINE_OPTION_PCB, [](OptionContext& c) {
            c.s.SendPreconnectionPdu = true;
            c.s.PreconnectionBlob = c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_PCID, [](OptionContext& c) {
            c.s.SendPreconnectionPdu = true;
            c.s.PreconnectionId = static_cast<uint32_t>(c.toInt());
            return 0;
        });
        add(RDP_CMDLINE_OPTION_LB_INFO, [](OptionContext& c) {
            // Without a redirection record there is nowhere to keep the value, and the option
            // passes without effect or error.
            if (auto* redirection = c.redirection())
                redirection->LoadBalanceInfo = c.value.toUtf8();
            return 0;
        });

        // Credentials and gateway.
        add(RDP_CMDLINE_OPTION_USERNAME, [](OptionContext& c) {
            c.s.Username = c.value;
            if (auto* signature = c.signature())
                signature->signedUser = c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_PASSWORD, SET(Password, c.value));
        add(RDP_CMDLINE_OPTION_DOMAIN, SET(Domain, c.value));
        // Writes the same field as the plain password option, so if both are given the one later
        // in the table wins.
        add(RDP_CMDLINE_OPTION_XTEA_PASSWORD_DECRYPT, SET(Password, decryptXteaPasswordText(c.value)));
        // A command-line tool's switch: encrypt a password for a setup file
        // and exit. A session's argument list comes from its peer, so here it
        // neither ends the server nor writes a password form to the log.
        add(RDP_CMDLINE_OPTION_XTEA_PASSWORD_ENCRYPT, [](OptionContext&) {
            qWarning() << "show-xtea-password ignored: not available in a session";
            return 0;
        });
        add(RDP_CMDLINE_OPTION_GATEWAY_HOSTNAME, SET(WardlinkGatewayHostnames, splitNonEmpty(c.value, QLatin1Char(';'))));
        add(RDP_CMDLINE_OPTION_GATEWAY_USERNAME, [](OptionContext& c) {
            c.s.GatewayUsername = c.value;
            // Mode 1 uses the gateway login for the RDP host as well. The mode is read as it
            // stands now, so the copy happens only when the credentials mode row has been applied
            // before this one.
            if (c.s.GatewayCredentialsMode == 1)
                c.s.Username = c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_GATEWAY_PASSWORD, [](OptionContext& c) {
            c.s.GatewayPassword = c.value;
            if (c.s.GatewayCredentialsMode == 1)
                c.s.Password = c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_GATEWAY_DOMAIN, SET(GatewayDomain, c.value));
        add(RDP_CMDLINE_OPTION_CWL_CREDS_MODE, [](OptionContext& c) {
            // The three names are tried first, then a number. Text that is neither reads as 0, the
            // same mode as the separate setting.
            uint32_t mode = 0;
            if (c.value == RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_SEPARATE.text)
                mode = 0;
            else if (c.value == RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_GW.text)
                mode = 1;
            else if (c.value == RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_RDP.text)
                mode = 2;
            else
                mode = static_cast<uint32_t>(c.toInt());
            c.s.GatewayCredentialsMode = mode;
            return 0;
        });

        // Display and window.
        add(RDP_CMDLINE_OPTION_WIDTH, SET(DesktopWidth, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_HEIGHT, SET(DesktopHeight, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_SIZE, [](OptionContext& c) {
            const QStringList parts = splitNonEmpty(c.value, QLatin1Char('x'));
            // "1024x768" sets both sides; a text with fewer than two parts changes neither, so a
            // size from another option survives.
            if (parts.size() >= 2) {
                c.s.DesktopWidth = static_cast<uint32_t>(parts.at(0).toInt());
                c.s.DesktopHeight = static_cast<uint32_t>(parts.at(1).toInt());
            }
            return 0;
        });
        add(RDP_CMDLINE_FLAG_FULLSCREEN, [](OptionContext& c) {
            c.s.Fullscreen = true;
            c.s.ToggleFullscreen = true;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_COLOR_DEPTH, SET(ColorDepth, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_MULTIMONITOR, [](OptionContext& c) {
            if (c.value.isEmpty())
                return 0;
            // -1 means one desktop spanning the monitors and 0 means using all of them separately.
            // Any other number only goes to the session as its selection and leaves the
            // multi-monitor switches alone.
            int selection;
            if (c.value == STR_VALUE_SPAN.text)
                selection = -1;
            else if (c.value == STR_VALUE_USE.text)
                selection = 0;
            else
                selection = c.toInt();
            if (c.session)
                c.session->setMonitorSelection(selection);
            if (selection == -1 || selection == 0) {
                c.s.UseMultimon = true;
                c.s.Fullscreen = true;
                if (selection == -1)
                    c.s.SpanMonitors = true;
            }
            return 0;
        });
        add(RDP_CMDLINE_OPTION_MULTI_MON_INFO, [](OptionContext& c) {
            multiMonitorInfo(c.s, c.value);
            return 0;
        });
        add(RDP_CMDLINE_FLAG_WORKAREA, SET(Workarea, true));
        add(RDP_CMDLINE_OPTION_TITLE, SET(WindowTitle, c.value));
        add(RDP_CMDLINE_OPTION_SMART_SIZING, SET(SmartSizing, c.on()));
        add(RDP_CMDLINE_OPTION_TOGGLE_FULLSCREEN, SET(ToggleFullscreen, c.on()));
        add(RDP_CMDLINE_OPTION_GRAB_KEYBOARD, SET(GrabKeyboard, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_MOUSE_MOTION, SET(MouseMotion, c.on()));
        // Widening through int64_t extends the sign, so -1 becomes 0xFFFFFFFFFFFFFFFF rather than
        // 0x00000000FFFFFFFF.
        add(RDP_CMDLINE_OPTION_PARENT_WINDOW_ID,
            SET(ParentWindowId, static_cast<uint64_t>(static_cast<int64_t>(c.toInt()))));
        add(RDP_CMDLINE_FLAG_NO_SPLASH, SET(NoSplash, true));
        add(RDP_CMDLINE_OPTION_REMOTE_SHOW_WINDOW, [](OptionContext& c) {
            // Only the first character counts. rdpc_client_final_show_window sets the state once
            // more after all rows have been applied.
            if (!c.value.isEmpty() && c.session)
                c.session->setShowWindow(c.value.at(0));
            return 0;
        });
        add(RDP_CMDLINE_OPTION_SHOW_FPS, [](OptionContext& c) {
            if (c.toInt() != 0 && c.session)
                c.session->setShowFps(c.toInt());
            return 0;
        });
        add(RDP_CMDLINE_OPTION_NULL_CURSOR, SET(NullCursorShape, static_cast<uint32_t>(RdpSetup::QV_cursorShape(c.value))));
        add(RDP_CMDLINE_FLAG_REVERSE_MOUSEWHEEL, SET(ReverseMouseWheel, c.notOff()));
        add(RDP_CMDLINE_OPTION_SHOW_AUTO_KEYBOARD, SET(ShowAutoKeyboard, c.on()));

        // Keyboard.
        add(RDP_CMDLINE_OPTION_CODEPAGE, [](OptionContext& c) {
            // The number is hexadecimal: "4E4" selects code page 1252. Unreadable text stores 0,
            // which rdpc_client_final_keyboard treats as not given and fills in.
            bool ok = false;
            const uint32_t page = readHex(c.value, &ok);
            c.s.CodePage = ok ? page : 0;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_KEYBOARD_LAYOUT, [](OptionContext& c) {
            bool ok = false;
            const uint32_t layout = readHex(c.value, &ok);
            // A number is tried before a name: "0x409" is taken as it is, while text that is not
            // hexadecimal is looked up among the layout names. An unknown name gives 0, and the
            // session's own layout is used later.
            c.s.KeyboardLayout = ok && layout != 0 ? layout : rdpc_map_keyboard_layout_name_to_id(c.value);
            return 0;
        });
        add(RDP_CMDLINE_OPTION_KEYBOARD_TYPE, SET(KeyboardType, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_KEYBOARD_SUBTYPE, SET(KeyboardSubType, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_KEYBOARD_FNKEY, SET(KeyboardFunctionKey, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_KEYBOARD_DETECT_LANGUAGES, [](OptionContext& c) {
            languageList(c.s, c.row.name, c.value);
            return 0;
        });
        add(RDP_CMDLINE_OPTION_SCANCODES_TO_IGNORE, SET(ScancodesToIgnore, parseScancodesString(c.value)));
        add(RDP_CMDLINE_OPTION_UNICODES_TO_IGNORE, SET(UnicodesToIgnore, parseScancodesString(c.value)));
        add(RDP_CMDLINE_OPTION_USE_SCANCODES, SET(UseScancodes, c.on()));
        add(RDP_CMDLINE_OPTION_CONVERT_SCAN_CODE_LIST, [](OptionContext& c) {
            // An existing converter is reused, so the list is handed to the object that other
            // holders of the pointer already have.
            if (!c.s.ScanCodeConversion)
                c.s.ScanCodeConversion = std::make_shared<ScanCodeConverter>();
            c.s.ScanCodeConversion->parssList(c.value);
            return 0;
        });

        // Performance, codecs and caches.
        add(RDP_CMDLINE_OPTION_NETWORK, [](OptionContext& c) {
            // A positive number is taken as the connection type itself and a negative one is
            // ignored. Only 0 or text that is no number goes on to the comparison with the names.
            const int number = c.toInt();
            if (number != 0) {
                if (number >= 1)
                    rdpc_set_connection_type(c.settings, number);
                return 0;
            }
            // Names cover types 1 to 6, so type 7 can be chosen here only by its number. The
            // chosen type presets several display switches, and a row for a single switch keeps
            // its value only if it is applied after this one.
            for (int type = 1; type <= 6; ++type) {
                if (c.value == RdpNetworkTypes[type].text) {
                    rdpc_set_connection_type(c.settings, type);
                    break;
                }
            }
            return 0;
        });
        add(RDP_CMDLINE_OPTION_SMOOTH_FONTS, SET(AllowFontSmoothing, c.on()));
        add(RDP_CMDLINE_OPTION_DESKTOP_COMPOSITION, SET(AllowDesktopComposition, c.on()));
        // From here the options speak of showing a feature while the fields speak of disabling it,
        // so off() fills them. Testing on() instead would reverse each switch.
        add(RDP_CMDLINE_OPTION_WALLPAPER, SET(DisableWallpaper, c.off()));
        add(RDP_CMDLINE_OPTION_WINDOW_DRAG, SET(DisableFullWindowDrag, c.off()));
        add(RDP_CMDLINE_OPTION_MENU_ANIMATION, SET(DisableMenuAnims, c.off()));
        add(RDP_CMDLINE_OPTION_THEMES, SET(DisableThemes, c.off()));
        add(RDP_CMDLINE_OPTION_CACHE_WAITING_LIST, SET(AllowCacheWaitingList, c.on()));
        add(RDP_CMDLINE_OPTION_BITMAP_CACHE, SET(BitmapCacheEnabled, c.on()));
        add(RDP_CMDLINE_OPTION_GLYPH_CACHE, SET(GlyphSupportLevel, c.on() ? 2u : 0u));
        add(RDP_CMDLINE_OPTION_CODEC_CACHE, [](OptionContext& c) {
            c.s.BitmapCacheV3Enabled = true;
            if (c.value == STR_VALUE_RFX.text) {
                c.s.RemoteFxCodec = true;
            } else if (c.value == STR_VALUE_NSCODEC.text) {
                c.s.NSCodec = true;
            } else if (c.value == QLatin1String("jpeg")) {
                c.s.JpegCodec = true;
                // The default quality applies only when none has been set, so an earlier quality
                // option survives here. The JPEG flag further down sets 75 regardless.
                if (c.s.ImageQuality == 0)
                    c.s.ImageQuality = 75;
            }
            return 0;
        });
        add(RDP_CMDLINE_OPTION_CODECS, [](OptionContext& c) {
            // A value that is not empty rewrites both switches, so naming one codec turns the
            // other off. An empty value leaves both as they are.
            if (!c.value.isEmpty()) {
                c.s.RemoteFxCodec = c.value.contains(STR_VALUE_RFX.text, Qt::CaseInsensitive);
                c.s.NSCodec = c.value.contains(STR_VALUE_NSCODEC.text, Qt::CaseInsensitive);
            }
            return 0;
        });
        add(RDP_CMDLINE_FLAG_JPEG_CODEC, [](OptionContext& c) {
            c.s.JpegCodec = true;
            c.s.ImageQuality = 75;
            return 0;
        });
        // Shared by both quality options, so the later row decides. Values from 0 to 100 are kept;
        // 101 or -5 becomes 0.
        const Handler quality = [](OptionContext& c) {
            const int q = c.toInt();
            c.s.ImageQuality = q >= 0 && q <= 100 ? static_cast<uint32_t>(q) : 0;
            return 0;
        };
        add(RDP_CMDLINE_OPTION_IMAGE_QUALITY, quality);
        add(RDP_CMDLINE_OPTION_JPEG_QUALITY, quality);
        add(RDP_CMDLINE_OPTION_TRUE_LOSSLESS_TYPE, SET(TrueLosslessType, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_FRAME_ACK, SET(FrameAcknowledge, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_FAST_PATH, [](OptionContext& c) {
            c.s.FastPathInput = c.on();
            c.s.FastPathOutput = c.on();
            return 0;
        });
        add(RDP_CMDLINE_OPTION_MAX_FAST_PATH_SIZE, SET(MultifragMaxRequestSize, static_cast<uint32_t>(c.toInt())));
        add(RDP_CMDLINE_OPTION_ASYNC_INPUT, SET(AsyncInput, c.on()));
        add(RDP_CMDLINE_OPTION_ASYNC_UPDATE, SET(AsyncUpdate, c.on()));
        add(RDP_CMDLINE_OPTION_GFX, [](OptionContext& c) {
            // Any value that is not false turns the pipeline on together with its companion
            // settings. A false value clears only the pipeline switch and leaves the others
            // untouched. H.264 is switched off again at the end of the parse if the session does
            // not support it.
            c.s.SupportGraphicsPipeline = c.notOff();
            if (c.s.SupportGraphicsPipeline) {
                c.s.GfxThinClient = true;
                c.s.GfxSmallCache = true;
                c.s.GfxProgressive = false;
                c.s.GfxH264 = true;
            }
            return 0;
        });

        // Security and licensing identity.
        add(RDP_CMDLINE_OPTION_NEGO, SET(NegotiateSecurityLayer, c.on()));
        add(RDP_CMDLINE_OPTION_SEC, [](OptionContext& c) {
            // Writes all four switches at once, so choosing one protocol also clears what an
            // earlier row allowed. An unknown value never gets here and leaves the switches
            // unchanged.
            auto only = [&c](bool rdp, bool tls, bool nla, bool ext) {
                c.s.RdpSecurity = rdp;
                c.s.TlsSecurity = tls;
                c.s.NlaSecurity = nla;
                c.s.ExtSecurity = ext;
            };
            if (c.value == STR_VALUE_RDP.text) {
                only(true, false, false, false);
                // Standard RDP security brings its own encryption, so methods and level are filled
                // in here. The other three protocols leave these fields alone.
                c.s.Encryption = true;
                c.s.EncryptionMethods = ENCRYPTION_METHOD_40BIT | ENCRYPTION_METHOD_128BIT | ENCRYPTION_METHOD_FIPS;
                c.s.EncryptionLevel = 2;  // client compatible
            } else if (c.value == STR_VALUE_TLS.text) {
                only(false, true, false, false);
            } else if (c.value == STR_VALUE_NLA.text) {
                only(false, false, true, false);
            } else if (c.value == STR_VALUE_EXT.text) {
                only(false, false, false, true);
            }
            return 0;
        });
        add(RDP_CMDLINE_OPTION_SEC_RDP, SET(RdpSecurity, c.on()));
        add(RDP_CMDLINE_OPTION_SEC_TLS, SET(TlsSecurity, c.on()));
        add(RDP_CMDLINE_OPTION_SEC_NLA, SET(NlaSecurity, c.on()));
        add(RDP_CMDLINE_OPTION_SEC_EXT, SET(ExtSecurity, c.on()));
        add(RDP_CMDLINE_OPTION_CERT_NAME, SET(CertificateName, c.value));
        add(RDP_CMDLINE_FLAG_CERT_IGNORED, SET(IgnoreCertificate, true));
        add(RDP_CMDLINE_OPTION_AUTHENTICATION, SET(Authentication, c.on()));
        add(RDP_CMDLINE_OPTION_ENCRYPTION, SET(Encryption, c.on()));
        // The text is a hexadecimal dump, two digits for each byte: "0A1B" becomes the bytes 0x0A
        // and 0x1B.
        add(RDP_CMDLINE_OPTION_HWID, SET(HardwareId, QByteArray::fromHex(c.value.toLatin1())));
        add(RDP_CMDLINE_OPTION_UNIQUE_DEVICE_ID, [](OptionContext& c) {
            if (QFile::exists(QString::fromLatin1(kUniqueDeviceIdSwitch)))
                c.s.UniqueDeviceId = c.value;
            return 0;
        });

        // Remote applications and shell.
        add(RDP_CMDLINE_OPTION_REMOTE_APP, [](OptionContext& c) {
            c.s.RemoteApplicationProgram = c.value;
            if (!c.value.isEmpty()) {
                // An empty program asks for no remote application, so the feature is not
                // consulted. A refusal ends the option step, and the rows after this one are not
                // applied.
                if (!isFeatureEnabled("RemoteApplication", c.owner))
                    return PARSE_ERROR;
            }
            // A program path with a blank is quoted, so that its end stays visible once the
            // command line option appends its arguments: "my app.exe" in quotes, then a blank,
            // then the arguments.
            if (auto* signature = c.signature())
                signature->signedApplication =
                    c.value.contains(QLatin1Char(' ')) ? QLatin1Char('"') + c.value + QLatin1Char('"') : c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_REMOTE_APP_DISPLAY_NAME, SET(RemoteApplicationName, c.value));
        add(RDP_CMDLINE_OPTION_REMOTE_APP_ICON, SET(RemoteApplicationIcon, c.value));
        add(RDP_CMDLINE_OPTION_REMOTE_APP_FILE, SET(RemoteApplicationFile, c.value));
        add(RDP_CMDLINE_OPTION_REMOTE_APP_CMD_LINE, [](OptionContext& c) {
            c.s.RemoteApplicationCmdLine = c.value;
            // Appends to what the program option stored. That option assigns the text, so applying
            // it after this row would discard the arguments.
            if (auto* signature = c.signature())
                signature->signedApplication += QLatin1Char(' ') + c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_REMOTE_APP_XRDP, xrdpApplication);
        add(RDP_CMDLINE_OPTION_SHELL, SET(AlternateShell, c.value));
        add(RDP_CMDLINE_OPTION_SHELL_DIR, [](OptionContext& c) {
            QString dir = c.value;
            // Strips one pair of quotes around the directory. The length test keeps a lone quote,
            // which both begins and ends with itself, from counting as a pair.
            if (dir.size() >= 2 && dir.startsWith(QLatin1Char('"')) && dir.endsWith(QLatin1Char('"')))
                dir = dir.mid(1, dir.size() - 2);
            c.s.ShellWorkingDirectory = dir;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_SEAMLESS_TYPE, [](OptionContext& c) {
            // Names map to 0, 3 or 1, and numbers from 1 upwards are taken as they are. Anything
            // else becomes -1, which rdpc_client_final_remote_app turns into 3 when a program is
            // set. Type 0 can be reached only by name, since the number test starts at 1.
            int type;
            if (c.value == STR_VALUE_CORVAN.text || c.value == STR_VALUE_ZERO.text)
                type = 0;
            else if (c.value == STR_VALUE_MICROSOFT.text)
                type = 3;
            else if (c.value == STR_VALUE_NONE.text)
                type = 1;
            else
                type = c.toInt() >= 1 ? c.toInt() : -1;
            if (c.rdp)
                c.rdp->setSeamlessType(type);
            return 0;
        });

        // Channels, devices and printing.
        add(RDP_CMDLINE_OPTION_ADDINS, SET(AddinsText, c.value));
        add(RDP_CMDLINE_OPTION_CLIPBOARD, [](OptionContext& c) {
            c.s.RedirectClipboard = c.on();
            // The feature is consulted only when redirection is wanted, so switching the clipboard
            // off succeeds even where the feature is disabled.
            if (c.s.RedirectClipboard) {
                if (!isFeatureEnabled("ClipboardRedirection", c.owner))
                    return PARSE_ERROR;
            }
            return 0;
        });
        add(RDP_CMDLINE_OPTION_AUDIO_MODE, [](OptionContext& c) {
            // Three outcomes are possible: sound at the client, sound at the server, or none for a
            // false value. Text that matches nothing keeps the starting values and plays at the
            // client.
            bool client = true;
            bool server = false;
            if (c.value == RDP_CMDLINE_STR_VALUE_PLAY_ON_SERVER.text) {
                client = false;
                server = true;
            } else if (c.value != RDP_CMDLINE_STR_VALUE_PLAY_ON_CLIENT.text && c.off()) {
                client = false;
            }
            c.s.AudioPlayback = client;
            c.s.RemoteConsoleAudio = server;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_NB_PRINTER_NAME, SET(BrowserPrinterName, c.value));
        add(RDP_CMDLINE_OPTION_SET_REMOTE_DEFAULT_PRINTER, SET(SetRemoteDefaultPrinter, c.notOff()));

        // Session data, redirection and recording.
        add(RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE, [](OptionContext& c) {
            // Only stored here. The check runs once, after all rows have been applied, because the
            // signed texts come from other rows that may follow.
            if (auto* signature = c.signature())
                signature->signature = c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE_VER, [](OptionContext& c) {
            if (auto* signature = c.signature())
                signature->version = c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_EXPIRATION_TIME, [](OptionContext& c) {
            if (auto* signature = c.signature())
                signature->expirationTime = c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_TIMEZONE, [](OptionContext& c) {
            clientTimeZone(c.s, c.value);
            return 0;
        });
        // The redirection values come back from the browser, which kept them
        // from an earlier connection. They fill the redirection record only:
        // whether this connection was redirected, and may skip the signature
        // check, is the session's own knowledge, never the peer's word.
        add(RDP_CMDLINE_REDIRECTION_SESSION_ID, [](OptionContext& c) {
            if (auto* r = c.redirection())
                r->sessionID = c.toUInt();
            return 0;
        });
        add(RDP_CMDLINE_REDIRECTION_FLAGS, [](OptionContext& c) {
            if (auto* r = c.redirection())
                r->flags = c.toUInt();
            return 0;
        });
        using TextField = QString rdpRedirection::*;
        // Options that copy their text unchanged into one field of the redirection record, given
        // as pairs of option and member pointer. A further field of this kind needs only a line
        // here.
        const std::pair<const RdpCmdLineOption*, TextField> textFields[] = {
            {&RDP_CMDLINE_REDIRECTION_USERNAME, &rdpRedirection::Username},
            {&RDP_CMDLINE_REDIRECTION_DOMAIN, &rdpRedirection::Domain},
            {&RDP_CMDLINE_REDIRECTION_TARGET_FQDN, &rdpRedirection::TargetFQDN},
            {&RDP_CMDLINE_REDIRECTION_TARGET_NETBIOS_NAME, &rdpRedirection::TargetNetBiosName},
            {&RDP_CMDLINE_REDIRECTION_TSVURL, &rdpRedirection::TsvUrl},
            {&RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESS, &rdpRedirection::TargetNetAddress},
        };
        for (const auto& field : textFields) {
            // Copied so that the handler can capture it by value. The array is local to the
            // building function and is gone by the time a handler runs.
            const TextField member = field.second;
            add(*field.first, [member](OptionContext& c) {
                if (auto* r = c.redirection())
                    r->*member = c.value;
                return 0;
            });
        }
        // The record keeps the password field as the bytes the host sent
        // (an opaque cookie that must reach the next Client Info unchanged).
        add(RDP_CMDLINE_REDIRECTION_PASSWORD, [](OptionContext& c) {
            // The option carries Base64 because the bytes need not form valid text; decoding
            // restores them exactly.
            if (auto* r = c.redirection())
                r->Password = QByteArray::fromBase64(c.value.toLatin1());
            return 0;
        });
        add(RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESSES, [](OptionContext& c) {
            if (auto* r = c.redirection())
                r->TargetNetAddresses = splitNonEmpty(c.value, QLatin1Char(';'));
            return 0;
        });
        add(RDP_CMDLINE_OPTION_AUTO_RECONNECT_COOKIE, [](OptionContext& c) {
            if (c.session) {
                // The cookie is kept in two places, and both are written together so that the
                // session and its signature check work with the same text.
                c.session->setAutoReconnectCookie(c.value);
                c.session->setup().digitalSignature.autoReconnectCookie = c.value;
            }
            return 0;
        });
        add(RDP_CMDLINE_OPTION_DISABLE_RECONNECT, [](OptionContext& c) {
            // The option disables reconnecting, so a false value is what allows it.
            // rdpc_client_final_reconnect_allowed derives the same answer again at the end and
            // also covers the case where the option is absent.
            if (c.session)
                c.session->setReconnectAllowed(c.off());
            return 0;
        });
        add(RDP_CMDLINE_OPTION_RECORD, [](OptionContext& c) {
            if (!c.value.isEmpty()) {
                // Mode 1 records and mode 2 plays back. Both options share the name field, so when
                // both are given the later row decides mode and name together.
                c.s.RecordingMode = 1;
                c.s.RecordingName = c.value;
            }
            return 0;
        });
        add(RDP_CMDLINE_OPTION_PLAY, [](OptionContext& c) {
            if (!c.value.isEmpty()) {
                c.s.RecordingMode = 2;
                c.s.RecordingName = c.value;
            }
            return 0;
        });
        add(RDP_CMDLINE_OPTION_RECORDING_TIMEOUT, SET(RecordingTimeout, c.toUInt()));
        // The value identifies the connection to the web tier (it fetches the
        // secured setup), so only the name reaches the log.
        add(RDP_CMDLINE_OPTION_BROKER_DATA5, [](OptionContext& c) {
            qDebug() << c.row.name << "given";
            c.s.BrokerData5 = c.value;
            return 0;
        });
        add(RDP_CMDLINE_OPTION_SAVE_PARSED_COMMAND_LINE, SET(ParsedCommandLineFile, c.value));
        return h;
    }();
    return table;
}

#undef SET

}  // namespace

// Turns the weak pointer in the settings into a strong one and pairs it with the client session.
// The result holds both pointers or neither, and for as long as the caller keeps it the two
// objects stay alive.
ClientSessionLink rdpc_client_session(const std::shared_ptr<rdpSettings>& settings,
                                      const std::shared_ptr<IClientSession>& session) {
    ClientSessionLink link;
    link.rdp = settings ? settings->RdpSession().lock() : nullptr;
    link.client = link.rdp ? session : nullptr;
    // Gives up the core session when the client side is missing, so callers need to test only
    // link.client before using either pointer.
    if (!link.client)
        link.rdp.reset();
    return link;
}

// Tells only whether the session exists at this moment. It takes no reference, so code that goes
// on to use the session must go through rdpc_client_session instead.
bool rdpc_client_session_check(const std::shared_ptr<rdpSettings>& settings) {
    return settings && !settings->RdpSession().expired();
}

int rdpc_client_apply_option(const std::shared_ptr<rdpSettings>& settings, const ClientSessionLink& session,
                             const COMMAND_LINE_ARGUMENT& row) {
    if (!settings)
        return PARSE_ERROR;
    // Looks up the handler by the row's name and runs it with a context that lives only for this
    // call. Whether the row is marked present is not tested here; rdpc_client_apply_options does
    // that.
    const auto& table = handlers();
    const auto it = table.constFind(row.name);
    if (it == table.constEnd())
        return 0;  // the post-filter's options and those without effect
    OptionContext context{*settings, settings, session.client, session.client.get(), session.rdp.get(), row,
                          rdpc_option_value(row)};
    return it.value()(context);
}

int rdpc_client_apply_options(const std::shared_ptr<rdpSettings>& settings,
                              const std::shared_ptr<IClientSession>& session,
                              const QVector<COMMAND_LINE_ARGUMENT>& table) {
    // Locked once for the whole run, so the session cannot vanish between two rows and every
    // handler sees the same one.
    const ClientSessionLink link = rdpc_client_session(settings, session);
    // The order is that of the table, not that of the arguments, so options that touch the same
    // field give the same result however the list was written.
    for (const COMMAND_LINE_ARGUMENT& row : table) {
        if (!(row.flags & ARG_PRESENT))
            continue;
        const int result = rdpc_client_apply_option(settings, link, row);
        // The rows after a failing one are not applied, while the effects of those before it
        // remain in the settings.
        if (result != 0)
            return result;
    }
    return 0;
}

// Splits a host text. The port is both input and output: it keeps the caller's value when the text
// has none. "pc1:3390" gives pc1 and 3390, "[fe80::1]:3390" gives fe80::1 and 3390, and a bare
// "fe80::1" is taken whole as the host.
void SetHostAndPort_IPV6_Compatible(QString* host, unsigned* port, const QString& text) {
    if (!host || !port)
        return;
    // An IPv6 address has at least two colons, whereas a name or IPv4 address with a port has
    // exactly one.
    const bool ipv6 = text.count(QLatin1Char(':')) >= 2;
    if (!ipv6) {
        const int colon = text.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            *host = text;
        } else {
            *host = text.left(colon);
            *port = text.mid(colon + 1).toUInt();
        }
        return;
    }
    if (text.startsWith(QLatin1Char('['))) {
        QString rest = text;
        rest.remove(QLatin1Char('['));
        // A closing bracket at the end means that no port follows; otherwise the text is cut at
        // "]:" into address and port.
        if (!rest.endsWith(QLatin1Char(']'))) {
            const QStringList parts = rest.split(QStringLiteral("]:"));
            *host = parts.first();
            if (parts.size() > 1)
                *port = parts.last().toUInt();
        } else {
            rest.remove(QLatin1Char(']'));
            *host = rest;
        }
    } else {
        *host = text;
    }
    // Reached only by IPv6 texts, since the other branch has returned. It replaces the not-given
    // mark alone; a port that the caller passed in stays.
    if (*port == kPortNotGiven)
        *port = kDefaultRdpPort;
}

// Cuts a port off the host in place and tells whether there was one; without one the port is
// defaultPort. "pc1:3390" leaves pc1 and answers true. "[::1]" loses its brackets and answers
// false, and a bare "::1" stays unchanged, because its last group could not be told from a port.
bool parse_server_and_port(QString& host, unsigned& port, unsigned defaultPort) {
    port = defaultPort;
    const bool ipv6 = host.count(QLatin1Char(':')) >= 2;
    if (!ipv6) {
        const int colon = host.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return false;
        // Read as a signed number so that zero, negative and unreadable ports are all refused by
        // one test. The host text is left whole in that case.
        const int reading = host.mid(colon + 1).toInt();
        if (reading <= 0)
            return false;
        host.truncate(colon);
        port = static_cast<unsigned>(reading);
        return true;
    }
    if (!host.startsWith(QLatin1Char('[')))
        return false;
    host.remove(QLatin1Char('['));
    if (host.endsWith(QLatin1Char(']'))) {
        host.remove(QLatin1Char(']'));
        return false;
    }
    const QStringList parts = host.split(QStringLiteral("]:"));
    if (parts.size() < 2) {
        host.remove(QLatin1Char(']'));
        return false;
    }
    host = parts.first();
    port = parts.last().toUInt();
    return true;
}

bool rdpc_client_choose_host_and_port(const std::shared_ptr<rdpSettings>& settings,
                                      const std::shared_ptr<IClientSession>& session,
                                      const QVector<COMMAND_LINE_ARGUMENT>& table) {
    if (!settings)
        return false;
    rdpSettings& s = *settings;
    // Works on a copy, so a missing host returns false before any setting has been changed.
    QString host = s.ServerHostname;
    unsigned found = 0;
    const bool hasPort = parse_server_and_port(host, found, 0);
    if (host.isEmpty())
        return false;

    // The RDP port the options asked for, by the table order in which they
    // took effect: "vmconnect" after "port" after "v". The gateway's own
    // port ("default-portavo-port") is not an RDP port.
    unsigned optionPort = 0;
    // The VM port wins over the port option, as it does when the rows are applied. The port option
    // is read from its row again because ServerPort no longer shows which option set it.
    if (presentRow(table, RDP_CMDLINE_OPTION_VMCONNECT))
        optionPort = kVmConnectPort;
    else if (const auto* row = presentRow(table, RDP_CMDLINE_OPTION_PORT))
        optionPort = usablePort(row->value.toLongLong());
    // Also reached when the port option is unusable: "70000" counts as 0, and the port in the host
    // option is taken instead.
    if (optionPort == 0)
        optionPort = portOfHostOption(presentRow(table, RDP_CMDLINE_OPTION_RDP_HOSTNAME));
    // Taken from the row, because applying the option has already removed the port from
    // AcceleratedClientHost.
    const unsigned optionAcceleratedPort = portOfHostOption(presentRow(table, RDP_CMDLINE_OPTION_PORTAVO));
    // Without a host of its own, an accelerated client is reached on the port
    // that the host text gave; "v" has already split it off that text.
    const unsigned hostTextPort = hasPort ? found : portOfHostOption(presentRow(table, RDP_CMDLINE_OPTION_RDP_HOSTNAME));

    const bool lv = session && session->isLvClient();
    // Here the host text describes the accelerated connection: its port goes to
    // AcceleratedClientPort, ServerPort is 0, and an accelerated host from the options is dropped.
    if (lv && s.isFerrowClient()) {
        s.ServerHostname = host;
        s.ServerPort = 0;
        s.AcceleratedClientHost.clear();
        s.AcceleratedClientPort = static_cast<int32_t>(hostTextPort);
    } else if (s.isFerrowClient() && !s.AcceleratedClientHost.isEmpty()) {
        s.ServerHostname = host;
        // Two separate addresses are in play, so each keeps its own port. A port still attached to
        // the host text comes first, then the one from the options, and 0 remains when neither
        // gave one.
        s.ServerPort = static_cast<int32_t>(hasPort ? found : optionPort);
        unsigned acceleratedPort = 0;
        const bool acceleratedHasPort = parse_server_and_port(s.AcceleratedClientHost, acceleratedPort, 0);
        s.AcceleratedClientPort = static_cast<int32_t>(acceleratedHasPort ? acceleratedPort : optionAcceleratedPort);
    } else if (s.isFerrowClient()) {
        s.ServerHostname = host;
        s.ServerPort = 0;
        // With no accelerated host named, the port in the host text belongs to the accelerated
        // client, as in the first case.
        s.AcceleratedClientPort = static_cast<int32_t>(hostTextPort);
    } else {
        s.ServerHostname = host;
        // Only this plain RDP case falls back to 3389. Host "pc1" with port option 3390 gives
        // 3390, and "pc1" alone gives 3389.
        s.ServerPort = static_cast<int32_t>(hasPort ? found : optionPort != 0 ? optionPort : kDefaultRdpPort);
        s.AcceleratedClientHost.clear();
        s.AcceleratedClientPort = 0;
    }
    return true;
}

void rdpc_client_final_show_window(IClientSession& session, const QVector<COMMAND_LINE_ARGUMENT>& table) {
    // Sets the state in every case, with a plus sign when the option is absent or empty, so no
    // state from before this parse is left standing.
    const auto* row = presentRow(table, RDP_CMDLINE_OPTION_REMOTE_SHOW_WINDOW);
    if (row && !row->value.isEmpty())
        session.setShowWindow(row->value.at(0));
    else
        session.setShowWindow(QLatin1Char('+'));
}

void rdpc_client_final_reconnect_allowed(IClientSession& session,
                                         const QVector<COMMAND_LINE_ARGUMENT>& table) {
    const auto* row = presentRow(table, RDP_CMDLINE_OPTION_DISABLE_RECONNECT);
    // An absent option allows reconnecting; a given one allows it only when its value is false.
    session.setReconnectAllowed(row ? isFalseOptionValue(rdpc_option_value(*row)) : true);
}

void rdpc_set_connection_type(const std::shared_ptr<rdpSettings>& settings, int type) {
    if (!settings)
        return;
    rdpSettings& s = *settings;
    // Stored before the type is examined, so a number without a preset is still recorded while the
    // display switches keep their values.
    s.ConnectionType = static_cast<uint32_t>(type);
    // The members do not all point the same way: fonts and composition mean allowed, the other
    // four mean disabled. Type 1 therefore turns everything off with {true, false, false, true,
    // true, true}, and types 5 to 7 turn everything on.
    struct Preset {
        bool wallpaper, fonts, composition, drag, menus, themes;
    };
    Preset p{};
    switch (type) {
    case 1: p = {true, false, false, true, true, true}; break;
    case 2: p = {true, false, false, true, true, false}; break;
    case 3:
    case 4: p = {true, false, true, true, true, false}; break;
    case 5:
    case 6:
    case 7: p = {false, true, true, false, false, false}; break;
    default: return;
    }
    s.DisableWallpaper = p.wallpaper;
    s.AllowFontSmoothing = p.fonts;
    s.AllowDesktopComposition = p.composition;
    s.DisableFullWindowDrag = p.drag;
    s.DisableMenuAnims = p.menus;
    s.DisableThemes = p.themes;
    // Only type 7 touches this switch; choosing another type afterwards does not clear it.
    if (type == 7)
        s.NetworkAutoDetect = true;
}

uint32_t rdpc_map_keyboard_layout_name_to_id(const QString& name) {
    // The comparison is on exact UTF-8 bytes, so letter case and blanks matter. Standard layouts
    // are searched first, then variants, then input methods, and the first group with a match
    // supplies the id.
    const QByteArray wanted = name.toUtf8();
    for (unsigned long type : {RDP_KEYBOARD_LAYOUT_TYPE_STANDARD, RDP_KEYBOARD_LAYOUT_TYPE_VARIANT,
                               RDP_KEYBOARD_LAYOUT_TYPE_IME}) {
        uint32_t id = 0;
        // The loop runs to the end of the group, so if a name occurs twice the later entry gives
        // the code.
        for (const RDP_KEYBOARD_LAYOUT& layout : rdpc_keyboard_get_layouts(type))
            if (layout.name && wanted == layout.name)
                id = layout.code;
        if (id != 0)
            return id;
    }
    return 0;
}

// Reads a comma-separated list with decimal and "0x" numbers mixed: "0x1D,56,zz" yields 0x1D and
// 56. Entries that are no number are left out, and order and duplicates are kept.
QList<uint16_t> parseScancodesString(const QString& text) {
    QList<uint16_t> codes;
    for (const QString& part : splitNonEmpty(text, QLatin1Char(','))) {
        bool ok = false;
        const qulonglong value =
            part.startsWith(QLatin1String("0x")) ? part.mid(2).toULongLong(&ok, 16) : part.toULongLong(&ok, 10);
        // Only the low 16 bits fit the list, so 0x1E01D is stored as 0xE01D.
        if (ok)
            codes.append(static_cast<uint16_t>(value & 0xFFFF));
    }
    return codes;
}

// Fills a date from its text and a day of the week that comes from a field of its own. A text with
// fewer than five numbers is logged but still written.
void setTimeZoneDate(const QString& text, int dayOfWeek, SYSTEMTIME& date) {
    qint64 n[5] = {};
    const int read = RdpSetup::ScanDateTimeFields(text, n);
    if (read < 5)
        qWarning() << "cannot parse date: " << text;
    // The count decides which numbers are used, so a missing one becomes 0: with three read, year,
    // month and day are set while hour and minute are 0.
    date.wYear = static_cast<uint16_t>(read >= 1 ? n[0] : 0);
    date.wMonth = static_cast<uint16_t>(read >= 2 ? n[1] : 0);
    date.wDay = static_cast<uint16_t>(read >= 3 ? n[2] : 0);
    date.wHour = static_cast<uint16_t>(read >= 4 ? n[3] : 0);
    date.wMinute = static_cast<uint16_t>(read >= 5 ? n[4] : 0);
    date.wDayOfWeek = static_cast<uint16_t>(dayOfWeek);
    date.wSecond = 0;
    date.wMilliseconds = 0;
}
