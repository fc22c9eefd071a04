#pragma once

// The audio family of the browser instructions: the host's sound for the
// browser and the browser's answers to it.
// It holds the browser session weakly and locks it for each call; RdpApi
// owns one of it as RdpApi::Audio.

#include "gateway/session/RdpSide.h"

#include <QByteArray>

#include <memory>

class PortavoSession;

class RdpApiAudio {
public:
    struct tWAVEFORMATEX;

    explicit RdpApiAudio(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}
    void OnTraining(unsigned long timestamp, unsigned long packSize);
    void OnPlay(unsigned long timestamp, unsigned long blockNo);
    void OnFormats() {}
    void Formats(unsigned short, tWAVEFORMATEX*) {}
    // The RDP side's sound family the confirmations go to.
    void setRdpSide(const RdpSide& side) { m_sound = side.sound; }

    // Encoders.
    void Async(bool on);
    void Training(unsigned short timestamp, unsigned short packSize);
    // One block of the host's PCM, as Opus packets or as 22050 Hz mono
    // WAV; the format number is not used.
    void Play(unsigned short timestamp, unsigned short formatNo, unsigned char blockNo, const QByteArray& pcm,
              int samplesPerSec, int channels, int bitsPerSample);
    void Close();
    void Volume(unsigned short left, unsigned short right);

    // Length of a PCM block in 0.1 ms; 0 for a format without samples.
    static int playDuration(int bytes, int samplesPerSec, int channels, int bitsPerSample);
    // Appends the 44-byte RIFF header of 22050 Hz mono sound holding
    // dataLength bytes of samples.
    static void addWavHeader(QByteArray& out, unsigned int dataLength, int bitsPerSample);

    // Whether Play sends Opus packets (else WAV); the browser session
    // sets it when the browser asks for sound.
    void setUseOpus(bool on) { m_useOpus = on; }
    bool usesOpus() const { return m_useOpus; }

private:
    bool m_useOpus = false;
    bool m_firstPacket = true;
    std::weak_ptr<PortavoSession> m_session;
    std::weak_ptr<IHostSound> m_sound;
};
