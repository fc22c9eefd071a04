#pragma once

// What an RDP session relays between the browser and its connection's
// virtual channels beyond the data the browser sends on them: the browser's
// sound answers for the sound output channel, the microphone's sound for
// the host's audio input channel, the sound channel a pass-through browser
// keeps for the server, and the seamless-window agent's sending channel.
// It holds the references to those channels of the current connection and
// the browser's audio mode. It is the browser side's host sound and host
// clipboard (IHostSound, IHostClipboard).

#include "gateway/session/IHostClipboard.h"
#include "gateway/session/IHostSound.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

class IRdpClipboardChannel;
class IRdpSoundChannel;
class rdpContext;
struct rdpState;

class SessionChannelRelay final : public IHostSound, public IHostClipboard {
public:
    // What the relay reaches of its RDP session: the current context (whose
    // channel manager takes the microphone's sound) and the display record
    // (which names the sound channel a pass-through browser keeps).
    // References to the session's own members, valid as long as the session.
    struct View {
        const std::shared_ptr<rdpContext>& context;
        rdpState& displayState;
    };

    explicit SessionChannelRelay(const View& view) : m_view(view) {}
    SessionChannelRelay(const SessionChannelRelay&) = delete;
    SessionChannelRelay& operator=(const SessionChannelRelay&) = delete;

    // ---- sound output
    // The connection's sound output channel, once its browser device is
    // registered: the browser's training and play answers go through it and
    // are dropped while there is none.
    IRdpSoundChannel* soundPlugin() const { return m_soundPlugin; }
    void setSoundPlugin(IRdpSoundChannel* channel) { m_soundPlugin = channel; }
    // That channel goes: the reference is cleared if it is still the one
    // (a renewed connection's channel may already have taken its place).
    void clearSoundPlugin(IRdpSoundChannel* channel);
    bool sendTrainingConfirm(unsigned short timestamp, unsigned short packSize) override;
    bool sendWaveConfirm(unsigned short timestamp, unsigned char blockNo) override;
    // The browser's "redirect-audio" value: the sound output channel id a
    // pass-through browser keeps for the server (its PDUs go to the sound
    // channel's plugin, not raw to the browser).
    int audioMode() const { return m_audioMode; }
    void setAudioMode(int mode) override;

    // ---- sound input
    // The dynamic channel id of the host's audio input channel (0: none
    // created yet); the channel manager stores it when the host creates it.
    uint32_t audioInputChannelId() const { return m_audioInputChannelId; }
    void setAudioInputChannelId(uint32_t channelId) { m_audioInputChannelId = channelId; }
    // One piece of microphone sound for the host's audio input channel;
    // false without a connection or when it did not go out.
    bool audin_receive_wave_data(uint32_t channelId, const QByteArray& wave);
    // The same with the id as the browser side keeps it.
    bool audin_receive_wave_data(int channelId, const QByteArray& wave) override;

    // ---- the clipboard channel of the current connection
    bool hasClipboardChannel() const override;
    void cliprdr_send_text_format_list() override;
    void setClipboardRequestedFormat(unsigned int format) override;
    void cliprdr_send_format_data_request(unsigned int format) override;
    void cliprdr_send_format_data_response(const void* data, unsigned int length) override;

    // ---- the seamless-window agent's sending channel ("RIRUZAD")
    // How the current connection's sending channel sends one message: true
    // when it went out. Set when that channel opens, cleared whenever a
    // static channel plugin of the session terminates (before it is
    // deleted), so it never outlives the plugin it reaches.
    using AgentChannelSend = std::function<bool(const char* data, unsigned int length)>;
    void setAgentChannel(AgentChannelSend send) { m_agentChannel = std::move(send); }
    void clearAgentChannel() { m_agentChannel = nullptr; }
    bool hasAgentChannel() const { return bool(m_agentChannel); }
    // False without a sending channel or when the channel refused the bytes.
    bool sendOnAgentChannel(const char* data, unsigned int length);

private:
    // The current context's clipboard channel; null without one.
    IRdpClipboardChannel* clipboard() const;

    View m_view;
    uint32_t m_audioInputChannelId = 0;
    AgentChannelSend m_agentChannel;
    IRdpSoundChannel* m_soundPlugin = nullptr;
    int m_audioMode = 0;
};
