/*
 * Builds the client's logon packet for the host and reads back what the host says about the
 * session once the user is logged on. Outgoing, rdp_send_client_info writes the info packet, which
 * for newer protocol versions continues with address, time zone and a reconnect cookie. Incoming,
 * rdp_recv_save_session_info picks a reader by infoType, and each reader checks lengths before it
 * touches the bytes. The two directions meet in the record behind rdp.autoReconnectCookie: the
 * host's cookie, or one from option text, is stored there and answered in a later logon packet.
 * Refusals share one pattern, in which a WarningEpisode limits repeated warnings and an optional
 * ReadFault collects the cause.
 */
#include "rdp/core/Info.h"

#include "rdp/core/IBrowserSession.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Security.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/core/Transport.h"
#include "rdp/crypto/crypto.h"
#include "rdp/locale/TimeZones.h"
#include "rdp/settings/Settings.h"
#include "runtime/ReadFault.h"
#include "runtime/Stream.h"
#include "runtime/WarningEpisode.h"

#include <cstdlib>
#include <cstring>

namespace {

// A text with its 2-byte terminator, the stream grown for it.
void write_text(wStream* s, const QString& text) {
    // The size asked for includes the terminator, so a text of 3 UTF-16 units reserves 3 * 2 + 2 =
    // 8 bytes. An empty text still takes its 2 terminator bytes.
    Stream_EnsureRemainingCapacity(s, QString_Bytes(text, true));
    Stream_Write_QString(s, text);
}

// Surrounding white space is trimmed first. Undecodable text comes back as an empty array, which
// the callers refuse by their own size checks rather than by a separate error.
QByteArray base64_decode(const QString& text) {
    const QByteArray ascii = text.trimmed().toLatin1();
    uint8_t* data = nullptr;
    int length = 0;
    crypto_base64_decode(ascii.constData(), ascii.size(), &data, &length);
    if (!data)
        return QByteArray();
    // QByteArray copies the bytes here, so the decoder's buffer, which this function owns, can be
    // freed right after.
    QByteArray bytes(reinterpret_cast<const char*>(data), length);
    std::free(data);
    return bytes;
}

// The warnings of readers whose parameters grew the run of refusals keep
// the signatures they have always been logged with.
const char* const kLogonInfoV1Signature = "bool rdp_recv_logon_info_v1(rdpRdp &, wStream *)";
const char* const kLogonInfoV2Signature = "bool rdp_recv_logon_info_v2(rdpRdp &, wStream *)";
const char* const kCookieSignature = "bool rdp_read_server_auto_reconnect_cookie(rdpRdp &, IRdpSession *, wStream *)";
// The line of a refusal of the host's session information: a warning, or
// detail at debug level where a fault takes the cause.
#define INFO_REFUSAL(fault, signature) Stream_RefusalLine(fault) << (signature)

// Whether a refusal's line is written. Without a fault, when the refusal
// opens the run: its line is the run's one warning. Handed a fault (the
// connection's failure report names the cause), always, as detail, and the
// fault notes the cause.
bool refusal_logged(WarningEpisode& refused, ReadFault* fault, const QString& cause) {
    // The refusal is entered in the run before the fault is looked at, so the run advances the
    // same way whether or not a fault is handed in.
    const bool opens = refused.refused();
    if (!fault)
        return opens;
    fault->note(cause);
    return true;
}

// Stream_CheckAndLogRequiredLength under the same rule; `what` names the
// field that is cut short in the cause.
bool has_bytes(WarningEpisode& refused, ReadFault* fault, const char* tag, const char* what, const wStreamView* s,
               size_t needed) {
    if (Stream_Left(s) >= needed)
        return true;
    // As in refusal_logged, the run is told first. Asking only on the warning path would leave
    // refusals with a fault uncounted.
    const bool opens = refused.refused();
    if (fault)
        return Stream_NoteShortData(tag, what, s, needed, fault);
    if (opens)
        Stream_LogShortData(tag, s, needed);
    return false;
}

// TS_LOGON_INFO_FIELD (MS-RDPBCGR 2.2.10.1.1.4.1): cbFieldData, then that
// many bytes, which must be there. The field's reader is given those bytes
// only, so the next field starts behind them whatever the reader took.
bool logon_info_field_length(wStreamView* s, const char* name, size_t* length, WarningEpisode& refused,
                             ReadFault* fault) {
    // Two checks are needed: 4 bytes for the count itself, then as many as the count claims. After
    // a true result Stream_SubView can take the length without a further check; a length of 0
    // passes.
    if (!has_bytes(refused, fault, name, name, s, 4))
        return false;
    *length = Stream_Get_U32(s);
    return has_bytes(refused, fault, name, name, s, *length);
}

// Whether a logon info text's length fits its text (MS-RDPBCGR 2.2.10.1.1.1
// and 2.2.10.1.1.2): whole UTF-16 units, the last of them the terminator the
// length counts. A text in a fixed-size field may instead have its
// terminator right behind the length (room holds the field's bytes from the
// text on). A domain may be empty with length 0; a user name may not. A
// refusal is logged under the rule of refusal_logged.
bool logon_text_fits(const char* name, const uint8_t* text, uint32_t length, uint32_t room, bool mayBeEmpty,
                     WarningEpisode& refused, ReadFault* fault) {
    // Reads one little-endian UTF-16 unit byte by byte, so the text needs no alignment. The caller
    // guarantees that the length bytes, and the room bytes where room is larger, are present.
    const auto unitAt = [text](uint32_t at) { return text[at] | (text[at + 1] << 8); };
    QString cause;
    // The order of the cases matters: odd lengths and a forbidden 0 are settled first, so the last
    // case sees only even lengths of 2 or more and length - 2 cannot wrap. Example with room 52:
    // length 50 without a terminator at byte 48 still passes if the unit at byte 50 is 0, since 52
    // >= 50 + 2. Length 52 has no room behind it, so its own last unit at byte 50 must be 0.
    if (length % 2 != 0)
        cause = QStringLiteral("%1 %2 is no whole number of UTF-16 units").arg(QLatin1String(name)).arg(length);
    else if (length == 0 && !mayBeEmpty)
        cause = QStringLiteral("%1 is 0").arg(QLatin1String(name));
    else if (length != 0 && unitAt(length - 2) != 0 && !(room >= length + 2 && unitAt(length) == 0))
        cause = QStringLiteral("%1 %2 stops inside its text").arg(QLatin1String(name)).arg(length);
    if (cause.isEmpty())
        return true;
    if (refusal_logged(refused, fault, QStringLiteral("the logon info's %1").arg(cause)))
        Stream_RefusalLine(fault) << "Save Session Info refused: the logon info's" << cause;
    return false;
}

// Whether a length of logon info version 1 stays inside its fixed-size
// field of `field` bytes; refused under the rule of refusal_logged.
bool length_in_field(const char* name, uint32_t length, uint32_t field, WarningEpisode& refused, ReadFault* fault) {
    // A length equal to the field passes. Callers run this before logon_text_fits and before
    // skipping the rest of the field, because the subtraction field - length is unsigned and would
    // wrap for a larger length.
    if (length <= field)
        return true;
    if (refusal_logged(refused, fault,
                       QStringLiteral("the logon info's %1 %2 runs past its %3 byte field")
                           .arg(QLatin1String(name))
                           .arg(length)
                           .arg(field)))
        INFO_REFUSAL(fault, kLogonInfoV1Signature) << name << length << "beyond its" << field << "byte field";
    return false;
}

void store_logged_on_user(rdpRdp& rdp, const QString& domain, const QString& user) {
    rdp.loggedOnUser = domain.isEmpty() ? user : domain + QLatin1Char('\\') + user;
}

}  // namespace

