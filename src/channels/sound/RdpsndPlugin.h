#pragma once

#include "runtime/WarningEpisode.h"
#include "channels/sound/Rdpsnd.h"
#include "channels/framework/SvcPlugin.h"
#include "rdp/core/ChannelContract.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <chrono>
#include <cstdint>
#include <memory>

class RdpApiAudio;
struct rdpsndDevicePlugin;

class rdpsndPlugin final : public rdpSvcPlugin, public IRdpSoundChannel {
public:
    explicit rdpsndPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints);
    ~rdpsndPlugin() override;

    // ---- the browser's answers, through the session
    void rdpsnd_send_training_confirm_pdu(uint16_t timeStamp, uint16_t packSize) override;
    void rdpsnd_send_wave_confirm_pdu(uint16_t timeStamp, uint8_t blockNo) override;

    // One complete PDU of the channel: true when handled here, false when
    // left to the caller (in pass-through mode it then goes raw to the
    // browser).
    bool rdpsnd_recv_pdu(wStreamView* s);
    void rdpsnd_process_connect();
    void rdpsnd_process_terminate();

    void rdpsnd_set_subsystem(const QString& name) { subsystem = name; }
    void rdpsnd_set_device_name(const QString& name) { deviceName = name; }
    void rdpsnd_set_volume(uint32_t volume);
    void rdpsnd_recv_close_pdu();
    // Hands one block in the client format formatNo to the device.
    void rdpsnd_play_wave_data(uint16_t formatNo, uint8_t blockNo, const QByteArray& data);
    bool rdpsnd_load_sound_device(const QString& name, const QString& device);
    bool rdpsnd_register_device_plugin(rdpsndDevicePlugin* device);
    void rdpsnd_send_wave_confirm(const RDPSND_WAVE& wave);

    // The browser's sound part, or null (logged) when the browser side is
    // gone; holder keeps it alive for the call.
    RdpApiAudio* html_audio(std::shared_ptr<RdpApiAudio>& holder);
    // The session takes this channel's answers from now on.
    void announceToSession();

    uint8_t blockNo = 0;
    int32_t currentFormat = -1;
    AUDIO_FORMATS serverFormats;
    AUDIO_FORMATS clientFormats;
    bool expectingWave = false;
    // The awaited Wave belongs to a Wave Info that named no client format.
    bool dropWave = false;
    uint8_t waveData[4] = {};
    uint16_t waveTimeStamp = 0;
    bool isOpen = false;
    QString subsystem;
    QString deviceName;
    std::unique_ptr<rdpsndDevicePlugin> device;
    std::chrono::steady_clock::time_point clockOrigin;
    int64_t playoutEnd = 0;

private:
    void rdpsnd_recv_server_audio_formats_pdu(wStreamView* s, bool passThrough);
    void rdpsnd_select_supported_audio_formats(bool passThrough);
    void rdpsnd_send_client_audio_formats();
    void rdpsnd_send_quality_mode_pdu();
    bool recvTraining(wStreamView* s, bool passThrough);
    bool recvWaveInfo(wStreamView* s);
    void recvWave(wStreamView* s);
    void sendPdu(wStream* s);
    // One PDU; rdpsnd_recv_pdu ends the run of refusals when it refused
    // nothing.
    bool receivePdu(wStreamView* s);
    // A PDU (or its wave) refused: true when the warning is to be written,
    // the first of a run of refusals.
    bool refuse();
    bool m_announced = false;
    WarningEpisode m_refused;
    uint64_t m_refusals = 0;
};
