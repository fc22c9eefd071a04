// The RDP client option table against its published lists, the argument
// writers, and the argument syntax as the table parser reads it with the
// client's parser flags.

#include "ClientOptionsFakes.h"

#include "settings/ClientOptions.h"

#include <QSet>

#include <cstring>

namespace {

// The rows in table order.
const char* const kRowNames[] = {
    "image-quality", "jpeg-quality", "true-lossless-type", "u", "p", "d", "proxy-mode", "proxy-server",
    "proxy-user", "proxy-password", "connection-bar", "use-cwl", "cwl-creds-mode", "seamless-type", "portavo",
    "use-scancodes", "remote-show-window", "show-xtea-password", "xtea-password", "nb-printer-name",
    "set-remote-default-printer", "session-name", "record", "play", "recording-timeout", "null-cursor-shape",
    "reverse-mouse-wheel", "digital-signature", "digital-signature-version", "expiration-time",
    "unique-device-id", "scancodes", "codecs", "show-fps", "timezone", "hwid", "multi-monitor-info",
    "test-parsed-rdp-cmd-line", "v", "vd", "desktop-app", "hb-sec", "hb-probes", "port", "default-portavo-port",
    "w", "h", "size", "f", "bpp", "codepage", "kbd", "kbd-type", "kbd-subtype", "kbd-fn-key",
    "kbd-detect-languages", "scancodes-to-ignore", "unicodes-to-ignore", "admin", "multimon", "workarea",
    "monitors", "t", "smart-sizing", "addins", "vc", "dvc", "g", "gu", "gp", "gd", "load-balance-info", "app",
    "app-name", "app-icon", "app-cmd", "app-file", "xrdp-app", "shell", "shell-dir", "microphone", "audio",
    "multimedia", "network", "drive", "clipboard", "serial", "smartcard", "printer", "uprinter-use-hp",
    "uprinter-driver", "uprinter-postscript-regex", "multitouch", "multitouch-active", "multitouch-action",
    "nb-minify-workaround", "sso-kerberos-spn", "sso-kerberos-t1", "sso-kerberos-t2", "sso-oauth-t1",
    "sso-oauth-t2", "sso-oauth-username-claim", "sso-saml-t1", "sso-saml-t2", "echo", "auto-resize", "fonts",
    "aero", "window-drag", "menu-anims", "themes", "wallpaper", "cache-waiting-list", "frame-ack", "jpeg",
    "nego", "sec", "sec-rdp", "sec-tls", "sec-nla", "sec-ext", "cert-name", "cert-ignore",
    "skipSslCertificateWarning", "pcb", "pcid", "vmconnect", "authentication", "encryption", "grab-keyboard",
    "toggle-fullscreen", "nosplash", "mouse-motion", "parent-window", "bitmap-cache", "offscreen-cache",
    "glyph-cache", "codec-cache", "fast-path", "max-fast-path-size", "async-input", "async-update",
    "async-transport", "async-channels", "wm-class", "rdrct-sessid", "rdrct-flags", "rdrct-username",
    "rdrct-domain", "rdrct-pwd", "rdrct-fdqn", "rdrct-netbios", "rdrct-tsvurl", "rdrct-na", "rdrct-nas",
    "client-name", "core-client-name", "rdpdr-computer-name", "license-client-machine-name", "kq-id",
    "client-build", "BrokerData1", "BrokerData2", "BrokerData3", "BrokerData4", "BrokerData5", "mouse delay",
    "key up delay", "show-auto-keyboard", "log-session-state", "disable-reconnect", "auto-reconnect-cookie",
    "gfx", "x", "y", "core", "kerberos", "version", "help",
};

// Names listed here are expected to carry exactly ARG_VALUE_REQUIRED. KindOfEveryRow looks rows up
// by name, so the order in this list and the two after it has no effect on the result. A name
// belongs in one list at most: the lists are loaded into one map one after another, and a later
// entry would replace an earlier one.
const char* const kValueRequired[] = {
    "image-quality", "jpeg-quality", "u", "p", "d", "connection-bar", "cwl-creds-mode", "seamless-type", "play",
    "unique-device-id", "v", "port", "default-portavo-port", "w", "h", "size", "bpp", "codepage", "kbd",
    "kbd-type", "kbd-subtype", "kbd-fn-key", "monitors", "t", "addins", "vc", "dvc", "gp", "gd",
    "load-balance-info", "app", "app-name", "app-icon", "app-cmd", "app-file", "xrdp-app", "shell", "shell-dir",
    "network", "drive", "serial", "smartcard", "printer", "uprinter-driver", "frame-ack", "sec", "cert-name",
    "pcb", "pcid", "parent-window", "codec-cache", "wm-class", "auto-reconnect-cookie", "gfx",
};

// Rows expected to be plain on/off switches. These are the rows for which the syntax tests below
// use the "+name" and "-name" forms, as in "+fonts" and "-clipboard".
const char* const kBoolean[] = {
    "use-cwl", "use-scancodes", "set-remote-default-printer", "smart-sizing", "clipboard", "uprinter-use-hp",
    "multitouch", "multitouch-active", "nb-minify-workaround", "auto-resize", "fonts", "aero", "window-drag",
    "menu-anims", "themes", "wallpaper", "cache-waiting-list", "nego", "sec-rdp", "sec-tls", "sec-nla",
    "sec-ext", "skipSslCertificateWarning", "authentication", "encryption", "toggle-fullscreen", "mouse-motion",
    "bitmap-cache", "offscreen-cache", "glyph-cache", "fast-path", "async-input", "async-update",
    "async-transport", "async-channels", "show-auto-keyboard", "disable-reconnect",
};

// Rows that take no value. The parser still stores "1" in them when they are given, as the
// "/workarea" and "/echo" cases below show, so a reader of the row cannot tell from the value
// alone whether something was typed.
const char* const kNoValue[] = {
    "workarea", "echo",
};

// Rows whose spare field must be false; for a name not listed here the expected value is true. A
// new row with spare false therefore has to be added here and to the count of 55 in
// FieldsOfEveryRow.
const char* const kSpareFalse[] = {
    "BrokerData1", "BrokerData2", "BrokerData3", "BrokerData4", "BrokerData5", "async-channels", "async-input",
    "async-transport", "async-update", "authentication", "auto-reconnect-cookie", "bitmap-cache",
    "cache-waiting-list", "client-build", "client-name", "codec-cache", "core-client-name", "digital-signature",
    "digital-signature-version", "echo", "encryption", "expiration-time", "fast-path", "frame-ack", "gfx",
    "glyph-cache", "hwid", "jpeg-quality", "kbd-fn-key", "kbd-subtype", "kbd-type", "kq-id",
    "license-client-machine-name", "max-fast-path-size", "microphone", "multimedia", "nb-printer-name",
    "offscreen-cache", "rdpdr-computer-name", "rdrct-domain", "rdrct-fdqn", "rdrct-flags", "rdrct-na",
    "rdrct-nas", "rdrct-netbios", "rdrct-pwd", "rdrct-sessid", "rdrct-tsvurl", "rdrct-username", "session-name",
    "show-auto-keyboard", "test-parsed-rdp-cmd-line", "unique-device-id", "wm-class", "workarea",
};

// Expected contents of one table row. A null pointer in format, defaultValue or alias stands for
// an empty field, since text() turns it into a null QString and Qt compares null and empty strings
// as equal.
struct TellingRow {
    const char* name;
    // The complete flags word, compared for equality and not as a mask. By the lists above, 0x1 is
    // a row without a value, 0x2 a required value, 0x4 an optional one and 0x8 a boolean.
    uint64_t kind;
    const char* format;
    const char* defaultValue;
    const char* alias;
    const char* help;
};

// Rows with something particular to check. Every row that has a default value or an alias must
// appear here, because FieldsOfEveryRow requires both to be empty in the rows it does not find in
// this array. The order is free, as the rows are looked up by name.
const TellingRow kTellingRows[] = {
    {"image-quality", 0x2, "<percentage>", nullptr, nullptr, "Image quality"},
    {"true-lossless-type", 0x4, "<lossless type>", "0", nullptr, "True lossless type: 0=default (JPEG 100), 1=JPEG 100, 2=Lz4, 3=PNG (Nimbrel only)"},
    {"u", 0x2, "[<domain>\\]<user> or <user>[@<domain>]", nullptr, nullptr, "Username"},
    {"connection-bar", 0x2, "<[yes|no|pinned]>", nullptr, nullptr, "Connection bar mode (full screen only)"},
    {"use-cwl", 0x8, nullptr, nullptr, nullptr, "Use corvan wardlink"},
    {"cwl-creds-mode", 0x2, nullptr, nullptr, nullptr, "Corvan Wardlink credentials mode"},
    {"portavo", 0x4, "<server>[:port]", nullptr, nullptr, "Portavo hostname"},
    {"use-scancodes", 0x8, nullptr, "true", nullptr, "Convert Unicode to Scancodes"},
    {"null-cursor-shape", 0x4, "<default|blank|cross|arrow|bmp|png>", nullptr, nullptr, "Null cursor shape"},
    {"scancodes", 0x4, nullptr, nullptr, nullptr, "Customized scancode conversions, e.g. scancodes:0x10=0x1e,0x9c=0xd3"},
    {"codecs", 0x4, nullptr, nullptr, nullptr, "rfx|ncs|rle or none"},
    {"timezone", 0x4, nullptr, nullptr, nullptr, "Time zone redirection: Bias, Standard params, Daylight Saving params (params: Name, Date, DoW, Bias)"},
    {"multi-monitor-info", 0x4, nullptr, nullptr, nullptr, "Multi monitors info: list of: x,y,w,h,0|1(is-primary);"},
    {"v", 0x2, "<server>[:port]", nullptr, nullptr, "Rdp Server hostname"},
    {"default-portavo-port", 0x2, "<number>", nullptr, nullptr, "Default Portavo port"},
    {"w", 0x2, "<width>", "1024", nullptr, "Width"},
    {"h", 0x2, "<height>", "768", nullptr, "Height"},
    {"size", 0x2, "<width>x<height>", "1024x768", nullptr, "Screen size"},
    {"bpp", 0x2, "<depth>", "16", nullptr, "Session bpp (color depth)"},
    {"codepage", 0x2, "0x<codepage>", nullptr, nullptr, "codepage"},
    {"kbd", 0x2, "0x<layout id> or <layout name>", nullptr, nullptr, "Keyboard layout"},
    {"admin", 0x4, nullptr, nullptr, "console", "Admin (or console) session"},
    {"multimon", 0x4, "<use|span>", nullptr, nullptr, "Use multiple monitors"},
    {"workarea", 0x1, nullptr, nullptr, nullptr, "Use available work area"},
    {"t", 0x2, "<title>", nullptr, "title", "Window title"},
    {"addins", 0x2, nullptr, nullptr, "addin", "Addin"},
    {"g", 0x4, "<gateway>[:port]", nullptr, nullptr, "Gateway Hostname"},
    {"gu", 0x4, "[<domain>\\]<user> or <user>[@<domain>]", nullptr, nullptr, "Gateway username"},
    {"app", 0x2, "||<alias> or <executable path>", nullptr, nullptr, "Remote application program"},
    {"xrdp-app", 0x2, "||<alias> or <executable path>", nullptr, nullptr, "xRDP Remote application program"},
    {"microphone", 0x4, nullptr, nullptr, "mic", "Audio input (microphone)"},
    {"multimedia", 0x4, nullptr, nullptr, "mmr", "Redirect multimedia (video)"},
    {"serial", 0x2, "<COM1,COM2...>", nullptr, "tty", "Redirect serial device. Windows only"},
    {"multitouch-action", 0x4, "<0:none|1:warning,2:disconnect,3:confirmation>", nullptr, nullptr, "Multi touch action"},
    {"echo", 0x1, nullptr, nullptr, "echo", "Echo channel"},
    {"themes", 0x8, nullptr, "true", nullptr, "Themes"},
    {"wallpaper", 0x8, nullptr, "true", nullptr, "Wallpaper"},
    {"cache-waiting-list", 0x8, nullptr, "true", nullptr, "Cache waiting list"},
    {"nego", 0x8, nullptr, "true", nullptr, "Protocol security negotiation"},
    {"sec", 0x2, "<rdp|tls|nla|ext>", nullptr, nullptr, "force specific protocol security"},
    {"sec-rdp", 0x8, nullptr, "true", nullptr, "Rdp protocol security"},
    {"sec-tls", 0x8, nullptr, "true", nullptr, "TLS protocol security"},
    {"sec-nla", 0x8, nullptr, "true", nullptr, "NLA protocol security"},
    {"vmconnect", 0x4, "<vmid>", nullptr, nullptr, "Hyper-V console (use port 2179, disable negotiation)"},
    {"authentication", 0x8, nullptr, "true", nullptr, "Authentication (hack!)"},
    {"encryption", 0x8, nullptr, "true", nullptr, "Encryption (hack!)"},
    {"grab-keyboard", 0x4, nullptr, "2", nullptr, "Grab keyboard"},
    {"toggle-fullscreen", 0x8, nullptr, "true", nullptr, "Alt+Ctrl+Enter toggles fullscreen"},
    {"mouse-motion", 0x8, nullptr, "true", nullptr, "Mouse-motion"},
    {"bitmap-cache", 0x8, nullptr, "true", nullptr, "Bitmap cache"},
    {"offscreen-cache", 0x8, nullptr, "true", nullptr, "Offscreen bitmap cache"},
    {"glyph-cache", 0x8, nullptr, "true", nullptr, "Glyph cache"},
    {"codec-cache", 0x2, "<rfx|nsc|jpeg>", nullptr, nullptr, "Bitmap codec cache"},
    {"fast-path", 0x8, nullptr, "true", nullptr, "Fast-path input/output"},
    {"kq-id", 0x4, "<id>", nullptr, nullptr, "Caldrun ID"},
    {"client-build", 0x4, "<build>", "2600", nullptr, "Client Build"},
    {"mouse delay", 0x4, "<delayMs>", "60", nullptr, "Mouse delay"},
    {"key up delay", 0x4, "<delayMs>", "30", nullptr, "Key up delay"},
    {"show-auto-keyboard", 0x8, nullptr, "true", nullptr, "Show auto keyboard"},
    {"gfx", 0x2, "gfx:<thin-client|small-cache|progressive|h264>", nullptr, nullptr, "EGFX"},
    {"core", 0x4, nullptr, nullptr, "core", "dump core with exception"},
    {"version", 0x804, nullptr, nullptr, nullptr, "Print version"},
    {"help", 0x404, nullptr, nullptr, "?", "Print help"},
};

// Gives the address of the QString behind a name global. The cast has to bind directly to a string
// that the global itself holds: were it to create a temporary, the pointer stored in the globals
// array would dangle as soon as the array was initialised.
#define G(x) static_cast<const QString*>(&static_cast<const QString&>(x))

// Null stays a null QString, which lets the expected rows write nullptr for an empty field and
// still be compared with ==.
QString text(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

// The element count is passed in because an array decays to a pointer at the call and its size is
// lost. LIST supplies it.
QStringList list(const char* const* names, size_t count) {
    QStringList out;
    for (size_t i = 0; i < count; ++i)
        out << QString::fromUtf8(names[i]);
    return out;
}

// Works on true arrays only. Given a pointer, sizeof would measure the pointer and the count would
// be wrong.
#define LIST(array) list(array, sizeof(array) / sizeof(array[0]))

// Returns a private copy of the rows. The parser writes flags, value and index into the rows it is
// handed, so callers work on copies and the shared table keeps its initial state. The closing row
// with the empty name is not copied, which is why the result has 179 rows and not 180.
QVector<COMMAND_LINE_ARGUMENT> clone() {
    QVector<COMMAND_LINE_ARGUMENT> rows;
    CommandLineCloneArguments(rdpClientOptionTable, rows);
    return rows;
}

}  // namespace

// Compares the cloned table with kRowNames position by position, then checks the end row in the
// table itself, and last the way cloning behaves when it starts inside the table, at a filled
// target or at null.
TEST(ClientOptionTable, RowsInTheirFixedOrderThenTheEndRow) {
    const QVector<COMMAND_LINE_ARGUMENT> rows = clone();
    const QStringList expected = LIST(kRowNames);
    // Adding a row to the table means changing more than kRowNames: this count and the next, the
    // offset 177 and the sizes and index derived from it further down, and the kind counts in
    // KindOfEveryRow. Both sizes are asserted, not merely expected, so that the loop never indexes
    // past the shorter list.
    ASSERT_EQ(expected.size(), 179);
    ASSERT_EQ(rows.size(), 179);
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].name, expected[i]) << "row " << i;
    EXPECT_EQ(rows.last().name, QStringLiteral("help"));
    // The end row sits at index kRdpClientOptionCount, one past the last real option, so the array
    // needs that extra element. Cloning relies on its empty name to know where to stop.
    EXPECT_TRUE(rdpClientOptionTable[kRdpClientOptionCount].name.isEmpty());
    EXPECT_EQ(rdpClientOptionTable[kRdpClientOptionCount].flags, 0u);

    // Cloning appends, and stops at the first empty name wherever it is.
    QVector<COMMAND_LINE_ARGUMENT> twice = rows;
    // Starting at offset 177 leaves two rows before the end row, version at 177 and help at 178.
    // They land behind the 179 rows already present, giving 179 + 2 = 181, with version at index
    // 179.
    CommandLineCloneArguments(rdpClientOptionTable + 177, twice);
    ASSERT_EQ(twice.size(), 181);
    EXPECT_EQ(twice[179].name, QStringLiteral("version"));
    // A null source appends nothing and leaves the target as it was, so the size stays at 181.
    CommandLineCloneArguments(nullptr, twice);
    EXPECT_EQ(twice.size(), 181);
}

