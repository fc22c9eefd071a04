#pragma once

// One of the RDP session's stand-ins for the objects of the layers above it
// (session/Unconnected.h tells when they are used).

#include "rdp/core/ChannelContract.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <memory>

// A channel manager without channel add-ins: the static channel list holds
// the channels the settings chose (so the host sees the client it will see
// once the channels are there), and what the host sends on them is taken
// and dropped.
class UnconnectedChannels final : public IRdpChannels {
public:
    // The largest static channel count (MS-RDPBCGR 2.2.1.3.4).
    static constexpr int kMaxChannels = 31;

    void rdpc_channels_attach(std::weak_ptr<rdpContext>) override {}
    void rdpc_channels_pre_connect() override {}
    void setPassThroughChannelId(int) override {}
    QVector<rdpChannelDef>& staticChannels() override { return m_channels; }
    bool rdpc_channel_process(wStreamView*, uint16_t) override { return true; }
    uint64_t rdpc_channels_refused_pdus() const override { return 0; }
    void setSession(std::weak_ptr<IRdpSession>) override {}
    // Adds the channel named by the description's first element (its
    // first 7 bytes, MS-RDPBCGR 2.2.1.3.4.1 CHANNEL_DEF) once.
    bool rdpc_client_load_static_channel_addin(const QStringList& description) override;
    void rdpc_channels_post_connect(int) override {}
    void rdpc_channels_on_disconnect() override {}
    void rdpc_channels_close() override {}
    bool rdpc_channels_check_fds() override { return true; }
    void rdpc_channels_free() override {}
    // Nothing the browser sends reaches a channel: there is none.
    bool browser_send_channel_data(int, const uint8_t*, size_t) override { return false; }
    bool browser_send_channel_data(const QByteArray&, const uint8_t*, size_t) override { return false; }
    bool browser_write_dvc_data(uint32_t, const uint8_t*, size_t) override { return false; }
    IRdpClipboardChannel* clipboardChannel() override { return nullptr; }
    IRdpDisplayControl* GetDispContext() override { return nullptr; }
    bool audin_receive_wave_data(uint32_t, const QByteArray&) override { return false; }

private:
    QVector<rdpChannelDef> m_channels;
};
