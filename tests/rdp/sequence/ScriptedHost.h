#pragma once

// A scripted RDP host written from the byte layouts of MS-RDPBCGR: the PDUs
// a host sends through a connection sequence under standard RDP security,
// and the host's own half of that security. Like a real host it signs its
// proprietary certificate with the Terminal Services key, reads the client
// random off the client's Security Exchange with its private key, derives
// its session keys in the server's role, checks the MAC of every PDU the
// client encrypts and encrypts its own PDUs behind a MAC (RC4 at 40 or 128
// bits; the plain MAC as the published traces of MS-RDPBCGR 4.1 show, or
// the salted one). Nothing of the client's keys is looked at.
//
// The script is a list of HostPdu: bytes sent as they stand, or the data of
// a channel PDU that the host protects the moment it goes out. A protected
// PDU can go out only once the host has seen the client's Security
// Exchange, as with a real host; `observe` shows the host what the client
// has sent so far.

#include "../connect/ConnectFakes.h"
#include "../crypto/TsKey.h"

#include "HostSecurity.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QVector>

#include <initializer_list>
#include <memory>

namespace host {

// The sample server key pair of MS-RDPBCGR 4.8 (512 bits, little-endian).
inline const uint8_t kKeyModulus[64] = {
    0x37, 0xa8, 0x70, 0xfe, 0x9a, 0xb9, 0xa8, 0x54, 0xcb, 0x98, 0x79, 0x44, 0x7a, 0xb9, 0xeb, 0x38,
    0x06, 0xea, 0x26, 0xa1, 0x47, 0xea, 0x19, 0x70, 0x5d, 0xf3, 0x52, 0x88, 0x70, 0x21, 0xb5, 0x9e,
    0x50, 0xb4, 0xe1, 0xf5, 0x1a, 0xd8, 0x2d, 0x51, 0x4d, 0x1a, 0xad, 0x79, 0x7c, 0x89, 0x46, 0xb0,
    0xcc, 0x66, 0x74, 0x02, 0xd8, 0x28, 0x5d, 0x9d, 0xd7, 0xca, 0xfc, 0x60, 0x0f, 0x38, 0xf9, 0xb3};
inline const uint8_t kKeyExponent[4] = {0x01, 0x00, 0x01, 0x00};
inline const uint8_t kKeyPrivateExponent[64] = {
    0xc1, 0x07, 0xe7, 0xd4, 0xd3, 0x38, 0x8d, 0x36, 0xf5, 0x9e, 0x8b, 0x96, 0x0d, 0x55, 0x65, 0x08,
    0x28, 0x25, 0xa3, 0x2e, 0xc7, 0x68, 0xd6, 0x44, 0x85, 0x2d, 0x32, 0xf6, 0x72, 0xa8, 0x9b, 0xba,
    0x5e, 0x82, 0x82, 0xf0, 0x5c, 0x0c, 0xeb, 0x6b, 0x12, 0x6a, 0xa7, 0x45, 0x15, 0xce, 0x41, 0xe0,
    0x03, 0xe5, 0xe6, 0x6d, 0xdf, 0xfd, 0x58, 0x61, 0x0b, 0x07, 0xa4, 0x7b, 0xb3, 0xf3, 0x71, 0x94};

// The host's proprietary certificate (MS-RDPBCGR 2.2.1.4.3.1.1) of that
// key, signed with the Terminal Services key as 5.3.3.1.2 describes.
inline QByteArray proprietaryCertificate() {
    const QByteArray modulus(reinterpret_cast<const char*>(kKeyModulus), 64);
    const uint32_t keylen = uint32_t(modulus.size() + 8);
    QByteArray out = le32(1) + le32(1) + le32(1) + le16(6) + le16(20 + keylen) + QByteArray("RSA1") + le32(keylen) +
                     le32(uint32_t(modulus.size() * 8)) + le32(uint32_t(modulus.size() - 1)) +
                     QByteArray(reinterpret_cast<const char*>(kKeyExponent), 4) + modulus + QByteArray(8, 0);
    QByteArray block(64, '\0');
    block.replace(0, 16, QCryptographicHash::hash(out, QCryptographicHash::Md5));
    for (int i = 17; i < 62; ++i)
        block[i] = '\xff';
    block[62] = 0x01;
    QByteArray signature(64, '\0');
    tsRsaPrivate(reinterpret_cast<const uint8_t*>(block.constData()), reinterpret_cast<uint8_t*>(signature.data()));
    return out + le16(8) + le16(72) + signature + QByteArray(8, 0);
}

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
// The host's random: 32 bytes, as the key derivation needs.
inline QByteArray serverRandom() {
    QByteArray r(32, '\0');
    for (int i = 0; i < 32; ++i)
        r[i] = char(0xA0 + i);
    return r;
}
inline QByteArray serverSecurity(uint32_t method, uint32_t level, const QByteArray& certificate) {
    return block(0x0C02, le32(method) + le32(level) + le32(32) + le32(static_cast<uint32_t>(certificate.size())) +
                             serverRandom() + certificate);
}

// A GCC Conference Create Response (T.124, PER) with the host's data
// blocks, its user data length off by lengthDelta.
inline QByteArray conferenceCreateResponse(const QByteArray& blocks, int lengthDelta = 0) {
    return bytes({0x00, 0x05, 0x00, 0x14, 0x7c, 0x00, 0x01, 0x2a, 0x14, 0x76, 0x0a, 0x01, 0x01, 0x00, 0x01, 0xc0,
                  0x00}) +
           QByteArray("McDn", 4) + perLength(blocks.size() + lengthDelta) + blocks;
}

// MCS Connect-Response (T.125, BER) around these GCC bytes, its lengths
// true to them.
inline QByteArray connectResponseAround(const QByteArray& gcc) {
    QByteArray params;
    for (int v : {34, 3, 0, 1, 0, 1, 0x7F, 2})
        params += bytes({0x02, 0x01, v});
    const QByteArray body = bytes({0x0a, 0x01, 0, 0x02, 0x01, 0x00, 0x30}) + berLength(params.size()) + params +
                            bytes({0x04}) + berLength(gcc.size()) + gcc;
    return x224Data(bytes({0x7f, 0x66}) + berLength(body.size()) + body);
}

// The same around a GCC Conference Create Response with the host's data
// blocks, its user data length off by lengthDelta.
inline QByteArray connectResponseWith(const QByteArray& blocks, int lengthDelta = 0) {
    return connectResponseAround(conferenceCreateResponse(blocks, lengthDelta));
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

// SendDataIndication on a channel with a security header of the flags in
// front of `protectedData` (MAC and ciphertext, or the data in the clear).
inline QByteArray onChannel(int channelId, uint16_t securityFlags, const QByteArray& protectedData) {
    const QByteArray user = le16(securityFlags) + le16(0) + protectedData;
    return x224Data(bytes({26 << 2, 0, 6, channelId >> 8, channelId & 0xFF, 0x70}) + perLength(user.size()) +
                    user);
}

// Licensing error message (MS-RDPBCGR 2.2.1.12.1.3) with an empty blob,
// after its security header.
inline QByteArray licenseErrorAlertData(uint32_t errorCode, uint32_t stateTransition) {
    const QByteArray body = le32(errorCode) + le32(stateTransition) + le16(4) + le16(0);
    return bytes({0xFF, 0x03}) + le16(static_cast<uint32_t>(body.size() + 4)) + body;
}

constexpr uint32_t kShareId = 0x000103EA;

inline QByteArray dataPdu(uint8_t pduType2, const QByteArray& body, uint32_t shareId = kShareId) {
    return shareControl(7, le32(shareId) + bytes({0, 1}) + le16(static_cast<uint32_t>(body.size() + 4)) +
                               bytes({pduType2, 0}) + le16(0) + body);
}

// The General Capability Set (MS-RDPBCGR 2.2.7.1.1) with these extraFlags.
inline QByteArray generalSet(uint16_t extraFlags) {
    return capset(1, le16(1) + le16(3) + le16(0x200) + QByteArray(4, '\0') + le16(extraFlags) + QByteArray(6, '\0') +
                         bytes({1, 1}));
}
// FASTPATH_OUTPUT_SUPPORTED, with ENC_SALTED_CHECKSUM or without.
inline uint16_t generalFlags(bool saltedChecksum) { return saltedChecksum ? 0x0011 : 0x0001; }

// The Bitmap Capability Set (MS-RDPBCGR 2.2.7.1.2): 32 bits a pixel, a
// desktop of this size, resizing allowed unless desktopResizeFlag says 0.
inline QByteArray bitmapSet(uint16_t width, uint16_t height, uint16_t desktopResizeFlag = 1) {
    return capset(2, le16(32) + le16(1) + le16(1) + le16(1) + le16(width) + le16(height) + le16(0) +
                         le16(desktopResizeFlag) + le16(1) + bytes({0, 0}) + le16(1) + le16(0));
}

// A set of each kind the client reads for its effects, every one at its
// minimum length; the pointer set in its 8-byte form.
inline QVector<QByteArray> minimalSets(bool saltedChecksum = true) {
    return {
        generalSet(generalFlags(saltedChecksum)),
        bitmapSet(1024, 768),
        capset(3, QByteArray(84, '\0')),
        capset(8, le16(1) + le16(25)),
        capset(13, le16(0x0035) + QByteArray(82, '\0')),
    };
}
// A Demand Active (share control PDU) with the sets.
inline QByteArray demandActiveData(const QVector<QByteArray>& sets, uint32_t shareId = kShareId) {
    QByteArray combined;
    for (const QByteArray& set : sets)
        combined += set;
    const QByteArray source("RDP", 4);
    const QByteArray body = le32(shareId) + le16(static_cast<uint32_t>(source.size())) +
                            le16(static_cast<uint32_t>(combined.size() + 4)) + source +
                            le16(static_cast<uint32_t>(sets.size())) + le16(0) + combined + le32(0);
    return shareControl(1, body);
}

inline QByteArray deactivateAllData(uint32_t shareId = kShareId) {
    return shareControl(6, le32(shareId) + le16(1) + bytes({0}));
}
inline QByteArray setErrorInfoData(uint32_t code) { return dataPdu(47, le32(code)); }
// A flow-control PDU (MS-RDPBCGR 2.2.8.1.1.1.2 TS_FLOW_PDU), flow test.
inline QByteArray flowTestData() { return le16(0x8000) + bytes({0x41, 0x00, 0x01, 0x02}) + le16(1002); }
// A slow-path bitmap update with one 64 x 32 rectangle of 4 data bytes.
inline QByteArray bitmapUpdateData() {
    const QByteArray rect = le16(0) + le16(0) + le16(63) + le16(31) + le16(64) + le16(32) + le16(16) + le16(0) +
                            le16(4) + QByteArray(4, '\x55');
    return dataPdu(2, le16(1) + le16(1) + rect);
}
// The host's finalization (MS-RDPBCGR 2.2.1.19 to 2.2.1.22), one PDU each.
inline QVector<QByteArray> serverFinalizationData() {
    return {
        dataPdu(31, le16(1) + le16(1002)),
        dataPdu(20, le16(4) + le16(0) + le32(0)),
        dataPdu(20, le16(2) + le16(0) + le32(0)),
        dataPdu(40, le16(0) + le16(0) + le16(3) + le16(4)),
    };
}

}  // namespace host

// One PDU of the host's script: bytes as they stand, or channel data that
// the host protects as it sends it (licensing PDUs go out in the clear
// behind SEC_LICENSE_PKT, as MS-RDPBCGR 2.2.1.12 has them by default).
struct HostPdu {
    enum Kind { Raw, Secured, Licensing };

