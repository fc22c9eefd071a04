#pragma once

// A scripted RDP host written from the byte layouts of MS-RDPBCGR: the PDUs
// a host sends through a connection sequence under standard RDP security
// at the low encryption level (the host's PDUs travel unencrypted behind a
// security header of flags 0), and a reader of the client's PDUs that
// mirrors the client's RC4 stream to see their bodies.

#include "../connect/ConnectFakes.h"

#include "rdp/core/Rdp.h"
#include "rdp/crypto/crypto.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QVector>

#include <initializer_list>

namespace host {


// X.224 Connection Confirm with an RDP Negotiation Response selecting
// standard RDP security (MS-RDPBCGR 2.2.1.2).
inline QByteArray connectionConfirm() {
    return tpkt(bytes({0x0E, 0xD0, 0, 0, 0x12, 0x34, 0}) + bytes({0x02, 0x00, 0x08, 0x00}) + le32(0));
}


inline QByteArray serverCore() { return block(0x0C01, le32(0x00080004) + le32(0)); }
inline QByteArray serverNetwork(const QVector<int>& ids) {
    QByteArray b = le16(1003) + le16(static_cast<uint32_t>(ids.size()));
    for (int id : ids)
        b += le16(static_cast<uint32_t>(id));
    if (ids.size() % 2 == 1)
        b += le16(0);
    return block(0x0C03, b);
}
// 40-bit RC4 at the low level, a 32-byte server random and the X.509
// chain of the host fixture.
inline QByteArray serverSecurity() {
    const QByteArray cert = hostCertificateChain();
    return block(0x0C02, le32(0x01) + le32(1) + le32(32) + le32(static_cast<uint32_t>(cert.size())) +
                             QByteArray(32, 'r') + cert);
}

// MCS Connect-Response (T.125, BER) around a GCC Conference Create Response.
inline QByteArray connectResponse(const QVector<int>& channelIds) {
    const QByteArray blocks = serverCore() + serverSecurity() + serverNetwork(channelIds);
    const QByteArray gcc = bytes({0x00, 0x05, 0x00, 0x14, 0x7c, 0x00, 0x01, 0x2a, 0x14, 0x76, 0x0a, 0x01,
                                  0x01, 0x00, 0x01, 0xc0, 0x00}) +
                           QByteArray("McDn", 4) + perLength(blocks.size()) + blocks;
    QByteArray params;
    for (int v : {34, 3, 0, 1, 0, 1, 0x7F, 2})
        params += bytes({0x02, 0x01, v});
    const QByteArray body = bytes({0x0a, 0x01, 0, 0x02, 0x01, 0x00, 0x30}) + berLength(params.size()) + params +
                            bytes({0x04}) + berLength(gcc.size()) + gcc;
    return x224Data(bytes({0x7f, 0x66}) + berLength(body.size()) + body);
}

constexpr int kUserId = 1007;

// T.125 AttachUserConfirm and ChannelJoinConfirm (aligned PER).
inline QByteArray attachUserConfirm(int userId = kUserId) {
    return x224Data(bytes({(11 << 2) | 2, 0}) + bytes({(userId - 1001) >> 8, (userId - 1001) & 0xFF}));
}
inline QByteArray channelJoinConfirm(int channelId, int userId = kUserId) {
    return x224Data(bytes({(15 << 2) | 2, 0, (userId - 1001) >> 8, (userId - 1001) & 0xFF, channelId >> 8,
                           channelId & 0xFF, channelId >> 8, channelId & 0xFF}));
}

// SendDataIndication on a channel with a security header of the flags.
inline QByteArray onChannel(int channelId, uint16_t securityFlags, const QByteArray& data) {
    const QByteArray user = le16(securityFlags) + le16(0) + data;
    return x224Data(bytes({26 << 2, 0, 6, channelId >> 8, channelId & 0xFF, 0x70}) + perLength(user.size()) +
                    user);
}
inline QByteArray onIoChannel(const QByteArray& data) { return onChannel(1003, 0, data); }

// Licensing error message (MS-RDPBCGR 2.2.1.12.1.3) with an empty blob.
inline QByteArray licenseErrorAlert(uint32_t errorCode, uint32_t stateTransition) {
    const QByteArray body = le32(errorCode) + le32(stateTransition) + le16(4) + le16(0);
    return onChannel(1003, 0x0080, bytes({0xFF, 0x03}) + le16(static_cast<uint32_t>(body.size() + 4)) + body);
}
inline QByteArray licenseValidClient() { return licenseErrorAlert(0x07, 0x02); }

constexpr uint32_t kShareId = 0x000103EA;

inline QByteArray dataPdu(uint8_t pduType2, const QByteArray& body, uint32_t shareId = kShareId) {
    return shareControl(7, le32(shareId) + bytes({0, 1}) + le16(static_cast<uint32_t>(body.size() + 4)) +
                               bytes({pduType2, 0}) + le16(0) + body);
}

// A set of each kind the client reads for its effects, every one at its
// minimum length; the pointer set in its 8-byte form.
inline QVector<QByteArray> minimalSets() {
    return {
        capset(1, le16(1) + le16(3) + le16(0x200) + QByteArray(4, '\0') + le16(0x0001) + QByteArray(6, '\0') +
                      bytes({1, 1})),
        capset(2, le16(32) + le16(1) + le16(1) + le16(1) + le16(1024) + le16(768) + le16(0) + le16(1) + le16(1) +
                      bytes({0, 0}) + le16(1) + le16(0)),
        capset(3, QByteArray(84, '\0')),
        capset(8, le16(1) + le16(25)),
        capset(13, le16(0x0035) + QByteArray(82, '\0')),
    };
}
inline QByteArray demandActive(const QVector<QByteArray>& sets = minimalSets(), uint32_t shareId = kShareId) {
    QByteArray combined;
    for (const QByteArray& set : sets)
        combined += set;
    const QByteArray source("RDP", 4);
    const QByteArray body = le32(shareId) + le16(static_cast<uint32_t>(source.size())) +
                            le16(static_cast<uint32_t>(combined.size() + 4)) + source +
                            le16(static_cast<uint32_t>(sets.size())) + le16(0) + combined + le32(0);
    return onIoChannel(shareControl(1, body));
}

// The host's finalization (MS-RDPBCGR 2.2.1.19 to 2.2.1.22), one PDU each.
inline QVector<QByteArray> serverFinalization() {
    return {
        onIoChannel(dataPdu(31, le16(1) + le16(1002))),
        onIoChannel(dataPdu(20, le16(4) + le16(0) + le32(0))),
        onIoChannel(dataPdu(20, le16(2) + le16(0) + le32(0))),
        onIoChannel(dataPdu(40, le16(0) + le16(0) + le16(3) + le16(4))),
    };
}
inline QByteArray deactivateAll(uint32_t shareId = kShareId) {
    return onIoChannel(shareControl(6, le32(shareId) + le16(1) + bytes({0})));
}
inline QByteArray setErrorInfo(uint32_t code) { return onIoChannel(dataPdu(47, le32(code))); }
// A slow-path bitmap update with one 64 x 32 rectangle of 4 data bytes.
inline QByteArray bitmapUpdate() {
    const QByteArray rect = le16(0) + le16(0) + le16(63) + le16(31) + le16(64) + le16(32) + le16(16) + le16(0) +
                            le16(4) + QByteArray(4, '\x55');
    return onIoChannel(dataPdu(2, le16(1) + le16(1) + rect));
}

// Every PDU of the host up to the server's last finalization PDU, for a
// client with no static channels.
inline QVector<QByteArray> wholeSequence() {
    QVector<QByteArray> out = {connectionConfirm(), connectResponse({}), attachUserConfirm(),
                               channelJoinConfirm(kUserId), channelJoinConfirm(1003), licenseValidClient(),
                               demandActive()};
    out += serverFinalization();
    return out;
}

}  // namespace host

