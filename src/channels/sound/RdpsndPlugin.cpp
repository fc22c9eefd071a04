/*
 * Drives the sound channel from the host's PDUs: rdpsnd_recv_pdu takes one whole PDU, and
 * receivePdu sorts it by msgType to the handlers for formats, training, waves, volume and close.
 * rdpsnd_process_connect has to load a device before the formats arrive, because clientFormats
 * takes in just what that device supports. A block comes as two PDUs, so recvWaveInfo leaves its
 * number, time stamp, first four bytes and the expectingWave flag for recvWave, which passes the
 * joined block to rdpsnd_play_wave_data. Replies are written into a stream by startPdu and leave
 * through sendPdu.
 */
#include "channels/sound/RdpsndPlugin.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/RdpApiAudio.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"
#include "settings/AddinProvider.h"

#include <QDebug>

#include <algorithm>
#include <csignal>
#include <pthread.h>

namespace {

// SNDPROLOG (MS-RDPEA 2.2.1): msgType, bPad, BodySize.
constexpr size_t kHeaderLength = 4;
// AUDIOFORMAT without its extra bytes (MS-RDPEA 2.2.2.1.1).
constexpr size_t kFormatLength = 18;
// The Client Audio Formats PDU's fields before its formats, and the most
// its BodySize can count.
constexpr size_t kClientFormatsFixedLength = 20;
constexpr size_t kMaxBodyLength = 0xFFFF;
// The volume announced without a device that tells its own.
constexpr uint32_t kDefaultVolume = 0x7FFF7FFF;

// A PDU with its SNDPROLOG; BodySize is filled in when it is sent.
void startPdu(wStream& s, uint8_t msgType) {
    Stream_SetOffset(&s, 0);
    Stream_Put_U8(&s, msgType);
    Stream_Put_U8(&s, 0);
    Stream_Put_U16(&s, 0);
}

}  // namespace

// ---- life cycle --------------------------------------------------------------------------------

rdpsndPlugin::rdpsndPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints)
    : rdpSvcPlugin(entryPoints, channel_name(STR_SVC_RDPSND), CHANNEL_OPTION_INITIALIZED | CHANNEL_OPTION_ENCRYPT_RDP),
      clockOrigin(std::chrono::steady_clock::now()) {
    // With a message held to 8 MiB, the size of a block fits the int cast in recvWave and the
    // int32_t that the duration computation takes.
    reassembly.setMaxMessage(kMaxSoundMessageBytes);
    // Each callback gets the base pointer. The static_cast holds because these callbacks are set
    // on the base part of an rdpsndPlugin and nowhere else in this class.
    connect_callback = [](rdpSvcPlugin* p) { static_cast<rdpsndPlugin*>(p)->rdpsnd_process_connect(); };
    receive_callback = [](rdpSvcPlugin* p, wStreamView* s) {
        return static_cast<rdpsndPlugin*>(p)->rdpsnd_recv_pdu(s) ? 1 : 0;
    };
    terminate_callback = [](rdpSvcPlugin* p) { static_cast<rdpsndPlugin*>(p)->rdpsnd_process_terminate(); };
    // The connection thread does not take SIGIO.
    sigset_t mask;
    // pthread_sigmask changes the calling thread alone, and threads that one starts later inherit
    // the mask. The constructor therefore has to run on the connection thread.
    sigemptyset(&mask);
    sigaddset(&mask, SIGIO);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    // A plugin whose channel did not register is not published, so announceToSession does nothing
    // for it. Publishing does not tell the session yet.
    if (registered() && channels)
        channels->sound = this;
}

// Withdraws the channel only while it is still the published one, so a plugin that has since taken
// its place keeps it. The session is told null before the device is freed, and just when it was
// told of this channel earlier.
rdpsndPlugin::~rdpsndPlugin() {
    if (channels && channels->sound == this) {
        channels->sound = nullptr;
        if (m_announced && channels->links().soundChannelChanged)
            channels->links().soundChannelChanged(nullptr);
    }
    if (device && device->Free)
        device->Free(device.get());
}