    HostPdu(const QByteArray& raw) : kind(Raw), data(raw) {}  // NOLINT: a list of bytes is a script
    static HostPdu secured(const QByteArray& data, int channelId = 1003) {
        HostPdu p(data);
        p.kind = Secured;
        p.channelId = channelId;
        return p;
    }
    static HostPdu licensing(const QByteArray& data) {
        HostPdu p(data);
        p.kind = Licensing;
        return p;
    }

    Kind kind;
    QByteArray data;
    int channelId = 1003;
    // Further flags of a protected PDU's security header (SEC_REDIRECTION_PKT).
    uint16_t extraFlags = 0;
};

// The client's PDUs as the host sees them: channel, security flags and the
// body after the security header, opened with the host's own keys.
struct ClientPdu {
    QByteArray raw;
    int channelId = -1;  // -1: not an MCS Send Data Request; 0: fast-path input
    uint16_t securityFlags = 0;
    QByteArray body;
    bool macValid = false;  // an encrypted PDU whose MAC the host verified
};

class ScriptedHost {
public:
    struct Options {
        // The method of the server security data: 40-bit or 128-bit RC4.
        uint32_t method = host_security::kMethod128Bit;
        // False sends every host PDU in the clear behind a security header
        // of flags 0, which a client under encryption accepts: the host of
        // the fuzz target, whose bytes could never carry a valid MAC.
        bool encryptOwnPdus = true;
        // The host's own PDUs carry the salted MAC (SEC_SECURE_CHECKSUM).
        bool saltedMacs = false;
        // The General Capability Set announces ENC_SALTED_CHECKSUM.
        bool announceSaltedChecksum = true;
    };

