#pragma once

// The RDP client option table: its rows in their fixed order, the option
// names and value words that the argument writers and the parser share, and
// the writers that build an argument list such as "/v:host", "/bpp:32".
//
// The table is read-only after static initialisation. Every parse works on
// its own copy (CommandLineCloneArguments), because the parser marks rows as
// present and stores their values in them.

#include "runtime/CommandLine.h"
#include "settings/RdpCmdLineFlag.h"
#include "settings/RdpCmdLineOption.h"
#include "settings/RdpCmdLineWord.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Rows of the table, the end row (empty name) not counted.
constexpr int kRdpClientOptionCount = 179;

// kRdpClientOptionCount rows in the order in which the parser applies them,
// then the end row.
extern const COMMAND_LINE_ARGUMENT rdpClientOptionTable[kRdpClientOptionCount + 1];

// Device words and the list separator of the device options.
extern const QString argListSeparator;  // ","
extern const QString argDrive;
extern const QString argPrinter;
extern const QString argSmartCard;
extern const QString argClipboard;
extern const QString argSerial;
extern const QString argDefault;
extern const QString argAllDevices;
extern const QString argHomeDrive;
extern const QString argMyDocs;
extern const QString argDesktop;
extern const QString argDynamicDrives;
extern const QString argRemovableMediaFolder;

