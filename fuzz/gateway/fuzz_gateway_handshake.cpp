// HTTP upgrade request reader and reply writer: the same request whether it
// arrives at once or in pieces, and whatever the case of its field names;
// the reply can always be built.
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

// The request with the name of each header line (up to its first colon)
// in lower case, as a proxy may forward it; the request line, which may
// come at any place, and the bytes after the empty line stay as they are.
QByteArray lowerCaseNames(const QByteArray& bytes)
{
    QByteArray out = bytes;
    int at = 0;
    while (at < out.size()) {
        const int lf = out.indexOf('\n', at);
        if (lf < 0)
            break;
        const QByteArray line = out.mid(at, lf + 1 - at);
        if (line == "\r\n")
            break;
        const int colon = line.indexOf(':');
        if (!line.startsWith("GET ") && colon > 0) {
            for (int i = at; i < at + colon; ++i)
                out[i] = char(out[i] >= 'A' && out[i] <= 'Z' ? out[i] - 'A' + 'a' : out[i]);
        }
        at = lf + 1;
    }
    return out;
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
        const QByteArray reply = serverHandshakeReply(whole, headerVersionNumber(whole), context);
        if (reply.isEmpty())
            std::abort();
        // A refused request has its reason, an answered one none.
        const int version = headerVersionNumber(whole);
        const bool refused = handshakeKind(whole, version) == HandshakeKind::BadRequest;
        if (refused != reply.startsWith("HTTP/1.1 400 ") || refused == badRequestReason(whole, version).isEmpty())
            std::abort();
    }
    WebSocketHeader lower;
    QByteArray lowerRest;
    if (run(lowerCaseNames(bytes), bytes.size() + 1, lower, lowerRest) != a)
        std::abort();
    if (a == HandshakeReader::Complete && (!same(whole, lower) || wholeRest != lowerRest))
        std::abort();
    return 0;
}