    ScriptedHost() : ScriptedHost(Options{}) {}
    explicit ScriptedHost(Options options) : m_options(options) {}

    const Options& options() const { return m_options; }
    bool encrypts() const { return m_options.encryptOwnPdus; }
    // The host has its keys: it has read the client's Security Exchange.
    bool hasKeys() const { return m_keys != nullptr; }

    // ---- the host's PDUs
    QByteArray connectResponse(const QVector<int>& channelIds) const {
        const uint32_t method = m_options.method;
        const uint32_t level = method == host_security::kMethod128Bit ? 3 : 1;  // high, low
        return host::connectResponseWith(host::serverCore() +
                                         host::serverSecurity(method, level, host::proprietaryCertificate()) +
                                         host::serverNetwork(channelIds));
    }
    static HostPdu io(const QByteArray& data) { return HostPdu::secured(data); }
    HostPdu demandActive(uint32_t shareId = host::kShareId) const {
        return io(host::demandActiveData(host::minimalSets(m_options.announceSaltedChecksum), shareId));
    }
    HostPdu demandActive(const QVector<QByteArray>& sets, uint32_t shareId = host::kShareId) const {
        return io(host::demandActiveData(sets, shareId));
    }
    static HostPdu licenseValidClient() { return HostPdu::licensing(host::licenseErrorAlertData(0x07, 0x02)); }
    static HostPdu licenseErrorAlert(uint32_t errorCode, uint32_t stateTransition) {
        return HostPdu::licensing(host::licenseErrorAlertData(errorCode, stateTransition));
    }
    static QVector<HostPdu> serverFinalization() {
        QVector<HostPdu> out;
        for (const QByteArray& d : host::serverFinalizationData())
            out.append(io(d));
        return out;
    }
    static HostPdu deactivateAll(uint32_t shareId = host::kShareId) { return io(host::deactivateAllData(shareId)); }
    static HostPdu setErrorInfo(uint32_t code) { return io(host::setErrorInfoData(code)); }
    static HostPdu bitmapUpdate() { return io(host::bitmapUpdateData()); }

