#pragma once

// The names, codes and limits every channel plugin shares: channel and
// add-in names, the status codes of the channel operations (the published
// virtual channel client API's CHANNEL_RC_* values), the events a plugin is
// told, the chunk flags and channel options of MS-RDPBCGR, and the limits
// of the two channel managers.

#include <QLatin1String>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- add-in and channel names -------------------------------------------------

// The last element of an add-in's arguments that makes it a channel served
// by the browser.
constexpr QLatin1String STR_PROXY("proxy", sizeof("proxy") - 1);

// Static channels (MS-RDPBCGR 2.2.1.3.4.1: at most 7 characters).
constexpr QLatin1String STR_SVC_RDPSND("rdpsnd", sizeof("rdpsnd") - 1);
constexpr QLatin1String STR_SVC_RDPDR("rdpdr", sizeof("rdpdr") - 1);
constexpr QLatin1String STR_SVC_DRDYNVC("drdynvc", sizeof("drdynvc") - 1);
constexpr QLatin1String STR_SVC_CLIPRDR("cliprdr", sizeof("cliprdr") - 1);
constexpr QLatin1String STR_SVC_RAIL("rail", sizeof("rail") - 1);
constexpr QLatin1String STR_SVC_ZODAZOR("ZODAZOR", sizeof("ZODAZOR") - 1);
constexpr QLatin1String STR_SVC_RIRUZAD("RIRUZAD", sizeof("RIRUZAD") - 1);
constexpr QLatin1String STR_SVC_CORVANT("CORVANT", sizeof("CORVANT") - 1);

// Dynamic channel add-ins (plugin names).
constexpr QLatin1String STR_DVC_ECHO("echo", sizeof("echo") - 1);
constexpr QLatin1String STR_DVC_TSMF("tsmf", sizeof("tsmf") - 1);
constexpr QLatin1String STR_DVC_TOUCH("touch", sizeof("touch") - 1);
constexpr QLatin1String STR_DVC_AUDIN("audin", sizeof("audin") - 1);
constexpr QLatin1String STR_DVC_DISP("disp", sizeof("disp") - 1);
constexpr QLatin1String STR_DVC_GFX("rdpgfx", sizeof("rdpgfx") - 1);

// Dynamic channel names (what the host's create request names).
constexpr QLatin1String STR_DVC_CHANNEL_NAME_ECHO("ECHO", sizeof("ECHO") - 1);
constexpr QLatin1String STR_DVC_CHANNEL_NAME_TSMF("TSMF", sizeof("TSMF") - 1);
constexpr QLatin1String STR_DVC_CHANNEL_NAME_AUDIO_INPUT("AUDIO_INPUT", sizeof("AUDIO_INPUT") - 1);
constexpr QLatin1String STR_DVC_CHANNEL_NAME_AUDIO_PLAYBACK("AUDIO_PLAYBACK_DVC", sizeof("AUDIO_PLAYBACK_DVC") - 1);
constexpr QLatin1String STR_DVC_CHANNEL_NAME_TOUCH("Microsoft::Windows::RDS::Input", sizeof("Microsoft::Windows::RDS::Input") - 1);
constexpr QLatin1String STR_DVC_CHANNEL_NAME_DISP("Microsoft::Windows::RDS::DisplayControl", sizeof("Microsoft::Windows::RDS::DisplayControl") - 1);
constexpr QLatin1String STR_DVC_CHANNEL_NAME_GFX("Microsoft::Windows::RDS::Graphics", sizeof("Microsoft::Windows::RDS::Graphics") - 1);
constexpr QLatin1String STR_DVC_CHANNEL_NAME_VIDEO_CONTROL("Microsoft::Windows::RDS::Video::Control::v08.01", sizeof("Microsoft::Windows::RDS::Video::Control::v08.01") - 1);
constexpr QLatin1String STR_DVC_CHANNEL_NAME_VIDEO_DATA("Microsoft::Windows::RDS::Video::Data::v08.01", sizeof("Microsoft::Windows::RDS::Video::Data::v08.01") - 1);
constexpr QLatin1String STR_DVC_CHANNEL_NAME_GEOMETRY("Microsoft::Windows::RDS::Geometry::v08.01", sizeof("Microsoft::Windows::RDS::Geometry::v08.01") - 1);

// A channel name compared byte for byte with one of the names above.
inline bool channel_name_is(const QByteArray& name, QLatin1String known) {
    return name.size() == known.size() && std::memcmp(name.constData(), known.data(), size_t(known.size())) == 0;
}
inline QByteArray channel_name(QLatin1String known) {
    return QByteArray(known.data(), known.size());
}

