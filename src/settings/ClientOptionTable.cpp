/*
 * Holds the fixed table of RDP client options, with the names and value words that belong to it,
 * and turns options into command-line elements of the form "/name" or "/name:value".
 * CommandLineCloneArguments() appends the rows to a caller's vector, whose copies can then carry
 * the values of one connection while the constants stay as they are. The addOption() overloads
 * turn their value into text and end in the one that takes a single QString; delOption()
 * recognises the two forms which that one writes. Apart from the constants nothing is shared: the
 * functions work on the list or vector they are handed.
 */
#include "settings/ClientOptions.h"

// Everything here is built during static initialisation, in the order of
// this file: the list separator and the device words, the option names, the
// value words, then the rows, which copy the option names. It is never
// changed afterwards, so connection threads copy it without a lock.

const QString argListSeparator = QStringLiteral(",");
// These device words are separate objects from the option names below, though five texts coincide:
// "drive", "printer", "smartcard", "clipboard" and "serial" also name options. They are plain
// strings, whereas addOption() takes its name as an RdpCmdLineOption. A change of one text leaves
// its twin as it was, so an option renamed below keeps its old device word here.
const QString argDrive = QStringLiteral("drive");
const QString argPrinter = QStringLiteral("printer");
const QString argSmartCard = QStringLiteral("smartcard");
const QString argClipboard = QStringLiteral("clipboard");
const QString argSerial = QStringLiteral("serial");
const QString argDefault = QStringLiteral("default");
const QString argAllDevices = QStringLiteral("*");
const QString argHomeDrive = QStringLiteral("home");
const QString argMyDocs = QStringLiteral("docs");
const QString argDesktop = QStringLiteral("desktop");
const QString argDynamicDrives = QStringLiteral("dynamic");
// An absolute path without a closing slash, unlike the bare words above it; a name joined to it
// needs its own "/" in between.
const QString argRemovableMediaFolder = QStringLiteral("/media");

