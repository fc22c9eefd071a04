#pragma once

// The LZ4 packer of one browser connection's output, as ServerWebSocket
// holds it once the browser enables packing.

#include "gateway/websocket/ServerWebSocket.h"

#include <QByteArray>
#include <QObject>

// One reused buffer: each packed send is built in place and handed out as
// a view of it.
class ServerWebSocket::LZ4Compressor : public QObject {
public:
    explicit LZ4Compressor(int initialSize);
    void reserve(int size);
    // The packed form of `data`: a binary frame with its LZ4 block, then
    // the text frame that announces it. Refers to the packer's buffer,
    // valid until the next call; empty when the data cannot be packed.
    QByteArray Compress(const QByteArray& data);

private:
    QByteArray m_buffer;
};

// The announcing instruction of a packed send:
// ["P","P",["$pack/lz4",N],"!"].
QByteArray packAnnouncement(int unpackedLength);