// ---- status codes of the channel operations --------------------------------------

enum : unsigned int {
    CHANNEL_RC_OK = 0,
    CHANNEL_RC_ALREADY_CONNECTED = 3,
    CHANNEL_RC_NOT_CONNECTED = 4,
    CHANNEL_RC_TOO_MANY_CHANNELS = 5,
    CHANNEL_RC_BAD_CHANNEL = 6,
    CHANNEL_RC_BAD_CHANNEL_HANDLE = 7,
    CHANNEL_RC_BAD_INIT_HANDLE = 9,
    CHANNEL_RC_NOT_OPEN = 10,
    CHANNEL_RC_UNKNOWN_CHANNEL_NAME = 13,
    CHANNEL_RC_ALREADY_OPEN = 14,
    CHANNEL_RC_NULL_DATA = 16,
    CHANNEL_RC_ZERO_LENGTH = 17,
};

// ---- events ------------------------------------------------------------------------

// Told to every plugin by the life cycle (init events).
enum : unsigned int {
    CHANNEL_EVENT_INITIALIZED = 0,
    CHANNEL_EVENT_CONNECTED = 1,
    CHANNEL_EVENT_DISCONNECTED = 3,
    CHANNEL_EVENT_TERMINATED = 4,
    // Of one open channel (open events).
    CHANNEL_EVENT_DATA_RECEIVED = 10,
    CHANNEL_EVENT_WRITE_COMPLETE = 11,
};

// ---- wire values (MS-RDPBCGR) ----------------------------------------------------

// CHANNEL_PDU_HEADER flags (2.2.6.1.1).
enum : uint32_t {
    CHANNEL_FLAG_FIRST = 0x01,
    CHANNEL_FLAG_LAST = 0x02,
    CHANNEL_FLAG_SHOW_PROTOCOL = 0x10,
    CHANNEL_FLAG_SUSPEND = 0x20,
    CHANNEL_FLAG_RESUME = 0x40,
};
constexpr size_t kChannelPduHeaderLength = 8;

// CHANNEL_DEF options (2.2.1.3.4.1.1).
enum : uint32_t {
    CHANNEL_OPTION_INITIALIZED = 0x80000000,
    CHANNEL_OPTION_ENCRYPT_RDP = 0x40000000,
    CHANNEL_OPTION_COMPRESS_RDP = 0x00800000,
    CHANNEL_OPTION_SHOW_PROTOCOL = 0x00200000,
};

// ---- limits ------------------------------------------------------------------------

// Slots of the static channel tables; one stays free, so at most 29
// static channels exist.
constexpr int kStaticChannelSlots = 30;
constexpr int kMaxStaticChannels = 29;
// Static channel names on the wire: 8 bytes, NUL-terminated.
constexpr int kStaticChannelNameLength = 7;

// A host announces each message's total length before it sends the data
// (the CHANNEL_PDU_HEADER length, the DYNVC_DATA_FIRST Length); no channel
// here takes messages anywhere near this size, so a larger announcement
// is refused at once instead of being believed.
constexpr uint32_t kMaxChannelMessageBytes = 64u * 1024 * 1024;

// A static channel's messages are sized by what the channel carries; a
// plugin whose messages may be larger (the clipboard's text, the sound's
// wave blocks, a channel the browser serves) sets its own limit. The
// others (dynamic channel PDUs, RemoteApp, device redirection, the agent's
// lines) carry a few kilobytes a message at most.
constexpr uint32_t kMaxStaticMessageBytes = 1024u * 1024;
// A channel the browser serves: its messages go to the page whole.
constexpr uint32_t kMaxProxiedMessageBytes = 8u * 1024 * 1024;
// What the unfinished messages of all static channels of a connection may
// hold together: one message of the largest size a static channel takes
// (the clipboard's text, 32 MiB), with room for the others' messages of a
// few kilobytes while it arrives. A chunk that would pass it drops its
// message.
constexpr size_t kMaxStaticHeldBytes = 36u * 1024 * 1024;

// The dynamic channel manager's tables.
constexpr int kMaxDvcPlugins = 32;
constexpr int kMaxDvcListeners = 32;
// Outgoing dynamic channel PDUs are cut to this size (MS-RDPEDYC 3.1.5.1.4,
// CHANNEL_CHUNK_LENGTH).
constexpr size_t kDvcChunkLength = 1600;
