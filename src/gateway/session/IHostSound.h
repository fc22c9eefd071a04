#pragma once

class QByteArray;

// The host's sound output and audio input channels as the browser answers
// and feeds them.
class IHostSound {
public:
    virtual ~IHostSound() = default;

    // The sound redirection mode the browser asked for.
    virtual void setAudioMode(int mode) = 0;
    // The sound channel's confirmations (MS-RDPEA 2.2.3.2, 2.2.3.8); false
    // when the connection has no sound channel.
    virtual bool sendTrainingConfirm(unsigned short timestamp, unsigned short packSize) = 0;
    virtual bool sendWaveConfirm(unsigned short timestamp, unsigned char blockNo) = 0;
    // One piece of microphone PCM for the host's audio input channel
    // (MS-RDPEAI Data Incoming and Data PDUs), on the dynamic channel the
    // browser named; false when nothing could be written.
    virtual bool audin_receive_wave_data(int channelId, const QByteArray& wave) = 0;
};