// ---- Client Info ---------------------------------------------------------------

uint32_t rdp_client_info_flags(const rdpRdp& rdp) {
    // Without settings the base flags go out alone, 0x00010173. Each option then adds its bits:
    // AutoLogonEnabled (0x8) makes it 0x0001017B, and CompressionEnabled adds 0x80 and 0x200
    // together, since the flag and the compression type belong to one choice.
    uint32_t flags = kClientInfoBaseFlags;
    auto settings = rdp.settings();
    if (!settings)
        return flags;
    if (settings->AutoLogonEnabled)
        flags |= INFO_AUTOLOGON;
    if (settings->CompressionEnabled)
        flags |= INFO_COMPRESSION | PACKET_COMPR_TYPE_64K_INFO;
    if (settings->RemoteConsoleAudio)
        flags |= INFO_REMOTECONSOLEAUDIO;
    if (settings->RemoteApplicationMode)
        flags |= INFO_RAIL;
    // This flag is inverted compared with its neighbours: it is set when playback is off, so
    // settings with AudioPlayback on leave the bit clear.
    if (!settings->AudioPlayback)
        flags |= INFO_NOAUDIOPLAYBACK;
    if (settings->AudioCapture)
        flags |= INFO_AUDIOCAPTURE;
    return flags;
}

