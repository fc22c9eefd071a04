/*
 * Writes the client's half of the GCC exchange and reads the host's half. The client's data blocks
 * go into a user data stream first, and the conference request then wraps that finished stream in
 * PER framing. On the way back the PER envelope is read, and a loop cuts the rest into blocks and
 * hands each known type to its reader through a view bounded to that block. Both halves share the
 * connection's settings and static channel list: the host's channel ids are matched to the request
 * by position, and its encryption method is tested against the offer before replacing it. Failures
 * return false up to the caller, in most cases after a cause has been noted on the connection.
 */
#include "rdp/core/Gcc.h"

#include "rdp/core/IBrowserSession.h"
#include "rdp/core/ChannelDef.h"
#include "rdp/core/IRdpChannels.h"
#include "rdp/core/Context.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/crypto/certificate.h"
#include "rdp/crypto/per.h"
#include "rdp/settings/Settings.h"
#include "runtime/HexText.h"
#include "runtime/Stream.h"

#include <algorithm>
#include <utility>

namespace {

// T.124 object identifier 0.0.20.124.0.1 (ITU-T T.124 02/98).
const BYTE t124_02_98_oid[6] = {0, 0, 20, 124, 0, 1};
// H.221 non-standard keys of the client and the host (MS-RDPBCGR 2.2.1.3, 2.2.1.4).
const BYTE h221_cs_key[4] = {'D', 'u', 'c', 'a'};
const BYTE h221_sc_key[4] = {'M', 'c', 'D', 'n'};

constexpr int kClientNameBytes = 32;
// 32 bytes hold 16 UTF-16 units; one is the terminator, which leaves 15 for the name.
constexpr int kClientNameCharacters = 15;
// An id of at most 10 characters leaves at least 5 of the 15 for the host name.
constexpr int kKqIdMaxLength = 10;
constexpr int kDigProductIdBytes = 64;
constexpr int kImeFileNameBytes = 64;
// Width of a channel name on the wire. A name of all 8 bytes has no terminator, so the reading
// side has to cut at 8 as well.
constexpr int kChannelNameBytes = 8;

// earlyCapabilityFlags, MS-RDPBCGR 2.2.1.3.2
enum : uint16_t {
    RNS_UD_CS_SUPPORT_ERRINFO_PDU = 0x0001,
    RNS_UD_CS_WANT_32BPP_SESSION = 0x0002,
    RNS_UD_CS_VALID_CONNECTION_TYPE = 0x0020,
    RNS_UD_CS_SUPPORT_NETWORK_AUTODETECT = 0x0080,
    RNS_UD_CS_SUPPORT_DYNVC_GFX_PROTOCOL = 0x0100,
    RNS_UD_CS_SUPPORT_DYNAMIC_TIME_ZONE = 0x0200,
    RNS_UD_CS_SUPPORT_HEARTBEAT_PDU = 0x0400,
};

// A UTF-16LE text with its terminator in a field of `bytes` bytes, cut to
// fit and padded with zero bytes.
void write_text_field(wStream* s, const QString& text, int bytes) {
    // One unit is held back for the terminator: a 32-byte field takes 15 units, a 64-byte field
    // 31. An empty text gives 0 units and a field of zeros.
    const int units = std::min(static_cast<int>(text.size()), bytes / 2 - 1);
    int written = 0;
    for (int i = 0; i < units; ++i, written += 2)
        Stream_Put_U16(s, text.at(i).unicode());
    // At least two bytes are left here, so the terminator is part of the padding. The fill writes
    // straight to the buffer and does not move the stream, hence the skip after it; the caller
    // must have reserved the whole field beforehand.
    std::fill_n(Stream_Pointer(s), bytes - written, 0);
    Stream_Skip(s, static_cast<size_t>(bytes - written));
}

QString hex32(uint32_t value) {
    return hexValue(value, 8);
}

}  // namespace

// The pointer leads into the channel manager's own list, so an id written through it is seen by
// the rest of the engine. Callers treat null like an empty list.
QVector<rdpChannelDef>* gcc_static_channels(rdpRdp& rdp) {
    IRdpChannels* channels = rdp.context().channels.get();
    return channels ? &channels->staticChannels() : nullptr;
}

// ---- client side ----------------------------------------------------------

