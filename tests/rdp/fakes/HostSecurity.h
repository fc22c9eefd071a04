#pragma once

// The RDP host's side of standard RDP security with RC4, written from
// MS-RDPBCGR 5.3 alone (Qt's digests and an RC4 of its own, nothing of the
// client's code): the key derivation in the server's role, the MACs in
// both forms, and the key update after 4096 packets. A test host reads the
// client random off the wire, derives its keys here and exchanges PDUs
// with the client in both directions.

#include <QByteArray>
#include <QCryptographicHash>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace host_security {

inline QByteArray md5(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5); }
inline QByteArray sha1(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha1); }

inline QByteArray le32(uint32_t v) {
    QByteArray out(4, 0);
    for (int i = 0; i < 4; ++i)
        out[i] = char(v >> (8 * i));
    return out;
}

// Encryption methods of the server security data (MS-RDPBCGR 2.2.1.4.3).
constexpr uint32_t kMethod40Bit = 0x00000001;
constexpr uint32_t kMethod128Bit = 0x00000002;

// RC4 as the host runs it.
class Rc4 {
public:
    explicit Rc4(const QByteArray& key) {
        for (int i = 0; i < 256; ++i)
            m_s[i] = uint8_t(i);
        for (int i = 0, j = 0; i < 256; ++i) {
            j = (j + m_s[i] + uint8_t(key[i % key.size()])) & 0xFF;
            std::swap(m_s[i], m_s[j]);
        }
    }
    QByteArray apply(QByteArray data) {
        for (char& c : data) {
            m_i = (m_i + 1) & 0xFF;
            m_j = (m_j + m_s[m_i]) & 0xFF;
            std::swap(m_s[m_i], m_s[m_j]);
            c = char(uint8_t(c) ^ m_s[(m_s[m_i] + m_s[m_j]) & 0xFF]);
        }
        return data;
    }

private:
    std::array<uint8_t, 256> m_s{};
    int m_i = 0;
    int m_j = 0;
};

inline const QByteArray kPad1(40, 0x36);
inline const QByteArray kPad2(48, 0x5C);
inline const QByteArray kSalt40 = QByteArray::fromHex("D1269E");

// SaltedHash(S, I) of MS-RDPBCGR 5.3.5.1.
inline QByteArray saltedHash(const QByteArray& secret, const QByteArray& label, const QByteArray& clientRandom,
                             const QByteArray& serverRandom) {
    return md5(secret + sha1(label + secret + clientRandom + serverRandom));
}

// One direction of the host: its RC4 key, the update key and the counters.
struct HostDirection {
    QByteArray key;
    QByteArray updateKey;
    std::unique_ptr<Rc4> rc4;
    int useCount = 0;
    uint32_t macCount = 0;

    void start(const QByteArray& k) {
        key = k;
        updateKey = k;
        rc4 = std::make_unique<Rc4>(key);
    }
    // MS-RDPBCGR 5.3.7: a new key after every 4096 packets.
    QByteArray apply(const QByteArray& data) {
        if (useCount == 4096) {
            const QByteArray temp = md5(updateKey + kPad2 + sha1(updateKey + kPad1 + key));
            QByteArray next = Rc4(temp.left(key.size())).apply(temp.left(key.size()));
            if (key.size() == 8)
                next.replace(0, 3, kSalt40);
            key = next;
            rc4 = std::make_unique<Rc4>(key);
            useCount = 0;
        }
        ++useCount;
        return rc4->apply(data);
    }
};

// The RDP host's side of standard RDP security with RC4.
struct Rc4Host {
    QByteArray macKey;
    HostDirection send;     // the host's encryption: the client decrypts with it
    HostDirection receive;  // the host's decryption

    Rc4Host(const QByteArray& clientRandom, const QByteArray& serverRandom, uint32_t method) {
        const QByteArray premaster = clientRandom.left(24) + serverRandom.left(24);
        const QByteArray master = saltedHash(premaster, "A", clientRandom, serverRandom) +
                                  saltedHash(premaster, "BB", clientRandom, serverRandom) +
                                  saltedHash(premaster, "CCC", clientRandom, serverRandom);
        const QByteArray blob = saltedHash(master, "X", clientRandom, serverRandom) +
                                saltedHash(master, "YY", clientRandom, serverRandom) +
                                saltedHash(master, "ZZZ", clientRandom, serverRandom);
        macKey = blob.left(16);
        // The client decrypts what the server encrypts and vice versa.
        QByteArray serverEncrypt = md5(blob.mid(16, 16) + clientRandom + serverRandom);
        QByteArray serverDecrypt = md5(blob.mid(32, 16) + clientRandom + serverRandom);
        if (method == kMethod40Bit) {
            for (QByteArray* k : {&macKey, &serverEncrypt, &serverDecrypt})
                *k = kSalt40 + k->mid(3, 5);
        }
        send.start(serverEncrypt);
        receive.start(serverDecrypt);
    }

    // MS-RDPBCGR 5.3.6.1 and 5.3.6.1.1.
    QByteArray mac(const QByteArray& data, const uint32_t* count) const {
        QByteArray inner = macKey + kPad1 + le32(uint32_t(data.size())) + data;
        if (count)
            inner += le32(*count);
        return md5(macKey + kPad2 + sha1(inner)).left(8);
    }

    // A PDU for the client: the MAC then the encrypted data.
    QByteArray seal(const QByteArray& data, bool salted) {
        const uint32_t count = send.macCount++;
        return mac(data, salted ? &count : nullptr) + send.apply(data);
    }
    // A PDU from the client; false when its MAC does not match.
    bool open(const QByteArray& sealed, bool salted, QByteArray* data) {
        *data = receive.apply(sealed.mid(8));
        const uint32_t count = receive.macCount++;
        return mac(*data, salted ? &count : nullptr) == sealed.left(8);
    }
};

}  // namespace host_security