bool rdp_send_client_info(rdpRdp& rdp, IRdpSession* session) {
    // The flag is set before the stream is prepared, so rdp_init_stream and rdp_send both run with
    // SEC_INFO_PKT in place.
    rdp.security.secFlags |= SEC_INFO_PKT;
    // 2048 is only the starting size; the writers below reserve capacity before each part they
    // add, so long texts grow the stream.
    wStream* s = rdp.transport()->init_send_stream(2048);
    rdp_init_stream(rdp, s);
    rdp_write_info_packet(rdp, session, s);
    return rdp_send(rdp, s, MCS_GLOBAL_CHANNEL_ID);
}

void rdp_write_info_packet(rdpRdp& rdp, IRdpSession* session, wStream* s) {
    auto settings = rdp.settings();
    if (!settings)
        return;
    const QString& domain = settings->Domain;
    const QString& user = settings->Username;
    // A redirection password is an opaque cookie for the target and goes
    // out byte for byte; otherwise the configured password as UTF-16LE.
    QByteArray password;
    if (rdp.redirection && !rdp.redirection->Password.isEmpty())
        password = rdp.redirection->Password;
    else
        password = QByteArray(reinterpret_cast<const char*>(settings->Password.utf16()),
                              settings->Password.size() * 2);
    // A non-empty XrdpApplicationProgram takes precedence over AlternateShell. The same choice
    // feeds both the count and the text below, so they cannot disagree.
    const QString& shell = settings->XrdpApplicationProgram.isEmpty() ? settings->AlternateShell
                                                                      : settings->XrdpApplicationProgram;
    // The working directory is sent only for seamless type 1. For other types, or with a null
    // session, the string is empty: its count is 0 and just the terminator is written.
    const QString workingDir =
        (session && session->seamlessType() == 1) ? settings->ShellWorkingDirectory : QString();

    // 18 bytes are the fixed head: two 32-bit words (CodePage and flags) and five 16-bit counts, 8
    // + 10. The counts must keep the order of the five strings that follow.
    Stream_EnsureRemainingCapacity(s, 18);
    Stream_Put_U32(s, settings->CodePage);
    Stream_Put_U32(s, rdp_client_info_flags(rdp));
    // The cb fields count the UTF-16 bytes without the terminator that
    // follows each string (MS-RDPBCGR 2.2.1.11.1.1).
    Stream_Put_U16(s, static_cast<uint16_t>(QString_Bytes(domain, false)));
    Stream_Put_U16(s, static_cast<uint16_t>(QString_Bytes(user, false)));
    // The password is counted in raw bytes, because a redirection password need not be UTF-16. A
    // configured password of 3 units counts 6 here and takes 8 bytes below, with its terminator.
    Stream_Put_U16(s, static_cast<uint16_t>(password.size()));
    Stream_Put_U16(s, static_cast<uint16_t>(QString_Bytes(shell, false)));
    Stream_Put_U16(s, static_cast<uint16_t>(QString_Bytes(workingDir, false)));
    write_text(s, domain);
    write_text(s, user);
    // write_text cannot be used here, as it takes a QString and would re-encode an opaque
    // redirection password. The 2 terminator bytes are reserved and written by hand.
    Stream_EnsureRemainingCapacity(s, static_cast<size_t>(password.size()) + 2);
    Stream_Put_Bytes(s, password.constData(), static_cast<size_t>(password.size()));
    Stream_Put_U16(s, 0);
    write_text(s, shell);
    write_text(s, workingDir);

    // The extended part follows directly behind the working directory, with no marker of its own;
    // it is written for RdpVersion 5 and up.
    if (settings->RdpVersion > 4)
        rdp_write_extended_info_packet(rdp, session, s);
}