void gcc_write_conference_create_request(wStream* s, wStream* userData) {
    // The size is taken from the write position, so userData must stand at the end of its last
    // block when it is passed in.
    const int length = static_cast<int>(Stream_Offset(userData));
    Stream_EnsureRemainingCapacity(s, static_cast<size_t>(length) + 32);
    per_write_choice(s, 0);  // ConnectData
    per_write_object_identifier(s, t124_02_98_oid);
    // The 14 bytes are the framing that follows this length: five single bytes (two choices,
    // selection, padding, set count), two for the conference name, five for the H.221 key with its
    // length byte, and two for a user data length above 127. The core block alone is 216 bytes, so
    // the two-byte length form applies. An element added or removed below changes this number.
    per_write_length(s, length + 14);  // ConnectData::connectPDU
    per_write_choice(s, 0);            // ConnectGCCPDU: conferenceCreateRequest
    per_write_selection(s, 0x08);      // userData present
    static const BYTE conferenceName[] = {'1'};
    per_write_numeric_string(s, conferenceName, 1, 1);
    per_write_padding(s, 1);
    per_write_number_of_sets(s, 1);
    per_write_choice(s, 0xC0);  // UserData::value present, h221NonStandard
    per_write_octet_string(s, h221_cs_key, 4, 4);
    // With a minimum of 0 the length is written in full, whereas the key above, with a minimum of
    // 4, is written with a length of 0.
    per_write_octet_string(s, Stream_Buffer(userData), length, 0);
}

// The length covers these 4 header bytes too: a block with 8 bytes of content passes 12. No room
// is reserved here; each block writer does that for its whole block first.
void gcc_write_user_data_header(wStream* s, uint16_t type, uint16_t length) {
    Stream_Put_U16(s, type);
    Stream_Put_U16(s, length);
}

void gcc_write_client_data_blocks(rdpRdp& rdp, wStream* s) {
    const rdpSettings& settings = *rdp.settings();
    gcc_write_client_core_data(rdp, s);
    gcc_write_client_cluster_data(rdp, s);
    gcc_write_client_security_data(rdp, s);
    gcc_write_client_network_data(rdp, s);

    // These blocks are held back from a host that has not announced support for them, so that
    // answer must be in the settings before the blocks are written.
    if (settings.ServerSupportsMultiMonitors()) {
        if (settings.UseMultimon && settings.MonitorDefArray.size() >= 2)
            gcc_write_client_monitor_data(rdp, s);
        gcc_write_client_message_channel_data(rdp, s);
        gcc_write_client_multitransport_channel_data(rdp, s);
    } else if (settings.UseMultimon && settings.ForceMultimon) {
        // The monitor writer itself writes nothing for fewer than two monitors, so this branch
        // needs no count of its own.
        RDP_WARN() << "Sending multi monitor information anyway (may break connectivity!)";
        gcc_write_client_monitor_data(rdp, s);
    }
}

QString gcc_client_name(const QString& hostname, const QString& kqId, uint32_t clientBuild) {
    // The id is appended only for these two build values and only if it fits. The host name is cut
    // or filled with underscores so that the result is 15 characters long: "DESK" with the id
    // "AB123" has a width of 10 and gives "DESK______AB123". In the other cases the host name
    // alone is used, cut to 15 and not filled.
    if ((clientBuild == 0 || clientBuild == 2600) && !kqId.isEmpty() &&
        kqId.size() <= kKqIdMaxLength) {
        const int width = kClientNameCharacters - static_cast<int>(kqId.size());
        return hostname.left(width).leftJustified(width, QLatin1Char('_')) + kqId;
    }
    return hostname.left(kClientNameCharacters);
}