// Builds a map from name to expected flags out of the three lists plus the two special rows, then
// checks every row against it. A row in none of them is expected to be ARG_VALUE_OPTIONAL, so a
// new optional row needs no list entry but does raise the last count.
TEST(ClientOptionTable, KindOfEveryRow) {
    QMap<QString, uint64_t> kinds;
    for (const QString& n : LIST(kValueRequired)) kinds[n] = ARG_VALUE_REQUIRED;
    for (const QString& n : LIST(kBoolean)) kinds[n] = ARG_VALUE_BOOL;
    for (const QString& n : LIST(kNoValue)) kinds[n] = ARG_NO_VALUE;
    EXPECT_EQ(LIST(kValueRequired).size(), 54);
    EXPECT_EQ(LIST(kBoolean).size(), 37);
    // These two rows combine the optional-value bit 0x4 with one bit of their own, 0x800 for
    // version and 0x400 for help. They are the rows that end a parse early with a print code, as
    // ResultCodes shows.
    kinds[QStringLiteral("version")] = 0x804;
    kinds[QStringLiteral("help")] = 0x404;
    int optional = 0;
    for (const COMMAND_LINE_ARGUMENT& row : clone()) {
        // The second argument is what the map returns for a name it does not hold. A misspelled
        // list entry is thus noticed twice: its row falls back to optional and fails the flags
        // check, and the optional count comes out one too high.
        const uint64_t expected = kinds.value(row.name, ARG_VALUE_OPTIONAL);
        // The comparison adds 1 when it is true and 0 otherwise. Version and help do not count,
        // because their flags hold more than the optional bit.
        optional += expected == ARG_VALUE_OPTIONAL;
        EXPECT_EQ(row.flags, expected) << row.name.toStdString();
    }
    // The total has to add up: 179 rows less 54 required, 37 boolean, 2 without a value, and
    // version and help leaves 84.
    EXPECT_EQ(optional, 84);
}

