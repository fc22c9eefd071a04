#pragma once

#include <QByteArray>

// Little-endian fields of the sound packets.
class AudioPacket {
public:
    static void addLittleEndianUInt32(QByteArray& bytes, unsigned int value);
};