    // Every PDU of the host up to the server's last finalization PDU, for a
    // client with the given static channels (ids from 1004 on).
    QVector<HostPdu> wholeSequence(int staticChannels = 0) const {
        QVector<int> ids;
        for (int i = 0; i < staticChannels; ++i)
            ids.append(1004 + i);
        QVector<HostPdu> out = {host::connectionConfirm(), connectResponse(ids), host::attachUserConfirm(),
                                host::channelJoinConfirm(host::kUserId), host::channelJoinConfirm(1003)};
        for (int id : ids)
            out.append(host::channelJoinConfirm(id));
        out.append(licenseValidClient());
        out.append(demandActive());
        out += serverFinalization();
        return out;
    }

    // ---- the wire
    // Whether the PDU can go out now: a protected one needs the keys.
    bool ready(const HostPdu& pdu) const { return pdu.kind != HostPdu::Secured || !encrypts() || hasKeys(); }
    // The PDU's bytes as the host sends them, protected when it must be.
    QByteArray wire(const HostPdu& pdu) {
        switch (pdu.kind) {
        case HostPdu::Raw:
            return pdu.data;
        case HostPdu::Licensing:
            return host::onChannel(pdu.channelId, 0x0080, pdu.data);  // SEC_LICENSE_PKT
        case HostPdu::Secured:
            break;
        }
        if (!encrypts())
            return host::onChannel(pdu.channelId, pdu.extraFlags, pdu.data);
        if (!m_keys)
            return {};
        const bool salted = m_options.saltedMacs;
        const uint16_t flags = 0x0008 | (salted ? 0x0800 : 0) | pdu.extraFlags;  // SEC_ENCRYPT, SEC_SECURE_CHECKSUM
        return host::onChannel(pdu.channelId, flags, m_keys->seal(pdu.data, salted));
    }

