/*
 * Supplies a playback device for the sound channel that makes no sound itself but passes each wave
 * block to the session's RdpApiAudio. The subsystem entry fills in the device's callbacks,
 * registers it with the plugin and then has the plugin announce itself. When a block is played,
 * the device looks up its format in the plugin's list by the current index, so that index and list
 * must match the data. Format checks and a duration calculation stand beside this as plain
 * functions.
 */
#include "channels/sound/Rdpsnd.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/RdpApiAudio.h"
#include "runtime/Stream.h"
#include "channels/sound/RdpsndPlugin.h"

#include <QDebug>

namespace {

// ---- the browser device

struct rdpsndHtmlPlugin final : rdpsndDevicePlugin {
    uint16_t formatTag = 0;
    uint16_t blockAlign = 0;
};

void rdpsnd_html_set_format(rdpsndDevicePlugin* device, const AUDIO_FORMAT& format) {
    auto* html = static_cast<rdpsndHtmlPlugin*>(device);
    html->formatTag = format.wFormatTag;
    html->blockAlign = format.nBlockAlign;
}

uint32_t rdpsnd_html_get_volume(rdpsndDevicePlugin*) {
    // The device's SetVolume discards its argument, so the answer does not change.
    return 0xFFFFFFFF;
}

void rdpsnd_html_play(rdpsndDevicePlugin* device, RDPSND_WAVE* wave) {
    rdpsndPlugin* rdpsnd = device->rdpsnd;
    // A negative index or one past the end of the list has no format to describe the block, which
    // is then dropped without a report.
    if (!rdpsnd || rdpsnd->currentFormat < 0 || rdpsnd->currentFormat >= rdpsnd->clientFormats.size())
        return;
    // Declared at this level so that whatever html_audio() puts in it lives until Play() has
    // returned.
    std::shared_ptr<RdpApiAudio> holder;
    RdpApiAudio* api = rdpsnd->html_audio(holder);
    if (!api)
        return;
    const AUDIO_FORMAT& format = rdpsnd->clientFormats[rdpsnd->currentFormat];
    // The browser confirms the block with the host's own time stamp.
    api->Play(rdpsnd->waveTimeStamp, uint16_t(rdpsnd->currentFormat), wave->cBlockNo, wave->data,
                    int(format.nSamplesPerSec), int(format.nChannels), int(format.wBitsPerSample));
}

}  // namespace

// ---- formats -----------------------------------------------------------------------------------

void rdpsnd_free_audio_formats(AUDIO_FORMATS& formats) {
    formats.clear();
}

int64_t rdpsnd_compute_audio_duration_nsecs(const AUDIO_FORMAT& format, int32_t bytes) {
    // 64-bit throughout: rate x channels of a hostile format may not wrap
    // to a divisor of 0.
    const int64_t perSecond = int64_t(format.nSamplesPerSec) * int64_t(format.nChannels);
    // Both values are divisors below, so a format with a zero in either yields a duration of 0.
    if (format.wBitsPerSample == 0 || perSecond == 0 || bytes <= 0)
        return 0;
    // Samples are counted across all channels, which is why the rate is multiplied by the channel
    // count. For 176400 bytes of 16-bit stereo at 44100 Hz this is 88200 samples, and 88200 per
    // second make 1000000000 ns.
    const int64_t samples = int64_t(bytes) * 8 / format.wBitsPerSample;
    return samples * 1000000000LL / perSecond;
}

bool rdpsnd_html_format_supported(const AUDIO_FORMAT& format) {
    // The rate has a lower bound only.
    return format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 && format.nChannels >= 1 &&
           format.nChannels <= 2 && format.nSamplesPerSec >= kMinSoundRate;
}

// ---- entries -----------------------------------------------------------------------------------

int rdpsnd_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints) {
    return svc_plugin_entry<rdpsndPlugin>(entryPoints);
}

int html_rdpc_rdpsnd_client_subsystem_entry(RDPC_RDPSND_DEVICE_ENTRY_POINTS* entryPoints) {
    if (!entryPoints || !entryPoints->rdpsnd || !entryPoints->pRegisterRdpsndDevice)
        return 1;
    auto* device = new rdpsndHtmlPlugin;
    device->FormatSupported = [](rdpsndDevicePlugin*, const AUDIO_FORMAT& f) { return rdpsnd_html_format_supported(f); };
    device->Open = [](rdpsndDevicePlugin*, const AUDIO_FORMAT&) {};
    device->SetFormat = &rdpsnd_html_set_format;
    device->GetVolume = &rdpsnd_html_get_volume;
    device->SetVolume = [](rdpsndDevicePlugin*, uint32_t) {};
    device->Start = [](rdpsndDevicePlugin*) {};
    device->Close = [](rdpsndDevicePlugin*) {};
    device->Free = [](rdpsndDevicePlugin*) {};
    device->WavePlay = &rdpsnd_html_play;
    rdpsndPlugin* rdpsnd = entryPoints->rdpsnd;
    if (!entryPoints->pRegisterRdpsndDevice(rdpsnd, device))
        return 1;
    // Comes after registration, so a plugin whose device was refused is not announced from here.
    rdpsnd->announceToSession();
    return 0;
}
