#pragma once

// Byte builders of host PDUs for the RDP tests and fuzz targets, written
// from the layouts of MS-RDPBCGR: integers, text, the lower headers (TPKT,
// X.224, MCS Send Data Indication), share control and share data PDUs,
// fast-path output, GCC user data blocks and capability sets. A test that
// needs a PDU of its own builds it from these.

#include "runtime/Stream.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <vector>

// ---- integers and text

inline QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}
inline QByteArray u8(uint32_t v) { return QByteArray(1, static_cast<char>(v)); }
inline QByteArray zeros(int n) { return QByteArray(n, '\0'); }

inline void put16(QByteArray& b, uint32_t v) {
    b.append(static_cast<char>(v)).append(static_cast<char>(v >> 8));
}
inline void put32(QByteArray& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void put16be(QByteArray& b, uint32_t v) {
    b.append(static_cast<char>(v >> 8)).append(static_cast<char>(v));
}
inline QByteArray le16(uint32_t v) {
    QByteArray b;
    put16(b, v);
    return b;
}
inline QByteArray le32(uint32_t v) {
    QByteArray b;
    put32(b, v);
    return b;
}
inline QByteArray be16(uint32_t v) {
    QByteArray b;
    put16be(b, v);
    return b;
}
inline uint32_t get16(const QByteArray& b, int at) {
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
inline uint32_t get32(const QByteArray& b, int at) {
    return get16(b, at) | (get16(b, at + 2) << 16);
}

// UTF-16LE text without, and with, its 2-byte terminator.
inline QByteArray utf16(const QString& text) {
    QByteArray out;
    for (QChar c : text)
        put16(out, c.unicode());
    return out;
}
inline QByteArray utf16z(const QString& text) { return utf16(text) + le16(0); }

// The bytes left in a stream.
inline QByteArray rest(wStreamView* s) {
    return QByteArray(reinterpret_cast<const char*>(Stream_Pointer(s)), static_cast<int>(Stream_Left(s)));
}

// The bytes in a heap block of exactly their size, so that the sanitizer
// sees any read behind them.
struct ExactBytes {
    explicit ExactBytes(const QByteArray& bytes) : data(bytes.begin(), bytes.end()) {}
    std::vector<uint8_t> data;
};

// ---- lower headers

// ASN.1 BER and aligned PER lengths (T.125).
inline QByteArray berLength(int n) {
    if (n < 0x80)
        return bytes({n});
    if (n < 0x100)
        return bytes({0x81, n});
    return bytes({0x82, n >> 8, n & 0xFF});
}
inline QByteArray perLength(int n) { return n < 0x80 ? bytes({n}) : bytes({0x80 | (n >> 8), n & 0xFF}); }

// TPKT (RFC 1006) around the payload, and X.224 Data inside it.
inline QByteArray tpkt(const QByteArray& payload) {
    const int length = payload.size() + 4;
    return bytes({3, 0, length >> 8, length & 0xFF}) + payload;
}
inline QByteArray x224Data(const QByteArray& payload) { return tpkt(bytes({2, 0xF0, 0x80}) + payload); }

// TPKT, X.224 Data and an MCS Send Data Indication (domain PDU 26 unless
// given) around the user data, its PER length in the short form below 128.
inline QByteArray mcsPdu(const QByteArray& userData, int channelId = 1003, int domainPdu = 26) {
    return x224Data(bytes({domainPdu << 2, 0x00, 0x06, channelId >> 8, channelId & 0xFF, 0x70}) +
                    perLength(userData.size()) + userData);
}

// The same with the PER length always in its two-byte form
// (MS-RDPBCGR 2.2.8.1.1.1).
inline QByteArray slowPath(const QByteArray& userData, uint16_t channelId = 1003) {
    return x224Data(bytes({26 << 2, 0x00, 0x06, channelId >> 8, channelId & 0xFF, 0x70,
                           0x80 | (userData.size() >> 8), userData.size() & 0xFF}) +
                    userData);
}

// ---- share control and share data (MS-RDPBCGR 2.2.8.1.1.1.1, 2.2.8.1.1.1.2)

// totalLength, pduType (version 1) and pduSource, then the body.
inline QByteArray shareControl(uint16_t type, const QByteArray& body, int source = 1002) {
    return le16(static_cast<uint32_t>(body.size() + 6)) + le16(type | 0x10u) + le16(static_cast<uint32_t>(source)) +
           body;
}

// A share data PDU (share control type 7) of the given pduType2, on share
// 0x103EA, uncompressedLength the body's size.
inline QByteArray shareData(int pduType2, const QByteArray& body, int compressedType = 0,
                            int compressedLength = 0) {
    const QByteArray header = le32(0x103EA) + bytes({0, 1}) + le16(static_cast<uint32_t>(body.size())) +
                              bytes({pduType2, compressedType}) + le16(static_cast<uint32_t>(compressedLength));
    return shareControl(7, header + body);
}

// ---- fast-path output (MS-RDPBCGR 2.2.9.1.2)

// A fast-path output PDU around its updates (no encryption), its length in
// the two-byte form.
inline QByteArray fastPathPdu(const QByteArray& updates) {
    const int length = updates.size() + 3;
    return bytes({0x00, 0x80 | (length >> 8), length & 0xFF}) + updates;
}

// One fast-path update: header byte (code, fragmentation), size, data.
inline QByteArray fastPathUpdate(int code, int fragmentation, const QByteArray& data) {
    return bytes({code | (fragmentation << 4)}) + le16(static_cast<uint32_t>(data.size())) + data;
}

// ---- connection sequence

// One user data block of the GCC Conference Create Response
// (MS-RDPBCGR 2.2.1.4): type, length, body.
inline QByteArray block(uint16_t type, const QByteArray& body) {
    return le16(type) + le16(static_cast<uint32_t>(body.size() + 4)) + body;
}

// A capability set whose header tells the truth about its body, and one
// whose lengthCapability says `length` whatever follows.
inline QByteArray capset(uint16_t type, const QByteArray& body) {
    return le16(type) + le16(static_cast<uint32_t>(body.size() + 4)) + body;
}
inline QByteArray capsetLying(uint16_t type, uint16_t length, const QByteArray& body) {
    return le16(type) + le16(length) + body;
}

// TS_DEMAND_ACTIVE_PDU after the share control header.
inline QByteArray demandActiveBody(uint32_t shareId, uint16_t count, const QByteArray& sets,
                                   const QByteArray& sourceDescriptor = QByteArray("RDP", 4)) {
    return le32(shareId) + le16(static_cast<uint32_t>(sourceDescriptor.size())) +
           le16(static_cast<uint32_t>(sets.size() + 4)) + sourceDescriptor + le16(count) + le16(0) + sets +
           le32(0) /* sessionId */;
}

// A Demand Active PDU on the I/O channel, with the slow-path headers.
inline QByteArray demandActivePdu(const QByteArray& body, uint16_t pduSource = 0x03EA, uint16_t pduType = 1,
                                  uint16_t channelId = 1003) {
    return slowPath(shareControl(pduType, body, pduSource), channelId);
}