// Checks the fields other than the name. Spare, index, the empty value and the presence of a help
// text are checked in every row; exact format, default, alias and help text only in rows described
// by kTellingRows.
TEST(ClientOptionTable, FieldsOfEveryRow) {
    QMap<QString, const TellingRow*> telling;
    // The loop variable must stay a reference. Its address is kept in the map, and with a copy
    // each stored pointer would refer to an object that is gone after the iteration.
    for (const TellingRow& row : kTellingRows) telling[text(row.name)] = &row;
    // Kept in a variable because the set is built from a begin and an end iterator, which must
    // come from the same list. Two uses of LIST would create two unrelated lists.
    const QStringList spareList = LIST(kSpareFalse);
    const QSet<QString> spareFalse(spareList.begin(), spareList.end());
    // A set drops duplicates, so this count also fails when a name is entered twice in
    // kSpareFalse.
    EXPECT_EQ(spareFalse.size(), 55);

    for (const COMMAND_LINE_ARGUMENT& row : clone()) {
        // Adds the row name to every failure reported in this iteration; the checks below would
        // otherwise not say which of the 179 rows they concern.
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_TRUE(row.value.isEmpty());
        // The index field starts at -1, except in the two delay rows, where it repeats the number
        // that defaultValue holds as text: 60 and "60", 30 and "30". Parsing replaces it with the
        // position of the argument, so the starting number is only there while the option has not
        // been given.
        const int64_t index = row.name == QLatin1String("mouse delay")    ? 60
                              : row.name == QLatin1String("key up delay") ? 30
                                                                          : -1;
        EXPECT_EQ(row.index, index);
        // Membership in the list means false, hence the negation.
        EXPECT_EQ(row.spare, !spareFalse.contains(row.name));
        EXPECT_FALSE(row.text.isEmpty());  // a free help text at least
        // For a name that is not in the map, value() returns a null pointer, which sends the row
        // to the else branch.
        if (const TellingRow* t = telling.value(row.name)) {
            EXPECT_EQ(row.flags, t->kind);
            EXPECT_EQ(row.format, text(t->format));
            EXPECT_EQ(row.defaultValue, text(t->defaultValue));
            EXPECT_EQ(row.alias, text(t->alias));
            EXPECT_EQ(row.text, text(t->help));
        } else {
            // A default or alias added to a row that kTellingRows does not describe fails here,
            // which forces the new text to be written down in that array. The format of such a row
            // is not checked.
            EXPECT_TRUE(row.defaultValue.isEmpty());
            EXPECT_TRUE(row.alias.isEmpty());
        }
    }
}

