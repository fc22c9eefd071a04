#pragma once

// The sound path of one browser session: it turns the host's sound into the
// browser's format (Opus packets or WAV samples). It reaches its coders
// through the session's ISoundCoding; with a coder missing, the path's work
// fails as a coding error would.

#include "gateway/session/ISoundCoding.h"

#include <QByteArray>

#include <memory>

class SoundPath {
public:
    explicit SoundPath(ISoundCoding& coding) : m_coding(coding) {}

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
    // Session clock of the last sound sent to the browser, ms.
    void setLastSoundTime(qint64 time) { m_lastSoundTime = time; }
    qint64 lastSoundTime() const { return m_lastSoundTime; }

private:
    ISoundCoding& m_coding;
    QByteArray m_codecBuffer;
    std::unique_ptr<IOpusSoundEncoder> m_encoder;
    QByteArray m_opusLeftover;
    QByteArray m_opusFrame;
    QByteArray m_opusSamples;
    QByteArray m_opusResampled;
    QByteArray m_wavScratch;
    qint64 m_lastSoundTime = 0;
};
