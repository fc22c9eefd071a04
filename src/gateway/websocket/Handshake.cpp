#include "gateway/websocket/Handshake.h"

#include <QCryptographicHash>

bool parseParam(const QByteArray& line, QByteArray& value, const QByteArray& prefix, const QByteArray& suffix)
{
    if (!line.startsWith(prefix))
        return false;
    value = line.mid(prefix.size());
    if (!value.endsWith(suffix))
        return false;
    value.chop(suffix.size());
    return true;
}

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool isFieldBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

bool parseField(const QByteArray& line, QByteArray& value, const char* name)
{
    const int length = int(qstrlen(name));
    if (line.size() <= length || line.at(length) != ':')
        return false;
    for (int i = 0; i < length; ++i) {
        if (asciiLower(line.at(i)) != asciiLower(name[i]))
            return false;
    }
    // RFC 7230 3.2: the blanks (spaces and tabs) around the value are not
    // part of it; a key sent as "Sec-WebSocket-Key:   k" must give k's
    // accept value.
    int start = length + 1;
    while (start < line.size() && isFieldBlank(line.at(start)))
        ++start;
    value = line.mid(start);
    if (!value.endsWith("\r\n"))
        return false;
    value.chop(2);
    int end = value.size();
    while (end > 0 && isFieldBlank(value.at(end - 1)))
        --end;
    value.truncate(end);
    return true;
}

bool parseHeaderLine(WebSocketHeader& h, const QByteArray& line)
{
    // The order in which a line is tried is fixed. The request line is
    // matched byte-exact (the method is case-sensitive, RFC 7230 3.1.1);
    // the names of the header fields in any case, as proxies and gateways
    // may forward them in lower case. A line written as browsers write it
    // ("Name: value") gives the same value either way.
    return parseParam(line, h.resource, "GET ", " HTTP/1.1\r\n")
        || parseField(line, h.upgrade, "Upgrade")
        || parseField(line, h.connection, "Connection")
        || parseField(line, h.host, "Host")
        || parseField(line, h.origin, "Origin")
        || parseField(line, h.origin, "Sec-WebSocket-Origin")
        || parseField(line, h.protocol, "Sec-WebSocket-Protocol")
        || parseField(line, h.key, "Sec-WebSocket-Key")
        || parseField(line, h.key, "Sec-WebSocket-Key1")
        || parseField(line, h.key2, "Sec-WebSocket-Key2")
        || parseField(line, h.version, "Sec-WebSocket-Version")
        || parseField(line, h.cookie, "Cookie")
        || parseField(line, h.userAgent, "User-Agent")
        || parseField(line, h.clientAddress, "Corvan-Nimbrel-Client-Address");
}

int headerVersionNumber(const WebSocketHeader& header)
{
    bool ok = false;
    const int value = header.version.toInt(&ok, 10);
    return ok ? value : 0;
}

QByteArray requestPath(const QByteArray& resource)
{
    // A request line of another HTTP version keeps its rest in the field:
    // "/astatus HTTP/1.0\r\n".
    QByteArray rest = resource;
    if (rest.endsWith("\r\n"))
        rest.chop(2);
    else if (rest.endsWith('\n'))
        rest.chop(1);
    const int version = rest.lastIndexOf(" HTTP/");
    if (version < 0 || rest.size() == resource.size())
        return resource;
    return rest.left(version);
}

HandshakeKind handshakeKind(const WebSocketHeader& header, int versionNumber)
{
    // The status page answers whatever HTTP version asks for it; only the
    // exact path counts.
    if (requestPath(header.resource) == "/astatus")
        return HandshakeKind::StatusPage;
    if (versionNumber > 6)
        return header.key.isEmpty() ? HandshakeKind::BadRequest : HandshakeKind::Rfc6455;
    // hixie-76 has no version field; its answer is made of both keys (and
    // the eight bytes after the header), so without one it cannot be given.
    if (header.version.isEmpty() && !header.key.isEmpty() && !header.key2.isEmpty())
        return HandshakeKind::Hixie76;
    return HandshakeKind::BadRequest;
}

QByteArray badRequestReason(const WebSocketHeader& header, int versionNumber)
{
    if (handshakeKind(header, versionNumber) != HandshakeKind::BadRequest)
        return QByteArray();
    if (versionNumber > 6)
        return "an RFC 6455 upgrade without Sec-WebSocket-Key";
    if (!header.version.isEmpty())
        return "Sec-WebSocket-Version is not a version above 6";
    if (!header.key2.isEmpty())
        return "a hixie-76 upgrade without Sec-WebSocket-Key1";
    if (!header.key.isEmpty())
        return "an upgrade with a key but neither Sec-WebSocket-Version nor Sec-WebSocket-Key2";
    return "not a WebSocket upgrade";
}

HandshakeReader::State HandshakeReader::append(const QByteArray& bytes)
{
    if (m_state == TooLarge)
        return m_state;
    // Bytes after a complete request belong to the frames.
    m_buffer.append(bytes);
    if (m_state == Complete)
        return m_state;
    m_state = step();
    return m_state;
}