// Tells the session once: a repeated call, or a call on a channel that is not the published one,
// changes nothing. The destructor reads m_announced to decide whether a null has to follow.
void rdpsndPlugin::announceToSession() {
    if (m_announced || !channels || channels->sound != this)
        return;
    m_announced = true;
    if (channels->links().soundChannelChanged)
        channels->links().soundChannelChanged(this);
}

// Tries the configured subsystem, then static, pulse and alsa, until one has registered a device.
// The test is on device and not on the result of the load, since a device arrives through
// pRegisterRdpsndDevice while the entry runs.
void rdpsndPlugin::rdpsnd_process_connect() {
    if (!subsystem.isEmpty()) {
        // Here no device is loaded at all, not even the fallbacks, so clientFormats stays empty
        // and the host's format list is answered with a count of zero.
        if (subsystem == QLatin1String("fake"))
            return;
        rdpsnd_load_sound_device(subsystem, deviceName);
    }
    if (!device)
        rdpsnd_load_sound_device(QStringLiteral("static"), QString());
    if (!device)
        rdpsnd_load_sound_device(QStringLiteral("pulse"), QString());
    if (!device)
        rdpsnd_load_sound_device(QStringLiteral("alsa"), QStringLiteral("default"));
    if (!device)
        qDebug("Warning %s (%d): no sound device.\n", "rdpsnd_process_connect", 904);
}

// Close runs before Free, and the pointer is emptied after both. A block that still arrives is
// then dropped in recvWave, and a later connect can register a device again.
void rdpsndPlugin::rdpsnd_process_terminate() {
    if (device) {
        if (device->Close)
            device->Close(device.get());
        if (device->Free)
            device->Free(device.get());
        device.reset();
    }
    isOpen = false;
    rdpsnd_free_audio_formats(serverFormats);
    rdpsnd_free_audio_formats(clientFormats);
}

bool rdpsndPlugin::rdpsnd_load_sound_device(const QString& name, const QString& deviceName) {
    const rdpAddinEntry entry = rdpc_load_channel_addin_entry(QStringLiteral("rdpsnd"), name, QString(), 0);
    if (!entry.soundDevice)
        return false;
    // The entry points live on this stack frame, so a subsystem may use them during the call only
    // and has to copy the device name if it needs it later. Its return code 0 means success.
    RDPC_RDPSND_DEVICE_ENTRY_POINTS points;
    points.rdpsnd = this;
    points.pRegisterRdpsndDevice = [](rdpsndPlugin* p, rdpsndDevicePlugin* d) { return p->rdpsnd_register_device_plugin(d); };
    points.deviceName = deviceName;
    return entry.soundDevice(&points) == 0;
}

bool rdpsndPlugin::rdpsnd_register_device_plugin(rdpsndDevicePlugin* newDevice) {
    if (device) {
        qDebug("Warning %s (%d): existing device, abort.\n", "rdpsnd_register_device_plugin", 669);
        delete newDevice;
        return false;
    }
    device.reset(newDevice);
    device->rdpsnd = this;
    // Assigned at registration, so it replaces any WaveConfirm the device brought along. A device
    // with its own WavePlay can call it when it is done with a block; for the others
    // rdpsnd_play_wave_data does so.
    device->WaveConfirm = [](rdpsndDevicePlugin* d, RDPSND_WAVE* wave) {
        if (d->rdpsnd)
            d->rdpsnd->rdpsnd_send_wave_confirm(*wave);
    };
    return true;
}

RdpApiAudio* rdpsndPlugin::html_audio(std::shared_ptr<RdpApiAudio>& holder) {
    // Having no session is not logged. The log line is kept for a session whose audio link is
    // gone.
    if (!channels || !channels->session())
        return nullptr;
    holder = channels->audioLink();
    if (!holder) {
        CHANNEL_LOG_LOCK_FAILED("rdpsnd_html", "html_audio");
        return nullptr;
    }
    return holder.get();
}

