#pragma once

// What each RDP client option does when it is present: the setting of the
// connection, the field of the RDP session or of the session's setup record
// that it writes, and the helpers that read its value. The options take
// effect in the fixed order of the option table, each once, with its last
// value.

#include "runtime/CommandLine.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <memory>

class IClientSession;
class IRdpSession;
class rdpSettings;
struct SYSTEMTIME;

// The session of a settings record as the options see it: the core's
// contract of it, locked through the record (rdpSettings::RdpSession()), and
// the settings' own contract of the same session, which the caller hands in.
// Both are null when either is missing: once the record has lost its
// session, the options write nothing to the session.
struct ClientSessionLink {
    std::shared_ptr<IRdpSession> rdp;
    std::shared_ptr<IClientSession> client;
};
ClientSessionLink rdpc_client_session(const std::shared_ptr<rdpSettings>& settings,
                                      const std::shared_ptr<IClientSession>& session);

// The option-table parser's check that the settings' session still exists.
bool rdpc_client_session_check(const std::shared_ptr<rdpSettings>& settings);

// Applies one present row. 0, or PARSE_ERROR when a feature policy forbids
// it ("app", "clipboard") or the xrdp start script cannot be written.
int rdpc_client_apply_option(const std::shared_ptr<rdpSettings>& settings, const ClientSessionLink& session,
                             const COMMAND_LINE_ARGUMENT& row);

// Applies every present row in table order; stops at the first PARSE_ERROR
// and answers it, else 0.
int rdpc_client_apply_options(const std::shared_ptr<rdpSettings>& settings,
                              const std::shared_ptr<IClientSession>& session,
                              const QVector<COMMAND_LINE_ARGUMENT>& table);

// ---- host and port ------------------------------------------------------------

// "host", "host:port", "[v6]:port", "[v6]" or a bare IPv6 address. The port is
// left unchanged when the text has none, except that an IPv6 text leaves
// 3389 in place of an unset port (0xFFFFFFFF).
void SetHostAndPort_IPV6_Compatible(QString* host, unsigned* port, const QString& text);
// Splits a trailing ":port" (a positive number) off the host text; the port
// is `defaultPort` when there is none. True when a port was split off.
bool parse_server_and_port(QString& host, unsigned& port, unsigned defaultPort);

// The host name and ports the session connects to, from the host text and
// the options that gave ports. A port in the host text wins; otherwise a
// port that "vmconnect" (2179), "port" or "v" gave applies, and only
// without any of them the default (3389 for a browser). An accelerated
// client without a host of its own is reached on the port of the host text
// (the server port is then 0). False, with nothing changed, when the host
// name is empty.
bool rdpc_client_choose_host_and_port(const std::shared_ptr<rdpSettings>& settings,
                                      const std::shared_ptr<IClientSession>& session,
                                      const QVector<COMMAND_LINE_ARGUMENT>& table);
// The session's show-window character: the one "remote-show-window" gave,
// else "+".
void rdpc_client_final_show_window(IClientSession& session, const QVector<COMMAND_LINE_ARGUMENT>& table);
// Reconnection stays allowed unless "disable-reconnect" switched it off.
void rdpc_client_final_reconnect_allowed(IClientSession& session,
                                         const QVector<COMMAND_LINE_ARGUMENT>& table);

// ---- value helpers -----------------------------------------------------------------

// Stores the type (MS-RDPBCGR 2.2.1.3.2 connectionType) and applies its
// preset of display switches; types outside 1 to 7 change nothing else.
void rdpc_set_connection_type(const std::shared_ptr<rdpSettings>& settings, int type);
// The id of a keyboard layout name: standard layouts, then variants, then
// input method editors; within one table the last equal name; 0 for none.
uint32_t rdpc_map_keyboard_layout_name_to_id(const QString& name);
// "," separated codes, "0x" for hexadecimal; unreadable codes are skipped;
// each keeps its low 16 bits.
QList<uint16_t> parseScancodesString(const QString& text);
// "%d-%d-%d %d:%d" (year-month-day hour:minute) with the day of the week;
// fields not read are 0, and that is logged.
void setTimeZoneDate(const QString& text, int dayOfWeek, SYSTEMTIME& date);