void gcc_write_client_core_data(rdpRdp& rdp, wStream* s) {
    const rdpSettings& settings = *rdp.settings();
    // The fields below add up to exactly 216 bytes, header included, and the host finds them by
    // position. A field that is added, dropped or resized must change CS_CORE_LENGTH with it, or
    // the block's length no longer matches its content.
    Stream_EnsureRemainingCapacity(s, CS_CORE_LENGTH);
    gcc_write_user_data_header(s, CS_CORE, CS_CORE_LENGTH);

    // MS-RDPBCGR 2.2.1.3.2: RDP 4.0 or RDP 5.0 and later.
    Stream_Put_U32(s, settings.RdpVersion < 5 ? 0x00080001 : 0x00080004);
    Stream_Put_U16(s, static_cast<uint16_t>(settings.DesktopWidth));
    Stream_Put_U16(s, static_cast<uint16_t>(settings.DesktopHeight));
    Stream_Put_U16(s, 0xCA01);  // colorDepth: RNS_UD_COLOR_8BPP, superseded below
    Stream_Put_U16(s, 0xAA03);  // SASSequence: RNS_UD_SAS_DEL
    Stream_Put_U32(s, settings.KeyboardLayout);
    Stream_Put_U32(s, settings.ClientBuild);
    write_text_field(s, gcc_client_name(settings.ClientHostname, settings.KqId, settings.ClientBuild),
                     kClientNameBytes);
    Stream_Put_U32(s, settings.KeyboardType);
    Stream_Put_U32(s, settings.KeyboardSubType);
    Stream_Put_U32(s, settings.KeyboardFunctionKey);
    // The IME file name is left empty, but its 64 bytes must still be there for the later fields
    // to keep their places.
    std::fill_n(Stream_Pointer(s), kImeFileNameBytes, 0);
    Stream_Skip(s, kImeFileNameBytes);

    Stream_Put_U16(s, 0xCA01);  // postBeta2ColorDepth
    Stream_Put_U16(s, 1);       // clientProductId
    Stream_Put_U32(s, 0);       // serialNumber

    // highColorDepth has no value for 32 bits, so depths of 24 and above are all sent as 24, and
    // the wish for 32 bits travels in supportedColorDepths (0x0F instead of 0x07) and in the early
    // capability flag below. A depth of 16 is sent as 16 with 0x07 and without that flag.
    const bool deep = settings.ColorDepth > 23;
    Stream_Put_U16(s, static_cast<uint16_t>(deep ? 24 : settings.ColorDepth));  // highColorDepth
    Stream_Put_U16(s, deep ? 0x0F : 0x07);  // supportedColorDepths

    uint16_t early = RNS_UD_CS_SUPPORT_ERRINFO_PDU;
    if (deep)
        early |= RNS_UD_CS_WANT_32BPP_SESSION;
    // The flag tells the host to take the connectionType byte written further down as valid. With
    // type 0 the byte is still written, but not announced.
    if (settings.ConnectionType != 0)
        early |= RNS_UD_CS_VALID_CONNECTION_TYPE;
    if (settings.NetworkAutoDetect)
        early |= RNS_UD_CS_SUPPORT_NETWORK_AUTODETECT;
    if (settings.SupportGraphicsPipeline)
        early |= RNS_UD_CS_SUPPORT_DYNVC_GFX_PROTOCOL;
    if (settings.DynamicTimeZone)
        early |= RNS_UD_CS_SUPPORT_DYNAMIC_TIME_ZONE;
    if (settings.SupportHeartbeatPdu)
        early |= RNS_UD_CS_SUPPORT_HEARTBEAT_PDU;
    Stream_Put_U16(s, early);

    write_text_field(s, settings.ClientProductId, kDigProductIdBytes);
    Stream_Put_U8(s, static_cast<uint8_t>(settings.ConnectionType));
    Stream_Put_U8(s, 0);  // pad1octet
    // Repeats the outcome of the protocol negotiation to the host, so SelectedProtocol must be
    // settled before this block is written.
    Stream_Put_U32(s, settings.SelectedProtocol);
}

void gcc_write_client_cluster_data(rdpRdp& rdp, wStream* s) {
    const rdpSettings& settings = *rdp.settings();
    // A redirection names the session to reconnect to; without one the id is 0.
    const uint32_t sessionId = rdp.redirection ? rdp.redirection->sessionID : 0;
    Stream_EnsureRemainingCapacity(s, 12);
    gcc_write_user_data_header(s, CS_CLUSTER, 12);
    // REDIRECTION_SUPPORTED | version 4 (0x0D), with REDIRECTED_SESSIONID_FIELD_VALID (0x0F).
    Stream_Put_U32(s, (settings.ConsoleSession || sessionId != 0) ? 0x0F : 0x0D);
    Stream_Put_U32(s, sessionId);
}

void gcc_write_client_security_data(rdpRdp& rdp, wStream* s) {
    const rdpSettings& settings = *rdp.settings();
    Stream_EnsureRemainingCapacity(s, 12);
    gcc_write_user_data_header(s, CS_SECURITY, 12);
    // The offer goes into one of the two fields and the other is 0, so the block stays at 12
    // bytes. The reader of the host's security block compares the choice with this same setting,
    // which must therefore not change in between.
    if (settings.Encryption) {
        Stream_Put_U32(s, settings.EncryptionMethods);
        Stream_Put_U32(s, 0);  // extEncryptionMethods
    } else {
        Stream_Put_U32(s, 0);
        Stream_Put_U32(s, settings.EncryptionMethods);
    }
}