// Ties each name global to the text of its row and to its place in the table. The array below must
// follow table order, because the check walks the table once from front to back.
TEST(ClientOptionTable, EveryNameGlobalNamesItsRow) {
    struct Global {
        // A pointer, so that the test reads the string in the global itself and not a copy taken
        // when the array was built.
        const QString* name;
        const char* expected;
    };
    const Global globals[] = {
    {G(RDP_CMDLINE_OPTION_IMAGE_QUALITY), "image-quality"},
    {G(RDP_CMDLINE_OPTION_JPEG_QUALITY), "jpeg-quality"},
    {G(RDP_CMDLINE_OPTION_TRUE_LOSSLESS_TYPE), "true-lossless-type"},
    {G(RDP_CMDLINE_OPTION_USERNAME), "u"},
    {G(RDP_CMDLINE_OPTION_PASSWORD), "p"},
    {G(RDP_CMDLINE_OPTION_DOMAIN), "d"},
    {G(RDP_CMDLINE_OPTION_PROXY_MODE), "proxy-mode"},
    {G(RDP_CMDLINE_OPTION_PROXY_SERVER), "proxy-server"},
    {G(RDP_CMDLINE_OPTION_PROXY_USER), "proxy-user"},
    {G(RDP_CMDLINE_OPTION_PROXY_PASSWORD), "proxy-password"},
    {G(RDP_CMDLINE_OPTION_SHOW_CONNECTION_BAR), "connection-bar"},
    {G(RDP_CMDLINE_FLAG_USE_CWL), "use-cwl"},
    {G(RDP_CMDLINE_OPTION_CWL_CREDS_MODE), "cwl-creds-mode"},
    {G(RDP_CMDLINE_OPTION_SEAMLESS_TYPE), "seamless-type"},
    {G(RDP_CMDLINE_OPTION_PORTAVO), "portavo"},
    {G(RDP_CMDLINE_OPTION_USE_SCANCODES), "use-scancodes"},
    {G(RDP_CMDLINE_OPTION_REMOTE_SHOW_WINDOW), "remote-show-window"},
    {G(RDP_CMDLINE_OPTION_XTEA_PASSWORD_ENCRYPT), "show-xtea-password"},
    {G(RDP_CMDLINE_OPTION_XTEA_PASSWORD_DECRYPT), "xtea-password"},
    {G(RDP_CMDLINE_OPTION_NB_PRINTER_NAME), "nb-printer-name"},
    {G(RDP_CMDLINE_OPTION_SET_REMOTE_DEFAULT_PRINTER), "set-remote-default-printer"},
    {G(RDP_CMDLINE_OPTION_CONNECTION_NAME), "session-name"},
    {G(RDP_CMDLINE_OPTION_RECORD), "record"},
    {G(RDP_CMDLINE_OPTION_PLAY), "play"},
    {G(RDP_CMDLINE_OPTION_RECORDING_TIMEOUT), "recording-timeout"},
    {G(RDP_CMDLINE_OPTION_NULL_CURSOR), "null-cursor-shape"},
    {G(RDP_CMDLINE_FLAG_REVERSE_MOUSEWHEEL), "reverse-mouse-wheel"},
    {G(RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE), "digital-signature"},
    {G(RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE_VER), "digital-signature-version"},
    {G(RDP_CMDLINE_OPTION_EXPIRATION_TIME), "expiration-time"},
    {G(RDP_CMDLINE_OPTION_UNIQUE_DEVICE_ID), "unique-device-id"},
    {G(RDP_CMDLINE_OPTION_CONVERT_SCAN_CODE_LIST), "scancodes"},
    {G(RDP_CMDLINE_OPTION_CODECS), "codecs"},
    {G(RDP_CMDLINE_OPTION_SHOW_FPS), "show-fps"},
    {G(RDP_CMDLINE_OPTION_TIMEZONE), "timezone"},
    {G(RDP_CMDLINE_OPTION_HWID), "hwid"},
    {G(RDP_CMDLINE_OPTION_MULTI_MON_INFO), "multi-monitor-info"},
    {G(RDP_CMDLINE_OPTION_SAVE_PARSED_COMMAND_LINE), "test-parsed-rdp-cmd-line"},
    {G(RDP_CMDLINE_OPTION_RDP_HOSTNAME), "v"},
    {G(RDP_CMDLINE_OPTION_RDP_DNSNAME), "vd"},
    {G(RDP_CMDLINE_OPTION_DESKTOP_APPLICATION), "desktop-app"},
    {G(RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_SEC), "hb-sec"},
    {G(RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_PROBES), "hb-probes"},
    {G(RDP_CMDLINE_OPTION_PORT), "port"},
    {G(RDP_CMDLINE_OPTION_DEFAULT_PORTAVO_PORT), "default-portavo-port"},
    {G(RDP_CMDLINE_OPTION_WIDTH), "w"},
    {G(RDP_CMDLINE_OPTION_HEIGHT), "h"},
    {G(RDP_CMDLINE_OPTION_SIZE), "size"},
    {G(RDP_CMDLINE_FLAG_FULLSCREEN), "f"},
    {G(RDP_CMDLINE_OPTION_COLOR_DEPTH), "bpp"},
    {G(RDP_CMDLINE_OPTION_CODEPAGE), "codepage"},
    {G(RDP_CMDLINE_OPTION_KEYBOARD_LAYOUT), "kbd"},
    {G(RDP_CMDLINE_OPTION_KEYBOARD_TYPE), "kbd-type"},
    {G(RDP_CMDLINE_OPTION_KEYBOARD_SUBTYPE), "kbd-subtype"},
    {G(RDP_CMDLINE_OPTION_KEYBOARD_FNKEY), "kbd-fn-key"},
    {G(RDP_CMDLINE_OPTION_KEYBOARD_DETECT_LANGUAGES), "kbd-detect-languages"},
    {G(RDP_CMDLINE_OPTION_SCANCODES_TO_IGNORE), "scancodes-to-ignore"},
    {G(RDP_CMDLINE_OPTION_UNICODES_TO_IGNORE), "unicodes-to-ignore"},
    {G(RDP_CMDLINE_FLAG_CONSOLE_SESSION), "admin"},
    {G(RDP_CMDLINE_OPTION_MULTIMONITOR), "multimon"},
    {G(RDP_CMDLINE_FLAG_WORKAREA), "workarea"},
    {G(RDP_CMDLINE_OPTION_MONITOR), "monitors"},
    {G(RDP_CMDLINE_OPTION_TITLE), "t"},
    {G(RDP_CMDLINE_OPTION_SMART_SIZING), "smart-sizing"},
    {G(RDP_CMDLINE_OPTION_ADDINS), "addins"},
    {G(RDP_CMDLINE_OPTION_STATIC_VCHANNEL), "vc"},
    {G(RDP_CMDLINE_OPTION_DYNAMIC_VCHANNEL), "dvc"},
    {G(RDP_CMDLINE_OPTION_GATEWAY_HOSTNAME), "g"},
    {G(RDP_CMDLINE_OPTION_GATEWAY_USERNAME), "gu"},
    {G(RDP_CMDLINE_OPTION_GATEWAY_PASSWORD), "gp"},
    {G(RDP_CMDLINE_OPTION_GATEWAY_DOMAIN), "gd"},
    {G(RDP_CMDLINE_OPTION_LB_INFO), "load-balance-info"},
    {G(RDP_CMDLINE_OPTION_REMOTE_APP), "app"},
    {G(RDP_CMDLINE_OPTION_REMOTE_APP_DISPLAY_NAME), "app-name"},
    {G(RDP_CMDLINE_OPTION_REMOTE_APP_ICON), "app-icon"},
    {G(RDP_CMDLINE_OPTION_REMOTE_APP_CMD_LINE), "app-cmd"},
    {G(RDP_CMDLINE_OPTION_REMOTE_APP_FILE), "app-file"},
    {G(RDP_CMDLINE_OPTION_REMOTE_APP_XRDP), "xrdp-app"},
    {G(RDP_CMDLINE_OPTION_SHELL), "shell"},
    {G(RDP_CMDLINE_OPTION_SHELL_DIR), "shell-dir"},
    {G(RDP_CMDLINE_OPTION_MICROPHONE), "microphone"},
    {G(RDP_CMDLINE_OPTION_AUDIO_MODE), "audio"},
    {G(RDP_CMDLINE_OPTION_MULTIMEDIA), "multimedia"},
    {G(RDP_CMDLINE_OPTION_NETWORK), "network"},
    {G(RDP_CMDLINE_OPTION_DRIVE), "drive"},
    {G(RDP_CMDLINE_OPTION_CLIPBOARD), "clipboard"},
    {G(RDP_CMDLINE_OPTION_SERIAL), "serial"},
    {G(RDP_CMDLINE_OPTION_SMARTCARD), "smartcard"},
    {G(RDP_CMDLINE_OPTION_PRINTER), "printer"},
    {G(RDP_CMDLINE_OPTION_UPRINTER_USE_HP), "uprinter-use-hp"},
    {G(RDP_CMDLINE_OPTION_UPRINTER_DRIVER), "uprinter-driver"},
    {G(RDP_CMDLINE_OPTION_UPRINTER_POSTSCRIPT_REGEX), "uprinter-postscript-regex"},
    {G(RDP_CMDLINE_OPTION_MULTI_TOUCH_ENABLE), "multitouch"},
    {G(RDP_CMDLINE_OPTION_MULTI_TOUCH_ACTIVE), "multitouch-active"},
    {G(RDP_CMDLINE_OPTION_MULTI_TOUCH_ACTION), "multitouch-action"},
    {G(RDP_CMDLINE_OPTION_NB_MINIFY_WORKAROUND), "nb-minify-workaround"},
    {G(RDP_CMDLINE_OPTION_SSO_KERBEROS_SPN), "sso-kerberos-spn"},
    {G(RDP_CMDLINE_OPTION_SSO_KERBEROS_T1), "sso-kerberos-t1"},
    {G(RDP_CMDLINE_OPTION_SSO_KERBEROS_T2), "sso-kerberos-t2"},
    {G(RDP_CMDLINE_OPTION_SSO_OAUTH_T1), "sso-oauth-t1"},
    {G(RDP_CMDLINE_OPTION_SSO_OAUTH_T2), "sso-oauth-t2"},
    {G(RDP_CMDLINE_OPTION_SSO_OAUTH_USERNAME_CLAIM), "sso-oauth-username-claim"},
    {G(RDP_CMDLINE_OPTION_SSO_SAML_T1), "sso-saml-t1"},
    {G(RDP_CMDLINE_OPTION_SSO_SAML_T2), "sso-saml-t2"},
    {G(RDP_CMDLINE_FLAG_ECHO), "echo"},
    {G(RDP_CMDLINE_OPTION_AUTO_RESIZE), "auto-resize"},
    {G(RDP_CMDLINE_OPTION_SMOOTH_FONTS), "fonts"},
    {G(RDP_CMDLINE_OPTION_DESKTOP_COMPOSITION), "aero"},
    {G(RDP_CMDLINE_OPTION_WINDOW_DRAG), "window-drag"},
    {G(RDP_CMDLINE_OPTION_MENU_ANIMATION), "menu-anims"},
    {G(RDP_CMDLINE_OPTION_THEMES), "themes"},
    {G(RDP_CMDLINE_OPTION_WALLPAPER), "wallpaper"},
    {G(RDP_CMDLINE_OPTION_CACHE_WAITING_LIST), "cache-waiting-list"},
    {G(RDP_CMDLINE_OPTION_FRAME_ACK), "frame-ack"},
    {G(RDP_CMDLINE_FLAG_JPEG_CODEC), "jpeg"},
    {G(RDP_CMDLINE_OPTION_NEGO), "nego"},
    {G(RDP_CMDLINE_OPTION_SEC), "sec"},
    {G(RDP_CMDLINE_OPTION_SEC_RDP), "sec-rdp"},
    {G(RDP_CMDLINE_OPTION_SEC_TLS), "sec-tls"},
    {G(RDP_CMDLINE_OPTION_SEC_NLA), "sec-nla"},
    {G(RDP_CMDLINE_OPTION_SEC_EXT), "sec-ext"},
    {G(RDP_CMDLINE_OPTION_CERT_NAME), "cert-name"},
    {G(RDP_CMDLINE_FLAG_CERT_IGNORED), "cert-ignore"},
    {G(RDP_CMDLINE_OPTION_SKIP_SSL_CERT_WARNING), "skipSslCertificateWarning"},
    {G(RDP_CMDLINE_OPTION_PCB), "pcb"},
    {G(RDP_CMDLINE_OPTION_PCID), "pcid"},
    {G(RDP_CMDLINE_OPTION_VMCONNECT), "vmconnect"},
    {G(RDP_CMDLINE_OPTION_AUTHENTICATION), "authentication"},
    {G(RDP_CMDLINE_OPTION_ENCRYPTION), "encryption"},
    {G(RDP_CMDLINE_OPTION_GRAB_KEYBOARD), "grab-keyboard"},
    {G(RDP_CMDLINE_OPTION_TOGGLE_FULLSCREEN), "toggle-fullscreen"},
    {G(RDP_CMDLINE_FLAG_NO_SPLASH), "nosplash"},
    {G(RDP_CMDLINE_OPTION_MOUSE_MOTION), "mouse-motion"},
    {G(RDP_CMDLINE_OPTION_PARENT_WINDOW_ID), "parent-window"},
    {G(RDP_CMDLINE_OPTION_BITMAP_CACHE), "bitmap-cache"},
    {G(RDP_CMDLINE_OPTION_OFFSCREEN_CACHE), "offscreen-cache"},
    {G(RDP_CMDLINE_OPTION_GLYPH_CACHE), "glyph-cache"},
    {G(RDP_CMDLINE_OPTION_CODEC_CACHE), "codec-cache"},
    {G(RDP_CMDLINE_OPTION_FAST_PATH), "fast-path"},
    {G(RDP_CMDLINE_OPTION_MAX_FAST_PATH_SIZE), "max-fast-path-size"},
    {G(RDP_CMDLINE_OPTION_ASYNC_INPUT), "async-input"},
    {G(RDP_CMDLINE_OPTION_ASYNC_UPDATE), "async-update"},
    {G(RDP_CMDLINE_OPTION_ASYNC_TRANSPORT), "async-transport"},
    {G(RDP_CMDLINE_OPTION_ASYNC_CHANNELS), "async-channels"},
    {G(RDP_CMDLINE_OPTION_WM_CLASS), "wm-class"},
    {G(RDP_CMDLINE_REDIRECTION_SESSION_ID), "rdrct-sessid"},
    {G(RDP_CMDLINE_REDIRECTION_FLAGS), "rdrct-flags"},
    {G(RDP_CMDLINE_REDIRECTION_USERNAME), "rdrct-username"},
    {G(RDP_CMDLINE_REDIRECTION_DOMAIN), "rdrct-domain"},
    {G(RDP_CMDLINE_REDIRECTION_PASSWORD), "rdrct-pwd"},
    {G(RDP_CMDLINE_REDIRECTION_TARGET_FQDN), "rdrct-fdqn"},
    {G(RDP_CMDLINE_REDIRECTION_TARGET_NETBIOS_NAME), "rdrct-netbios"},
    {G(RDP_CMDLINE_REDIRECTION_TSVURL), "rdrct-tsvurl"},
    {G(RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESS), "rdrct-na"},
    {G(RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESSES), "rdrct-nas"},
    {G(RDP_CMDLINE_OPTION_CLIENT_NAME), "client-name"},
    {G(RDP_CMDLINE_OPTION_CORE_CLIENT_NAME), "core-client-name"},
    {G(RDP_CMDLINE_OPTION_RDPDR_COMPUTER_NAME), "rdpdr-computer-name"},
    {G(RDP_CMDLINE_OPTION_LICENSE_CLIENT_MACHINE_NAME), "license-client-machine-name"},
    {G(RDP_CMDLINE_OPTION_KQ_ID), "kq-id"},
    {G(RDP_CMDLINE_OPTION_CLIENT_BUILD), "client-build"},
    {G(RDP_CMDLINE_OPTION_BROKER_DATA1), "BrokerData1"},
    {G(RDP_CMDLINE_OPTION_BROKER_DATA2), "BrokerData2"},
    {G(RDP_CMDLINE_OPTION_BROKER_DATA3), "BrokerData3"},
    {G(RDP_CMDLINE_OPTION_BROKER_DATA4), "BrokerData4"},
    {G(RDP_CMDLINE_OPTION_BROKER_DATA5), "BrokerData5"},
    {G(RDP_CMDLINE_OPTION_MOUSE_DELAY), "mouse delay"},
    {G(RDP_CMDLINE_OPTION_KEY_UP_DELAY), "key up delay"},
    {G(RDP_CMDLINE_OPTION_SHOW_AUTO_KEYBOARD), "show-auto-keyboard"},
    {G(RDP_CMDLINE_OPTION_LOG_SESSION_STATE), "log-session-state"},
    {G(RDP_CMDLINE_OPTION_DISABLE_RECONNECT), "disable-reconnect"},
    {G(RDP_CMDLINE_OPTION_AUTO_RECONNECT_COOKIE), "auto-reconnect-cookie"},
    {G(RDP_CMDLINE_OPTION_GFX), "gfx"},
    {G(RDP_CMDLINE_OPTION_X_POSITION), "x"},
    {G(RDP_CMDLINE_OPTION_Y_POSITION), "y"},
    {G(RDP_CMDLINE_OPTION_KERBEROS), "kerberos"},    };
    // Three of the 179 rows have no entry in this array: core, version and help.
    ASSERT_EQ(sizeof(globals) / sizeof(globals[0]), 176u);
    const QVector<COMMAND_LINE_ARGUMENT> rows = clone();
    // A cursor that only moves forward. If a global is out of order, or its text matches no row,
    // the cursor runs on to rows.size() and stays there, so the checks for all globals after it
    // fail as well. The first failure reported is the one to look at.
    int row = 0;
    for (const Global& g : globals) {
        EXPECT_EQ(*g.name, text(g.expected));
        // In table order: each global names a later row than the one before.
        while (row < rows.size() && rows[row].name != *g.name) ++row;
        EXPECT_LT(row, rows.size()) << g.expected;
    }
    // The three names without a row are unknown to the parser.
    QVector<COMMAND_LINE_ARGUMENT> copy = rows;
    // The casts make this a list of QString, whatever type the globals themselves have.
    for (const QString& name : {static_cast<const QString&>(RDP_CMDLINE_OPTION_USB),
                                static_cast<const QString&>(RDP_CMDLINE_OPTION_RFX_MODE),
                                static_cast<const QString&>(RDP_CMDLINE_OPTION_ALLOW_APP_FULLSCREEN)})
        EXPECT_EQ(CommandLineFindArgument(copy, name), nullptr) << name.toStdString();
    // The global still carries its text even though no row in the table has that name.
    EXPECT_EQ(RDP_CMDLINE_OPTION_ALLOW_APP_FULLSCREEN.name(), QStringLiteral("Allow-Fullscreen-On-Remote-App"));
}

