#pragma once

#include <QByteArray>
#include <QDateTime>

#include <functional>

// The request fields that the server reads from an HTTP upgrade request.
struct WebSocketHeader {
    QByteArray resource;
    QByteArray upgrade;
    QByteArray connection;
    QByteArray host;
    QByteArray origin;
    QByteArray protocol;
    QByteArray key;
    QByteArray key2;
    QByteArray key3;
    QByteArray version;
    QByteArray cookie;
    QByteArray clientAddress;
    QByteArray userAgent;
};

// Offers one request line to one field: the line must start with `prefix`;
// the rest becomes the value, and when the line ends with `suffix` that is cut
// off and the line is accepted. Otherwise the uncut value stays and the line
// is refused, so the next prefix can be tried.
bool parseParam(const QByteArray& line, QByteArray& value, const QByteArray& prefix, const QByteArray& suffix);

// Offers one header line to one field: the line must start with `name` in any
// case of its letters and a colon (RFC 7230 3.2: field names are
// case-insensitive); the blanks after the colon are skipped. The rest becomes
// the value, and as with parseParam the line is accepted only when it ends
// with CR LF, which is cut off together with the blanks before it.
bool parseField(const QByteArray& line, QByteArray& value, const char* name);

// Offers a line to the fields in their fixed order; false when none took it.
bool parseHeaderLine(WebSocketHeader& header, const QByteArray& line);

// The version text as a decimal number; 0 when absent or not a number.
int headerVersionNumber(const WebSocketHeader& header);

// Collects an HTTP upgrade request from any number of reads (plain or
// decrypted TLS): the lines up to the blank line, then, for a hixie-76
// request, the eight key bytes that follow it. Bytes after that belong to the
// frames and are kept. No I/O: bytes in, a state out.
class HandshakeReader {
public:
    enum State { NeedMore, Complete, TooLarge };

    explicit HandshakeReader(int maxBytes) : m_maxBytes(maxBytes) {}

    State append(const QByteArray& bytes);
    State state() const { return m_state; }
    const WebSocketHeader& header() const { return m_header; }
    int versionNumber() const { return m_version; }
    // Bytes received after the request.
    QByteArray takeRemainder();

private:
    State step();

    const int m_maxBytes;
    QByteArray m_buffer;
    int m_pos = 0;
    bool m_headerDone = false;
    State m_state = NeedMore;
    WebSocketHeader m_header;
    int m_version = 0;
};

// hixie-76 (draft-ietf-hybi-thewebsocketprotocol-00 1.3) key arithmetic.
unsigned int keyToNum(const QByteArray& key);
void keyToNum(QByteArray& output, const QByteArray& key);
void putBigEndien32(QByteArray& output, unsigned int value);
QByteArray md5Trailer(const WebSocketHeader& header);

// RFC 6455 4.2.2: Base64 of SHA-1 of the key and the fixed GUID.
QByteArray webSocketAccept(const QByteArray& key);

// The "Date" text of the replies: local time as 2026/12/14 15:04:05.
QByteArray handshakeDate(const QDateTime& localTime);

// What the reply depends on beyond the request.
struct HandshakeReplyContext {
    bool tls = false;                              // hixie-76 location scheme
    QDateTime now;                                 // the reply's date
    std::function<QByteArray()> statusDocument;    // the status page body text
};

// The path of the request line: the resource field, or for a request line of
// another HTTP version (which the field keeps whole) the part before " HTTP/".
QByteArray requestPath(const QByteArray& resource);

// The subprotocol the RFC 6455 reply names for the request's offer: the first
// of a comma-separated list, a single offer unchanged, empty for none.
QByteArray selectedSubprotocol(const QByteArray& offered);

// The reply a request gets: the status page for its path; an RFC 6455
// upgrade for a version above 6 with a key; a hixie-76 upgrade for a request
// with both hixie-76 keys and no version above 6; HTTP 400 for every other
// request (an upgrade that lacks a part, or no upgrade at all).
enum class HandshakeKind { StatusPage, Rfc6455, Hixie76, BadRequest };
HandshakeKind handshakeKind(const WebSocketHeader& header, int versionNumber);
// Why a request gets the 400 reply, for the log; empty for any other.
QByteArray badRequestReason(const WebSocketHeader& header, int versionNumber);
// The reply to the request as the server writes it.
QByteArray serverHandshakeReply(const WebSocketHeader& header, int versionNumber, const HandshakeReplyContext& context);