// ---- sent PDUs ---------------------------------------------------------------------------------

void rdpsndPlugin::sendPdu(wStream* s) {
    // The offset at entry marks the end of the PDU, so the caller must have written its last field
    // there. BodySize, at bytes 2 and 3, leaves out the 4-byte header: a training confirm of 8
    // bytes carries 4. The offset is then put back to the end before the stream is handed on.
    const size_t length = Stream_Offset(s);
    Stream_SetOffset(s, 2);
    Stream_Put_U16(s, uint16_t(length - kHeaderLength));
    Stream_SetOffset(s, length);
    svc_plugin_send(s);
}

void rdpsndPlugin::rdpsnd_send_client_audio_formats() {
    // Counts the exact size before the stream is made. Two PCM formats without extra bytes give 4
    // + 20 + 2 * 18 = 60 bytes, of which BodySize counts 56.
    size_t length = kHeaderLength + kClientFormatsFixedLength;
    for (const AUDIO_FORMAT& f : clientFormats)
        length += kFormatLength + size_t(f.cbSize);
    const uint32_t volume = device && device->GetVolume ? device->GetVolume(device.get()) : kDefaultVolume;
    // MS-RDPEA 2.2.2.2: Client Audio Formats and Version.
    wStream s(wStream::Heap, uint32_t(length));
    startPdu(s, SNDC_FORMATS);
    Stream_Put_U32(&s, TSSNDCAPS_ALIVE | TSSNDCAPS_VOLUME);
    Stream_Put_U32(&s, volume);
    Stream_Put_U32(&s, 0);  // dwPitch
    Stream_Put_U16(&s, 0);  // wDGramPort
    Stream_Put_U16(&s, uint16_t(clientFormats.size()));
    Stream_Put_U8(&s, 0);   // cLastBlockConfirmed
    Stream_Put_U16(&s, kRdpsndClientVersion);
    Stream_Put_U8(&s, 0);   // bPad
    for (const AUDIO_FORMAT& f : clientFormats) {
        Stream_Put_U16(&s, f.wFormatTag);
        Stream_Put_U16(&s, f.nChannels);
        Stream_Put_U32(&s, f.nSamplesPerSec);
        Stream_Put_U32(&s, f.nAvgBytesPerSec);
        Stream_Put_U16(&s, f.nBlockAlign);
        Stream_Put_U16(&s, f.wBitsPerSample);
        Stream_Put_U16(&s, f.cbSize);
        // The data holds exactly cbSize bytes: the parser sized it so, and a format whose extra
        // bytes were skipped never entered the list.
        if (f.cbSize)
            Stream_Put_Bytes(&s, f.data.constData(), f.cbSize);
    }
    sendPdu(&s);
}

void rdpsndPlugin::rdpsnd_send_quality_mode_pdu() {
    // MS-RDPEA 2.2.2.3: Quality Mode.
    wStream s(wStream::Stack, 8);
    startPdu(s, SNDC_QUALITYMODE);
    Stream_Put_U16(&s, HIGH_QUALITY);
    Stream_Put_U16(&s, 0);
    sendPdu(&s);
}

void rdpsndPlugin::rdpsnd_send_training_confirm_pdu(uint16_t timeStamp, uint16_t packSize) {
    // MS-RDPEA 2.2.3.2: Training Confirm.
    wStream s(wStream::Stack, 8);
    startPdu(s, SNDC_TRAINING);
    Stream_Put_U16(&s, timeStamp);
    Stream_Put_U16(&s, packSize);
    sendPdu(&s);
}

void rdpsndPlugin::rdpsnd_send_wave_confirm_pdu(uint16_t timeStamp, uint8_t confirmedBlockNo) {
    // MS-RDPEA 2.2.3.8: Wave Confirm.
    wStream s(wStream::Stack, 8);
    startPdu(s, SNDC_WAVECONFIRM);
    Stream_Put_U16(&s, timeStamp);
    Stream_Put_U8(&s, confirmedBlockNo);
    Stream_Put_U8(&s, 0);
    sendPdu(&s);
}