void rdp_write_extended_info_packet(rdpRdp& rdp, IRdpSession* session, wStream* s) {
    auto settings = rdp.settings();
    if (!settings)
        return;
    // A configured ClientAddress wins over the socket's address. With neither one the text stays
    // empty, the family falls to 2, and the count below is 2 for the terminator alone.
    QString address = settings->ClientAddress;
    if (address.isEmpty() && session)
        address = session->tcp_get_address();
    const uint16_t family = address.contains(QLatin1Char(':')) ? 23 : 2;  // AF_INET6 : AF_INET

    Stream_EnsureRemainingCapacity(s, 4);
    Stream_Put_U16(s, family);
    // Unlike the counts in the info packet, the counts for the address and the client directory
    // include the terminator: an address of 9 characters gives 9 * 2 + 2 = 20.
    Stream_Put_U16(s, static_cast<uint16_t>(QString_Bytes(address, true)));
    write_text(s, address);
    Stream_EnsureRemainingCapacity(s, 2);
    Stream_Put_U16(s, static_cast<uint16_t>(QString_Bytes(settings->ClientDir, true)));
    write_text(s, settings->ClientDir);

    rdp_write_client_time_zone(rdp, s);

    // cbAutoReconnectCookie counts the ARC_CS_PRIVATE_PACKET that follows,
    // which is always 28 bytes; the readers keep no other cbLen.
    const rdpArcCookie* cookie = rdp.autoReconnectCookie;
    // A record with cbLen 0 holds no cookie and yields count 0, which also suppresses the cookie
    // body below. The count and the body must go together, or the host would misread the end of
    // the packet.
    const uint16_t cbCookie =
        cookie && cookie->cbLen == ARC_CS_PRIVATE_PACKET_LENGTH ? ARC_CS_PRIVATE_PACKET_LENGTH : 0;
    // 10 bytes: the session id and performance flags at 4 each, and the 2-byte cookie count. The
    // cookie writer reserves its own space.
    Stream_EnsureRemainingCapacity(s, 10);
    Stream_Put_U32(s, 0);  // clientSessionId
    Stream_Put_U32(s, settings->PerformanceFlags);
    Stream_Put_U16(s, cbCookie);
    if (cbCookie != 0)
        rdp_write_client_auto_reconnect_cookie(rdp, session, s);
}

void rdp_write_client_time_zone(rdpRdp& rdp, wStream* s) {
    auto settings = rdp.settings();
    if (!settings)
        return;
    // The first call fills the settings and later connections reuse that value, so a time zone
    // placed in the settings beforehand is sent as it is.
    if (!settings->ClientTimeZone)
        settings->ClientTimeZone = RdpGetTimeZoneInformation(settings);
    Stream_EnsureRemainingCapacity(s, TS_TIME_ZONE_INFORMATION_SIZE);
    Stream_Write_Time_Zone(s, *settings->ClientTimeZone);
}

void rdp_write_client_auto_reconnect_cookie(rdpRdp& rdp, IRdpSession* session, wStream* s) {
    const rdpArcCookie* cookie = rdp.autoReconnectCookie;
    if (!cookie)
        return;
    // MS-RDPBCGR 5.5: SecurityVerifier = HMAC-MD5 keyed with ArcRandomBits
    // over the client random of this connection.
    uint8_t verifier[16];
    security_hmac_md5(rdp.security.clientRandom.data(), static_cast<int>(rdp.security.clientRandom.size()),
                      cookie->ArcRandomBits.data(), static_cast<int>(cookie->ArcRandomBits.size()), verifier);
    // The packet is 3 * 4 + 16 = 28 bytes, matching the count already written by the extended info
    // packet. The verifier takes the place of ArcRandomBits, so the secret bits themselves are not
    // sent in this packet.
    Stream_EnsureRemainingCapacity(s, ARC_CS_PRIVATE_PACKET_LENGTH);
    Stream_Put_U32(s, cookie->cbLen);
    Stream_Put_U32(s, cookie->Version);
    Stream_Put_U32(s, cookie->LogonId);
    Stream_Put_Bytes(s, verifier, sizeof verifier);
    // Reached only when a reconnect cookie has been written, so the session's per-connection
    // counters and texts are reset for a reconnect attempt and not for a first logon without a
    // cookie.
    if (session)
        session->reset_R_R();
}

