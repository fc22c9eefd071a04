// The audio family: the sound instructions for the browser and the
// browser's sound and microphone set-up, forwarded to the session.

#include "gateway/session/AudioMsgBuilder.h"
#include "gateway/session/AudioPacket.h"
#include "gateway/session/CodecInfo.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"
#include "shell/Trace.h"

#include <limits>

namespace {

// Host sound for the browser as WAV is 16-bit mono at this rate.
constexpr unsigned int kWavRate = 22050;

} // namespace


// ---------------------------------------------------------------------------
// Encoders.

int RdpApi::Audio::playDuration(int bytes, int samplesPerSec, int channels, int bitsPerSample)
{
    // Bits of one sample across all channels. For 16-bit stereo this is 32, so each byte counts
    // 80000 / 32 = 2500: a block of 17640 bytes at 44100 Hz gives 2500 x 17640 / 44100 = 1000,
    // which is 100 ms.
    const long long perByte = static_cast<long long>(bitsPerSample) * channels;
    // Both values divide below, so zero must be turned away here; negative ones have no meaning as
    // a length either.
    if (perByte <= 0 || samplesPerSec <= 0 || bytes <= 0)
        return 0;
    // 0.1 ms units; each division truncates, in this order. 64 bits: a long
    // block at a low width would overflow 2500 x bytes in 32.
    const long long duration = (80000 / perByte) * bytes / samplesPerSec;
    // A result beyond the range of int is held at the largest int, as a plain conversion could
    // come out negative.
    return duration > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(duration);
}

// Only the header is appended; the caller adds exactly dataLength bytes of samples after it. Rate
// and channel count are fixed here, so the samples must already be converted to them.
void RdpApi::Audio::addWavHeader(QByteArray& out, unsigned int dataLength, int bitsPerSample)
{
    // Rounded up to whole bytes: 16 bits take 2 bytes, and 12 bits would as well.
    const unsigned int bytesPerSample = (unsigned(bitsPerSample) + 7) / 8;
    // Low byte first, as RIFF has it, whatever the byte order of the processor.
    auto add16 = [&out](unsigned int value) {
        out.append(char(value & 0xFF));
        out.append(char((value >> 8) & 0xFF));
    };
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 bytes of header plus the
    // samples, so 1000 bytes of samples give 1036.
    AudioPacket::addLittleEndianUInt32(out, dataLength + 36);
    out.append("WAVEfmt ", 8);
    // Length of the format fields up to the "data" tag: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    AudioPacket::addLittleEndianUInt32(out, 16);
    add16(1); // PCM
    add16(1); // one channel
    AudioPacket::addLittleEndianUInt32(out, kWavRate);
    // Bytes per second; with one channel a sample frame is just bytesPerSample, so 16-bit sound
    // gives 2 x 22050 = 44100.
    AudioPacket::addLittleEndianUInt32(out, bytesPerSample * kWavRate);
    add16(bytesPerSample);
    add16(unsigned(bitsPerSample));
    out.append("data", 4);
    AudioPacket::addLittleEndianUInt32(out, dataLength);
}

void RdpApi::Audio::Async(bool on)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    AudioMsgBuilder builder(session, "Async", "A");
    builder.addLiteral(on ? "true" : "false");
}

void RdpApi::Audio::Training(unsigned short timestamp, unsigned short packSize)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    AudioMsgBuilder builder(session, "Training", "T");
    builder.addNumber(timestamp);
    builder.addNumber(packSize);
}