void rdpsndPlugin::rdpsnd_send_wave_confirm(const RDPSND_WAVE& wave) {
    // Sends the stamp that rdpsnd_play_wave_data worked out, not the one the host put in the Wave
    // Info.
    rdpsnd_send_wave_confirm_pdu(wave.wTimeStampB, wave.cBlockNo);
}

// ---- received PDUs -----------------------------------------------------------------------------

bool rdpsndPlugin::rdpsnd_recv_pdu(wStreamView* s) {
    // The result cannot tell a refusal: false also stands for a PDU left to the caller, and a Wave
    // Info with an unknown format is refused yet returns true. So the refusal count is compared,
    // and a PDU that did not raise it ends the run.
    const uint64_t before = m_refusals;
    const bool result = receivePdu(s);
    if (m_refusals == before)
        m_refused.taken();
    return result;
}

bool rdpsndPlugin::refuse() {
    // The count goes up even when no warning is due; otherwise rdpsnd_recv_pdu would take the PDU
    // as accepted and end the run.
    ++m_refusals;
    return m_refused.refused();
}

bool rdpsndPlugin::receivePdu(wStreamView* s) {
    // A Wave PDU has no msgType, just four bytes of padding in front of its sound, so the PDU
    // after a Wave Info is taken as the block whatever it holds. The flag is cleared first, so the
    // PDU after that is read by its header again even if this block is dropped.
    if (expectingWave) {
        expectingWave = false;
        recvWave(s);
        return true;
    }
    uint8_t msgType = 0;
    uint8_t pad = 0;
    uint16_t bodySize = 0;
    Stream_Read_U8(s, msgType);
    Stream_Read_U8(s, pad);
    Stream_Read_U16(s, bodySize);
    if (Stream_ReadFailed(s)) {
        if (refuse())
            CHANNEL_WARN() << "sound PDU shorter than its header: dropped";
        return false;
    }
    const bool passThrough = channels && channels->passThrough();
    switch (msgType) {
    // The list is read in pass-through mode too, since Wave Infos are handled here in both modes
    // and need clientFormats. The false result then leaves the PDU to the caller as well.
    case SNDC_FORMATS:
        rdpsnd_recv_server_audio_formats_pdu(s, passThrough);
        return !passThrough;
    case SNDC_TRAINING:
        return recvTraining(s, passThrough);
    case SNDC_WAVE:
        return recvWaveInfo(s);
    case SNDC_SETVOLUME: {
        if (passThrough)
            return false;
        uint32_t volume = 0;
        if (!Stream_Read_U32(s, volume)) {
            if (refuse())
                CHANNEL_WARN() << "Volume PDU cut short: dropped";
            return false;
        }
        rdpsnd_set_volume(volume);
        return true;
    }
    case SNDC_CLOSE:
        if (passThrough)
            return false;
        rdpsnd_recv_close_pdu();
        return true;
    // Left to the caller without the warning that the default case writes.
    case 39:
        return false;
    default:
        qDebug("Warning %s (%d): unknown msgType %d\n", "rdpsnd_recv_pdu", 652, int(msgType));
        return false;
    }
}