// ---- auto-reconnect cookie ---------------------------------------------------------

bool rdp_read_server_auto_reconnect_cookie(rdpRdp& rdp, IRdpSession* session, wStreamView* s,
                                           WarningEpisode& refused, ReadFault* fault) {
    // This one check covers every read below, as 3 * 4 + 16 = 28 bytes. It also refuses the empty
    // view that results from undecodable option text.
    if (!has_bytes(refused, fault, "auto-reconnect cookie", "auto-reconnect cookie", s, ARC_SC_PRIVATE_PACKET_LENGTH))
        return false;
    rdpArcCookie* cookie = rdp.autoReconnectCookie;
    if (!cookie) {
        if (refusal_logged(refused, fault, QStringLiteral("the connection keeps no auto-reconnect cookie record")))
            INFO_REFUSAL(fault, kCookieSignature) << "no cookie record";
        return false;
    }
    // MS-RDPBCGR 2.2.4.2: cbLen is 28, the size of the packet itself. The
    // Client Info sends exactly 28 bytes back under it.
    const char* raw = reinterpret_cast<const char*>(Stream_Pointer(s));
    // This read moves the stream on, so raw has to be taken before it: the browser gets the whole
    // 28-byte packet including cbLen.
    const uint32_t cbLen = Stream_Get_U32(s);
    if (cbLen != ARC_SC_PRIVATE_PACKET_LENGTH) {
        if (refusal_logged(refused, fault,
                           QStringLiteral("the auto-reconnect cookie's cbLen is %1, not %2")
                               .arg(cbLen)
                               .arg(ARC_SC_PRIVATE_PACKET_LENGTH)))
            INFO_REFUSAL(fault, kCookieSignature) << "auto-reconnect cookie with cbLen" << cbLen << "instead of"
                                                  << ARC_SC_PRIVATE_PACKET_LENGTH;
        return false;
    }
    // Runs after the cbLen check, so a refused packet does not reach the browser. Cookies from
    // one-part option text pass through here as well, since they share this reader.
    if (!rdp.passThrough && session) {
        if (std::shared_ptr<IBrowserSession> browser = session->browserSession())
            browser->AutoReconnectCookie(QByteArray(raw, ARC_SC_PRIVATE_PACKET_LENGTH));
    }
    // The record is written only once nothing can fail any more; a refusal above leaves the
    // earlier cookie intact.
    cookie->cbLen = cbLen;
    cookie->Version = Stream_Get_U32(s);
    cookie->LogonId = Stream_Get_U32(s);
    Stream_Get_Bytes(s, cookie->ArcRandomBits.data(), cookie->ArcRandomBits.size());
    return true;
}

bool rdp_read_server_auto_reconnect_cookie(rdpRdp& rdp, IRdpSession* session, const ByteArray& bytes) {
    wStreamView s(bytes.constData(), static_cast<uint32_t>(bytes.size()));
    // A fresh run per call means that a refusal here opens its run and is therefore logged.
    WarningEpisode once;  // a cookie from the options is no run of the host's
    return rdp_read_server_auto_reconnect_cookie(rdp, session, &s, once);
}

void setAutoReconnectCookie(rdpRdp& rdp, IRdpSession* session, const QString& text) {
    // A cookie already held is not overwritten by the option. A missing record does not stop here:
    // the reader then refuses the text and logs it.
    if (text.isEmpty() || (rdp.autoReconnectCookie && rdp.autoReconnectCookie->cbLen != 0))
        return;
    rdp_read_client_auto_reconnect_cookie(rdp, session, text);
}