void gcc_write_client_network_data(rdpRdp& rdp, wStream* s) {
    const QVector<rdpChannelDef>* channels = gcc_static_channels(rdp);
    // Without channels the block is left out altogether, not sent with a count of 0.
    if (!channels || channels->isEmpty())
        return;
    const int count = static_cast<int>(channels->size());
    // 4 bytes of header and 4 of count, then 12 per channel (8 name, 4 options): three channels
    // make 44.
    const int length = 8 + 12 * count;
    Stream_EnsureRemainingCapacity(s, static_cast<size_t>(length));
    gcc_write_user_data_header(s, CS_NET, static_cast<uint16_t>(length));
    Stream_Put_U32(s, static_cast<uint32_t>(count));
    // The order of the list is the order in which the host returns the ids, so the list must not
    // be reordered, added to or shortened until the response has been read.
    for (const rdpChannelDef& channel : *channels) {
        // The buffer starts as zeros, so a shorter name is padded, and a longer one is cut to 8
        // bytes.
        char name[kChannelNameBytes] = {};
        std::copy_n(channel.name.constData(), std::min<int>(channel.name.size(), kChannelNameBytes),
                    name);
        Stream_Put_Bytes(s, name, kChannelNameBytes);
        Stream_Put_U32(s, channel.options);
    }
}

void gcc_write_client_monitor_data(rdpRdp& rdp, wStream* s) {
    const rdpSettings& settings = *rdp.settings();
    const QVector<rdpMonitor>& monitors = settings.MonitorDefArray;
    // Also guards monitors.first() below, which needs a non-empty list.
    if (monitors.size() < 2)
        return;
    if (settings.SpanMonitors) {
        // Spanning reports one monitor that encloses all of them: 0,0 to 1919,1079 and 1920,0 to
        // 3839,1079 become 0,0 to 3839,1079. It is marked primary whatever the single monitors
        // say.
        rdpMonitor all = monitors.first();
        for (const rdpMonitor& m : monitors) {
            all.Left = std::min(all.Left, m.Left);
            all.Top = std::min(all.Top, m.Top);
            all.Right = std::max(all.Right, m.Right);
            all.Bottom = std::max(all.Bottom, m.Bottom);
        }
        Stream_EnsureRemainingCapacity(s, 32);
        gcc_write_user_data_header(s, CS_MONITOR, 32);
        Stream_Put_U32(s, 0);  // flags
        Stream_Put_U32(s, 1);  // monitorCount
        Stream_Put_I32(s, all.Left);
        Stream_Put_I32(s, all.Top);
        Stream_Put_I32(s, all.Right);
        Stream_Put_I32(s, all.Bottom);
        Stream_Put_U32(s, 1);  // TS_MONITOR_PRIMARY
        return;
    }
    // 4 bytes of header, 4 of flags and 4 of count, then 20 per monitor: two monitors make 52.
    const int length = 12 + 20 * static_cast<int>(monitors.size());
    Stream_EnsureRemainingCapacity(s, static_cast<size_t>(length));
    gcc_write_user_data_header(s, CS_MONITOR, static_cast<uint16_t>(length));
    Stream_Put_U32(s, 0);
    Stream_Put_U32(s, static_cast<uint32_t>(monitors.size()));
    for (const rdpMonitor& m : monitors) {
        Stream_Put_I32(s, m.Left);
        Stream_Put_I32(s, m.Top);
        Stream_Put_I32(s, m.Right);
        Stream_Put_I32(s, m.Bottom);
        Stream_Put_U32(s, m.IsPrimary ? 1 : 0);
    }
}

void gcc_write_client_message_channel_data(rdpRdp& rdp, wStream* s) {
    const rdpSettings& settings = *rdp.settings();
    // Any one of the three features is enough to ask for the message channel. The host's answer,
    // if it sends one, ends up in rdp.mcs.messageChannelId.
    if (!settings.NetworkAutoDetect && !settings.SupportHeartbeatPdu &&
        !settings.SupportMultitransport)
        return;
    Stream_EnsureRemainingCapacity(s, 8);
    gcc_write_user_data_header(s, CS_MCS_MSGCHANNEL, 8);
    Stream_Put_U32(s, 0);
}

