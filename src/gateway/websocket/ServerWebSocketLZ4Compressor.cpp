/*
 * Packs one message into a binary frame holding its LZ4 block, followed by a text frame giving the
 * unpacked length. The block is compressed straight into the reused buffer, behind a gap wide
 * enough for any frame header; the header is written once the block's size is known.
 */
#include "gateway/websocket/ServerWebSocketLZ4Compressor.h"

#include "gateway/websocket/WebSocketFrame.h"

#include <lz4.h>

#include <cstring>

QByteArray packAnnouncement(int unpackedLength)
{
    return "[\"P\",\"P\",[\"$pack/lz4\"," + QByteArray::number(unpackedLength) + "],\"!\"]";
}

ServerWebSocket::LZ4Compressor::LZ4Compressor(int initialSize)
{
    reserve(initialSize);
}

void ServerWebSocket::LZ4Compressor::reserve(int size)
{
    // LZ4's worst case for the block, plus room for the two frame headers
    // and the announcing text.
    const qint64 needed = unsigned(size) > unsigned(LZ4_MAX_INPUT_SIZE)
        ? 1274
        : qint64(size) + size / 255 + 1290;
    if (m_buffer.capacity() < needed)
        m_buffer.reserve(int(needed));
}

QByteArray ServerWebSocket::LZ4Compressor::Compress(const QByteArray& data)
{
    // Checked first because LZ4_compressBound answers 0 above this limit.
    if (data.size() > LZ4_MAX_INPUT_SIZE)
        return QByteArray();
    reserve(data.size());
    const int bound = LZ4_compressBound(data.size());
    m_buffer.resize(10 + bound);
    const int compressed = LZ4_compress_default(data.constData(), m_buffer.data() + 10, data.size(), bound);
    if (compressed <= 0 && !data.isEmpty())
        return QByteArray();
    m_buffer.resize(10 + compressed);

    // The binary frame header ends where the block starts.
    const QByteArray header = buildFrameHeader(compressed, WsOpcode::Binary);
    // The header is right-aligned in the 10-byte gap: a 300-byte block needs 4 header bytes, so
    // the view starts at 6.
    const int start = 10 - header.size();
    std::memcpy(m_buffer.data() + start, header.constData(), size_t(header.size()));

    appendFrame(m_buffer, packAnnouncement(data.size()), WsOpcode::Text);
    // The pointer is taken after the append, which may move the buffer.
    return QByteArray::fromRawData(m_buffer.constData() + start, m_buffer.size() - start);
}
