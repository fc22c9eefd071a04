#include "gateway/session/MicrophonePath.h"

#include "gateway/session/IConnectionState.h"
#include "gateway/session/IHostSound.h"

#include <algorithm>

namespace {

// The host's audio input takes the microphone in pieces of 50 ms of 44100 Hz
// stereo 16-bit sound.
constexpr int kMicrophoneChunkBytes = 8820;
// Room for the largest frame the microphone decoder returns: 1920 frames
// (40 ms at 48000 Hz) of two 16-bit channels.
constexpr int kMicrophoneDecodeAreaBytes = 1920 * 2 * 2;
constexpr int kMicrophoneReserveAtSetup = 33728;
constexpr int kMicrophoneReservePerPiece = 66000;
// Most microphone sound kept while the host cannot take it (no connection
// context between reconnects): ten seconds of 48000 Hz stereo. Older sound
// is dropped first; live sound that late is of no use to anyone.
constexpr int kMaxPendingMicrophoneBytes = 10 * 48000 * 2 * 2;

// The microphone stream as the browser sends it without Opus.
constexpr int kWavMicrophoneRate = 22050;
constexpr int kHostMicrophoneRate = 44100;

} // namespace

void MicrophonePath::start(int channelId, const QByteArray& codec)
{
    m_channelId = channelId;
    m_isOpus = codec == "opus";
    if (!m_isOpus)
        return;
    // A new stream gets a new decoder with its own start skip; when none
    // can be made the old stream's decoder must not go on with it either.
    m_decoder = m_coding.makeOpusDecoder(48000, 2);
    m_decodeArea.resize(kMicrophoneDecodeAreaBytes);
    m_buffer.reserve(kMicrophoneReserveAtSetup);
}

void MicrophonePath::receive(const ByteArray& bytes, IConnectionState* connection, IHostSound* sound)
{
    m_buffer.reserve(kMicrophoneReservePerPiece);
    bool decoded = true;
    if (m_isOpus) {
        if (!m_decoder)
            return;
        // What a piece decoded before it failed stays, so the buffer is
        // bounded below on every path: failing pieces must not pile up.
        decoded = m_decoder->decode(m_buffer, bytes, m_decodeArea);
    } else {
        // The conversion doubles the rate and the channels; only the part
        // of the piece that can survive the bound below is converted, so a
        // huge piece costs no more than the bound.
        constexpr int kMaxConvertedInputBytes = kMaxPendingMicrophoneBytes / 4;
        const ByteArray piece =
            bytes.size() > kMaxConvertedInputBytes ? bytes.right(kMaxConvertedInputBytes) : bytes;
        // Appended, not replaced: the rest of the previous piece, shorter
        // than a chunk, goes out in front of this one.
        if (m_coding.encodeWav(piece, m_converted, kWavMicrophoneRate, 1, kHostMicrophoneRate, 2))
            m_buffer.append(m_converted);
    }
    if (m_buffer.size() > kMaxPendingMicrophoneBytes) {
        // Whole stereo frames only, so the channels stay in step.
        const int excess = (m_buffer.size() - kMaxPendingMicrophoneBytes + 3) & ~3;
        m_buffer.remove(0, std::min(excess, m_buffer.size()));
    }
    if (!decoded)
        return;

    if (!connection || !sound || !connection->hasConnectionContext())
        return;
    int sent = 0;
    while (m_buffer.size() - sent >= kMicrophoneChunkBytes) {
        // A piece the channel cannot take is dropped all the same: live
        // sound is not retried.
        sound->audin_receive_wave_data(m_channelId, m_buffer.mid(sent, kMicrophoneChunkBytes));
        sent += kMicrophoneChunkBytes;
    }
    m_buffer.remove(0, sent);
}