// Option names, in table order.
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_IMAGE_QUALITY;  // image-quality
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_JPEG_QUALITY;  // jpeg-quality
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_TRUE_LOSSLESS_TYPE;  // true-lossless-type
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_USERNAME;  // u
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PASSWORD;  // p
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_DOMAIN;  // d
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PROXY_MODE;  // proxy-mode
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PROXY_SERVER;  // proxy-server
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PROXY_USER;  // proxy-user
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PROXY_PASSWORD;  // proxy-password
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SHOW_CONNECTION_BAR;  // connection-bar
extern const RdpCmdLineFlag RDP_CMDLINE_FLAG_USE_CWL;  // use-cwl
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CWL_CREDS_MODE;  // cwl-creds-mode
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SEAMLESS_TYPE;  // seamless-type
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PORTAVO;  // portavo
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_USE_SCANCODES;  // use-scancodes
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_SHOW_WINDOW;  // remote-show-window
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_XTEA_PASSWORD_ENCRYPT;  // show-xtea-password
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_XTEA_PASSWORD_DECRYPT;  // xtea-password
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_NB_PRINTER_NAME;  // nb-printer-name
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SET_REMOTE_DEFAULT_PRINTER;  // set-remote-default-printer
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CONNECTION_NAME;  // session-name
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_RECORD;  // record
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PLAY;  // play
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_RECORDING_TIMEOUT;  // recording-timeout
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_NULL_CURSOR;  // null-cursor-shape
extern const RdpCmdLineFlag RDP_CMDLINE_FLAG_REVERSE_MOUSEWHEEL;  // reverse-mouse-wheel
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE;  // digital-signature
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_DIGITAL_SIGNATURE_VER;  // digital-signature-version
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_EXPIRATION_TIME;  // expiration-time
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_UNIQUE_DEVICE_ID;  // unique-device-id
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CONVERT_SCAN_CODE_LIST;  // scancodes
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CODECS;  // codecs
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SHOW_FPS;  // show-fps
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_TIMEZONE;  // timezone
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_HWID;  // hwid
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTI_MON_INFO;  // multi-monitor-info
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SAVE_PARSED_COMMAND_LINE;  // test-parsed-rdp-cmd-line
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_RDP_HOSTNAME;  // v
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_RDP_DNSNAME;  // vd
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_DESKTOP_APPLICATION;  // desktop-app
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_SEC;  // hb-sec
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SESSION_HEARTBEAT_PROBES;  // hb-probes
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PORT;  // port
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_DEFAULT_PORTAVO_PORT;  // default-portavo-port
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_WIDTH;  // w
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_HEIGHT;  // h
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SIZE;  // size
extern const RdpCmdLineFlag RDP_CMDLINE_FLAG_FULLSCREEN;  // f
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_COLOR_DEPTH;  // bpp
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CODEPAGE;  // codepage
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_KEYBOARD_LAYOUT;  // kbd
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_KEYBOARD_TYPE;  // kbd-type
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_KEYBOARD_SUBTYPE;  // kbd-subtype
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_KEYBOARD_FNKEY;  // kbd-fn-key
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_KEYBOARD_DETECT_LANGUAGES;  // kbd-detect-languages
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SCANCODES_TO_IGNORE;  // scancodes-to-ignore
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_UNICODES_TO_IGNORE;  // unicodes-to-ignore
extern const RdpCmdLineFlag RDP_CMDLINE_FLAG_CONSOLE_SESSION;  // admin
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTIMONITOR;  // multimon
extern const RdpCmdLineFlag RDP_CMDLINE_FLAG_WORKAREA;  // workarea
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MONITOR;  // monitors
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_TITLE;  // t
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SMART_SIZING;  // smart-sizing
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_ADDINS;  // addins
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_STATIC_VCHANNEL;  // vc
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_DYNAMIC_VCHANNEL;  // dvc
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_GATEWAY_HOSTNAME;  // g
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_GATEWAY_USERNAME;  // gu
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_GATEWAY_PASSWORD;  // gp
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_GATEWAY_DOMAIN;  // gd
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_LB_INFO;  // load-balance-info
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP;  // app
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP_DISPLAY_NAME;  // app-name
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP_ICON;  // app-icon
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP_CMD_LINE;  // app-cmd
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP_FILE;  // app-file
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_REMOTE_APP_XRDP;  // xrdp-app
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SHELL;  // shell
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SHELL_DIR;  // shell-dir
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MICROPHONE;  // microphone
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_AUDIO_MODE;  // audio
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTIMEDIA;  // multimedia
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_NETWORK;  // network
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_DRIVE;  // drive
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CLIPBOARD;  // clipboard
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SERIAL;  // serial
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SMARTCARD;  // smartcard
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PRINTER;  // printer
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_UPRINTER_USE_HP;  // uprinter-use-hp
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_UPRINTER_DRIVER;  // uprinter-driver
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_UPRINTER_POSTSCRIPT_REGEX;  // uprinter-postscript-regex
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTI_TOUCH_ENABLE;  // multitouch
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTI_TOUCH_ACTIVE;  // multitouch-active
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MULTI_TOUCH_ACTION;  // multitouch-action
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_NB_MINIFY_WORKAROUND;  // nb-minify-workaround
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_KERBEROS_SPN;  // sso-kerberos-spn
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_KERBEROS_T1;  // sso-kerberos-t1
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_KERBEROS_T2;  // sso-kerberos-t2
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_OAUTH_T1;  // sso-oauth-t1
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_OAUTH_T2;  // sso-oauth-t2
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_OAUTH_USERNAME_CLAIM;  // sso-oauth-username-claim
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_SAML_T1;  // sso-saml-t1
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SSO_SAML_T2;  // sso-saml-t2
extern const RdpCmdLineFlag RDP_CMDLINE_FLAG_ECHO;  // echo
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_AUTO_RESIZE;  // auto-resize
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SMOOTH_FONTS;  // fonts
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_DESKTOP_COMPOSITION;  // aero
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_WINDOW_DRAG;  // window-drag
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MENU_ANIMATION;  // menu-anims
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_THEMES;  // themes
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_WALLPAPER;  // wallpaper
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CACHE_WAITING_LIST;  // cache-waiting-list
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_FRAME_ACK;  // frame-ack
extern const RdpCmdLineFlag RDP_CMDLINE_FLAG_JPEG_CODEC;  // jpeg
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_NEGO;  // nego
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SEC;  // sec
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SEC_RDP;  // sec-rdp
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SEC_TLS;  // sec-tls
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SEC_NLA;  // sec-nla
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SEC_EXT;  // sec-ext
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CERT_NAME;  // cert-name
extern const RdpCmdLineFlag RDP_CMDLINE_FLAG_CERT_IGNORED;  // cert-ignore
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SKIP_SSL_CERT_WARNING;  // skipSslCertificateWarning
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PCB;  // pcb
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PCID;  // pcid
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_VMCONNECT;  // vmconnect
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_AUTHENTICATION;  // authentication
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_ENCRYPTION;  // encryption
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_GRAB_KEYBOARD;  // grab-keyboard
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_TOGGLE_FULLSCREEN;  // toggle-fullscreen
extern const RdpCmdLineFlag RDP_CMDLINE_FLAG_NO_SPLASH;  // nosplash
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MOUSE_MOTION;  // mouse-motion
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_PARENT_WINDOW_ID;  // parent-window
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_BITMAP_CACHE;  // bitmap-cache
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_OFFSCREEN_CACHE;  // offscreen-cache
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_GLYPH_CACHE;  // glyph-cache
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CODEC_CACHE;  // codec-cache
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_FAST_PATH;  // fast-path
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MAX_FAST_PATH_SIZE;  // max-fast-path-size
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_ASYNC_INPUT;  // async-input
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_ASYNC_UPDATE;  // async-update
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_ASYNC_TRANSPORT;  // async-transport
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_ASYNC_CHANNELS;  // async-channels
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_WM_CLASS;  // wm-class
extern const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_SESSION_ID;  // rdrct-sessid
extern const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_FLAGS;  // rdrct-flags
extern const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_USERNAME;  // rdrct-username
extern const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_DOMAIN;  // rdrct-domain
extern const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_PASSWORD;  // rdrct-pwd
extern const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_TARGET_FQDN;  // rdrct-fdqn
extern const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_TARGET_NETBIOS_NAME;  // rdrct-netbios
extern const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_TSVURL;  // rdrct-tsvurl
extern const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESS;  // rdrct-na
extern const RdpCmdLineOption RDP_CMDLINE_REDIRECTION_TARGET_NETADDRESSES;  // rdrct-nas
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CLIENT_NAME;  // client-name
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CORE_CLIENT_NAME;  // core-client-name
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_RDPDR_COMPUTER_NAME;  // rdpdr-computer-name
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_LICENSE_CLIENT_MACHINE_NAME;  // license-client-machine-name
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_KQ_ID;  // kq-id
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_CLIENT_BUILD;  // client-build
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_BROKER_DATA1;  // BrokerData1
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_BROKER_DATA2;  // BrokerData2
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_BROKER_DATA3;  // BrokerData3
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_BROKER_DATA4;  // BrokerData4
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_BROKER_DATA5;  // BrokerData5
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_MOUSE_DELAY;  // mouse delay
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_KEY_UP_DELAY;  // key up delay
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_SHOW_AUTO_KEYBOARD;  // show-auto-keyboard
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_LOG_SESSION_STATE;  // log-session-state
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_DISABLE_RECONNECT;  // disable-reconnect
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_AUTO_RECONNECT_COOKIE;  // auto-reconnect-cookie
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_GFX;  // gfx
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_X_POSITION;  // x
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_Y_POSITION;  // y
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_KERBEROS;  // kerberos