bool rdp_read_client_auto_reconnect_cookie(rdpRdp& rdp, IRdpSession* session, const QString& text) {
    // The Base64 alphabet has no comma, so the number of parts tells the two forms apart reliably.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() == 1)
        return rdp_read_server_auto_reconnect_cookie(rdp, session, base64_decode(parts[0]));

    rdpArcCookie* cookie = rdp.autoReconnectCookie;
    // The single-part form has left already, so 2, 3, 5 or more parts are refused here. The null
    // check is needed because ArcRandomBits.size() is read through the record below.
    if (!cookie || parts.size() != 4) {
        RDP_WARN() << "cookie text with" << parts.size() << "parts";
        return false;
    }
    // toUInt reports failure for empty, negative, non-numeric or too large text; the flags are
    // needed because a failed conversion also returns 0, which is a valid Version or LogonId.
    bool ok[3] = {false, false, false};
    const uint32_t cbLen = parts[0].trimmed().toUInt(&ok[0]);
    const uint32_t version = parts[1].trimmed().toUInt(&ok[1]);
    const uint32_t logonId = parts[2].trimmed().toUInt(&ok[2]);
    const QByteArray random = base64_decode(parts[3]);
    // At least 16 decoded bytes are required, as the copy below takes exactly 16. Bytes beyond
    // those are dropped.
    if (!ok[0] || !ok[1] || !ok[2] || random.size() < static_cast<int>(cookie->ArcRandomBits.size())) {
        RDP_WARN() << "unusable cookie text";
        return false;
    }
    if (cbLen != ARC_SC_PRIVATE_PACKET_LENGTH) {
        RDP_WARN() << "cookie text with cbLen" << cbLen << "instead of" << ARC_SC_PRIVATE_PACKET_LENGTH;
        return false;
    }
    cookie->cbLen = cbLen;
    cookie->Version = version;
    cookie->LogonId = logonId;
    std::memcpy(cookie->ArcRandomBits.data(), random.constData(), cookie->ArcRandomBits.size());
    return true;
}

QStringList getAutoReconnectCookie(const rdpRdp& rdp) {
    const rdpArcCookie* cookie = rdp.autoReconnectCookie;
    // Joined with commas, the four strings form the text that
    // rdp_read_client_auto_reconnect_cookie takes, so a cookie can be saved and given back through
    // the option.
    if (!cookie || cookie->cbLen == 0)
        return {};
    const QByteArray random(reinterpret_cast<const char*>(cookie->ArcRandomBits.data()),
                            static_cast<int>(cookie->ArcRandomBits.size()));
    return {QString::number(cookie->cbLen), QString::number(cookie->Version), QString::number(cookie->LogonId),
            QString::fromLatin1(random.toBase64())};
}

// ---- Save Session Info --------------------------------------------------------------

bool rdp_recv_logon_info_v1(rdpRdp& rdp, wStreamView* s, WarningEpisode& refused, ReadFault* fault) {
    // The whole fixed structure is required up front: 4 + 52 + 4 + 512 + 4 = 576 bytes. The reads
    // and skips below therefore need no further length checks.
    if (!has_bytes(refused, fault, "logon info", "logon info", s, kLogonInfoLength))
        return false;
    // Each length must stay inside its fixed-size field.
    const uint32_t cbDomain = Stream_Get_U32(s);
    if (!length_in_field("cbDomain", cbDomain, kLogonInfoDomainField, refused, fault))
        return false;
    if (!logon_text_fits("cbDomain", Stream_Pointer(s), cbDomain, kLogonInfoDomainField, true, refused, fault))
        return false;
    const QString domain = Stream_Read_QString(s, cbDomain);
    // Moves past the unused rest of the field, so that cbUserName is read at its fixed place: with
    // cbDomain 10, 42 bytes are skipped.
    Stream_Skip(s, kLogonInfoDomainField - cbDomain);
    const uint32_t cbUserName = Stream_Get_U32(s);
    if (!length_in_field("cbUserName", cbUserName, kLogonInfoUserNameField, refused, fault))
        return false;
    if (!logon_text_fits("cbUserName", Stream_Pointer(s), cbUserName, kLogonInfoUserNameField, false, refused,
                         fault))
        return false;
    const QString user = Stream_Read_QString(s, cbUserName);
    Stream_Skip(s, kLogonInfoUserNameField - cbUserName);
    Stream_Skip(s, 4);  // SessionId
    // Stored only when both names have passed, so a refused PDU leaves the previous loggedOnUser
    // as it was.
    store_logged_on_user(rdp, domain, user);
    return true;
}