// Checks the fixed words used as option values, each with its stored length, and then the words
// used for devices.
TEST(ClientOptionTable, ValueWordsAndDeviceWords) {
    // Pointers to the globals are paired with the expected text. For RdpNetworkTypes and
    // CmdLineSeesionRecordingTypes the index is part of what is checked: "lan", for example, has
    // to stay at position 6, and the recording type at position 0 has to stay the empty word with
    // length 0.
    const std::pair<const RdpCmdLineWord*, const char*> words[] = {
        {&STR_VALUE_MICROSOFT, "microsoft"}, {&STR_VALUE_CORVAN, "corvan"}, {&STR_VALUE_H264, "h264"},
        {&STR_VALUE_PROGRESSIVE, "progressive"}, {&STR_VALUE_SMALL_CACHE, "small-cache"},
        {&STR_VALUE_THIN_CLIENT, "thin-client"}, {&STR_VALUE_PLANAR, "planar"}, {&STR_VALUE_NSCODEC, "nsc"},
        {&STR_VALUE_RFX, "rfx"}, {&STR_VALUE_EXT, "ext"}, {&STR_VALUE_NLA, "nla"}, {&STR_VALUE_TLS, "tls"},
        {&STR_VALUE_RDP, "rdp"}, {&STR_VALUE_USE, "use"}, {&STR_VALUE_SPAN, "span"}, {&STR_VALUE_NONE, "none"},
        {&STR_VALUE_ZERO, "0"}, {&STR_VALUE_ONE, "1"}, {&STR_VALUE_FALSE, "false"}, {&STR_VALUE_TRUE, "true"},
        {&STR_VALUE_OFF, "off"}, {&STR_VALUE_ON, "on"}, {&STR_VALUE_NO, "no"}, {&STR_VALUE_YES, "yes"},
        {&RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_RDP, "rdp"}, {&RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_GW, "gw"},
        {&RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_SEPARATE, "separate"}, {&RDP_CMDLINE_STR_VALUE_PINNED, "pinned"},
        {&RDP_CMDLINE_STR_VALUE_PLAY_ON_SERVER, "play-on-server"},
        {&RDP_CMDLINE_STR_VALUE_PLAY_ON_CLIENT, "play-on-client"},
        {&RDP_CMDLINE_STR_VALUE_TIMEZONE_FORMAT, "yyyy-MM-dd HH:mm:ss.zzz"},
        {&RdpNetworkTypes[0], "none"}, {&RdpNetworkTypes[1], "modem"}, {&RdpNetworkTypes[2], "low-speed-broadband"},
        {&RdpNetworkTypes[3], "satellite"}, {&RdpNetworkTypes[4], "high-speed-broadband"}, {&RdpNetworkTypes[5], "wan"},
        {&RdpNetworkTypes[6], "lan"}, {&RdpNetworkTypes[7], "autodetect"},
        {&CmdLineSeesionRecordingTypes[0], ""}, {&CmdLineSeesionRecordingTypes[1], "record"},
        {&CmdLineSeesionRecordingTypes[2], "play"},
    };
    for (const auto& w : words) {
        EXPECT_EQ(w.first->text, text(w.second));
        // The length is stored separately from the text and must be kept in step by hand when a
        // word changes. Comparing it with strlen, which counts bytes, works because these words
        // are plain ASCII, with one byte per character.
        EXPECT_EQ(w.first->length, static_cast<int>(std::strlen(w.second))) << w.second;
    }
    const QStringList devices{argDrive, argPrinter, argSmartCard, argClipboard, argSerial, argDefault,
                              argAllDevices, argHomeDrive, argMyDocs, argDesktop, argDynamicDrives,
                              argRemovableMediaFolder, argListSeparator};
    // Joining with a blank checks all thirteen words and their order in one comparison, and a
    // failure prints the whole line. The closing comma is argListSeparator itself, not part of the
    // joining.
    EXPECT_EQ(devices.join(QLatin1Char(' ')),
              QStringLiteral("drive printer smartcard clipboard serial default * home docs desktop dynamic /media ,"));
}

