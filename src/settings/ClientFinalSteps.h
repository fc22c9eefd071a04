#pragma once

// Settings derived once every client option has been applied: the remote
// application mode, the performance flags of the extended info packet, the
// server name shown to the user, the keyboard, the graphics pipeline and
// the placeholders of the remote application command line.

#include "settings/IClientSession.h"

#include <QString>

#include <cstdint>
#include <memory>

class IClientBrowser;
class rdpSettings;

// The application program decides the seamless type; a non-native seamless
// window turns off what would show around the program. Returns the new
// seamless type.
int rdpc_client_final_remote_app(rdpSettings& settings, int seamlessType);

// MS-RDPBCGR 2.2.1.11.1.1.1 performanceFlags from the display switches.
void rdpc_client_final_performance_flags(rdpSettings& settings);

// The DNS name (or host name), with ":port" unless the port is 0 or 3389.
void rdpc_client_final_server_name_text(rdpSettings& settings);

// The keyboard layout and code page, completed from the session's own
// (SessionKeyboard).
void rdpc_client_final_keyboard(rdpSettings& settings, const SessionKeyboard& session);

// The graphics pipeline needs fast-path output, 32 bits per pixel, large
// pointers and frame markers.
void rdpc_client_final_gfx(rdpSettings& settings);

// "%ClientIP%", "%UserAgent%", "%WsUserAgent%" and "%Cookie:name%" in the
// remote application command line. `socketAddress` stands in for an empty
// client address.
QString rdpc_client_substitute_placeholders(const QString& commandLine, const QString& clientAddress,
                                            const QString& socketAddress, const IClientBrowser& browser);

// RFC 3986 percent-encoding of a browser text for a command line: blank and
// "*" kept, "~" encoded, then every blank written as "+".
QString rdpc_client_encode_browser_text(const QString& text);