void gcc_write_client_multitransport_channel_data(rdpRdp& rdp, wStream* s) {
    const rdpSettings& settings = *rdp.settings();
    // No flags means no transport to offer, so the block is omitted.
    if (settings.MultitransportFlags == 0)
        return;
    Stream_EnsureRemainingCapacity(s, 8);
    gcc_write_user_data_header(s, CS_MULTITRANSPORT, 8);
    Stream_Put_U32(s, settings.MultitransportFlags);
}

// ---- host side -----------------------------------------------------------------

bool gcc_read_conference_create_response(rdpRdp& rdp, wStreamView* s) {
    BYTE choice = 0;
    uint16_t length = 0;
    uint16_t nodeID = 0;
    uint32_t tag = 0;
    BYTE result = 0;
    BYTE sets = 0;

    // The elements before the H.221 key are read, not judged: hosts differ
    // in what they put there (some send a wrong connectPDU length).
    uint16_t oidLength = 0;
    ReadFault* const fault = rdp.rdp_read_fault();
    // The identifier's length comes from the host, so the bytes are checked before they are
    // skipped. Its content is not compared with t124_02_98_oid.
    if (!per_read_choice(s, &choice, fault) || !per_read_length(s, &oidLength, fault) ||
        !Stream_CheckRequiredLength("gcc_read_conference_create_response", "GCC object identifier", s, oidLength,
                                    fault)) {
        rdp.rdp_note_failure(QStringLiteral("the GCC Conference Create Response could not be read"));
        return false;
    }
    Stream_Skip(s, oidLength);
    // The length read here is the one of connectPDU. It goes unused and is overwritten by the user
    // data length after the key, and choice is reused in the same way.
    if (!per_read_length(s, &length, fault) || !per_read_choice(s, &choice, fault) ||
        !per_read_integer16(s, &nodeID, MCS_BASE_CHANNEL_ID, fault) || !per_read_integer(s, &tag, fault) ||
        !per_read_enumerated(s, &result, 16, fault) || !per_read_number_of_sets(s, &sets, fault) ||
        !per_read_choice(s, &choice, fault)) {
        rdp.rdp_note_failure(QStringLiteral("the GCC Conference Create Response could not be read"));
        return false;
    }
    // Unlike the elements before it, the key has to match: it marks what follows as the host's RDP
    // data blocks.
    if (!per_read_octet_string(s, h221_sc_key, 4, 4, fault)) {
        RDP_REFUSAL(rdp) << "no H.221 key McDn";
        rdp.rdp_note_failure(QStringLiteral("the GCC Conference Create Response has no H.221 key \"McDn\""));
        return false;
    }
    if (!per_read_length(s, &length, fault)) {
        rdp.rdp_note_failure(QStringLiteral("the GCC Conference Create Response could not be read"));
        return false;
    }
    // The host's data blocks are the rest of the response, as its length
    // says (T.124 8.7, MS-RDPBCGR 2.2.1.4): one that stops short leaves
    // blocks or parts of blocks outside it, one past it has nothing there.
    if (length != Stream_Left(s)) {
        RDP_REFUSAL(rdp) << "user data length" << length << "does not match the" << Stream_Left(s) << "bytes left";
        rdp.rdp_note_failure(QStringLiteral("the GCC user data length %1 does not match the %2 bytes of the blocks")
                                 .arg(length)
                                 .arg(Stream_Left(s)));
        return false;
    }

    // The session gets a copy of the raw blocks before they are parsed, so it receives them even
    // if a block is refused afterwards. The stream is not moved. If the session is gone or has no
    // browser session, this step is passed over.
    if (rdp.type1 && !rdp.passThrough) {
        const int n = static_cast<int>(std::min<size_t>(length, Stream_Left(s)));
        QByteArray blocks(reinterpret_cast<const char*>(Stream_Pointer(s)), n);
        auto session = rdp.settings()->RdpSession().lock();
        auto browser = session ? session->browserSession() : nullptr;
        if (browser)
            browser->ServerDataBlocks(blocks);
    }
    return gcc_read_server_data_blocks(rdp, s, length);
}

