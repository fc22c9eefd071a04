// The engine's send half of the static virtual channels: one message cut
// into chunks of the virtual channel chunk size, each framed as a Virtual
// Channel PDU (MS-RDPBCGR 2.2.6.1) and sent on the channel's MCS channel
// id. Chunks travel uncompressed: the client announces no virtual channel
// compression.

#include "rdp/core/ChannelSender.h"

#include "rdp/core/ChannelDef.h"
#include "rdp/core/IRdpChannels.h"
#include "rdp/core/Context.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <algorithm>
#include <limits>

namespace {

// CHANNEL_PDU_HEADER (MS-RDPBCGR 2.2.6.1.1): length and flags.
constexpr size_t kChannelPduHeaderLength = 8;
constexpr uint32_t CHANNEL_FLAG_FIRST = 0x01;
constexpr uint32_t CHANNEL_FLAG_LAST = 0x02;
constexpr uint32_t CHANNEL_FLAG_SHOW_PROTOCOL = 0x10;
// CHANNEL_DEF option (MS-RDPBCGR 2.2.1.3.4.1.1).
constexpr uint32_t CHANNEL_OPTION_SHOW_PROTOCOL = 0x00200000;

// VCChunkSize of the virtual channel capability set (MS-RDPBCGR
// 2.2.7.1.10): CHANNEL_CHUNK_LENGTH unless the host gives a size up to
// 16256. A size of 0 would never finish a message, and a larger one would
// not fit the TPKT length of one PDU.
constexpr uint32_t kChannelChunkLength = 1600;
constexpr uint32_t kMaxChannelChunkLength = 16256;

const rdpChannelDef* find_channel(IRdpChannels* channels, uint16_t channelId) {
    // Id 0 is a record the host has not assigned yet, never a channel.
    if (!channels || channelId == 0)
        return nullptr;
    for (const rdpChannelDef& channel : channels->staticChannels()) {
        if (channel.channelId == channelId)
            return &channel;
    }
    return nullptr;
}

const rdpChannelDef* find_channel(IRdpChannels* channels, const QByteArray& name) {
    if (!channels)
        return nullptr;
    for (const rdpChannelDef& channel : channels->staticChannels()) {
        if (channel.name == name)
            return &channel;
    }
    return nullptr;
}

}  // namespace

uint32_t rdpChannelSender::channelChunkSize() const {
    const uint32_t size = m_rdp.m_settings ? m_rdp.m_settings->VirtualChannelChunkSize : kChannelChunkLength;
    return size >= kChannelChunkLength && size <= kMaxChannelChunkLength ? size : kChannelChunkLength;
}

bool rdpChannelSender::rdpc_channel_send(const rdpChannelDef& channel, const uint8_t* data, size_t size) {
    if (size > std::numeric_limits<uint32_t>::max()) {
        RDP_WARN() << "message of" << size << "bytes does not fit the channel PDU length";
        return false;
    }
    const uint32_t chunkSize = channelChunkSize();
    const uint32_t show = (channel.options & CHANNEL_OPTION_SHOW_PROTOCOL) ? CHANNEL_FLAG_SHOW_PROTOCOL : 0;

    std::lock_guard<std::mutex> lock(m_mutex);
    size_t left = size;
    bool first = true;
    while (left > 0) {
        wStream* s = rdp_send_stream_init(m_rdp);
        const size_t chunk = std::min<size_t>(chunkSize, left);
        uint32_t flags = show;
        if (first)
            flags |= CHANNEL_FLAG_FIRST;
        if (chunk >= left)
            flags |= CHANNEL_FLAG_LAST;
        Stream_EnsureRemainingCapacity(s, kChannelPduHeaderLength + chunk);
        Stream_Put_U32(s, static_cast<uint32_t>(size));
        Stream_Put_U32(s, flags);
        Stream_Put_Bytes(s, data + (size - left), chunk);
        if (!rdp_send(m_rdp, s, channel.channelId)) {
            RDP_WARN() << "channel" << channel.name.constData() << "chunk of" << chunk << "bytes not sent,"
                       << (left - chunk) << "of" << size << "bytes left unsent";
            return false;
        }
        left -= chunk;
        first = false;
    }
    return true;
}

bool rdpChannelSender::rdp_send_channel_data(uint16_t channelId, const uint8_t* data, size_t size) {
    IRdpChannels* channels = m_rdp.context().channels.get();
    if (!channels) {
        RDP_WARN() << "context.channels is NULL";
        return false;
    }
    const rdpChannelDef* channel = find_channel(channels, channelId);
    if (!channel) {
        RDP_WARN() << "unknown" << "channel_id:" << channelId;
        return false;
    }
    return rdpc_channel_send(*channel, data, size);
}

bool rdpChannelSender::rdp_send_channel_data(const QByteArray& name, const uint8_t* data, size_t size) {
    IRdpChannels* channels = m_rdp.context().channels.get();
    if (!channels) {
        RDP_WARN() << "context.channels is NULL";
        return false;
    }
    const rdpChannelDef* channel = find_channel(channels, name);
    if (!channel) {
        RDP_WARN() << "unknown" << "channel_name:" << name.constData();
        return false;
    }
    if (channel->channelId == 0) {
        RDP_WARN() << "channel" << name.constData() << "has no channel id from the host";
        return false;
    }
    return rdpc_channel_send(*channel, data, size);
}