// Runs each overload of the writers on one list and compares the complete result at the end, so an
// element too many or too few shows up as well as a wrong text.
TEST(ClientOptionWriters, AppendOneElementEach) {
    QStringList a{QStringLiteral("portavo")};
    // The colon inside the value is written as it is, without quoting. This reads back correctly
    // because the parser splits at the first colon only: "/v:host:3390" gives v and "host:3390".
    addOption(a, RDP_CMDLINE_OPTION_RDP_HOSTNAME, QStringLiteral("host:3390"));
    addOption(a, RDP_CMDLINE_OPTION_TITLE, QString());                   // slash and name alone
    // The last argument is the number base, so 24 in base 10 becomes "24".
    addOption(a, RDP_CMDLINE_OPTION_COLOR_DEPTH, 24, 10);
    // In base 16 the value 0x409 becomes "409"; no "0x" is put in front.
    addOption(a, RDP_CMDLINE_OPTION_CODEPAGE, 0x409, 16);
    addOption(a, RDP_CMDLINE_OPTION_SMART_SIZING, true);                 // 1, never "true"
    addOption(a, RDP_CMDLINE_OPTION_CLIPBOARD, false);
    // In C++ a string literal converts to bool more readily than to QString. This call shows that
    // the literal is taken as text and gives "/app-name:x", not the "/app-name:1" of the boolean
    // form.
    addOption(a, RDP_CMDLINE_OPTION_REMOTE_APP_DISPLAY_NAME, "x");
    // The items are joined with a comma into a single element. The empty list in the next call
    // gives the bare "/dvc" without a colon, just as the null title does.
    addOption(a, RDP_CMDLINE_OPTION_DRIVE, QStringList{QStringLiteral("home"), QStringLiteral("/srv")});
    addOption(a, RDP_CMDLINE_OPTION_DYNAMIC_VCHANNEL, QStringList{});
    // Two strings make one value of the form first,second. When either of them is null, as in the
    // two serial calls that follow, no element is added, and the expected list goes straight from
    // the printer to "/f".
    addOption(a, RDP_CMDLINE_OPTION_PRINTER, QStringLiteral("P1"), QStringLiteral("Driver"));
    addOption(a, RDP_CMDLINE_OPTION_SERIAL, QStringLiteral("COM1"), QString());  // nothing
    addOption(a, RDP_CMDLINE_OPTION_SERIAL, QString(), QStringLiteral("/dev/ttyS0"));  // nothing
    addFlag(a, RDP_CMDLINE_FLAG_FULLSCREEN);
    // The text goes in unchanged, which is how a "+" form gets into the list; the other writers
    // used here begin their elements with a slash.
    addRaw(a, QStringLiteral("+clipboard"));
    EXPECT_EQ(a, (QStringList{"portavo", "/v:host:3390", "/t", "/bpp:24", "/codepage:409", "/smart-sizing:1",
                              "/clipboard:0", "/app-name:x", "/drive:home,/srv", "/dvc", "/printer:P1,Driver", "/f",
                              "+clipboard"}));
}

