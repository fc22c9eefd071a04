#pragma once

// The sound output channel "rdpsnd" (MS-RDPEA, client side, static channel
// only). It agrees PCM formats with the host, takes the host's wave blocks
// and hands each one to its sound device; the one device of this server,
// the browser device, forwards them to the browser, which plays them and
// answers training and every block itself: those answers come back through
// the session (IRdpSoundChannel). Everything runs on the connection thread.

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
class rdpsndPlugin;

// MS-RDPEA 2.2.1 msgType values.
enum : uint8_t {
    SNDC_CLOSE = 0x01,
    SNDC_WAVE = 0x02,
    SNDC_SETVOLUME = 0x03,
    SNDC_WAVECONFIRM = 0x05,
    SNDC_TRAINING = 0x06,
    SNDC_FORMATS = 0x07,
    SNDC_QUALITYMODE = 0x0C,
    SNDC_WAVE2 = 0x0D,
};
// MS-RDPEA 2.2.2.2 dwFlags.
constexpr uint32_t TSSNDCAPS_ALIVE = 0x00000001;
constexpr uint32_t TSSNDCAPS_VOLUME = 0x00000002;
constexpr uint16_t HIGH_QUALITY = 0x0002;
constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
// The version this client announces.
constexpr uint16_t kRdpsndClientVersion = 6;

// One AUDIOFORMAT (MS-RDPEA 2.2.2.1.1) with its cbSize extra bytes.
struct AUDIO_FORMAT {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
    QByteArray data;
};
using AUDIO_FORMATS = QVector<AUDIO_FORMAT>;

void rdpsnd_free_audio_formats(AUDIO_FORMATS& formats);

// Length of `bytes` of sound in the format, in nanoseconds; 0 for a format
// without samples (no bits, rate or channels).
int64_t rdpsnd_compute_audio_duration_nsecs(const AUDIO_FORMAT& format, int32_t bytes);

// One block handed to a device.
struct RDPSND_WAVE {
    QByteArray data;
    uint16_t wFormatNo = 0;
    uint8_t cBlockNo = 0;
    // The time stamp the block's confirmation carries.
    uint16_t wTimeStampB = 0;
    // End of the block on the playout clock.
    int64_t wLocalTimeB = 0;
};

// A sound device: absent operations are null.
struct rdpsndDevicePlugin {
    virtual ~rdpsndDevicePlugin() = default;

    rdpsndPlugin* rdpsnd = nullptr;
    bool (*FormatSupported)(rdpsndDevicePlugin* device, const AUDIO_FORMAT& format) = nullptr;
    void (*Open)(rdpsndDevicePlugin* device, const AUDIO_FORMAT& format) = nullptr;
    void (*SetFormat)(rdpsndDevicePlugin* device, const AUDIO_FORMAT& format) = nullptr;
    uint32_t (*GetVolume)(rdpsndDevicePlugin* device) = nullptr;
    void (*SetVolume)(rdpsndDevicePlugin* device, uint32_t value) = nullptr;
    void (*Play)(rdpsndDevicePlugin* device, const QByteArray& data) = nullptr;
    void (*Start)(rdpsndDevicePlugin* device) = nullptr;
    void (*Close)(rdpsndDevicePlugin* device) = nullptr;
    void (*Free)(rdpsndDevicePlugin* device) = nullptr;
    void (*WaveDecode)(rdpsndDevicePlugin* device, RDPSND_WAVE* wave) = nullptr;
    void (*WavePlay)(rdpsndDevicePlugin* device, RDPSND_WAVE* wave) = nullptr;
    void (*WaveConfirm)(rdpsndDevicePlugin* device, RDPSND_WAVE* wave) = nullptr;
};

// What a device subsystem's entry is handed.
struct RDPC_RDPSND_DEVICE_ENTRY_POINTS {
    rdpsndPlugin* rdpsnd = nullptr;
    // Registers the device (the plugin owns it from then on); false when
    // the plugin already has one (the device is freed).
    bool (*pRegisterRdpsndDevice)(rdpsndPlugin* rdpsnd, rdpsndDevicePlugin* device) = nullptr;
    QString deviceName;
};

// Row "rdpsnd" of the add-in table; 1 when the plugin was built.
int rdpsnd_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints);
// Subsystem "static" of "rdpsnd": the browser device.
int html_rdpc_rdpsnd_client_subsystem_entry(RDPC_RDPSND_DEVICE_ENTRY_POINTS* entryPoints);

// The lowest host rate the browser's sound path takes: telephone sound.
// Every block is converted to 22050 or 44100 Hz, so a lower rate only
// multiplies what one block costs (1 Hz makes each byte 22050 bytes).
constexpr uint32_t kMinSoundRate = 8000;

// The largest message a host may send on the sound channel: a wave block
// is a fraction of a second of sound (8 MiB is over 40 s of 48 kHz
// stereo), and no larger block could be converted for the browser.
constexpr uint32_t kMaxSoundMessageBytes = 8u * 1024 * 1024;
// The formats kept of one host format list, and the extra bytes one of
// them may carry (MS-RDPEA 2.2.2.1.1 cbSize). A host offers a few dozen
// formats, whose extra bytes (ADPCM coefficients, an extensible format's
// channel mask, a codec's configuration) take tens of bytes; a format with
// more is left out, and the formats after the first kMaxSoundFormats are
// not read.
constexpr int kMaxSoundFormats = 1024;
constexpr uint16_t kMaxSoundFormatExtraBytes = 256;

// Whether the browser's sound path can carry the format: PCM of 16-bit
// samples in one or two channels (its coders read 16-bit samples and frame
// at most two channels), at kMinSoundRate or more.
bool rdpsnd_html_format_supported(const AUDIO_FORMAT& format);