void rdpsndPlugin::rdpsnd_recv_server_audio_formats_pdu(wStreamView* s, bool passThrough) {
    // A PDU cut short leaves both lists as they are (the host was told
    // the client formats in use); a whole one replaces them.
    // MS-RDPEA 2.2.2.1: dwFlags, dwVolume, dwPitch, wDGramPort, then the
    // format count, cLastBlockConfirmed, wVersion, bPad and the formats.
    uint16_t count = 0;
    uint8_t lastBlock = 0;
    uint16_t version = 0;
    uint8_t pad = 0;
    // Skips three 4-byte fields and the 2-byte port: 3 * 4 + 2 = 14.
    Stream_SafeSkip(s, 14);
    Stream_Read_U16(s, count);
    Stream_Read_U8(s, lastBlock);
    Stream_Read_U16(s, version);
    Stream_Read_U8(s, pad);
    if (Stream_ReadFailed(s)) {
        if (refuse())
            CHANNEL_WARN() << "Server Audio Formats PDU cut short: dropped";
        return;
    }
    AUDIO_FORMATS formats;
    // The count is only the host's word, so the reserve is also bounded by what the PDU can still
    // hold: with 180 bytes left it is at most 10 formats of 18 bytes, whatever the count says.
    formats.reserve(int(std::min<size_t>({count, Stream_Left(s) / kFormatLength, size_t(kMaxSoundFormats)})));
    size_t largeExtras = 0;
    const uint16_t read = std::min<uint16_t>(count, uint16_t(kMaxSoundFormats));
    for (uint16_t i = 0; i < read; ++i) {
        AUDIO_FORMAT f;
        Stream_Read_U16(s, f.wFormatTag);
        Stream_Read_U16(s, f.nChannels);
        Stream_Read_U32(s, f.nSamplesPerSec);
        Stream_Read_U32(s, f.nAvgBytesPerSec);
        Stream_Read_U16(s, f.nBlockAlign);
        Stream_Read_U16(s, f.wBitsPerSample);
        Stream_Read_U16(s, f.cbSize);
        const bool large = f.cbSize > kMaxSoundFormatExtraBytes;
        if (large) {
            // The extra bytes are stepped over without being stored, so the reader stands at the
            // next format and the rest of the list can still be used.
            Stream_SafeSkip(s, f.cbSize);
        } else if (!Stream_ReadFailed(s) && f.cbSize) {
            f.data.resize(f.cbSize);
            Stream_Read(s, f.data.data(), f.cbSize);
        }
        if (Stream_ReadFailed(s)) {
            if (refuse())
                CHANNEL_WARN() << "Server Audio Formats PDU: format" << i << "of" << count << "cut short: dropped";
            return;
        }
        // Leaving a format out moves the later ones down a place. That does no harm, because the
        // host names formats by their place in the client's answer and not in its own list.
        if (large) {
            ++largeExtras;
            continue;
        }
        formats.append(std::move(f));
    }
    if (largeExtras)
        CHANNEL_WARN() << "Server Audio Formats PDU:" << largeExtras << "formats left out, their extra bytes pass"
                       << kMaxSoundFormatExtraBytes << "bytes";
    if (read < count)
        CHANNEL_WARN() << "Server Audio Formats PDU:" << (count - read) << "formats after the first"
                       << kMaxSoundFormats << "left out";
    serverFormats = std::move(formats);
    blockNo = lastBlock;
    // The selection has to come before the answer, which is written from clientFormats. In
    // pass-through mode the lists are renewed but no answer leaves from here.
    rdpsnd_select_supported_audio_formats(passThrough);
    if (passThrough)
        return;
    rdpsnd_send_client_audio_formats();
    if (version > 5)
        rdpsnd_send_quality_mode_pdu();
}

