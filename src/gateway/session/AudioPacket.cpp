/*
 * Appends integers lowest byte first: 0x01020304 becomes 04 03 02 01.
 */
#include "gateway/session/AudioPacket.h"

void AudioPacket::addLittleEndianUInt32(QByteArray& bytes, unsigned int value)
{
    for (int i = 0; i < 4; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}
