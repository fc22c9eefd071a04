#pragma once

// The engine's send half of the static virtual channels (MS-RDPBCGR
// 2.2.6.1): cuts one message into chunks and sends them on the channel's
// MCS channel id under its own mutex, so that no other message of any
// channel gets between them. The engine (rdpRdp) holds one.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <mutex>

class rdpRdp;
struct rdpChannelDef;

class rdpChannelSender {
public:
    explicit rdpChannelSender(rdpRdp& rdp) : m_rdp(rdp) {}
    rdpChannelSender(const rdpChannelSender&) = delete;
    rdpChannelSender& operator=(const rdpChannelSender&) = delete;

    // Sends one message on the channel: chunks of the virtual channel chunk
    // size, each behind a CHANNEL_PDU_HEADER with the whole message's
    // length, all under the send mutex. Stops at the first chunk the
    // transport refuses and answers false; a message of 0 bytes sends
    // nothing.
    bool rdpc_channel_send(const rdpChannelDef& channel, const uint8_t* data, size_t size);
    // The same for the static channel record with that MCS channel id, or
    // that name; false (and logged) when there is none.
    bool rdp_send_channel_data(uint16_t channelId, const uint8_t* data, size_t size);
    bool rdp_send_channel_data(const QByteArray& name, const uint8_t* data, size_t size);
    // The chunk size in use: the setting (the host's virtual channel
    // capability can change it), or 1600 when that is outside what
    // MS-RDPBCGR 2.2.7.1.10 allows.
    uint32_t channelChunkSize() const;

private:
    rdpRdp& m_rdp;
    // Held around all chunks of one channel message.
    std::mutex m_mutex;
};
