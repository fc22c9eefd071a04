#pragma once

// Samples are signed 16-bit little-endian, interleaved by channel; Opus sound
// travels as length-prefixed packets: per packet its length as 4 bytes
// little-endian, then the packet.

#include <QByteArray>

// One Opus decoder of a session, with its own count of start samples still
// to drop.
class IOpusSoundDecoder {
public:
    virtual ~IOpusSoundDecoder() = default;
    // Decodes length-prefixed packets from the browser and appends their PCM
    // to out; area is the session's decode buffer, enlarged when too small.
    // False at the first entry that is cut short or does not decode; what was
    // appended before stays.
    virtual bool decode(QByteArray& out, const QByteArray& in, QByteArray& area) = 0;
};