bool gcc_read_user_data_header(wStreamView* s, uint16_t* type, uint16_t* length) {
    if (Stream_Left(s) < 4)
        return false;
    *type = Stream_Get_U16(s);
    *length = Stream_Get_U16(s);
    // A length below 4 would not even cover the header. The block loop depends on this test: it
    // subtracts 4 for the body and moves on by the length, and a length of 0 would leave it on the
    // same block forever.
    return *length >= 4 && Stream_Left(s) >= static_cast<size_t>(*length - 4);
}

bool gcc_read_server_data_blocks(rdpRdp& rdp, wStreamView* s, int length) {
    // The length counts from here and not from the start of the stream, because the PER envelope
    // has already been read from the same stream.
    const size_t start = Stream_Offset(s);
    // A failing block reader names its block in the log and in the report.
    const auto refuse = [&rdp](const char* log, const char* block) {
        RDP_REFUSAL(rdp) << log;
        rdp.rdp_note_failure(QStringLiteral("the host's %1 block could not be read").arg(QLatin1String(block)));
        return false;
    };
    // These record presence, not number. A repeated block is read again and its values replace the
    // earlier ones; a second SC_SECURITY is then measured against the method the first one stored.
    bool core = false;
    bool security = false;
    bool network = false;
    // A negative length counts as 0: the loop does not run and the response fails below for want
    // of SC_CORE.
    while (Stream_Offset(s) - start < static_cast<size_t>(std::max(length, 0))) {
        const size_t blockStart = Stream_Offset(s);
        uint16_t type = 0;
        uint16_t blockLength = 0;
        if (!gcc_read_user_data_header(s, &type, &blockLength)) {
            RDP_REFUSAL(rdp) << "gcc_read_user_data_header failed";
            rdp.rdp_note_failure(QStringLiteral("a data block of the host runs past its length or the PDU"));
            return false;
        }
        // The reader sees its own block only, and the next block starts
        // where this one's length says, whatever the reader consumed.
        wStreamView body = Stream_SubView(s, static_cast<size_t>(blockLength - 4));
        switch (type) {
        case SC_CORE:
            if (!gcc_read_server_core_data(rdp, &body))
                return refuse("gcc_read_server_core_data failed", "SC_CORE");
            core = true;
            break;
        case SC_SECURITY:
            if (!gcc_read_server_security_data(rdp, &body))
                return refuse("gcc_read_server_security_data failed", "SC_SECURITY");
            security = true;
            break;
        case SC_NET:
            if (!gcc_read_server_network_data(rdp, &body))
                return refuse("gcc_read_server_network_data failed", "SC_NET");
            network = true;
            break;
        case SC_MCS_MSGCHANNEL:
            if (!gcc_read_server_message_channel_data(rdp, &body))
                return refuse("gcc_read_server_message_channel_data failed", "SC_MCS_MSGCHANNEL");
            break;
        case SC_MULTITRANSPORT:
            if (!gcc_read_server_multitransport_channel_data(rdp, &body)) {
                rdp.rdp_note_failure(QStringLiteral("the host's SC_MULTITRANSPORT block could not be read"));
                return false;
            }
            break;
        // An unknown type is no failure, since its header already says where the next block
        // starts.
        default:
            RDP_WARN() << "ignoring" << "type:" << type;
            break;
        }
        // The offset is set from the block's start because the length includes the header: a block
        // at 40 with length 12 is followed by one at 52. Optional fields the reader left alone are
        // passed over this way.
        Stream_SetOffset(s, blockStart + blockLength);
    }
    // MS-RDPBCGR 2.2.1.4 and 3.2.5.3.4: the server core, security and
    // network data are required. Without them the client would go on with
    // the security and channels of its own offer and fail later, at the key
    // exchange, for a reason that names neither.
    for (const auto& required : {std::make_pair(core, "SC_CORE"), std::make_pair(security, "SC_SECURITY"),
                                 std::make_pair(network, "SC_NET")}) {
        if (!required.first) {
            RDP_REFUSAL(rdp) << "the host's conference data lacks" << required.second;
            rdp.rdp_note_failure(
                QStringLiteral("the host's conference data lacks the %1 block").arg(QLatin1String(required.second)));
            return false;
        }
    }
    return true;
}