void rdpsndPlugin::rdpsnd_select_supported_audio_formats(bool passThrough) {
    rdpsnd_free_audio_formats(clientFormats);
    // The formats in use are indexes into the new list.
    currentFormat = -1;
    // With -1 matching no format number and the device marked closed, the first usable Wave Info
    // after a new list calls SetFormat and then Open, even if the format number is the same as
    // before.
    isOpen = false;
    // The answer's BodySize is 16-bit (MS-RDPEA 2.2.1): a format that would
    // take the list past it is left out, so every index the host may name
    // is one the answer really carries.
    size_t body = kClientFormatsFixedLength;
    size_t dropped = 0;
    size_t tooSlow = 0;
    if (device && device->FormatSupported)
        for (const AUDIO_FORMAT& f : serverFormats) {
            if (!device->FormatSupported(device.get(), f)) {
                // Counted when its rate alone keeps the format out.
                AUDIO_FORMAT atFloor = f;
                // The format is asked about again with its rate raised to the floor. With the
                // browser device, 16-bit mono at 4000 Hz counts as too slow, while 8-bit sound at
                // 4000 Hz does not, because it would be refused at 8000 Hz too.
                atFloor.nSamplesPerSec = kMinSoundRate;
                if (f.nSamplesPerSec < kMinSoundRate && device->FormatSupported(device.get(), atFloor))
                    ++tooSlow;
                continue;
            }
            const size_t length = kFormatLength + size_t(f.cbSize);
            // A format with 256 extra bytes takes 274: after 239 of them the body is 20 + 239 *
            // 274 = 65506, and one more would make 65780, past 65535. The loop goes on, since a
            // shorter format may still fit.
            if (body + length > kMaxBodyLength) {
                ++dropped;
                continue;
            }
            body += length;
            clientFormats.append(f);
        }
    if (dropped)
        CHANNEL_WARN() << "Server Audio Formats PDU:" << dropped
                       << "formats left out, the answer would pass its largest body of" << kMaxBodyLength << "bytes";
    if (tooSlow)
        CHANNEL_WARN() << "Server Audio Formats PDU:" << tooSlow << "formats left out, their rate is below"
                       << kMinSoundRate << "Hz";
    // Settings are needed for the last step alone. Without them the lists are already complete,
    // and the caller still sends the answer.
    const std::shared_ptr<rdpSettings> settings = channels ? channels->settings() : nullptr;
    if (!settings) {
        CHANNEL_LOG_LOCK_FAILED("rdpsnd_main", "rdpsnd_select_supported_audio_formats");
        return;
    }
    if (settings->AudioPlayback && !passThrough) {
        std::shared_ptr<RdpApiAudio> holder;
        if (RdpApiAudio* api = html_audio(holder))
            api->Async(true);
    }
}

bool rdpsndPlugin::recvTraining(wStreamView* s, bool passThrough) {
    if (passThrough)
        return false;
    // MS-RDPEA 2.2.3.1: Training.
    uint16_t timeStamp = 0;
    uint16_t packSize = 0;
    Stream_Read_U16(s, timeStamp);
    Stream_Read_U16(s, packSize);
    if (Stream_ReadFailed(s)) {
        if (refuse())
            CHANNEL_WARN() << "Training PDU cut short: dropped";
        return false;
    }
    // No confirmation is sent from here: the browser's answer comes back later through
    // rdpsnd_send_training_confirm_pdu. Without an audio link the PDU still counts as handled.
    std::shared_ptr<RdpApiAudio> holder;
    if (RdpApiAudio* api = html_audio(holder))
        api->Training(timeStamp, packSize);
    return true;
}

bool rdpsndPlugin::recvWaveInfo(wStreamView* s) {
    // MS-RDPEA 2.2.3.3: Wave Info; its Wave PDU (2.2.3.4) comes next.
    uint16_t timeStamp = 0;
    uint16_t formatNo = 0;
    uint8_t block = 0;
    uint8_t lead[4] = {};
    Stream_Read_U16(s, timeStamp);
    Stream_Read_U16(s, formatNo);
    Stream_Read_U8(s, block);
    Stream_SafeSkip(s, 3);
    Stream_Read(s, lead, 4);
    if (Stream_ReadFailed(s)) {
        if (refuse())
            CHANNEL_WARN() << "Wave Info PDU cut short: dropped";
        return false;
    }
    waveTimeStamp = timeStamp;
    blockNo = block;
    std::copy(lead, lead + 4, waveData);
    // Set for an unknown format too, because its Wave PDU follows all the same and would otherwise
    // be read as a PDU header. A Wave Info cut short returns before this point and leaves the flag
    // off.
    expectingWave = true;
    // A block in a format this client never announced cannot be played;
    // its Wave is taken and dropped, and the device keeps its format.
    dropWave = formatNo >= clientFormats.size();
    if (dropWave) {
        if (refuse())
            CHANNEL_WARN() << "Wave Info names format" << formatNo << "of" << clientFormats.size()
                           << "client formats: its block is dropped";
        return true;
    }
    // SetFormat runs only when the format number changes. After a Close PDU the number is kept, so
    // the next block in the same format calls Open alone.
    if (int32_t(formatNo) != currentFormat) {
        currentFormat = formatNo;
        if (device && device->SetFormat)
            device->SetFormat(device.get(), clientFormats[formatNo]);
    }
    if (device && !isOpen) {
        isOpen = true;
        if (device->Open)
            device->Open(device.get(), clientFormats[formatNo]);
    }
    return true;
}

