#pragma once

// The microphone path of one browser session: it turns the browser's
// microphone sound into the pieces the host's audio input channel takes. It
// reaches its decoder through the session's SoundCoding; with the decoder
// missing, the path's work fails as a decoding error would.

#include "gateway/session/SoundCoding.h"
#include "runtime/ByteArray.h"

#include <QByteArray>

#include <memory>

class RdpSide;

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