void RdpApi::Audio::Play(unsigned short timestamp, unsigned short /*formatNo*/, unsigned char blockNo,
                         const QByteArray& pcm, int samplesPerSec, int channels, int bitsPerSample)
{
    // Read once, so that the codec, the encoding and the format numbers agree within this block
    // even if setUseOpus is called meanwhile.
    const bool opus = m_useOpus;
    const CodecInfo& codec = opus ? CodecInfo::ogg() : CodecInfo::wav();
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // Measured on the host's PCM in its own format, before any conversion: resampling changes the
    // number of bytes but not the playing time.
    const int duration = playDuration(pcm.size(), samplesPerSec, channels, bitsPerSample);

    AudioMsgBuilder builder(session, "Play", "P");
    // Without an RDP session nothing is written; the first block's format
    // numbers are then kept for the first block that is.
    if (!builder.isWriting())
        return;
    // This buffer belongs to the session and also carries the clipboard's outgoing text, so what
    // it holds from an earlier instruction must be dropped first.
    QByteArray& payload = session->sound().codecBuffer();
    payload.resize(0);
    bool encoded;
    if (opus) {
        encoded = session->sound().encodeOpus(pcm, payload, samplesPerSec, channels);
    } else {
        // The converted samples land in the session's wav() buffer, not in payload; they are
        // copied over below so that the header can go before them.
        encoded = session->sound().convertWav(pcm, samplesPerSec, channels);
        const QByteArray& samples = session->sound().wav();
        // The native client plays the bare samples.
        if (session->clientType() != RdpApi::Protocol::kNativeClient)
            addWavHeader(payload, unsigned(samples.size()), bitsPerSample);
        payload.append(samples);
    }
    // A failure is only traced. The instruction still goes on with what payload holds, and with
    // its time stamp and block number.
    if (!encoded)
        traceStream() << StartOfDebugMessage("AudioPacket") << "encoding failed" << EndOfDebugMessage();

    // The browser reads the arguments by position: sound, time stamp, block number, duration, and
    // only then the optional rate and channel count.
    builder.addCodecData(codec, payload, true);
    builder.addNumber(timestamp);
    builder.addNumber(blockNo);
    builder.addNumber(duration);

    std::shared_ptr<ISessionParts> rdp = session->sessionParts();
    if (IDebugSwitches* flags = session->DebugFlags(rdp)) {
        if (flags->debugPacketSizeLogLevel > 2) {
            traceStream() << StartOfDebugMessage("Play") << "duration" << duration << "m_useOpus" << opus
                          << payload.size() << "wTimeStamp" << timestamp << "cBlockNo" << int(blockNo)
                          << EndOfDebugMessage();
        }
    }

    // The first block written clears this, whichever codec it uses, and nothing in this class sets
    // it again.
    if (m_firstPacket) {
        m_firstPacket = false;
        // Only a WAV stream's first block tells the browser its format.
        if (!opus) {
            builder.addNumber(int(kWavRate));
            builder.addNumber(1);
        }
    }
}

void RdpApi::Audio::Close()
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // The instruction has no arguments, so creating the builder is all there is to do.
    AudioMsgBuilder builder(session, "Close", "C");
}

void RdpApi::Audio::Volume(unsigned short left, unsigned short right)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    AudioMsgBuilder builder(session, "Volume", "V");
    builder.addNumber(left);
    builder.addNumber(right);
}

// ---------------------------------------------------------------------------
// The browser's confirmations of host sound, passed to the host.

void RdpApi::Audio::OnTraining(unsigned long timestamp, unsigned long packSize)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // The confirmation is for the host, so it is dropped once the RDP connection has gone, even
    // though the browser session still lives.
    std::shared_ptr<IConnectionState> rdp = session->rdpSide().connection.lock();
    if (!rdp) {
        qDebug("lock not acquired: PortavoSession %d OnTraining", __LINE__);
        return;
    }
    if (!rdp->isBrowserReported())
        return;
    // The sound family is known only after setRdpSide; until then the weak pointer is empty and
    // the confirmation is dropped. The browser's numbers are cut to the width of the host's
    // fields, so 65537 would be sent as 1.
    if (std::shared_ptr<IHostSound> own = m_sound.lock())
        own->sendTrainingConfirm(static_cast<unsigned short>(timestamp), static_cast<unsigned short>(packSize));
}

// Answers one Play: the browser returns the time stamp and block number it was given there. The
// block number keeps its low 8 bits, so 256 would become 0. The conditions for passing it on are
// those of OnTraining.
void RdpApi::Audio::OnPlay(unsigned long timestamp, unsigned long blockNo)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    std::shared_ptr<IConnectionState> rdp = session->rdpSide().connection.lock();
    if (!rdp) {
        qDebug("lock not acquired: PortavoSession %d OnPlay", __LINE__);
        return;
    }
    if (!rdp->isBrowserReported())
        return;
    if (std::shared_ptr<IHostSound> own = m_sound.lock())
        own->sendWaveConfirm(static_cast<unsigned short>(timestamp), static_cast<unsigned char>(blockNo));
}