HandshakeReader::State HandshakeReader::step()
{
    while (!m_headerDone) {
        const int lf = m_buffer.indexOf('\n', m_pos);
        if (lf < 0)
            return m_buffer.size() > m_maxBytes ? TooLarge : NeedMore;
        if (lf + 1 > m_maxBytes)
            return TooLarge;
        const QByteArray line = m_buffer.mid(m_pos, lf + 1 - m_pos);
        m_pos = lf + 1;
        if (line == "\r\n") {
            m_headerDone = true;
            // An IPv4 address written as IPv6 becomes plain IPv4.
            if (m_header.clientAddress.startsWith("::ffff:"))
                m_header.clientAddress.remove(0, 7);
            m_version = headerVersionNumber(m_header);
            break;
        }
        parseHeaderLine(m_header, line);
    }

    // hixie-76 sends eight key bytes after the blank line; they may hold any
    // byte value, a line feed included, so exactly eight are taken.
    if (handshakeKind(m_header, m_version) == HandshakeKind::Hixie76) {
        if (m_buffer.size() - m_pos < 8)
            return NeedMore;
        m_header.key3 = m_buffer.mid(m_pos, 8);
        m_pos += 8;
    }
    return Complete;
}

QByteArray HandshakeReader::takeRemainder()
{
    QByteArray rest = m_buffer.mid(m_pos);
    m_buffer.clear();
    m_pos = 0;
    return rest;
}

unsigned int keyToNum(const QByteArray& key)
{
    unsigned int number = 0;
    unsigned int spaces = 0;
    for (char c : key) {
        if (c == ' ')
            ++spaces;
        else if (c >= '0' && c <= '9')
            number = number * 10u + unsigned(c - '0');
    }
    return spaces == 0 ? 0u : number / spaces;
}

void putBigEndien32(QByteArray& output, unsigned int value)
{
    output.append(char((value >> 24) & 0xFF));
    output.append(char((value >> 16) & 0xFF));
    output.append(char((value >> 8) & 0xFF));
    output.append(char(value & 0xFF));
}

void keyToNum(QByteArray& output, const QByteArray& key)
{
    putBigEndien32(output, keyToNum(key));
}

QByteArray md5Trailer(const WebSocketHeader& header)
{
    QByteArray input;
    keyToNum(input, header.key);
    keyToNum(input, header.key2);
    input.append(header.key3);
    return QCryptographicHash::hash(input, QCryptographicHash::Md5);
}

QByteArray webSocketAccept(const QByteArray& key)
{
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray handshakeDate(const QDateTime& localTime)
{
    return localTime.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1();
}

QByteArray selectedSubprotocol(const QByteArray& offered)
{
    // RFC 6455 4.1 and 4.2.2: the request lists the subprotocols the page
    // accepts, separated by commas; the reply names exactly one of them.
    // A single offer is named as it was sent.
    if (!offered.contains(','))
        return offered.trimmed().isEmpty() ? QByteArray() : offered;
    for (const QByteArray& item : offered.split(',')) {
        const QByteArray value = item.trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QByteArray();
}

QByteArray serverHandshakeReply(const WebSocketHeader& h, int versionNumber, const HandshakeReplyContext& context)
{
    const QByteArray date = handshakeDate(context.now);
    QByteArray reply;
    switch (handshakeKind(h, versionNumber)) {
    case HandshakeKind::StatusPage: {
        const QByteArray body = (context.statusDocument ? context.statusDocument() : QByteArray()) + "\r\n";
        reply += "HTTP/1.1 200 OK\r\n";
        reply += "Server: Corvan HTML\r\n";
        reply += "Date: " + date + "\r\n";
        reply += "Content-Length:" + QByteArray::number(body.size()) + "\r\n";
        reply += "Connection: close\r\n";
        reply += "\r\n";
        reply += body;
        break;
    }
    case HandshakeKind::Rfc6455:
        reply += "HTTP/1.1 101 Switching Protocols\r\n";
        reply += "Upgrade: " + h.upgrade + "\r\n";
        reply += "Connection: " + h.connection + "\r\n";
        reply += "Sec-WebSocket-Accept: " + webSocketAccept(h.key) + "\r\n";
        // RFC 6455 4.2.2: a browser fails the connection when the reply
        // names a subprotocol it did not offer, or more than one.
        if (const QByteArray protocol = selectedSubprotocol(h.protocol); !protocol.isEmpty())
            reply += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
        reply += "Corvan-Sec-WebSocket-Protocol: corvan|NBX\r\n";
        reply += "Server: Corvan HTML\r\n";
        reply += "Date: " + date + "\r\n";
        reply += "Access-Control-Allow-Credentials: true\r\n";
        reply += "\r\n";
        break;
    case HandshakeKind::Hixie76:
        reply += "HTTP/1.1 101 Web Socket Protocol Handshake\r\n";
        reply += "Upgrade: " + h.upgrade + "\r\n";
        reply += "Connection: " + h.connection + "\r\n";
        reply += "Sec-WebSocket-Origin: " + h.origin + "\r\n";
        // A browser refuses a location whose scheme differs from the one it
        // connected with.
        reply += QByteArray("Sec-WebSocket-Location: ") + (context.tls ? "wss" : "ws") + "://" + h.host + h.resource
            + "\r\n";
        reply += "Sec-WebSocket-Protocol: " + h.protocol + "\r\n";
        reply += "Server: Corvan HTML\r\n";
        reply += "Date:" + date + "\r\n";
        reply += "Access-Control-Allow-Credentials: true\r\n";
        reply += "\r\n";
        reply += md5Trailer(h);
        break;
    case HandshakeKind::BadRequest:
        reply += "HTTP/1.1 400 Bad Request\r\n";
        // RFC 6455 4.4: a version the server does not speak is answered
        // with the version it does.
        if (!h.version.isEmpty() && versionNumber <= 6)
            reply += "Sec-WebSocket-Version: 13\r\n";
        reply += "Server: Corvan HTML\r\n";
        reply += "Date: " + date + "\r\n";
        reply += "Content-Length: 0\r\n";
        reply += "Connection: close\r\n";
        reply += "\r\n";
        break;
    }
    return reply;
}