// Removal goes by the exact name behind a slash, either alone or followed by a colon, and takes
// out every occurrence: "/t", "/t:Title" and "/t:again". The alias form "/title:x", the longer
// name "/tx", the plus form and the upper-case "/T:Up" stay, in their old order.
TEST(ClientOptionWriters, DelOptionRemovesBareAndValuedFormsOnly) {
    QStringList a{"portavo", "/t", "/t:Title", "/title:x", "/tx", "+t", "/T:Up", "/v:h", "/t:again"};
    delOption(a, RDP_CMDLINE_OPTION_TITLE);
    EXPECT_EQ(a, (QStringList{"portavo", "/title:x", "/tx", "+t", "/T:Up", "/v:h"}));
}

// ---- argument syntax ------------------------------------------------------------

class ClientOptionSyntax : public ClientOptionsTest {
protected:
    // Parses without applying: the rows as the table parser leaves them.
    int parseOnly(const QStringList& arguments) {
        // Cloning appends, so without this a second parse in the same test would meet the rows of
        // the first, with their flags and values still set, in front of the fresh ones.
        table.clear();
        CommandLineCloneArguments(rdpClientOptionTable, table);
        // The first element of the arguments is the program name and is not read as an option, so
        // callers pass "portavo" in front. The flags are the client's own, which decide what
        // prefixes and separators are accepted.
        return CommandLineParseArguments(arguments, table, kRdpClientParseFlags, settings, rdpc_client_session_check,
                                         nullptr, nullptr);
    }
    // Finds a row of the last parse by name. The reference points into the table, so it must not
    // be kept across another call of parseOnly, which clears and refills it.
    const COMMAND_LINE_ARGUMENT& row(const char* name) {
        const COMMAND_LINE_ARGUMENT* r = CommandLineFindArgument(table, QString::fromUtf8(name));
        // EXPECT and not ASSERT, because the fatal form returns without a value and so cannot be
        // used in a function that returns something.
        EXPECT_TRUE(r) << name;
        // An empty row to return when the name is unknown, so the test records a failure and goes
        // on rather than following a null pointer. It is static because a reference to it leaves
        // the function.
        static COMMAND_LINE_ARGUMENT none;
        return r ? *r : none;
    }
};