// The client's PDUs as the host sees them: channel, security flags and the
// body after the security header, decrypted with a mirror of the client's
// RC4 stream (the host's decrypt key is the client's encrypt key).
struct ClientPdu {
    QByteArray raw;
    int channelId = -1;  // -1: not an MCS Send Data Request
    uint16_t securityFlags = 0;
    QByteArray body;
    bool macValid = false;  // an encrypted PDU whose MAC the host verified
};

class ClientPduReader {
public:
    explicit ClientPduReader(const rdpRdp& rdp) : m_rdp(rdp) {}
    ~ClientPduReader() { crypto_rc4_free(m_rc4); }
    ClientPduReader(const ClientPduReader&) = delete;
    ClientPduReader& operator=(const ClientPduReader&) = delete;

    // Must see the client's PDUs in the order they were sent.
    ClientPdu read(const QByteArray& pdu) {
        ClientPdu out;
        out.raw = pdu;
        // TPKT (4), X.224 Data (3), SendDataRequest choice 25.
        if (pdu.size() < 15 || static_cast<uint8_t>(pdu[7]) != (25 << 2))
            return out;
        out.channelId = static_cast<int>(get16be(pdu, 10));
        int at = 13;
        int length = static_cast<uint8_t>(pdu[at]);
        if (length & 0x80) {
            length = ((length & 0x7F) << 8) | static_cast<uint8_t>(pdu[at + 1]);
            at += 2;
        } else {
            at += 1;
        }
        out.securityFlags = static_cast<uint16_t>(get16(pdu, at));
        QByteArray rest = pdu.mid(at + 4, length - 4);
        if (out.securityFlags & 0x0008) {  // SEC_ENCRYPT: 8-byte MAC, then RC4
            const QByteArray mac = rest.left(8);
            rest = rest.mid(8);
            if (!m_rc4)
                m_rc4 = crypto_rc4_init(m_rdp.encryptKey.data(), static_cast<uint32_t>(m_rdp.rc4KeyLength));
            QByteArray plain(rest.size(), '\0');
            crypto_rc4(m_rc4, static_cast<uint32_t>(rest.size()), reinterpret_cast<const uint8_t*>(rest.constData()),
                       reinterpret_cast<uint8_t*>(plain.data()));
            rest = plain;
            const bool salted = (out.securityFlags & 0x0800) != 0;  // SEC_SECURE_CHECKSUM
            out.macValid = mac == macSignature(plain, salted ? m_encrypted : -1);
            ++m_encrypted;
        }
        out.body = rest;
        return out;
    }

    // MS-RDPBCGR 5.3.6.1 MAC, and the salted form of 5.3.6.1.1 with the
    // count of the client's encryptions before this one.
    QByteArray macSignature(const QByteArray& data, int count) const {
        const QByteArray key(reinterpret_cast<const char*>(m_rdp.signKey.data()), m_rdp.rc4KeyLength);
        QByteArray length;
        put32(length, static_cast<uint32_t>(data.size()));
        QByteArray inner = key + QByteArray(40, '\x36') + length + data;
        if (count >= 0) {
            QByteArray c;
            put32(c, static_cast<uint32_t>(count));
            inner += c;
        }
        const QByteArray sha = QCryptographicHash::hash(inner, QCryptographicHash::Sha1);
        return QCryptographicHash::hash(key + QByteArray(48, '\x5c') + sha, QCryptographicHash::Md5).left(8);
    }

private:
    static uint32_t get16be(const QByteArray& b, int at) {
        return (static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]);
    }
    const rdpRdp& m_rdp;
    crypto_rc4_struct* m_rc4 = nullptr;
    int m_encrypted = 0;
};
