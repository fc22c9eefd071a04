#pragma once

// The microphone path of one browser session: it turns the browser's
// microphone sound into the pieces the host's audio input channel takes. It
// reaches its decoder through the session's ISoundCoding; with the decoder
// missing, the path's work fails as a decoding error would.

#include "gateway/session/ISoundCoding.h"
#include "runtime/ByteArray.h"

#include <QByteArray>

#include <memory>

class IConnectionState;
class IHostSound;

class MicrophonePath {
public:
    explicit MicrophonePath(ISoundCoding& coding) : m_coding(coding) {}

    // The browser announced its microphone stream: the dynamic channel id of
    // the host's audio input channel and the codec ("opus" or raw 22050 Hz
    // mono samples).
    void start(int channelId, const QByteArray& codec);
    // One piece of the browser's microphone sound: decoded or converted,
    // kept within a bound, and sent to the host sound's audio input in whole
    // chunks when the connection has its context (either may be null).
    void receive(const ByteArray& bytes, IConnectionState* connection, IHostSound* sound);
    // Microphone sound not yet sent to the host.
    const QByteArray& pending() const { return m_buffer; }

private:
    ISoundCoding& m_coding;
    // The dynamic channel id of the host's audio input channel, as the
    // browser named it.
    int m_channelId = 0;
    bool m_isOpus = false;
    std::unique_ptr<IOpusSoundDecoder> m_decoder;
    QByteArray m_decodeArea;
    QByteArray m_converted;
    QByteArray m_buffer;
};