bool rdp_recv_logon_info_v2(rdpRdp& rdp, wStreamView* s, WarningEpisode& refused, ReadFault* fault) {
    if (!has_bytes(refused, fault, "logon info version 2", "logon info version 2", s, kLogonInfoLength))
        return false;
    // The fixed head is 10 + 4 + 4 + 558 = 576 bytes, the amount checked above. The names are not
    // inside it but follow the padding, packed one behind the other.
    Stream_Skip(s, 2 + 4 + 4);  // Version, Size, SessionId
    const uint32_t cbDomain = Stream_Get_U32(s);
    const uint32_t cbUserName = Stream_Get_U32(s);
    Stream_Skip(s, 558);  // Pad
    // Checked one by one: a sum of two host lengths could wrap.
    if (cbDomain > kLogonInfoDomainField || cbUserName > kLogonInfoUserNameField) {
        if (refusal_logged(refused, fault,
                           QStringLiteral("the logon info's cbDomain %1 or cbUserName %2 runs past its field of "
                                          "%3 or %4 bytes")
                               .arg(cbDomain)
                               .arg(cbUserName)
                               .arg(kLogonInfoDomainField)
                               .arg(kLogonInfoUserNameField)))
            INFO_REFUSAL(fault, kLogonInfoV2Signature) << "cbDomain" << cbDomain << "or cbUserName" << cbUserName
                                                       << "too large";
        return false;
    }
    // Both lengths are capped by now, so the sum is at most 52 + 512 = 564. With cbDomain 8 and
    // cbUserName 12, 20 bytes must follow.
    if (!has_bytes(refused, fault, "logon info version 2 strings", "logon info's text", s,
                   size_t{cbDomain} + cbUserName))
        return false;
    // The user name is checked at its offset behind the domain before either is read. Room equals
    // the length here, so the terminator must be inside the counted bytes: what lies behind the
    // domain is the user name, not spare field space.
    if (!logon_text_fits("cbDomain", Stream_Pointer(s), cbDomain, cbDomain, true, refused, fault) ||
        !logon_text_fits("cbUserName", Stream_Pointer(s) + cbDomain, cbUserName, cbUserName, false, refused, fault))
        return false;
    const QString domain = Stream_Read_QString(s, cbDomain);
    const QString user = Stream_Read_QString(s, cbUserName);
    store_logged_on_user(rdp, domain, user);
    return true;
}

bool rdp_recv_logon_plain_notify(wStreamView* s, WarningEpisode& refused, ReadFault* fault) {
    if (!has_bytes(refused, fault, "plain notify", "plain notify's padding", s, kLogonInfoLength))
        return false;
    // This notification carries no data to keep; its padding is consumed so that the stream ends
    // up behind the PDU.
    Stream_Skip(s, kLogonInfoLength);
    return true;
}

bool rdp_recv_logon_error_info(IRdpSession* session, wStreamView* s, WarningEpisode& refused, ReadFault* fault) {
    if (!has_bytes(refused, fault, "logon errors", "logon errors info", s, 8))
        return false;
    const uint32_t type = Stream_Get_U32(s);
    const uint32_t data = Stream_Get_U32(s);
    // A null session drops the values but the field still counts as read, so parsing can go on.
    if (session)
        session->LogonErrorInfo(type, data);
    return true;
}