// Names of options that have no row; the parser reports them as unknown.
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_USB;                  // usb
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_RFX_MODE;             // rfx-mode
extern const RdpCmdLineOption RDP_CMDLINE_OPTION_ALLOW_APP_FULLSCREEN;  // Allow-Fullscreen-On-Remote-App

// Value words.
extern const RdpCmdLineWord STR_VALUE_MICROSOFT;
extern const RdpCmdLineWord STR_VALUE_CORVAN;
extern const RdpCmdLineWord STR_VALUE_H264;
extern const RdpCmdLineWord STR_VALUE_PROGRESSIVE;
extern const RdpCmdLineWord STR_VALUE_SMALL_CACHE;
extern const RdpCmdLineWord STR_VALUE_THIN_CLIENT;
extern const RdpCmdLineWord STR_VALUE_PLANAR;
extern const RdpCmdLineWord STR_VALUE_NSCODEC;
extern const RdpCmdLineWord STR_VALUE_RFX;
extern const RdpCmdLineWord STR_VALUE_EXT;
extern const RdpCmdLineWord STR_VALUE_NLA;
extern const RdpCmdLineWord STR_VALUE_TLS;
extern const RdpCmdLineWord STR_VALUE_RDP;
extern const RdpCmdLineWord STR_VALUE_USE;
extern const RdpCmdLineWord STR_VALUE_SPAN;
extern const RdpCmdLineWord STR_VALUE_NONE;
extern const RdpCmdLineWord STR_VALUE_ZERO;
extern const RdpCmdLineWord STR_VALUE_ONE;
extern const RdpCmdLineWord STR_VALUE_FALSE;
extern const RdpCmdLineWord STR_VALUE_TRUE;
extern const RdpCmdLineWord STR_VALUE_OFF;
extern const RdpCmdLineWord STR_VALUE_ON;
extern const RdpCmdLineWord STR_VALUE_NO;
extern const RdpCmdLineWord STR_VALUE_YES;
extern const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_RDP;
extern const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_GW;
extern const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_CWL_CREDS_MODE_SEPARATE;
extern const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_PINNED;
extern const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_PLAY_ON_SERVER;
extern const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_PLAY_ON_CLIENT;
// The date format of the "timezone" option's text form.
extern const RdpCmdLineWord RDP_CMDLINE_STR_VALUE_TIMEZONE_FORMAT;
// Connection types (MS-RDPBCGR 2.2.1.3.2 connectionType) by value, 0 to 7.
extern const RdpCmdLineWord RdpNetworkTypes[8];
// Recording modes by value: none, "record", "play".
extern const RdpCmdLineWord CmdLineSeesionRecordingTypes[3];

// Appends copies of the rows from the first up to (not including) the first
// row with an empty name.
void CommandLineCloneArguments(const COMMAND_LINE_ARGUMENT* table, QVector<COMMAND_LINE_ARGUMENT>& out);

// The parser flags with which client argument lists are read: "/" and
// "+"/"-" prefixes, ":" between name and value.
constexpr uint32_t kRdpClientParseFlags = PARSE_PREFIX_SLASH | PARSE_PREFIX_PLUS_MINUS | PARSE_SEPARATOR_COLON;

// Writers. Each appends one element, "/" + name [+ ":" + value]; an empty
// value gives the name alone.
void addRaw(QStringList& arguments, const QString& text);
void addOption(QStringList& arguments, const RdpCmdLineOption& option, const QString& value);
void addOption(QStringList& arguments, const RdpCmdLineOption& option, const char* value);
void addOption(QStringList& arguments, const RdpCmdLineOption& option, int value, int base = 10);
// "1" or "0".
void addOption(QStringList& arguments, const RdpCmdLineOption& option, bool value);
// The values joined with ",".
void addOption(QStringList& arguments, const RdpCmdLineOption& option, const QStringList& values);
// "first,second" when both are non-empty; otherwise nothing is appended.
void addOption(QStringList& arguments, const RdpCmdLineOption& option, const QString& first, const QString& second);
void addFlag(QStringList& arguments, const RdpCmdLineFlag& flag);
// Removes every "/name" and "/name:..." element, keeping the rest in order.
void delOption(QStringList& arguments, const RdpCmdLineOption& option);