void rdpsndPlugin::recvWave(wStreamView* s) {
    const bool drop = dropWave;
    dropWave = false;
    if (drop || !device)
        return;
    // The Wave PDU's first four bytes (bPad) stand for the block's first
    // four, which came in the Wave Info.
    const size_t size = Stream_Left(s);
    if (size < 4) {
        if (refuse())
            CHANNEL_WARN() << "Wave PDU of" << size << "bytes, shorter than its 4-byte pad: dropped";
        return;
    }
    // Copies the block so that its first four bytes can be put in place without writing into the
    // received PDU. The padding is overwritten and not removed, so the block is as long as the
    // Wave PDU.
    QByteArray block(reinterpret_cast<const char*>(Stream_Pointer(s)), int(size));
    std::copy(waveData, waveData + 4, block.data());
    Stream_SafeSkip(s, size);
    // currentFormat is a valid index here: a Wave Info with a bad number set dropWave, and the
    // Wave is the very next PDU, so no new list can come in between.
    rdpsnd_play_wave_data(uint16_t(currentFormat), blockNo, block);
}

void rdpsndPlugin::rdpsnd_play_wave_data(uint16_t formatNo, uint8_t block, const QByteArray& data) {
    if (!device || formatNo >= clientFormats.size())
        return;
    RDPSND_WAVE wave;
    wave.data = data;
    wave.wFormatNo = formatNo;
    wave.cBlockNo = block;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - clockOrigin).count();
    const int64_t duration = rdpsnd_compute_audio_duration_nsecs(clientFormats[formatNo], int32_t(data.size()));
    // Blocks queue one behind the other, or start now when the queue has run dry. With now at 1000
    // ms, the last end at 1200 ms and a block of 100 ms, the end moves to 1300 ms; a last end of
    // 900 ms would give 1100 ms.
    playoutEnd = std::max(playoutEnd, now) + duration;
    wave.wLocalTimeB = playoutEnd;
    // Adds the whole milliseconds until the block ends to the host's stamp, modulo 65536: 300 ms
    // on a stamp of 65400 makes 65700, which is sent as 164.
    wave.wTimeStampB = uint16_t((playoutEnd - now) / 1000000 + waveTimeStamp);

    if (device->WaveDecode)
        device->WaveDecode(device.get(), &wave);
    // A device with WavePlay has to see to the confirmation itself, as nothing here confirms after
    // it. With Play alone the block is confirmed as soon as it is handed over, its stamp already
    // counting the time it still has to play.
    if (device->WavePlay) {
        device->WavePlay(device.get(), &wave);
    } else {
        if (device->Play)
            device->Play(device.get(), wave.data);
        if (device->WaveConfirm)
            device->WaveConfirm(device.get(), &wave);
    }
}

void rdpsndPlugin::rdpsnd_set_volume(uint32_t volume) {
    if (device && device->SetVolume)
        device->SetVolume(device.get(), volume);
}

void rdpsndPlugin::rdpsnd_recv_close_pdu() {
    if (device && device->Close)
        device->Close(device.get());
    // The device stays registered; the next Wave Info that names a known format opens it again.
    isOpen = false;
}