bool gcc_read_server_core_data(rdpRdp& rdp, wStreamView* s) {
    // MS-RDPBCGR 2.2.1.4.2: version is required; clientRequestedProtocols
    // and earlyCapabilityFlags are optional and not used.
    uint32_t version = 0;
    if (!Stream_Read_U32(s, version))
        return false;
    rdpSettings& settings = *rdp.settings();
    // The setting changes only if the host is on the other side of the line between 4 and 5: a
    // client at 7 drops to 4 for 0x00080001, and one at 4 rises to 7 for 0x00080004. A client at 5
    // or 6 keeps its value for 0x00080004, and any other version number changes nothing.
    if (version == 0x00080001 && settings.RdpVersion > 4)
        settings.RdpVersion = 4;
    else if (version == 0x00080004 && settings.RdpVersion <= 4)
        settings.RdpVersion = 7;
    return true;
}

bool gcc_read_server_security_data(rdpRdp& rdp, wStreamView* s) {
    uint32_t method = 0;
    uint32_t level = 0;
    // Both reads are made before the failure is tested once for the pair, so nothing is stored
    // from a block that is too short.
    Stream_Read_U32(s, method);
    Stream_Read_U32(s, level);
    if (Stream_ReadFailed(s))
        return false;
    rdpSettings& settings = *rdp.settings();
    // The host picks one method of the client's offer (MS-RDPBCGR
    // 2.2.1.4.3); any other is refused here, with its cause, and not first
    // when the keys are made after the next steps.
    const uint32_t offer = settings.EncryptionMethods;
    // The first term is zero only if at most one bit is set: 0x02 & 0x01 is 0, but 0x03 & 0x02 is
    // 0x02. With an offer of 0x03, a method of 0x02 passes, 0x03 fails as two bits, and 0x10 fails
    // as not offered. Method 0 would pass both bit tests and is kept out by the list of the three
    // known methods.
    const bool oneOfTheOffer = (method & (method - 1)) == 0 && (method & offer) == method &&
                               (method == ENCRYPTION_METHOD_40BIT || method == ENCRYPTION_METHOD_128BIT ||
                                method == ENCRYPTION_METHOD_FIPS);
    if (settings.Encryption && method != ENCRYPTION_METHOD_NONE && !oneOfTheOffer) {
        const QString cause = QStringLiteral("the host chose the encryption method %1, which the client did not "
                                             "offer (%2)")
                                  .arg(QStringLiteral("0x%1").arg(method, 8, 16, QLatin1Char('0')),
                                       QStringLiteral("0x%1").arg(offer, 8, 16, QLatin1Char('0')));
        RDP_REFUSAL(rdp) << cause;
        rdp.rdp_note_failure(cause);
        return false;
    }
    // From here on the setting holds the host's choice and no longer the client's offer, which is
    // why the offer was copied above.
    settings.EncryptionMethods = method;
    settings.EncryptionLevel = level;

    // Only if both are zero does the block end here. With method none and another level, the
    // random and certificate are still required.
    if (method == ENCRYPTION_METHOD_NONE && level == 0) {
        // Without encryption the Client Info, password included, would
        // cross the wire in clear; under standard RDP security that is
        // refused. Encryption stays on, so the security exchange refuses
        // the method the host chose instead of silently skipping it; that
        // refusal is the fault's one line.
        RDP_REFUSAL(rdp) << "the host offers no encryption; standard RDP security requires it";
        return true;
    }

    uint32_t randomLength = 0;
    uint32_t certificateLength = 0;
    Stream_Read_U32(s, randomLength);
    Stream_Read_U32(s, certificateLength);
    if (Stream_ReadFailed(s))
        return false;
    // The random must be exactly 32 bytes, and an empty certificate is refused before any byte is
    // taken.
    if (randomLength != SERVER_RANDOM_LENGTH || certificateLength == 0) {
        RDP_REFUSAL(rdp) << "server random of" << randomLength << "bytes and certificate of"
                   << certificateLength << "bytes refused";
        rdp.rdp_note_failure(QStringLiteral("the host's server random of %1 bytes and certificate of %2 bytes "
                                            "were refused")
                                 .arg(randomLength)
                                 .arg(certificateLength));
        return false;
    }
    // The sum is made in 64 bits: in 32 bits, 32 plus a certificate length of 0xFFFFFFFF would
    // wrap to 31 and pass. Once this holds, both lengths lie within the block, whose length field
    // has 16 bits, so the casts to int below lose nothing.
    if (Stream_Left(s) < static_cast<uint64_t>(randomLength) + certificateLength) {
        RDP_REFUSAL(rdp) << "server random and certificate beyond the block";
        return false;
    }
    // Both fields are copied out of the stream, so they stay valid after its buffer is gone.
    rdp.security.serverRandom = QByteArray(reinterpret_cast<const char*>(Stream_Pointer(s)),
                                  static_cast<int>(randomLength));
    Stream_Skip(s, randomLength);
    rdp.security.serverCertificateData = QByteArray(reinterpret_cast<const char*>(Stream_Pointer(s)),
                                           static_cast<int>(certificateLength));
    Stream_Skip(s, certificateLength);

    // A new certificate object replaces that of an earlier response, so no parsed part of the old
    // one remains. It is filled from the copy just stored, and a result of 0 or less counts as
    // refusal.
    rdp.security.serverCertificate.reset(certificate_new());
    if (certificate_read_server_certificate(rdp.security.serverCertificate.get(), rdp.security.serverCertificateData,
                                            rdp.rdp_read_fault()) <= 0) {
        RDP_REFUSAL(rdp) << "server certificate refused; method" << hex32(method);
        rdp.rdp_note_failure(QStringLiteral("the host's server certificate was refused"));
        return false;
    }
    return true;
}

