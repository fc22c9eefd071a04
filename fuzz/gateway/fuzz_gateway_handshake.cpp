// HTTP upgrade request reader and reply writer: the same request whether it
// arrives at once or in pieces; the reply can always be built.
#include "gateway/websocket/Handshake.h"

#include <cstdint>
#include <cstdlib>

namespace {
HandshakeReader::State run(const QByteArray& bytes, int piece, WebSocketHeader& header, QByteArray& rest)
{
    HandshakeReader reader(4096);
    for (int i = 0; i < bytes.size(); i += piece)
        reader.append(bytes.mid(i, piece));
    header = reader.header();
    if (reader.state() == HandshakeReader::Complete)
        rest = reader.takeRemainder();
    return reader.state();
}

bool same(const WebSocketHeader& a, const WebSocketHeader& b)
{
    return a.resource == b.resource && a.upgrade == b.upgrade && a.connection == b.connection && a.host == b.host
        && a.origin == b.origin && a.protocol == b.protocol && a.key == b.key && a.key2 == b.key2
        && a.key3 == b.key3 && a.version == b.version && a.cookie == b.cookie
        && a.clientAddress == b.clientAddress && a.userAgent == b.userAgent;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    const int piece = 1 + data[0] % 32;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    WebSocketHeader whole, split;
    QByteArray wholeRest, splitRest;
    const auto a = run(bytes, bytes.size() + 1, whole, wholeRest);
    const auto b = run(bytes, piece, split, splitRest);
    if (a != b)
        std::abort();
    if (a == HandshakeReader::Complete) {
        if (!same(whole, split) || wholeRest != splitRest)
            std::abort();
        HandshakeReplyContext context;
        context.tls = (data[0] & 0x80) != 0;
        context.now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
        context.statusDocument = [] { return QByteArray("<Status>\r\n</Status>\r\n"); };
        if (serverHandshakeReply(whole, headerVersionNumber(whole), context).isEmpty())
            std::abort();
    }
    return 0;
}