    // ---- the client's side
    // Reads what the client sent since the last call, in order: the
    // Security Exchange gives the host its keys, every encrypted PDU is
    // opened and its MAC checked.
    void observe(const QVector<QByteArray>& sent) {
        for (; m_observed < sent.size(); ++m_observed)
            m_client.append(read(sent[m_observed]));
    }
    const QVector<ClientPdu>& clientPdus() const { return m_client; }
    // The client random the host decrypted; empty before the exchange.
    const QByteArray& clientRandom() const { return m_clientRandom; }

private:
    ClientPdu read(const QByteArray& pdu) {
        ClientPdu out;
        out.raw = pdu;
        if (pdu.size() >= 3 && (static_cast<uint8_t>(pdu[0]) & 0x03) == 0)
            return readFastPathInput(pdu);
        // TPKT (4), X.224 Data (3), SendDataRequest choice 25.
        if (pdu.size() < 15 || static_cast<uint8_t>(pdu[0]) != 3 || static_cast<uint8_t>(pdu[7]) != (25 << 2))
            return out;
        out.channelId = static_cast<int>((static_cast<uint8_t>(pdu[10]) << 8) | static_cast<uint8_t>(pdu[11]));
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
        if (out.securityFlags & 0x0001) {  // SEC_EXCHANGE_PKT
            exchange(rest);
        } else if (out.securityFlags & 0x0008) {  // SEC_ENCRYPT: MAC, then RC4
            rest = open(rest, (out.securityFlags & 0x0800) != 0, &out.macValid);
        }
        out.body = rest;
        return out;
    }

    // MS-RDPBCGR 2.2.9.1.1.1: fpInputHeader, its length, dataSignature and
    // the events; flags FASTPATH_INPUT_SECURE_CHECKSUM 1, ENCRYPTED 2.
    ClientPdu readFastPathInput(const QByteArray& pdu) {
        ClientPdu out;
        out.raw = pdu;
        out.channelId = 0;
        const int flags = static_cast<uint8_t>(pdu[0]) >> 6;
        const int at = (static_cast<uint8_t>(pdu[1]) & 0x80) ? 3 : 2;
        out.securityFlags = static_cast<uint16_t>((flags & 2 ? 0x0008 : 0) | (flags & 1 ? 0x0800 : 0));
        out.body = pdu.mid(at);
        if (flags & 2)
            out.body = open(out.body, (flags & 1) != 0, &out.macValid);
        return out;
    }

    // MS-RDPBCGR 2.2.1.10.1: length, then the client random encrypted with
    // the host's public key (little-endian) and 8 bytes of padding.
    void exchange(const QByteArray& data) {
        if (data.size() < 4 + 64)
            return;
        uint8_t plain[64];
        testModExp(reinterpret_cast<const uint8_t*>(data.constData()) + 4, 64, host::kKeyPrivateExponent, 64,
                   host::kKeyModulus, 64, plain);
        m_clientRandom = QByteArray(reinterpret_cast<const char*>(plain), 32);
        m_keys = std::make_unique<host_security::Rc4Host>(m_clientRandom, host::serverRandom(), m_options.method);
    }

    QByteArray open(const QByteArray& sealed, bool salted, bool* macValid) {
        QByteArray plain;
        *macValid = m_keys && sealed.size() >= 8 && m_keys->open(sealed, salted, &plain);
        return plain;
    }

    Options m_options;
    std::unique_ptr<host_security::Rc4Host> m_keys;
    QByteArray m_clientRandom;
    QVector<ClientPdu> m_client;
    int m_observed = 0;
};