bool gcc_read_server_network_data(rdpRdp& rdp, wStreamView* s) {
    uint16_t ioChannelId = 0;
    uint16_t channelCount = 0;
    Stream_Read_U16(s, ioChannelId);  // the I/O channel is always 1003
    Stream_Read_U16(s, channelCount);
    if (Stream_ReadFailed(s))
        return false;

    QVector<rdpChannelDef>* channels = gcc_static_channels(rdp);
    // Without a channel manager the count is 0, and this alone keeps the null list from being
    // touched: the loops below reach it only for an index under clientCount.
    const int clientCount = channels ? static_cast<int>(channels->size()) : 0;
    // A different count is only worth a warning, as both cases are handled below: missing ids
    // become 0 and surplus ones are dropped.
    if (channelCount != clientCount) {
        RDP_WARN() << "requested" << clientCount << "channels, got" << channelCount << "instead";
    }
    // Checks two bytes for each announced id at once, since the loop reads them unchecked. It
    // comes before the first change to the list, so a block that is too short leaves the old ids
    // in place.
    if (!Stream_CheckRequiredLengthOfSize("gcc_read_server_network_data", "SC_NET block's channel id list", s,
                                          channelCount, 2, rdp.rdp_read_fault()))
        return false;

    // MS-RDPBCGR 2.2.1.4.4: the ids correspond in position to the requested
    // channels, and 0 means the channel was not allocated. A channel the
    // host lists no id for is not allocated either: it keeps the id 0 and
    // the connection sequence does not join it.
    for (int i = channelCount; i < clientCount; ++i)
        (*channels)[i].channelId = 0;
    rdpState* display = rdp.displayState();
    for (int i = 0; i < channelCount; ++i) {
        const uint16_t id = Stream_Get_U16(s);
        // Surplus ids are still taken from the stream, so that the padding after the list is found
        // where it belongs.
        if (i >= clientCount)
            continue;
        rdpChannelDef& channel = (*channels)[i];
        channel.channelId = id;
        // The id in the channel list is set by now; only the display state's copies are skipped.
        // For an id of 0 they keep their former value.
        if (!display || id == 0)
            continue;
        // The name is first cut to the 8 bytes that were sent and then at the first zero byte, so
        // that "rdpsnd" padded with zeros still compares equal. A name without a zero byte is used
        // whole.
        const QByteArray name = channel.name.left(kChannelNameBytes);
        const QByteArray bare = name.left(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0'));
        if (bare.compare("rdpsnd", Qt::CaseInsensitive) == 0)
            display->SoundOutputChannelId = id;
        else if (bare.compare("drdynvc", Qt::CaseInsensitive) == 0)
            display->DrdynvcChannelId = id;
    }
    // An odd count is padded to a multiple of four bytes.
    if (channelCount % 2 == 1 && !Stream_SafeSkip(s, 2))
        return false;
    return true;
}

bool gcc_read_server_message_channel_data(rdpRdp& rdp, wStreamView* s) {
    uint16_t id = 0;
    if (!Stream_Read_U16(s, id))
        return false;
    // Set only when the host sends this block; otherwise the field keeps its previous value.
    rdp.mcs.messageChannelId = id;
    return true;
}

bool gcc_read_server_multitransport_channel_data(rdpRdp&, wStreamView* s) {
    uint32_t flags = 0;
    // The flags have to be present, or the whole response fails, but their value is not kept.
    return Stream_Read_U32(s, flags);
}