// Parses one argument per case and checks what is left in the row. Presence of the option and
// presence of a value are separate bits, and a faulty value is only reported: even "/w" without
// its required value is marked present, and the parse returns 0.
TEST_F(ClientOptionSyntax, StoredValueAndPresenceBitsPerForm) {
    struct Case {
        const char* argument;
        // The row's own name, which differs from the argument where that uses an alias: "/mic" is
        // found under microphone, "/console" under admin and "/title" under t.
        const char* row;
        const char* value;
        // Whether a value counts as given, which is not the same as whether one was typed: a bare
        // "/workarea" or "/fonts" sets the bit because the parser fills in "1" or "true", while a
        // bare "/mic" on an optional row leaves it clear.
        bool valueBit;
        const char* report;  // a part of the one report expected, or null for none
    };
    // The expected reports contain a backslash before each quote, as the captured log does. Values
    // show up there as "***", so the report for "/workarea:yes" names the option but does not
    // repeat "yes".
    const Case cases[] = {
        {"/v:host:3390", "v", "host:3390", true, nullptr},             // split at the first ":"
        {"/w", "w", "", false, "missing value for \\\"w\\\""},          // required value missing
        {"/workarea:yes", "workarea", "yes", true, "unexpected value \\\"***\\\" for \\\"workarea\\\""},
        {"/workarea", "workarea", "1", true, nullptr},                 // no-value row gets "1"
        {"/echo", "echo", "1", true, nullptr},
        {"/fonts", "fonts", "true", true, nullptr},                    // boolean forms
        {"+fonts", "fonts", "true", true, nullptr},
        {"/fonts:0", "fonts", "0", true, nullptr},                     // the handler reads it
        {"/mic", "microphone", "", false, nullptr},                    // alias
        {"/mic:1", "microphone", "1", true, nullptr},
        {"/mouse delay:15", "mouse delay", "15", true, nullptr},       // a name with a blank
        {"/console", "admin", "", false, nullptr},
        {"/title:My Desk", "t", "My Desk", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // Created anew for each case, ahead of the parse, so the text examined below belongs to
        // this argument alone.
        LogCapture log;
        ASSERT_EQ(parseOnly({"portavo", QString::fromUtf8(c.argument)}), 0);
        const COMMAND_LINE_ARGUMENT& r = row(c.row);
        EXPECT_TRUE(r.flags & ARG_PRESENT);
        EXPECT_EQ(bool(r.flags & ARG_VALUE_PRESENT), c.valueBit);
        EXPECT_EQ(r.value, QString::fromUtf8(c.value));
        // The position in the argument list, where the program name is 0. For "mouse delay" this
        // replaces the 60 the row starts with.
        EXPECT_EQ(r.index, 1);
        // Without an expected report only the phrase used for argument reports is ruled out, so
        // other log output does not fail the case.
        if (c.report)
            EXPECT_TRUE(log.all().contains(QString::fromUtf8(c.report))) << log.all().toStdString();
        else
            EXPECT_FALSE(log.all().contains(QLatin1String("command line argument"))) << log.all().toStdString();
    }
}

// Looks at the minus form twice, first in the parsed rows and then in the settings after a
// complete parse and apply.
TEST_F(ClientOptionSyntax, MinusPrefixMeansOffForEveryBooleanReading) {
    // The parser stores the empty text for "-name" on a boolean row; the
    // options read it as "false" under each of their three readings: "on"
    // words (clipboard), "off" words (wallpaper) and "not off"
    // (set-remote-default-printer), so "-name" is always off.
    ASSERT_EQ(parseOnly({"portavo", "-clipboard", "-wallpaper", "-set-remote-default-printer"}), 0);
    for (const char* name : {"clipboard", "wallpaper", "set-remote-default-printer"}) {
        const COMMAND_LINE_ARGUMENT& r = row(name);
        EXPECT_TRUE(r.flags & ARG_PRESENT) << name;
        // Goes through rdpc_option_value and not the value field, since the stored text is empty
        // and only this function turns it into "false".
        EXPECT_EQ(rdpc_option_value(r), QStringLiteral("false")) << name;
    }

    // Set to true beforehand so that the check after the parse proves the option cleared it. A
    // setting that was false from the start would pass even if "-clipboard" did nothing.
    settings->RedirectClipboard = true;
    ASSERT_EQ(parse({"-clipboard", "-wallpaper", "-set-remote-default-printer"}), 0);
    EXPECT_FALSE(settings->RedirectClipboard);
    // The setting has the opposite sense of the option: wallpaper off means DisableWallpaper is
    // true.
    EXPECT_TRUE(settings->DisableWallpaper);
    EXPECT_FALSE(settings->SetRemoteDefaultPrinter);
    // The same three options switched on must reverse each result just checked. On a boolean row a
    // slash without a value means on, so "/wallpaper" does the same as "+wallpaper" would.
    ASSERT_EQ(parse({"+clipboard", "/wallpaper", "+set-remote-default-printer"}), 0);
    EXPECT_TRUE(settings->RedirectClipboard);
    EXPECT_FALSE(settings->DisableWallpaper);
    EXPECT_TRUE(settings->SetRemoteDefaultPrinter);
}

// Covers elements the parser cannot match to a row. None of them stops the parse or changes its
// result code; they differ only in whether something is logged.
TEST_F(ClientOptionSyntax, ElementsThatAreNotOptions) {
    struct Case {
        const char* argument;
        const char* report;  // null: skipped without a report
    };
    // Text without a prefix is passed over silently, while a prefixed element with an unknown name
    // is reported. The report masks what follows the colon. "/v=host" has no colon, so the whole
    // of it is taken as the name and appears in full.
    const Case cases[] = {
        {"v:host", nullptr},
        {"host", nullptr},
        {"/v=host", "Unknown command line argument \\\"/v=host\\\""},  // "=" separates nothing here
        {"/V:host", "Unknown command line argument \\\"/V:***\\\""},  // case counts
        {"--v:host", "Unknown command line argument \\\"--v:***\\\""},
        {"/usb:1", "Unknown command line argument \\\"/usb:***\\\""},
        {"/", "missing keyword"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        LogCapture log;
        // The valid "/bpp:24" behind the element under test shows whether parsing continues after
        // it.
        EXPECT_EQ(parseOnly({"portavo", QString::fromUtf8(c.argument), "/bpp:24"}), 0);
        // Several cases look much like the option v, so this makes sure that none of them is
        // accepted as one.
        EXPECT_FALSE(row("v").flags & ARG_PRESENT);
        EXPECT_EQ(row("bpp").value, QStringLiteral("24"));  // the parse went on
        // Stricter than in the test above: where no report is expected, the log has to be
        // completely empty.
        if (c.report)
            EXPECT_TRUE(log.all().contains(QString::fromUtf8(c.report))) << log.all().toStdString();
        else
            EXPECT_TRUE(log.all().isEmpty()) << log.all().toStdString();
    }
}

// A result of 0 means the arguments were read to the end; the print codes tell the caller to show
// help or the version instead of connecting, and PARSE_ERROR means there was nothing usable to
// read.
TEST_F(ClientOptionSyntax, ResultCodes) {
    // An empty list, without even a program name, is an error, while a program name on its own
    // asks for the help text.
    EXPECT_EQ(parseOnly({}), PARSE_ERROR);
    EXPECT_EQ(parseOnly({"portavo"}), PARSE_PRINT_HELP);
    EXPECT_EQ(parseOnly({"portavo", "/version", "/bpp:8"}), PARSE_PRINT_VERSION);
    EXPECT_FALSE(row("bpp").flags & ARG_PRESENT);  // the parse ended there
    // "?" is the alias of the help row, so it needs the slash like any other name. The next line
    // shows that the plus prefix is accepted on this row too, although it is not a boolean one.
    EXPECT_EQ(parseOnly({"portavo", "/?"}), PARSE_PRINT_HELP);
    EXPECT_EQ(parseOnly({"portavo", "+help"}), PARSE_PRINT_HELP);
    // Giving an option twice is not an error. The second value replaces the first, and the index
    // moves along to 2, the position of "/bpp:16".
    EXPECT_EQ(parseOnly({"portavo", "/bpp:8", "/bpp:16"}), 0);
    EXPECT_EQ(row("bpp").value, QStringLiteral("16"));  // the last occurrence
    EXPECT_EQ(row("bpp").index, 2);

    // The same codes through the whole client parse; nothing is applied.
    EXPECT_EQ(parse({"/version", "/bpp:8"}), PARSE_PRINT_VERSION);
    // 32 is the depth the settings hold before any option is applied, so the 8 given after
    // "/version" has not reached them.
    EXPECT_EQ(settings->ColorDepth, 32u);
    // Calls the client function directly with the program name as the only element, the same input
    // that gave the help code from parseOnly above.
    EXPECT_EQ(rdpc_client_parse_and_apply_options({"portavo"}, settings, session->clientSession(), table), PARSE_PRINT_HELP);
}

// The argument is a valid one, so the error can only come from the session being gone. Each test
// gets its own fixture object, and resetting the context here does not reach the other tests.
TEST_F(ClientOptionSyntax, SessionGoneFailsTheParse) {
    session->context.reset();  // the context and its engine go; the settings stay
    EXPECT_EQ(parseOnly({"portavo", "/bpp:8"}), PARSE_ERROR);
}