// Option-name globals.
const RdpCmdLineOption RDP_CMDLINE_OPTION_IMAGE_QUALITY(QStringLiteral("image-quality"));
// A new option needs three things: a name constant above the table, since the rows copy the names
// while they are built; a row at the place where the option is to take effect, since present rows
// are applied in table order; and a higher kRdpClientOptionCount, since the array has room for
// that many rows plus the closing one. With one row too many the compiler rejects the initialiser.
const RdpCmdLineOption RDP_CMDLINE_OPTION_JPEG_QUALITY(QStringLiteral("jpeg-quality"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_TRUE_LOSSLESS_TYPE(QStringLiteral("true-lossless-type"));
// The format of the username row lets the text carry a domain, before a backslash or after an "@".
// The domain row stands later in the table, so a "d" given beside it is applied after whatever the
// username brought. The gateway rows "gu" and "gd" stand in the same order.
const RdpCmdLineOption RDP_CMDLINE_OPTION_USERNAME(QStringLiteral("u"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PASSWORD(QStringLiteral("p"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_DOMAIN(QStringLiteral("d"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PROXY_MODE(QStringLiteral("proxy-mode"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PROXY_SERVER(QStringLiteral("proxy-server"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PROXY_USER(QStringLiteral("proxy-user"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PROXY_PASSWORD(QStringLiteral("proxy-password"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SHOW_CONNECTION_BAR(QStringLiteral("connection-bar"));
// The flag type decides how the option is written, not what it accepts: addFlag() takes an
// RdpCmdLineFlag and writes the bare "/use-cwl", while the kind in the row says whether a value
// may follow. This row is ARG_VALUE_BOOL, that of "f" is ARG_VALUE_OPTIONAL, and among the flags
// just "workarea" and "echo" are ARG_NO_VALUE.
const RdpCmdLineFlag RDP_CMDLINE_FLAG_USE_CWL(QStringLiteral("use-cwl"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_CWL_CREDS_MODE(QStringLiteral("cwl-creds-mode"));
// The three words in the help text of its row, "corvan", "microsoft" and "none", exist as
// STR_VALUE_ constants below. The row states no default, and the session's number for the type has
// -1 for "not given", so an absent option stays distinct from a chosen "none", which is 1.
const RdpCmdLineOption RDP_CMDLINE_OPTION_SEAMLESS_TYPE(QStringLiteral("seamless-type"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PORTAVO(QStringLiteral("portavo"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_USE_SCANCODES(QStringLiteral("use-scancodes"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_SHOW_WINDOW(QStringLiteral("remote-show-window"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_XTEA_PASSWORD_ENCRYPT(QStringLiteral("show-xtea-password"));
// This text is the tail of "show-xtea-password" above. delOption() keeps the two apart because it
// compares from the leading slash: "/show-xtea-password" does not begin with "/xtea-password:".
// The row stands after that of "p", so when both are given this one is applied later.
const RdpCmdLineOption RDP_CMDLINE_OPTION_XTEA_PASSWORD_DECRYPT(QStringLiteral("xtea-password"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_NB_PRINTER_NAME(QStringLiteral("nb-printer-name"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SET_REMOTE_DEFAULT_PRINTER(QStringLiteral("set-remote-default-printer"));
// The text, not the name of the constant, is what appears on a command line: here
// "/session-name:...", just as RDP_CMDLINE_OPTION_RDP_HOSTNAME is written "/v:...". Renaming a
// constant therefore changes no argument list, while changing its text changes both the elements
// that addOption() writes and the name in the table row.
const RdpCmdLineOption RDP_CMDLINE_OPTION_CONNECTION_NAME(QStringLiteral("session-name"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_RECORD(QStringLiteral("record"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PLAY(QStringLiteral("play"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_RECORDING_TIMEOUT(QStringLiteral("recording-timeout"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_NULL_CURSOR(QStringLiteral("null-cursor-shape"));
const RdpCmdLineFlag RDP_CMDLINE_FLAG_REVERSE_MOUSEWHEEL(QStringLiteral("reverse-mouse-wheel"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE(QStringLiteral("digital-signature"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE_VER(QStringLiteral("digital-signature-version"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_EXPIRATION_TIME(QStringLiteral("expiration-time"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_UNIQUE_DEVICE_ID(QStringLiteral("unique-device-id"));
// The text "scancodes" is also the beginning of "scancodes-to-ignore". Removing this option with
// delOption() takes out "/scancodes" and "/scancodes:0x10=0x1e" but keeps
// "/scancodes-to-ignore:0x1d", since behind the name it accepts just the end of the element or a
// colon.
const RdpCmdLineOption RDP_CMDLINE_OPTION_CONVERT_SCAN_CODE_LIST(QStringLiteral("scancodes"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_CODECS(QStringLiteral("codecs"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SHOW_FPS(QStringLiteral("show-fps"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_TIMEZONE(QStringLiteral("timezone"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_HWID(QStringLiteral("hwid"));
// One value describes all monitors, with commas inside a monitor and a semicolon after it:
// "0,0,1920,1080,1;1920,0,1920,1080,0;" is two screens side by side, the left one primary. The
// list overload of addOption() joins with commas, so it cannot produce the semicolons; the value
// has to be passed as one finished text.
const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTI_MON_INFO(QStringLiteral("multi-monitor-info"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SAVE_PARSED_COMMAND_LINE(QStringLiteral("test-parsed-rdp-cmd-line"));
// The value may hold a port, so the element can have two colons, as in "/v:host:3390". The first
// one ends the name and the second belongs to the host text, which addOption() copies as it
// stands. "vd", "vc" and "vmconnect" begin with the same letter and are left alone when this
// option is removed.
const RdpCmdLineOption RDP_CMDLINE_OPTION_RDP_HOSTNAME(QStringLiteral("v"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_RDP_DNSNAME(QStringLiteral("vd"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_DESKTOP_APPLICATION(QStringLiteral("desktop-app"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_SEC(QStringLiteral("hb-sec"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_PROBES(QStringLiteral("hb-probes"));
// The row states no default: which port applies without this option depends on the host text and
// on "vmconnect" and "v", and rdpc_client_choose_host_and_port() decides that from the rows
// together.
const RdpCmdLineOption RDP_CMDLINE_OPTION_PORT(QStringLiteral("port"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_DEFAULT_PORTAVO_PORT(QStringLiteral("default-portavo-port"));
// The default texts of "w", "h" and "size" describe the same screen: "1024" and "768" are the two
// halves of "1024x768", so a new default has to be written in three rows. "size" is the last of
// the three in the table; given together with "w" or "h", it is applied after them.
const RdpCmdLineOption RDP_CMDLINE_OPTION_WIDTH(QStringLiteral("w"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_HEIGHT(QStringLiteral("h"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SIZE(QStringLiteral("size"));
const RdpCmdLineFlag RDP_CMDLINE_FLAG_FULLSCREEN(QStringLiteral("f"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_COLOR_DEPTH(QStringLiteral("bpp"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_CODEPAGE(QStringLiteral("codepage"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_KEYBOARD_LAYOUT(QStringLiteral("kbd"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_KEYBOARD_TYPE(QStringLiteral("kbd-type"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_KEYBOARD_SUBTYPE(QStringLiteral("kbd-subtype"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_KEYBOARD_FNKEY(QStringLiteral("kbd-fn-key"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_KEYBOARD_DETECT_LANGUAGES(QStringLiteral("kbd-detect-languages"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SCANCODES_TO_IGNORE(QStringLiteral("scancodes-to-ignore"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_UNICODES_TO_IGNORE(QStringLiteral("unicodes-to-ignore"));
// The row also gives the alias "console". The functions that build and remove elements know
// nothing of aliases: addFlag() writes "/admin", whichever spelling the user typed before.
const RdpCmdLineFlag RDP_CMDLINE_FLAG_CONSOLE_SESSION(QStringLiteral("admin"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTIMONITOR(QStringLiteral("multimon"));
const RdpCmdLineFlag RDP_CMDLINE_FLAG_WORKAREA(QStringLiteral("workarea"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_MONITOR(QStringLiteral("monitors"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_TITLE(QStringLiteral("t"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SMART_SIZING(QStringLiteral("smart-sizing"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_ADDINS(QStringLiteral("addins"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_STATIC_VCHANNEL(QStringLiteral("vc"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_DYNAMIC_VCHANNEL(QStringLiteral("dvc"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_GATEWAY_HOSTNAME(QStringLiteral("g"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_GATEWAY_USERNAME(QStringLiteral("gu"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_GATEWAY_PASSWORD(QStringLiteral("gp"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_GATEWAY_DOMAIN(QStringLiteral("gd"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_LB_INFO(QStringLiteral("load-balance-info"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP(QStringLiteral("app"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP_DISPLAY_NAME(QStringLiteral("app-name"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP_ICON(QStringLiteral("app-icon"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP_CMD_LINE(QStringLiteral("app-cmd"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP_FILE(QStringLiteral("app-file"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP_XRDP(QStringLiteral("xrdp-app"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SHELL(QStringLiteral("shell"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SHELL_DIR(QStringLiteral("shell-dir"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_MICROPHONE(QStringLiteral("microphone"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_AUDIO_MODE(QStringLiteral("audio"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTIMEDIA(QStringLiteral("multimedia"));
// The position of this row matters. A connection type brings a preset of display switches, and the
// rows "fonts", "aero", "window-drag", "menu-anims", "themes" and "wallpaper" come later in the
// table, so a switch given by itself is applied on top of the preset. If the row were moved behind
// them, the preset could undo what was asked for explicitly. The value words are those of
// RdpNetworkTypes.
const RdpCmdLineOption RDP_CMDLINE_OPTION_NETWORK(QStringLiteral("network"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_DRIVE(QStringLiteral("drive"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_CLIPBOARD(QStringLiteral("clipboard"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SERIAL(QStringLiteral("serial"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SMARTCARD(QStringLiteral("smartcard"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PRINTER(QStringLiteral("printer"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_UPRINTER_USE_HP(QStringLiteral("uprinter-use-hp"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_UPRINTER_DRIVER(QStringLiteral("uprinter-driver"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_UPRINTER_POSTSCRIPT_REGEX(QStringLiteral("uprinter-postscript-regex"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTI_TOUCH_ENABLE(QStringLiteral("multitouch"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTI_TOUCH_ACTIVE(QStringLiteral("multitouch-active"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTI_TOUCH_ACTION(QStringLiteral("multitouch-action"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_NB_MINIFY_WORKAROUND(QStringLiteral("nb-minify-workaround"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_KERBEROS_SPN(QStringLiteral("sso-kerberos-spn"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_KERBEROS_T1(QStringLiteral("sso-kerberos-t1"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_KERBEROS_T2(QStringLiteral("sso-kerberos-t2"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_OAUTH_T1(QStringLiteral("sso-oauth-t1"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_OAUTH_T2(QStringLiteral("sso-oauth-t2"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_OAUTH_USERNAME_CLAIM(QStringLiteral("sso-oauth-username-claim"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_SAML_T1(QStringLiteral("sso-saml-t1"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_SAML_T2(QStringLiteral("sso-saml-t2"));
const RdpCmdLineFlag RDP_CMDLINE_FLAG_ECHO(QStringLiteral("echo"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_AUTO_RESIZE(QStringLiteral("auto-resize"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SMOOTH_FONTS(QStringLiteral("fonts"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_DESKTOP_COMPOSITION(QStringLiteral("aero"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_WINDOW_DRAG(QStringLiteral("window-drag"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_MENU_ANIMATION(QStringLiteral("menu-anims"));
// Of the six display switches from "fonts" to "wallpaper", this one and "wallpaper" have the
// default text "true" in their rows; the other four state none. The default is a field apart from
// the value, which starts out empty here as well, so a row with a default does not yet look like
// one that was given a value.
const RdpCmdLineOption RDP_CMDLINE_OPTION_THEMES(QStringLiteral("themes"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_WALLPAPER(QStringLiteral("wallpaper"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_CACHE_WAITING_LIST(QStringLiteral("cache-waiting-list"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_FRAME_ACK(QStringLiteral("frame-ack"));
const RdpCmdLineFlag RDP_CMDLINE_FLAG_JPEG_CODEC(QStringLiteral("jpeg"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_NEGO(QStringLiteral("nego"));
// Takes one word, "rdp", "tls", "nla" or "ext", each with a STR_VALUE_ constant below, while the
// four names that follow are separate switches for the same protocols. Their rows come after this
// one, so with "/sec:tls" and "/sec-nla:1" in one list the switch is applied last. Three of the
// switches have the default text "true"; "sec-ext" states none.
const RdpCmdLineOption RDP_CMDLINE_OPTION_SEC(QStringLiteral("sec"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SEC_RDP(QStringLiteral("sec-rdp"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SEC_TLS(QStringLiteral("sec-tls"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SEC_NLA(QStringLiteral("sec-nla"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SEC_EXT(QStringLiteral("sec-ext"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_CERT_NAME(QStringLiteral("cert-name"));
const RdpCmdLineFlag RDP_CMDLINE_FLAG_CERT_IGNORED(QStringLiteral("cert-ignore"));
// Camel case, unlike the hyphenated names around it; the "BrokerData" names are in mixed case too.
// Case counts when an element is removed: delOption() compares exactly, so it would leave
// "/skipsslcertificatewarning:1" in the list.
const RdpCmdLineOption RDP_CMDLINE_OPTION_SKIP_SSL_CERT_WARNING(QStringLiteral("skipSslCertificateWarning"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PCB(QStringLiteral("pcb"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PCID(QStringLiteral("pcid"));
// The row stands after "port", "nego" and the "sec" group. Its help text ties the option to port
// 2179 and to negotiation being disabled, and because of its place it is applied after a "nego" or
// "sec" given beside it. Moving it in front of them would turn that order round.
const RdpCmdLineOption RDP_CMDLINE_OPTION_VMCONNECT(QStringLiteral("vmconnect"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_AUTHENTICATION(QStringLiteral("authentication"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_ENCRYPTION(QStringLiteral("encryption"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_GRAB_KEYBOARD(QStringLiteral("grab-keyboard"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_TOGGLE_FULLSCREEN(QStringLiteral("toggle-fullscreen"));
const RdpCmdLineFlag RDP_CMDLINE_FLAG_NO_SPLASH(QStringLiteral("nosplash"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_MOUSE_MOTION(QStringLiteral("mouse-motion"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_PARENT_WINDOW_ID(QStringLiteral("parent-window"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_BITMAP_CACHE(QStringLiteral("bitmap-cache"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_OFFSCREEN_CACHE(QStringLiteral("offscreen-cache"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_GLYPH_CACHE(QStringLiteral("glyph-cache"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_CODEC_CACHE(QStringLiteral("codec-cache"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_FAST_PATH(QStringLiteral("fast-path"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_MAX_FAST_PATH_SIZE(QStringLiteral("max-fast-path-size"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_ASYNC_INPUT(QStringLiteral("async-input"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_ASYNC_UPDATE(QStringLiteral("async-update"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_ASYNC_TRANSPORT(QStringLiteral("async-transport"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_ASYNC_CHANNELS(QStringLiteral("async-channels"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_WM_CLASS(QStringLiteral("wm-class"));
// The "rdrct-" names form a second set of login and target options beside the plain ones:
// "rdrct-username" next to "u", "rdrct-domain" next to "d". The prefix lets both sets appear in
// one list, and removing an option of one set leaves its counterpart in the other. "rdrct-na" for
// one address and "rdrct-nas" for several differ by a single letter, so take care which constant
// is passed.
const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_SESSION_ID(QStringLiteral("rdrct-sessid"));
const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_FLAGS(QStringLiteral("rdrct-flags"));
const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_USERNAME(QStringLiteral("rdrct-username"));
const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_DOMAIN(QStringLiteral("rdrct-domain"));
const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_PASSWORD(QStringLiteral("rdrct-pwd"));
const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_TARGET_FQDN(QStringLiteral("rdrct-fdqn"));
const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_TARGET_NETBIOS_NAME(QStringLiteral("rdrct-netbios"));
const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_TSVURL(QStringLiteral("rdrct-tsvurl"));
const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESS(QStringLiteral("rdrct-na"));
const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESSES(QStringLiteral("rdrct-nas"));
// This general name comes first in the table, followed by "core-client-name",
// "rdpdr-computer-name" and "license-client-machine-name". A narrower name given beside it is
// therefore applied after the general one, and the order of these rows has to stay if that is to
// hold.
const RdpCmdLineOption RDP_CMDLINE_OPTION_CLIENT_NAME(QStringLiteral("client-name"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_CORE_CLIENT_NAME(QStringLiteral("core-client-name"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_RDPDR_COMPUTER_NAME(QStringLiteral("rdpdr-computer-name"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_LICENSE_CLIENT_MACHINE_NAME(QStringLiteral("license-client-machine-name"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_KQ_ID(QStringLiteral("kq-id"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_CLIENT_BUILD(QStringLiteral("client-build"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_BROKER_DATA1(QStringLiteral("BrokerData1"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_BROKER_DATA2(QStringLiteral("BrokerData2"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_BROKER_DATA3(QStringLiteral("BrokerData3"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_BROKER_DATA4(QStringLiteral("BrokerData4"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_BROKER_DATA5(QStringLiteral("BrokerData5"));
// The name contains a blank, so "/mouse delay:60" has to stay one element of the list; a line
// joined and split again at blanks would tear it in two. The rows of this option and of "key up
// delay" are the two whose index field is not -1: it repeats the default, 60 beside "60" and 30
// beside "30", so a new default has to be written twice in the row.
const RdpCmdLineOption RDP_CMDLINE_OPTION_MOUSE_DELAY(QStringLiteral("mouse delay"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_KEY_UP_DELAY(QStringLiteral("key up delay"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_SHOW_AUTO_KEYBOARD(QStringLiteral("show-auto-keyboard"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_LOG_SESSION_STATE(QStringLiteral("log-session-state"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_DISABLE_RECONNECT(QStringLiteral("disable-reconnect"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_AUTO_RECONNECT_COOKIE(QStringLiteral("auto-reconnect-cookie"));
// The format of the row lists "thin-client", "small-cache", "progressive" and "h264", and the same
// four words are defined below as STR_VALUE_ constants. The kind is ARG_VALUE_REQUIRED, so a
// caller of addOption() has to pass a text that is not empty; an empty one would give the bare
// "/gfx".
const RdpCmdLineOption RDP_CMDLINE_OPTION_GFX(QStringLiteral("gfx"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_X_POSITION(QStringLiteral("x"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_Y_POSITION(QStringLiteral("y"));
// Its row lies between "core" and "version". Those two and "help" have no constant here: their
// rows spell the name themselves, and the last two add ARG_PRINT_VERSION or ARG_PRINT_HELP to the
// kind. Without a constant, an element such as "/version" can be put into a list with addRaw().
const RdpCmdLineOption RDP_CMDLINE_OPTION_KERBEROS(QStringLiteral("kerberos"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_USB(QStringLiteral("usb"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_RFX_MODE(QStringLiteral("rfx-mode"));
const RdpCmdLineOption RDP_CMDLINE_OPTION_ALLOW_APP_FULLSCREEN(QStringLiteral("Allow-Fullscreen-On-Remote-App"));

// Pairs a literal with its length. sizeof counts the terminating zero, hence the - 1: "h264" takes
// 5 bytes, which gives 4. The argument has to be a string literal, because for a pointer sizeof
// would be the size of the pointer. It counts bytes, so the number equals the length of the
// QString just for ASCII text, which these words are. The macro is undefined again after the last
// word array and so cannot be used further down.
#define WORD(text) RdpCmdLineWord{int(sizeof(text) - 1), QStringLiteral(text)}

const RdpCmdLineWord STR_VALUE_MICROSOFT = WORD("microsoft");
const RdpCmdLineWord STR_VALUE_CORVAN = WORD("corvan");
const RdpCmdLineWord STR_VALUE_H264 = WORD("h264");
const RdpCmdLineWord STR_VALUE_PROGRESSIVE = WORD("progressive");
const RdpCmdLineWord STR_VALUE_SMALL_CACHE = WORD("small-cache");
const RdpCmdLineWord STR_VALUE_THIN_CLIENT = WORD("thin-client");
const RdpCmdLineWord STR_VALUE_PLANAR = WORD("planar");
const RdpCmdLineWord STR_VALUE_NSCODEC = WORD("nsc");
const RdpCmdLineWord STR_VALUE_RFX = WORD("rfx");
const RdpCmdLineWord STR_VALUE_EXT = WORD("ext");
const RdpCmdLineWord STR_VALUE_NLA = WORD("nla");
const RdpCmdLineWord STR_VALUE_TLS = WORD("tls");
const RdpCmdLineWord STR_VALUE_RDP = WORD("rdp");
const RdpCmdLineWord STR_VALUE_USE = WORD("use");
const RdpCmdLineWord STR_VALUE_SPAN = WORD("span");
const RdpCmdLineWord STR_VALUE_NONE = WORD("none");
// Four pairs of words for off and on start here, in each pair the off word first: "0" and "1",
// "false" and "true", "off" and "on", "no" and "yes". The bool overload of addOption() writes the
// texts of the first pair.
const RdpCmdLineWord STR_VALUE_ZERO = WORD("0");
const RdpCmdLineWord STR_VALUE_ONE = WORD("1");
const RdpCmdLineWord STR_VALUE_FALSE = WORD("false");
const RdpCmdLineWord STR_VALUE_TRUE = WORD("true");
const RdpCmdLineWord STR_VALUE_OFF = WORD("off");
const RdpCmdLineWord STR_VALUE_ON = WORD("on");
// "none" begins with this word. A comparison that looked at no more than the stored length, here
// 2, would take "none" for "no", so code that uses these pairs has to compare the length of the
// given text as well, or test the longer word first.
const RdpCmdLineWord STR_VALUE_NO = WORD("no");
const RdpCmdLineWord STR_VALUE_YES = WORD("yes");
// The first of three words for "cwl-creds-mode". Its text equals that of STR_VALUE_RDP, which is
// one of the words of "sec", but the two are separate objects, so the word of one option can
// change without touching the other.
const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_RDP = WORD("rdp");
const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_GW = WORD("gw");
const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_SEPARATE = WORD("separate");
// The third choice of "connection-bar", whose format is "<[yes|no|pinned]>"; the other two words
// are STR_VALUE_YES and STR_VALUE_NO. With three choices the bool overload of addOption() cannot
// express them all, so "pinned" has to be passed as text.
const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_PINNED = WORD("pinned");
// This word and the next are choices of "audio"; the third one in the help text of that row,
// "off", is the general STR_VALUE_OFF.
const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_PLAY_ON_SERVER = WORD("play-on-server");
const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_PLAY_ON_CLIENT = WORD("play-on-client");
// Not a word to compare with but a Qt date and time format of 23 characters. Case matters in it:
// "MM" is the month and "mm" the minute, and "HH" is the hour on a 24-hour clock. The first five
// numbers of a text in this format are the ones in the pattern of setTimeZoneDate(), year to
// minute; the seconds and milliseconds lie beyond that pattern.
const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_TIMEZONE_FORMAT = WORD("yyyy-MM-dd HH:mm:ss.zzz");

// The position of a word is its number: the words from "modem" at 1 to "autodetect" at 7 stand in
// the order of the connectionType values, so "wan" at index 5 is type 5. "none" at 0 lies outside
// the range 1 to 7 for which rdpc_set_connection_type() has presets. Sorting the list or inserting
// a word in the middle would give the names behind it wrong types.
const RdpCmdLineWord RdpNetworkTypes[8] = {
    WORD("none"), WORD("modem"), WORD("low-speed-broadband"), WORD("satellite"),
    WORD("high-speed-broadband"), WORD("wan"), WORD("lan"), WORD("autodetect"),
};

// Indexed by number as well: "record" is 1 and "play" is 2, the same texts as the option names.
// Slot 0 keeps the place of "neither" with length 0 and no text. A search that compares just as
// many characters as the stored length would match anything there, so it has to start at 1 or skip
// a length of 0.
const RdpCmdLineWord CmdLineSeesionRecordingTypes[3] = {
    RdpCmdLineWord{0, QString()}, WORD("record"), WORD("play"),
};

#undef WORD

// Fields: name, kind, format, default, value, index, alias, help, spare.
const COMMAND_LINE_ARGUMENT rdpClientOptionTable[kRdpClientOptionCount + 1] = {
    {RDP_CMDLINE_OPTION_IMAGE_QUALITY, ARG_VALUE_REQUIRED, QStringLiteral("<percentage>"), QString(), QString(), -1, QString(), QStringLiteral("Image quality"), true},
    {RDP_CMDLINE_OPTION_JPEG_QUALITY, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("JPEG image quality"), false},
    {RDP_CMDLINE_OPTION_TRUE_LOSSLESS_TYPE, ARG_VALUE_OPTIONAL, QStringLiteral("<lossless type>"), QStringLiteral("0"), QString(), -1, QString(), QStringLiteral("True lossless type: 0=default (JPEG 100), 1=JPEG 100, 2=Lz4, 3=PNG (Nimbrel only)"), true},
    {RDP_CMDLINE_OPTION_USERNAME, ARG_VALUE_REQUIRED, QStringLiteral("[<domain>\\]<user> or <user>[@<domain>]"), QString(), QString(), -1, QString(), QStringLiteral("Username"), true},
    {RDP_CMDLINE_OPTION_PASSWORD, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Password"), true},
    {RDP_CMDLINE_OPTION_DOMAIN, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Domain"), true},
    {RDP_CMDLINE_OPTION_PROXY_MODE, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Proxy mode"), true},
    {RDP_CMDLINE_OPTION_PROXY_SERVER, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Proxy server"), true},
    {RDP_CMDLINE_OPTION_PROXY_USER, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Proxy user name"), true},
    {RDP_CMDLINE_OPTION_PROXY_PASSWORD, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Proxy password"), true},
    {RDP_CMDLINE_OPTION_SHOW_CONNECTION_BAR, ARG_VALUE_REQUIRED, QStringLiteral("<[yes|no|pinned]>"), QString(), QString(), -1, QString(), QStringLiteral("Connection bar mode (full screen only)"), true},
    {RDP_CMDLINE_FLAG_USE_CWL, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Use corvan wardlink"), true},
    {RDP_CMDLINE_OPTION_CWL_CREDS_MODE, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Corvan Wardlink credentials mode"), true},
    {RDP_CMDLINE_OPTION_SEAMLESS_TYPE, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Seamless window type: corvan, microsoft or none"), true},
    {RDP_CMDLINE_OPTION_PORTAVO, ARG_VALUE_OPTIONAL, QStringLiteral("<server>[:port]"), QString(), QString(), -1, QString(), QStringLiteral("Portavo hostname"), true},
    {RDP_CMDLINE_OPTION_USE_SCANCODES, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Convert Unicode to Scancodes"), true},
    {RDP_CMDLINE_OPTION_REMOTE_SHOW_WINDOW, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Show-window mode of remote programs"), true},
    {RDP_CMDLINE_OPTION_XTEA_PASSWORD_ENCRYPT, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Encrypt a password (not available in the server)"), true},
    {RDP_CMDLINE_OPTION_XTEA_PASSWORD_DECRYPT, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Encrypted password"), true},
    {RDP_CMDLINE_OPTION_NB_PRINTER_NAME, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Browser printer name"), false},
    {RDP_CMDLINE_OPTION_SET_REMOTE_DEFAULT_PRINTER, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Set the remote default printer"), true},
    {RDP_CMDLINE_OPTION_CONNECTION_NAME, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Connection name"), false},
    {RDP_CMDLINE_OPTION_RECORD, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Record the session"), true},
    {RDP_CMDLINE_OPTION_PLAY, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Play a recorded session"), true},
    {RDP_CMDLINE_OPTION_RECORDING_TIMEOUT, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Recording timeout"), true},
    {RDP_CMDLINE_OPTION_NULL_CURSOR, ARG_VALUE_OPTIONAL, QStringLiteral("<default|blank|cross|arrow|bmp|png>"), QString(), QString(), -1, QString(), QStringLiteral("Null cursor shape"), true},
    {RDP_CMDLINE_FLAG_REVERSE_MOUSEWHEEL, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Reverse the mouse wheel"), true},
    {RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Signature of the setup data"), false},
    {RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE_VER, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Signature version"), false},
    {RDP_CMDLINE_OPTION_EXPIRATION_TIME, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Expiration time of the setup data"), false},
    {RDP_CMDLINE_OPTION_UNIQUE_DEVICE_ID, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Unique device id"), false},
    {RDP_CMDLINE_OPTION_CONVERT_SCAN_CODE_LIST, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Customized scancode conversions, e.g. scancodes:0x10=0x1e,0x9c=0xd3"), true},
    {RDP_CMDLINE_OPTION_CODECS, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("rfx|ncs|rle or none"), true},
    {RDP_CMDLINE_OPTION_SHOW_FPS, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Show the frame rate"), true},
    {RDP_CMDLINE_OPTION_TIMEZONE, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Time zone redirection: Bias, Standard params, Daylight Saving params (params: Name, Date, DoW, Bias)"), true},
    {RDP_CMDLINE_OPTION_HWID, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Hardware id (hexadecimal)"), false},
    {RDP_CMDLINE_OPTION_MULTI_MON_INFO, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Multi monitors info: list of: x,y,w,h,0|1(is-primary);"), true},
    {RDP_CMDLINE_OPTION_SAVE_PARSED_COMMAND_LINE, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("File for the parsed argument list"), false},
    {RDP_CMDLINE_OPTION_RDP_HOSTNAME, ARG_VALUE_REQUIRED, QStringLiteral("<server>[:port]"), QString(), QString(), -1, QString(), QStringLiteral("Rdp Server hostname"), true},
    {RDP_CMDLINE_OPTION_RDP_DNSNAME, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Rdp Server DNS name"), true},
    {RDP_CMDLINE_OPTION_DESKTOP_APPLICATION, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Desktop application"), true},
    {RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_SEC, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Session heartbeat seconds"), true},
    {RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_PROBES, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Session heartbeat probes"), true},
    {RDP_CMDLINE_OPTION_PORT, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Server port"), true},
    {RDP_CMDLINE_OPTION_DEFAULT_PORTAVO_PORT, ARG_VALUE_REQUIRED, QStringLiteral("<number>"), QString(), QString(), -1, QString(), QStringLiteral("Default Portavo port"), true},
    {RDP_CMDLINE_OPTION_WIDTH, ARG_VALUE_REQUIRED, QStringLiteral("<width>"), QStringLiteral("1024"), QString(), -1, QString(), QStringLiteral("Width"), true},
    {RDP_CMDLINE_OPTION_HEIGHT, ARG_VALUE_REQUIRED, QStringLiteral("<height>"), QStringLiteral("768"), QString(), -1, QString(), QStringLiteral("Height"), true},
    {RDP_CMDLINE_OPTION_SIZE, ARG_VALUE_REQUIRED, QStringLiteral("<width>x<height>"), QStringLiteral("1024x768"), QString(), -1, QString(), QStringLiteral("Screen size"), true},
    {RDP_CMDLINE_FLAG_FULLSCREEN, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Full screen"), true},
    {RDP_CMDLINE_OPTION_COLOR_DEPTH, ARG_VALUE_REQUIRED, QStringLiteral("<depth>"), QStringLiteral("16"), QString(), -1, QString(), QStringLiteral("Session bpp (color depth)"), true},
    {RDP_CMDLINE_OPTION_CODEPAGE, ARG_VALUE_REQUIRED, QStringLiteral("0x<codepage>"), QString(), QString(), -1, QString(), QStringLiteral("codepage"), true},
    {RDP_CMDLINE_OPTION_KEYBOARD_LAYOUT, ARG_VALUE_REQUIRED, QStringLiteral("0x<layout id> or <layout name>"), QString(), QString(), -1, QString(), QStringLiteral("Keyboard layout"), true},
    {RDP_CMDLINE_OPTION_KEYBOARD_TYPE, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Keyboard type"), false},
    {RDP_CMDLINE_OPTION_KEYBOARD_SUBTYPE, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Keyboard subtype"), false},
    {RDP_CMDLINE_OPTION_KEYBOARD_FNKEY, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Number of function keys"), false},
    {RDP_CMDLINE_OPTION_KEYBOARD_DETECT_LANGUAGES, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Keyboard language detection ranges"), true},
    {RDP_CMDLINE_OPTION_SCANCODES_TO_IGNORE, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Scan codes to ignore"), true},
    {RDP_CMDLINE_OPTION_UNICODES_TO_IGNORE, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Characters to ignore"), true},
    {RDP_CMDLINE_FLAG_CONSOLE_SESSION, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QStringLiteral("console"), QStringLiteral("Admin (or console) session"), true},
    {RDP_CMDLINE_OPTION_MULTIMONITOR, ARG_VALUE_OPTIONAL, QStringLiteral("<use|span>"), QString(), QString(), -1, QString(), QStringLiteral("Use multiple monitors"), true},
    {RDP_CMDLINE_FLAG_WORKAREA, ARG_NO_VALUE, QString(), QString(), QString(), -1, QString(), QStringLiteral("Use available work area"), false},
    {RDP_CMDLINE_OPTION_MONITOR, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Monitors to use"), true},
    {RDP_CMDLINE_OPTION_TITLE, ARG_VALUE_REQUIRED, QStringLiteral("<title>"), QString(), QString(), -1, QStringLiteral("title"), QStringLiteral("Window title"), true},
    {RDP_CMDLINE_OPTION_SMART_SIZING, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Scale the desktop to the window"), true},
    {RDP_CMDLINE_OPTION_ADDINS, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QStringLiteral("addin"), QStringLiteral("Addin"), true},
    {RDP_CMDLINE_OPTION_STATIC_VCHANNEL, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Static virtual channels"), true},
    {RDP_CMDLINE_OPTION_DYNAMIC_VCHANNEL, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Dynamic virtual channels"), true},
    {RDP_CMDLINE_OPTION_GATEWAY_HOSTNAME, ARG_VALUE_OPTIONAL, QStringLiteral("<gateway>[:port]"), QString(), QString(), -1, QString(), QStringLiteral("Gateway Hostname"), true},
    {RDP_CMDLINE_OPTION_GATEWAY_USERNAME, ARG_VALUE_OPTIONAL, QStringLiteral("[<domain>\\]<user> or <user>[@<domain>]"), QString(), QString(), -1, QString(), QStringLiteral("Gateway username"), true},
    {RDP_CMDLINE_OPTION_GATEWAY_PASSWORD, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Gateway password"), true},
    {RDP_CMDLINE_OPTION_GATEWAY_DOMAIN, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Gateway domain"), true},
    {RDP_CMDLINE_OPTION_LB_INFO, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Load balance information"), true},
    {RDP_CMDLINE_OPTION_REMOTE_APP, ARG_VALUE_REQUIRED, QStringLiteral("||<alias> or <executable path>"), QString(), QString(), -1, QString(), QStringLiteral("Remote application program"), true},
    {RDP_CMDLINE_OPTION_REMOTE_APP_DISPLAY_NAME, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Remote application display name"), true},
    {RDP_CMDLINE_OPTION_REMOTE_APP_ICON, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Remote application icon"), true},
    {RDP_CMDLINE_OPTION_REMOTE_APP_CMD_LINE, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Remote application command line"), true},
    {RDP_CMDLINE_OPTION_REMOTE_APP_FILE, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Remote application file"), true},
    {RDP_CMDLINE_OPTION_REMOTE_APP_XRDP, ARG_VALUE_REQUIRED, QStringLiteral("||<alias> or <executable path>"), QString(), QString(), -1, QString(), QStringLiteral("xRDP Remote application program"), true},
    {RDP_CMDLINE_OPTION_SHELL, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Alternate shell"), true},
    {RDP_CMDLINE_OPTION_SHELL_DIR, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Shell working directory"), true},
    {RDP_CMDLINE_OPTION_MICROPHONE, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QStringLiteral("mic"), QStringLiteral("Audio input (microphone)"), false},
    {RDP_CMDLINE_OPTION_AUDIO_MODE, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Audio output: play-on-client, play-on-server or off"), true},
    {RDP_CMDLINE_OPTION_MULTIMEDIA, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QStringLiteral("mmr"), QStringLiteral("Redirect multimedia (video)"), false},
    {RDP_CMDLINE_OPTION_NETWORK, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Connection type"), true},
    {RDP_CMDLINE_OPTION_DRIVE, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirect a drive"), true},
    {RDP_CMDLINE_OPTION_CLIPBOARD, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Clipboard redirection"), true},
    {RDP_CMDLINE_OPTION_SERIAL, ARG_VALUE_REQUIRED, QStringLiteral("<COM1,COM2...>"), QString(), QString(), -1, QStringLiteral("tty"), QStringLiteral("Redirect serial device. Windows only"), true},
    {RDP_CMDLINE_OPTION_SMARTCARD, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirect a smart card"), true},
    {RDP_CMDLINE_OPTION_PRINTER, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirect a printer"), true},
    {RDP_CMDLINE_OPTION_UPRINTER_USE_HP, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Universal printer uses the HP driver"), true},
    {RDP_CMDLINE_OPTION_UPRINTER_DRIVER, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Universal printer driver"), true},
    {RDP_CMDLINE_OPTION_UPRINTER_POSTSCRIPT_REGEX, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Universal printer PostScript pattern"), true},
    {RDP_CMDLINE_OPTION_MULTI_TOUCH_ENABLE, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Multi touch input"), true},
    {RDP_CMDLINE_OPTION_MULTI_TOUCH_ACTIVE, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Multi touch active"), true},
    {RDP_CMDLINE_OPTION_MULTI_TOUCH_ACTION, ARG_VALUE_OPTIONAL, QStringLiteral("<0:none|1:warning,2:disconnect,3:confirmation>"), QString(), QString(), -1, QString(), QStringLiteral("Multi touch action"), true},
    {RDP_CMDLINE_OPTION_NB_MINIFY_WORKAROUND, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Browser minify workaround"), true},
    {RDP_CMDLINE_OPTION_SSO_KERBEROS_SPN, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Single sign-on Kerberos SPN"), true},
    {RDP_CMDLINE_OPTION_SSO_KERBEROS_T1, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Single sign-on Kerberos token 1"), true},
    {RDP_CMDLINE_OPTION_SSO_KERBEROS_T2, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Single sign-on Kerberos token 2"), true},
    {RDP_CMDLINE_OPTION_SSO_OAUTH_T1, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Single sign-on OAuth token 1"), true},
    {RDP_CMDLINE_OPTION_SSO_OAUTH_T2, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Single sign-on OAuth token 2"), true},
    {RDP_CMDLINE_OPTION_SSO_OAUTH_USERNAME_CLAIM, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Single sign-on OAuth user name claim"), true},
    {RDP_CMDLINE_OPTION_SSO_SAML_T1, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Single sign-on SAML token 1"), true},
    {RDP_CMDLINE_OPTION_SSO_SAML_T2, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Single sign-on SAML token 2"), true},
    {RDP_CMDLINE_FLAG_ECHO, ARG_NO_VALUE, QString(), QString(), QString(), -1, QStringLiteral("echo"), QStringLiteral("Echo channel"), false},
    {RDP_CMDLINE_OPTION_AUTO_RESIZE, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Resize the desktop with the browser"), true},
    {RDP_CMDLINE_OPTION_SMOOTH_FONTS, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Smooth fonts"), true},
    {RDP_CMDLINE_OPTION_DESKTOP_COMPOSITION, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Desktop composition"), true},
    {RDP_CMDLINE_OPTION_WINDOW_DRAG, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Full window drag"), true},
    {RDP_CMDLINE_OPTION_MENU_ANIMATION, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Menu animations"), true},
    {RDP_CMDLINE_OPTION_THEMES, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Themes"), true},
    {RDP_CMDLINE_OPTION_WALLPAPER, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Wallpaper"), true},
    {RDP_CMDLINE_OPTION_CACHE_WAITING_LIST, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Cache waiting list"), false},
    {RDP_CMDLINE_OPTION_FRAME_ACK, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Frame acknowledge"), false},
    {RDP_CMDLINE_FLAG_JPEG_CODEC, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("JPEG codec"), true},
    {RDP_CMDLINE_OPTION_NEGO, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Protocol security negotiation"), true},
    {RDP_CMDLINE_OPTION_SEC, ARG_VALUE_REQUIRED, QStringLiteral("<rdp|tls|nla|ext>"), QString(), QString(), -1, QString(), QStringLiteral("force specific protocol security"), true},
    {RDP_CMDLINE_OPTION_SEC_RDP, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Rdp protocol security"), true},
    {RDP_CMDLINE_OPTION_SEC_TLS, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("TLS protocol security"), true},
    {RDP_CMDLINE_OPTION_SEC_NLA, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("NLA protocol security"), true},
    {RDP_CMDLINE_OPTION_SEC_EXT, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Extended NLA protocol security"), true},
    {RDP_CMDLINE_OPTION_CERT_NAME, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Certificate name"), true},
    {RDP_CMDLINE_FLAG_CERT_IGNORED, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Ignore the certificate"), true},
    {RDP_CMDLINE_OPTION_SKIP_SSL_CERT_WARNING, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Skip the certificate warning"), true},
    {RDP_CMDLINE_OPTION_PCB, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Preconnection blob"), true},
    {RDP_CMDLINE_OPTION_PCID, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Preconnection id"), true},
    {RDP_CMDLINE_OPTION_VMCONNECT, ARG_VALUE_OPTIONAL, QStringLiteral("<vmid>"), QString(), QString(), -1, QString(), QStringLiteral("Hyper-V console (use port 2179, disable negotiation)"), true},
    {RDP_CMDLINE_OPTION_AUTHENTICATION, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Authentication (hack!)"), false},
    {RDP_CMDLINE_OPTION_ENCRYPTION, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Encryption (hack!)"), false},
    {RDP_CMDLINE_OPTION_GRAB_KEYBOARD, ARG_VALUE_OPTIONAL, QString(), QStringLiteral("2"), QString(), -1, QString(), QStringLiteral("Grab keyboard"), true},
    {RDP_CMDLINE_OPTION_TOGGLE_FULLSCREEN, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Alt+Ctrl+Enter toggles fullscreen"), true},
    {RDP_CMDLINE_FLAG_NO_SPLASH, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("No splash screen"), true},
    {RDP_CMDLINE_OPTION_MOUSE_MOTION, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Mouse-motion"), true},
    {RDP_CMDLINE_OPTION_PARENT_WINDOW_ID, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Parent window id"), true},
    {RDP_CMDLINE_OPTION_BITMAP_CACHE, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Bitmap cache"), false},
    {RDP_CMDLINE_OPTION_OFFSCREEN_CACHE, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Offscreen bitmap cache"), false},
    {RDP_CMDLINE_OPTION_GLYPH_CACHE, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Glyph cache"), false},
    {RDP_CMDLINE_OPTION_CODEC_CACHE, ARG_VALUE_REQUIRED, QStringLiteral("<rfx|nsc|jpeg>"), QString(), QString(), -1, QString(), QStringLiteral("Bitmap codec cache"), false},
    {RDP_CMDLINE_OPTION_FAST_PATH, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Fast-path input/output"), false},
    {RDP_CMDLINE_OPTION_MAX_FAST_PATH_SIZE, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Maximum fast-path request size"), false},
    {RDP_CMDLINE_OPTION_ASYNC_INPUT, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Asynchronous input"), false},
    {RDP_CMDLINE_OPTION_ASYNC_UPDATE, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Asynchronous update"), false},
    {RDP_CMDLINE_OPTION_ASYNC_TRANSPORT, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Asynchronous transport"), false},
    {RDP_CMDLINE_OPTION_ASYNC_CHANNELS, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Asynchronous channels"), false},
    {RDP_CMDLINE_OPTION_WM_CLASS, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Window manager class"), false},
    {RDP_CMDLINE_REDIRECTION_SESSION_ID, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirection session id"), false},
    {RDP_CMDLINE_REDIRECTION_FLAGS, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirection flags"), false},
    {RDP_CMDLINE_REDIRECTION_USERNAME, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirection user name"), false},
    {RDP_CMDLINE_REDIRECTION_DOMAIN, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirection domain"), false},
    {RDP_CMDLINE_REDIRECTION_PASSWORD, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirection password (Base64)"), false},
    {RDP_CMDLINE_REDIRECTION_TARGET_FQDN, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirection target FQDN"), false},
    {RDP_CMDLINE_REDIRECTION_TARGET_NETBIOS_NAME, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirection target NetBIOS name"), false},
    {RDP_CMDLINE_REDIRECTION_TSVURL, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirection TSV URL"), false},
    {RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESS, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirection target address"), false},
    {RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESSES, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Redirection target addresses"), false},
    {RDP_CMDLINE_OPTION_CLIENT_NAME, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Client name"), false},
    {RDP_CMDLINE_OPTION_CORE_CLIENT_NAME, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Client host name"), false},
    {RDP_CMDLINE_OPTION_RDPDR_COMPUTER_NAME, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Device redirection computer name"), false},
    {RDP_CMDLINE_OPTION_LICENSE_CLIENT_MACHINE_NAME, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Licence client machine name"), false},
    {RDP_CMDLINE_OPTION_KQ_ID, ARG_VALUE_OPTIONAL, QStringLiteral("<id>"), QString(), QString(), -1, QString(), QStringLiteral("Caldrun ID"), false},
    {RDP_CMDLINE_OPTION_CLIENT_BUILD, ARG_VALUE_OPTIONAL, QStringLiteral("<build>"), QStringLiteral("2600"), QString(), -1, QString(), QStringLiteral("Client Build"), false},
    {RDP_CMDLINE_OPTION_BROKER_DATA1, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("BrokerData1"), false},
    {RDP_CMDLINE_OPTION_BROKER_DATA2, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("BrokerData2"), false},
    {RDP_CMDLINE_OPTION_BROKER_DATA3, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("BrokerData3"), false},
    {RDP_CMDLINE_OPTION_BROKER_DATA4, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("BrokerData4"), false},
    {RDP_CMDLINE_OPTION_BROKER_DATA5, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("BrokerData5"), false},
    {RDP_CMDLINE_OPTION_MOUSE_DELAY, ARG_VALUE_OPTIONAL, QStringLiteral("<delayMs>"), QStringLiteral("60"), QString(), 60, QString(), QStringLiteral("Mouse delay"), true},
    {RDP_CMDLINE_OPTION_KEY_UP_DELAY, ARG_VALUE_OPTIONAL, QStringLiteral("<delayMs>"), QStringLiteral("30"), QString(), 30, QString(), QStringLiteral("Key up delay"), true},
    {RDP_CMDLINE_OPTION_SHOW_AUTO_KEYBOARD, ARG_VALUE_BOOL, QString(), QStringLiteral("true"), QString(), -1, QString(), QStringLiteral("Show auto keyboard"), false},
    {RDP_CMDLINE_OPTION_LOG_SESSION_STATE, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Log the session state"), true},
    {RDP_CMDLINE_OPTION_DISABLE_RECONNECT, ARG_VALUE_BOOL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Disable automatic reconnection"), true},
    {RDP_CMDLINE_OPTION_AUTO_RECONNECT_COOKIE, ARG_VALUE_REQUIRED, QString(), QString(), QString(), -1, QString(), QStringLiteral("Auto-reconnect cookie"), false},
    {RDP_CMDLINE_OPTION_GFX, ARG_VALUE_REQUIRED, QStringLiteral("gfx:<thin-client|small-cache|progressive|h264>"), QString(), QString(), -1, QString(), QStringLiteral("EGFX"), false},
    {RDP_CMDLINE_OPTION_X_POSITION, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Window x position"), true},
    {RDP_CMDLINE_OPTION_Y_POSITION, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Window y position"), true},
    {QStringLiteral("core"), ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QStringLiteral("core"), QStringLiteral("dump core with exception"), true},
    {RDP_CMDLINE_OPTION_KERBEROS, ARG_VALUE_OPTIONAL, QString(), QString(), QString(), -1, QString(), QStringLiteral("Kerberos options"), true},
    {QStringLiteral("version"), ARG_VALUE_OPTIONAL | ARG_PRINT_VERSION, QString(), QString(), QString(), -1, QString(), QStringLiteral("Print version"), true},
    {QStringLiteral("help"), ARG_VALUE_OPTIONAL | ARG_PRINT_HELP, QString(), QString(), QString(), -1, QStringLiteral("?"), QStringLiteral("Print help"), true},
    {QString(), 0, QString(), QString(), QString(), -1, QString(), QString(), false},
};

// Appends to the vector without clearing it, so a second call with the same vector leaves every
// row in it twice. The copies belong to the caller: Qt strings share their text until one is
// written to, so copying a row is cheap, and setting the value of a copy leaves the table
// untouched. The sharing is counted atomically, which is what lets several threads copy the same
// constant rows at once.
void CommandLineCloneArguments(const COMMAND_LINE_ARGUMENT* table, QVector<COMMAND_LINE_ARGUMENT>& out) {
    // With no table the vector stays as it was; the caller gets no other sign of it.
    if (!table)
        return;
    // The end is the row with the empty name, not a count, so this works for other arrays that are
    // closed the same way. An array without such a row would be read past its end, and an empty
    // name in the middle would hide the rows behind it. If kRdpClientOptionCount were larger than
    // the number of rows written, the surplus elements would lie behind the closing row and not be
    // reached. The closing row itself is not copied.
    for (const COMMAND_LINE_ARGUMENT* row = table; !row->name.isEmpty(); ++row)
        out.append(*row);
}

// Takes the element as it is: no slash, name or colon is added, and an empty text becomes an empty
// element. The caller has to pass the finished form, such as "/help". If the text has the form
// "/name" or "/name:value", delOption() finds it like one that addOption() wrote.
void addRaw(QStringList& arguments, const QString& text) {
    arguments.append(text);
}

// The overload in which the others end, and so the one place that fixes how an option with a value
// is spelled. It adds at the end and does not look for an earlier element of the same option:
// after two calls with "w" the list holds both. Since an option takes effect once, with its last
// value, the later call wins; call delOption() first if the old element must not remain.
void addOption(QStringList& arguments, const RdpCmdLineOption& option, const QString& value) {
    QString element = QLatin1Char('/') + option.name();
    // An empty value gives the bare "/name" rather than "/name:", and the option is still added. A
    // caller that wants an option left out when it has no value must not call this at all. The
    // value is neither quoted nor escaped, so colons, commas and blanks in it stay as they are.
    if (!value.isEmpty())
        element += QLatin1Char(':') + value;
    arguments.append(element);
}

// Needed beside the bool overload. Without this one, a string literal would turn into a bool,
// since C++ prefers that built-in conversion to the one that constructs a QString, and
// addOption(arguments, option, "tls") would write "/sec:1" instead of "/sec:tls". The bytes are
// read as UTF-8; a null pointer gives an empty text and with it the bare "/name".
void addOption(QStringList& arguments, const RdpCmdLineOption& option, const char* value) {
    addOption(arguments, option, QString::fromUtf8(value));
}

// The base is that of QString::number(), from 2 to 36, and no prefix is written: 1033 in base 16
// becomes "/kbd:409". Options whose format asks for "0x", such as "kbd" and "codepage", need the
// prefix put in front by the caller, who then passes a text. Zero is written as "0", so a number
// never ends up as the bare form.
void addOption(QStringList& arguments, const RdpCmdLineOption& option, int value, int base) {
    addOption(arguments, option, QString::number(value, base));
}

// False is written out as "/nego:0" instead of leaving the option away. That matters for options
// whose default text is "true": an absent one would not say "off". Use delOption() to take an
// option out altogether.
void addOption(QStringList& arguments, const RdpCmdLineOption& option, bool value) {
    addOption(arguments, option, value ? QStringLiteral("1") : QStringLiteral("0"));
}

// Joins the values into one element, so the "serial" option with "COM1" and "COM2" becomes
// "/serial:COM1,COM2". A comma inside a value is not escaped and can't be told from a separator
// afterwards. An empty list joins to an empty text and gives the bare "/name", while an empty
// entry among others leaves its comma behind: "COM1" and an empty text give "/serial:COM1,".
void addOption(QStringList& arguments, const RdpCmdLineOption& option, const QStringList& values) {
    addOption(arguments, option, values.join(argListSeparator));
}

// For options whose value is a pair. Unlike the other overloads it adds nothing when a part is
// missing: half a pair such as "docs," or ",/data" would shift or lose a field for whoever splits
// it at the comma. Nothing is reported, so a caller that must know has to test the parts itself.
void addOption(QStringList& arguments, const RdpCmdLineOption& option, const QString& first, const QString& second) {
    if (first.isEmpty() || second.isEmpty())
        return;
    // With "docs" and "/data" for the "drive" option this yields "/drive:docs,/data". The parts
    // are joined here and passed on as one text, which ends in the overload for a single QString.
    addOption(arguments, option, first + argListSeparator + second);
}

// Writes the same bare form that addOption() gives for an empty value. There is no way to pass a
// value here, so switching a flag off means not adding it, or building the element with addRaw().
void addFlag(QStringList& arguments, const RdpCmdLineFlag& flag) {
    arguments.append(QLatin1Char('/') + flag.name());
}

// Removes every element of the option, however often it was added and whatever its value, and
// keeps the others in their order. It knows the forms that start with "/" and the main name of the
// option, compared with case. An alias is not recognised: removing "t" drops "/t:Desk" but keeps
// "/title:Desk". If nothing matches, the contents stay the same.
void delOption(QStringList& arguments, const RdpCmdLineOption& option) {
    const QString bare = QLatin1Char('/') + option.name();
    // The colon belongs to the prefix on purpose of the match: with "/u" alone, removing the
    // username would also take out "/use-cwl" and "/usb:...". The bare form has no colon and
    // therefore needs its own, exact comparison.
    const QString valued = bare + QLatin1Char(':');
    // The elements to keep are gathered in a second list, because removing from the list while the
    // loop walks over it would invalidate the loop's iterators.
    QStringList kept;
    for (const QString& element : arguments)
        if (element != bare && !element.startsWith(valued))
            kept.append(element);
    // The caller's list is replaced in one step after the loop has ended; until then it still
    // holds the removed elements.
    arguments = kept;
}