bool rdp_recv_logon_info_extended(rdpRdp& rdp, IRdpSession* session, wStreamView* s, WarningEpisode& refused,
                                  ReadFault* fault) {
    // TS_LOGON_INFO_EXTENDED (MS-RDPBCGR 2.2.10.1.1.4): Length, FieldsPresent,
    // then the present fields, each after its cbFieldData, then 570 pad bytes.
    if (!has_bytes(refused, fault, "extended logon info", "extended logon info's Length and FieldsPresent", s, 6))
        return false;
    Stream_Skip(s, 2);
    // Only bits 0x1 and 0x2 are handled, and the fields are read in that order. Other bits are
    // ignored and no field is consumed for them.
    const uint32_t fieldsPresent = Stream_Get_U32(s);
    size_t length = 0;
    if (fieldsPresent & 0x1) {  // LOGON_EX_AUTORECONNECTCOOKIE
        if (!logon_info_field_length(s, "cookie field", &length, refused, fault))
            return false;
        // The reader works on a view of its own, so a cookie field longer than 28 bytes leaves its
        // surplus there and the next field still starts in the right place.
        wStreamView field = Stream_SubView(s, length);
        if (!rdp_read_server_auto_reconnect_cookie(rdp, session, &field, refused, fault))
            return false;
    }
    if (fieldsPresent & 0x2) {  // LOGON_EX_LOGONERRORS
        if (!logon_info_field_length(s, "logon errors field", &length, refused, fault))
            return false;
        wStreamView field = Stream_SubView(s, length);
        if (!rdp_recv_logon_error_info(session, &field, refused, fault))
            return false;
    }
    // The padding is required even though its content is not used. A refusal here comes after the
    // present fields were applied: a cookie stored above stays stored.
    if (!has_bytes(refused, fault, "extended logon info pad", "extended logon info's padding", s,
                   kLogonInfoExtendedPadLength))
        return false;
    Stream_Skip(s, kLogonInfoExtendedPadLength);
    return true;
}

bool rdp_recv_save_session_info(rdpRdp& rdp, IRdpSession* session, wStreamView* s, WarningEpisode& refused) {
    // Null where failures are not reported with their cause; the same pointer goes to the chosen
    // reader, so the whole PDU follows one logging rule.
    ReadFault* const fault = rdp.rdp_read_fault();
    if (!has_bytes(refused, fault, "save session info", "infoType", s, 4))
        return false;
    const uint32_t infoType = Stream_Get_U32(s);
    if (!session) {
        RDP_LOG_LOCK_FAILED("rdp_recv_save_session_info");
        return false;
    }
    // Happens before the type is examined, so the state message is cleared for unknown types too,
    // and also when the reader below then refuses the PDU.
    session->canceller().ClearStateMessage();
    switch (infoType) {
    case INFO_TYPE_LOGON:
        return rdp_recv_logon_info_v1(rdp, s, refused, fault);
    case INFO_TYPE_LOGON_LONG:
        return rdp_recv_logon_info_v2(rdp, s, refused, fault);
    case INFO_TYPE_LOGON_PLAIN_NOTIFY:
        return rdp_recv_logon_plain_notify(s, refused, fault);
    case INFO_TYPE_LOGON_EXTENDED_INF:
        return rdp_recv_logon_info_extended(rdp, session, s, refused, fault);
    default:
        // An unknown infoType is accepted with its body unread, so it does not count as a refusal.
        return true;
    }
}

// ---- Set Error Info --------------------------------------------------------------------

bool rdp_recv_set_error_info_data_pdu(rdpRdp& rdp, IRdpSession* session, wStreamView* s, WarningEpisode& refused) {
    if (!has_bytes(refused, rdp.rdp_read_fault(), "set error info", "errorInfo", s, 4))
        return false;
    const uint32_t errorInfo = Stream_Get_U32(s);
    // Code 0 reports no error and returns before the session is needed, so it succeeds even with a
    // null session and leaves the state message alone.
    if (errorInfo == 0)
        return true;
    if (!session) {
        RDP_LOG_LOCK_FAILED("rdp_recv_set_error_info_data_pdu");
        return false;
    }
    // Only the numeric code is handed over, with an empty text. The session is not ended by this
    // function; the reason is recorded with the canceller.
    session->canceller().SetStateMessage(eClosedByRdpProtocol, QString(), static_cast<int>(errorInfo));
    return true;
}
