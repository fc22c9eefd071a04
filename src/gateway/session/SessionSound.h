#pragma once

// The sound state of one browser session, in two parts: the sound path
// turns the host's sound into the browser's format (Opus packets or WAV
// samples), the microphone path turns the browser's microphone sound into
// the pieces the host's audio input channel takes. Both reach their coders
// through the session's SoundCoding; with a coder missing, the path's work
// fails as a coding error would.

#include "gateway/session/ChannelContract.h"
#include "runtime/ByteArray.h"

#include <QByteArray>

#include <memory>

class RdpSide;

class SoundPath {
public:
    explicit SoundPath(SoundCoding& coding) : m_coding(coding) {}

    // The host sound goes to the browser as Opus from now on: makes the
    // encoder. A failed creation leaves none, and Opus blocks then fail.
    void startOpus();
    // The payload of the audio or clipboard instruction being built; it
    // keeps its room from one instruction to the next.
    QByteArray& codecBuffer();
    // One host block as Opus packets appended to out; false without an
    // encoder or when encoding fails.
    bool encodeOpus(const QByteArray& pcm, QByteArray& out, int samplesPerSec, int channels);
    // One host block converted to 16-bit mono at 22050 Hz; the samples are
    // in wav() until the next call.
    bool convertWav(const QByteArray& pcm, int samplesPerSec, int channels);
    const QByteArray& wav() const { return m_wavScratch; }

private:
    SoundCoding& m_coding;
    QByteArray m_codecBuffer;
    std::unique_ptr<OpusSoundEncoder> m_encoder;
    QByteArray m_opusLeftover;
    QByteArray m_opusFrame;
    QByteArray m_opusSamples;
    QByteArray m_opusResampled;
    QByteArray m_wavScratch;
};

class MicrophonePath {
public:
    explicit MicrophonePath(SoundCoding& coding) : m_coding(coding) {}

    // The browser announced its microphone stream: the dynamic channel id of
    // the host's audio input channel and the codec ("opus" or raw 22050 Hz
    // mono samples).
    void start(int channelId, const QByteArray& codec);
    // One piece of the browser's microphone sound: decoded or converted,
    // kept within a bound, and sent to rdp's audio input in whole chunks
    // when rdp has its connection context (rdp may be null).
    void receive(const ByteArray& bytes, RdpSide* rdp);
    // Microphone sound not yet sent to the host.
    const QByteArray& pending() const { return m_buffer; }

private:
    SoundCoding& m_coding;
    // The dynamic channel id of the host's audio input channel, as the
    // browser named it.
    int m_channelId = 0;
    bool m_isOpus = false;
    std::unique_ptr<OpusSoundDecoder> m_decoder;
    QByteArray m_decodeArea;
    QByteArray m_converted;
    QByteArray m_buffer;
};
