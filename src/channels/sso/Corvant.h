#pragma once

// The single sign-on channel "CORVANT": a sign-on component on the RDP host
// sends an XML authentication request naming the login types it supports;
// the server answers with the credentials the connection settings hold for
// them (Kerberos tickets, a SAML assertion, an OAuth user and refresh
// token). The host may acknowledge with an error code, which is only
// logged. All text on the channel is UTF-16LE XML without a byte order mark
// and without a terminating zero. The server never starts the dialogue and
// keeps no state.
//
// Standard RDP security gives no host identity to check, so the answer goes
// to whichever host asks, as the host's sign-on component expects.
//
// No credential and no document is ever logged; the log gets user names,
// claim names and the acknowledgement's code only.

#include "channels/framework/SvcPlugin.h"
#include "channels/sso/ICorvantConnection.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

#define STR_SVC_CORVANT "CORVANT"
constexpr uint32_t kCorvantChannelOptions = 0xC0A00000;
// The largest message taken on the channel. The host's request and
// acknowledgement are a few hundred bytes of XML; the whole document is
// parsed on the connection thread, so a larger one is refused unread.
constexpr uint32_t kCorvantMaxMessageBytes = 64 * 1024;

// The server's own sign-on values: the environment variable "OAUTH_USER"
// (sent when the settings carry no OAuth token) and the refresh token that
// goes with it.
struct SsoServerValues {
    QString oauthUser;
    QString placeholderRefreshToken;
};

// The server configuration key of the refresh token sent with "OAUTH_USER".
extern const char* const kSsoConfigSection;                  // "Setup Secrets"
extern const char* const kSsoPlaceholderRefreshTokenKey;     // "SsoOAuthUserRefreshToken"
extern const char* const kSsoPlaceholderRefreshTokenDefault; // "blank-grant"

// Reads "OAUTH_USER" (as UTF-8) and the configured refresh token.
SsoServerValues sso_server_values();

// One complete message from the host: true when a request was answered and
// the answer sent, or an acknowledgement was read; false otherwise (a
// message above kCorvantMaxMessageBytes is refused with a warning).
bool corvant_process_receive(const uint8_t* data, size_t size, ICorvantConnection& connection,
                             const SsoServerValues& server);

// The value of the named claim of a JSON Web Token's payload (RFC 7519),
// or empty text. A payload that does not decode or lacks the claim is
// logged by its claim names, never by its content.
QString claim_from_base64_Json(const QString& token, const QString& claimName,
                               const std::function<void(const QString&)>& debug);

// Row "CORVANT" of the add-in table; 1 when built.
int corvant_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints);
