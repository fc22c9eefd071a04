// Standard RDP security against a host written here from MS-RDPBCGR 5.3
// alone: the host reads the client random off the wire, derives its keys
// in its own role with Qt's digests and its own RC4, and the two sides
// exchange PDUs in both directions across the key update after 4096
// packets. The FIPS variant is mirrored the same way.

#include "HostSecurity.h"
#include "RdpFakes.h"

#include "rdp/core/Headers.h"
#include "rdp/core/Security.h"
#include "rdp/core/Transport.h"
#include "rdp/crypto/certificate.h"
#include "rdp/crypto/crypto.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <array>
#include <functional>
#include <vector>

namespace {

using namespace host_security;

// Copies the half-open range from `from` to `to`, counted from the start of the buffer and not
// from the stream's cursor. The copy stays valid when the stream is reused.
QByteArray streamBytes(wStream* s, size_t from, size_t to) {
    return QByteArray(reinterpret_cast<const char*>(Stream_Buffer(s)) + from, int(to - from));
}

// Deterministic test data whose length runs from 1 to 61 bytes and then starts over: body(2) is
// the three bytes 14, 15, 16. The values depend on the index too, so mixing up two packets of
// equal length still shows.
QByteArray body(int index) {
    QByteArray out(1 + index % 61, 0);
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(index * 7 + i);
    return out;
}

// Tests call start() to build a fresh client with a known server random and key, then exchange()
// to derive the keys and learn the client random. A host model built from the two randoms can then
// check what the client sends and produce what it receives.
class RdpSecurity : public ::testing::Test {
protected:
    // Can be called repeatedly within one test: each call builds a new session, so counters, keys
    // and sent PDUs start over. The raw `context`, `rdp` and `settings` pointers belong to the
    // newest session, and copies taken before another call must not be used after it.
    void start(uint32_t method) {
        session = std::make_shared<FakeSession>();
        context = session->makeContext();
        rdp = context->rdp();
        rdp->mcs.userId = 1007;
        settings = rdp->settings().get();
        settings->Encryption = true;
        settings->EncryptionMethods = method;
        serverRandom = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"
                                           "1a1b1c1d1e1f20");
        rdp->security.serverRandom = serverRandom;
        // Exponent 1 makes the RSA step the identity, so the host reads the
        // client random straight off the wire.
        rdp->security.serverCertificate.reset(certificate_new());
        rdp->security.serverCertificate->cert_info.Modulus = new BYTE[kModulusLength];
        // The modulus is 2^512 - 1, larger than a 32-byte random padded with zeros, so the
        // reduction leaves the value unchanged as well.
        std::memset(rdp->security.serverCertificate->cert_info.Modulus, 0xFF, kModulusLength);
        rdp->security.serverCertificate->cert_info.ModulusLength = kModulusLength;
        // The exponent is stored least significant byte first, so these four bytes are the number
        // 1.
        const BYTE one[4] = {1, 0, 0, 0};
        std::memcpy(rdp->security.serverCertificate->cert_info.exponent, one, 4);
    }

    // Runs the security exchange and checks its PDU (MS-RDPBCGR 2.2.1.10).
    QByteArray exchange() {
        // The client random returned here is the only secret a host model needs from the client;
        // the server random is already known to the test.
        EXPECT_TRUE(rdp->security.rdp_client_establish_keys());
        EXPECT_EQ(session->host.sent.size(), 1);
        // takeFirst needs a non-empty list. The empty result lets a caller detect the failure by
        // its size.
        if (session->host.sent.isEmpty())
            return {};
        // Taking the PDU out leaves `sent` empty, so a later check that nothing was sent is not
        // confused by the exchange itself.
        const QByteArray pdu = session->host.sent.takeFirst();
        const int n = kModulusLength;
        // 64 + 31 = 95 bytes: 4 of TPKT, 3 of X.224, 8 of MCS, 4 of flags, 4 of length, the 64
        // encrypted bytes and 8 of zero padding.
        EXPECT_EQ(pdu.size(), n + 31);
        EXPECT_EQ(pdu.left(2), QByteArray::fromHex("0300"));
        EXPECT_EQ((uint8_t(pdu[2]) << 8) | uint8_t(pdu[3]), n + 31);
        EXPECT_EQ(pdu.mid(4, 3), QByteArray::fromHex("02f080"));
        // SendDataRequest: initiator 1007 - 1001, channel 1003, 0x70, length.
        EXPECT_EQ(pdu.mid(7, 6), QByteArray::fromHex("64000603eb70"));
        // The MCS length takes two bytes with the top bit set. It covers flags, length field,
        // encrypted random and padding, 64 + 16 = 80 here, so the bytes are 0x80 and 0x50.
        EXPECT_EQ(uint8_t(pdu[13]), 0x80 | ((n + 16) >> 8));
        EXPECT_EQ(uint8_t(pdu[14]), (n + 16) & 0xFF);
        EXPECT_EQ(pdu.mid(15, 4), QByteArray::fromHex("01000000"));  // SEC_EXCHANGE_PKT
        // The length field counts the encrypted bytes and the 8 bytes of padding but neither
        // itself nor the flags: 72 for this key.
        EXPECT_EQ(pdu.mid(19, 4), le32(uint32_t(n + 8)));
        const QByteArray encrypted = pdu.mid(23, n);
        EXPECT_EQ(pdu.mid(23 + n), QByteArray(8, 0));
        // RSA numbers travel least significant byte first, so the random fills the first 32 bytes
        // and the rest of the 64 is zero.
        EXPECT_EQ(encrypted.mid(32), QByteArray(n - 32, 0));
        const QByteArray random = encrypted.left(32);
        EXPECT_EQ(random, QByteArray(reinterpret_cast<const char*>(rdp->security.clientRandom.data()), 32));
        return random;
    }

    // A slow-path PDU on the I/O channel as the client sends it: the body
    // behind 15 bytes of lower headers and `secBytes` of security header.
    wStream* clientPdu(const QByteArray& data, uint32_t flags, int secBytes, int* length) {
        // The 8 spare bytes leave room for FIPS padding, at most 7 bytes, which the client writes
        // behind the data.
        wStream* s = rdp->transport()->init_send_stream(15 + secBytes + data.size() + 8);
        Stream_SetOffset(s, 15 + secBytes);
        Stream_Put_Bytes(s, data.constData(), size_t(data.size()));
        *length = 15 + secBytes + data.size();
        // The cursor goes back to where the security header belongs, 12 bytes before the data for
        // RC4 and 16 for FIPS. `length` still counts from the start of the buffer, lower headers
        // included.
        Stream_SetOffset(s, 15);
        // These are the pending flags that rdp_security_stream_out turns into the header.
        // Successful and failed calls alike are expected to leave them at 0, so each PDU has to
        // set them again.
        rdp->security.secFlags = flags;
        return s;
    }

    static constexpr int kModulusLength = 64;
    std::shared_ptr<FakeSession> session;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
    rdpSettings* settings = nullptr;
    QByteArray serverRandom;
};

// Feeds the same bodies through client and host in lockstep. RC4 is a running key stream, so a
// single byte skipped or used twice on either side garbles what follows, and the first mismatch
// stops the test with its packet number.
TEST_F(RdpSecurity, Rc4BothDirectionsAgreeWithTheHostAcrossKeyUpdates) {
    for (uint32_t method : {ENCRYPTION_METHOD_40BIT, ENCRYPTION_METHOD_128BIT}) {
        SCOPED_TRACE(method);
        start(method);
        const QByteArray clientRandom = exchange();
        ASSERT_EQ(clientRandom.size(), 32);
        EXPECT_EQ(rdp->security.rc4KeyLength, method == ENCRYPTION_METHOD_40BIT ? 8 : 16);
        EXPECT_EQ(rdp->security.doCrypt, 1);
        EXPECT_EQ(rdp->security.doSecureChecksum, 0) << "the plain MAC until the host announces the salted one";
        Rc4Host host(clientRandom, serverRandom, method);

        // Two key updates in each direction.
        for (int i = 0; i < 2 * 4096 + 3; ++i) {
            // 8195 packets, so updates fall due after packets 4096 and 8192. The second one starts
            // from a key that is itself the result of an update, which a single update would not
            // exercise.
            const QByteArray data = body(i);
            // Packets 0, 3, 6 and so on carry the plain MAC and the others the salted one. Both
            // kinds share one key stream and one packet count, so switching between them must
            // disturb neither.
            const bool salted = i % 3 != 0;

            // Client to host.
            int length = 0;
            wStream* s = clientPdu(data, SEC_ENCRYPT | (salted ? SEC_SECURE_CHECKSUM : 0), 12, &length);
            ASSERT_EQ(rdp->security.rdp_security_stream_out(s, length), 0u);
            EXPECT_EQ(rdp->security.secFlags, 0u);
            // Only the low 16 bits of the flags are compared. The 4-byte security header occupies
            // 15 to 19, the MAC 19 to 27, and the encrypted body starts at 27.
            ASSERT_EQ(streamBytes(s, 15, 17), le32(SEC_ENCRYPT | (salted ? SEC_SECURE_CHECKSUM : 0)).left(2));
            QByteArray opened;
            ASSERT_TRUE(host.open(streamBytes(s, 19, size_t(length)), salted, &opened)) << "packet " << i;
            ASSERT_EQ(opened, data) << "packet " << i;

            // Host to client.
            const QByteArray sealed = host.seal(data, salted);
            // The buffer is exactly as long as the PDU, so a read past its end leaves the heap
            // block, where a memory checker can notice it.
            std::vector<uint8_t> heap(sealed.begin(), sealed.end());
            wStream in(heap.data(), uint32_t(heap.size()));
            ASSERT_TRUE(rdp->security.rdp_decrypt(&in, int(heap.size()), SEC_ENCRYPT | (salted ? SEC_SECURE_CHECKSUM : 0)))
                << "packet " << i;
            // Decryption happens in place. The flags were passed as an argument, so this stream
            // starts at the MAC and the body follows at offset 8.
            ASSERT_EQ(streamBytes(&in, 8, heap.size()), data) << "packet " << i;
        }
        // The two counters differ in scope: the checksum count runs on across key updates and
        // reaches 8195, while the use count starts over with each new key, leaving 8195 - 2 * 4096
        // = 3.
        EXPECT_EQ(rdp->security.encryptChecksumUseCount, 2 * 4096 + 3);
        EXPECT_EQ(rdp->security.encryptUseCount, 3);

        // A received PDU with a wrong MAC is refused.
        QByteArray sealed = host.seal("tampered", true);
        // The MAC comes first in the sealed PDU, so this flips one bit of it and leaves the
        // encrypted body intact.
        sealed[0] = char(sealed[0] ^ 1);
        std::vector<uint8_t> heap(sealed.begin(), sealed.end());
        wStream in(heap.data(), uint32_t(heap.size()));
        EXPECT_FALSE(rdp->security.rdp_decrypt(&in, int(heap.size()), SEC_ENCRYPT | SEC_SECURE_CHECKSUM));
    }
}

// Pins the starting value of the packet count in the salted MAC. The long exchange above checks
// agreement with the host model; here the count is spelled out.
TEST_F(RdpSecurity, FirstSaltedMacsCountFromZero) {
    start(ENCRYPTION_METHOD_128BIT);
    const QByteArray clientRandom = exchange();
    Rc4Host host(clientRandom, serverRandom, ENCRYPTION_METHOD_128BIT);
    // The count mixed into the MAC is the number of packets encrypted before this one: 0 for the
    // first, 1 for the second. The same body is sent twice, so a different MAC can come only from
    // the count.
    for (uint32_t expected : {0u, 1u}) {
        int length = 0;
        const QByteArray data = "payload";
        wStream* s = clientPdu(data, SEC_ENCRYPT | SEC_SECURE_CHECKSUM, 12, &length);
        rdp->security.rdp_security_stream_out(s, length);
        EXPECT_EQ(streamBytes(s, 19, 27), host.mac(data, &expected));
        host.receive.apply(streamBytes(s, 27, size_t(length)));  // keep the host's RC4 in step
    }
}

// Each case breaks a bound around the 8-byte MAC or the end of the stream. Checking first matters
// because a length of 7 would leave -1 bytes of body, and because decrypting moves the key stream
// on.
TEST_F(RdpSecurity, DecryptRefusesLengthsThatDoNotFitBeforeTouchingTheData) {
    start(ENCRYPTION_METHOD_128BIT);
    exchange();
    struct Case {
        const char* name;
        int bytesInStream;
        int length;
    };
    const Case cases[] = {
        {"length below the MAC", 20, 7},
        {"negative length", 20, -1},
        {"length beyond the stream", 12, 13},
        {"stream shorter than the MAC", 5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> heap(size_t(c.bytesInStream), 0x5A);
        wStream in(heap.data(), uint32_t(heap.size()));
        EXPECT_FALSE(rdp->security.rdp_decrypt(&in, c.length, SEC_ENCRYPT));
        // Decryption writes into the same buffer, so unchanged filler shows that none was
        // attempted.
        EXPECT_EQ(heap, std::vector<uint8_t>(size_t(c.bytesInStream), 0x5A)) << "data was touched";
    }
    // A refused PDU must not count as a packet either, or the next key update would come at a
    // different point than on the host.
    EXPECT_EQ(rdp->security.decryptUseCount, 0);
}

// ---- FIPS ------------------------------------------------------------------------

// MS-RDPBCGR 5.3.5.2 key expansion, done as a bit string.
QByteArray expandFipsKey(const QByteArray& in21) {
    // The 21 input bytes give 168 bits, which split evenly into 24 groups of seven, one for each
    // byte of the DES3 key.
    std::vector<int> bits;
    for (char c : in21)
        for (int b = 0; b < 8; ++b)
            bits.push_back((uint8_t(c) >> b) & 1);  // reversed byte, MSB first
    QByteArray out(24, 0);
    for (int i = 0; i < 24; ++i) {
        uint8_t group = 0;  // seven bits in the upper part, low bit zero
        for (int b = 0; b < 7; ++b)
            group = uint8_t(group | (bits[size_t(i * 7 + b)] << (7 - b)));
        uint8_t reversed = 0;
        for (int b = 0; b < 8; ++b)
            if (group & (1 << b))
                reversed = uint8_t(reversed | (0x80 >> b));
        // Counts bits 1 to 7, then sets bit 0 so that the whole byte has an odd number of ones.
        // Bit 0 held the group's first bit after the reversal, and parity takes its place. For the
        // bits 1,1,0,0,0,0,0 the group is 0xC0 and its reversal 0x03; one bit is counted, so the
        // result is 0x02.
        int ones = 0;
        for (int b = 1; b < 8; ++b)
            ones += (reversed >> b) & 1;
        out[i] = char((reversed & 0xFE) | (ones % 2 == 0 ? 1 : 0));
    }
    return out;
}

// The host's end of a FIPS connection, with the client's two keys swapped into its own roles. It
// keeps one packet count per direction, so PDUs must be sealed and checked in the order they
// travel. It owns two raw cipher contexts, so an instance must not be copied.
struct FipsHost {
    QByteArray sendKey;     // the client's decryption key
    QByteArray receiveKey;  // the client's encryption key
    QByteArray hmacKey;
    crypto_des3_struct* encrypt = nullptr;
    crypto_des3_struct* decrypt = nullptr;
    uint32_t sendCount = 0;
    uint32_t receiveCount = 0;

    FipsHost(const QByteArray& clientRandom, const QByteArray& serverRandom) {
        // The second half of both randoms feeds the client's encryption key and the first half its
        // decryption key. Swapping the halves would exchange the two directions.
        const QByteArray clientEncryptT = sha1(clientRandom.mid(16, 16) + serverRandom.mid(16, 16));
        const QByteArray clientDecryptT = sha1(clientRandom.left(16) + serverRandom.left(16));
        // SHA-1 yields 20 bytes but the expansion takes 21, so the first byte of the digest is
        // repeated at the end.
        receiveKey = expandFipsKey(clientEncryptT + clientEncryptT.left(1));
        sendKey = expandFipsKey(clientDecryptT + clientDecryptT.left(1));
        // The order counts: the decryption digest goes first, and one HMAC key serves both
        // directions.
        hmacKey = sha1(clientDecryptT + clientEncryptT);
        const uint8_t iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};
        encrypt = crypto_des3_encrypt_init(reinterpret_cast<const uint8_t*>(sendKey.constData()), iv);
        decrypt = crypto_des3_decrypt_init(reinterpret_cast<const uint8_t*>(receiveKey.constData()), iv);
    }
    ~FipsHost() {
        crypto_des3_free(encrypt);
        crypto_des3_free(decrypt);
    }
    // Signs the data without its padding, followed by the packet count in little-endian form, and
    // keeps the first 8 of the 20 HMAC bytes.
    QByteArray signature(const QByteArray& data, uint32_t count) const {
        return QMessageAuthenticationCode::hash(data + le32(count), hmacKey, QCryptographicHash::Sha1)
            .left(8);
    }
    // FIPS header, signature and encrypted, padded data (MS-RDPBCGR 2.2.8.1.1.2.3).
    QByteArray seal(const QByteArray& data) {
        // Fills up to whole 8-byte cipher blocks. 17 bytes need 7 more, while 16 need none: the
        // outer remainder turns 8 into 0.
        const int pad = (8 - data.size() % 8) % 8;
        QByteArray padded = data + QByteArray(pad, 0);
        const QByteArray sig = signature(data, sendCount++);
        crypto_des3_encrypt(encrypt, uint32_t(padded.size()), reinterpret_cast<const uint8_t*>(padded.constData()),
                            reinterpret_cast<uint8_t*>(padded.data()));
        // The header holds its length, 16 in little-endian order, then the version and the padding
        // count. The 16 includes the 4 bytes of flags, which rdp_decrypt receives separately, so
        // the encrypted data starts at offset 12 here.
        return QByteArray::fromHex("1000") + char(1) + char(pad) + sig + padded;
    }
};

TEST_F(RdpSecurity, FipsBothDirectionsAgreeWithTheHost) {
    start(ENCRYPTION_METHOD_FIPS);
    // Turned on before the exchange, so the check below shows that establishing FIPS keys switches
    // it off.
    settings->FastPathInput = true;
    const QByteArray clientRandom = exchange();
    EXPECT_FALSE(settings->FastPathInput) << "FIPS input goes slow-path";
    FipsHost host(clientRandom, serverRandom);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rdp->security.fipsEncryptKey.data()), 24), host.receiveKey);

    // The sizes need 0, 7, 7, 0, 1 and 0 bytes of padding, covering both extremes as well as data
    // shorter than a single block.
    for (int size : {16, 17, 1, 8, 23, 200}) {
        SCOPED_TRACE(size);
        const QByteArray data(size, char(size));
        const int pad = (8 - size % 8) % 8;

        // Client to host: header, signature, data and padding all encrypted.
        int length = 0;
        wStream* s = clientPdu(data, SEC_ENCRYPT, 16, &length);
        // The result is the number of padding bytes added behind the data. The sender has to add
        // it to the PDU length, as is done below, or the last cipher block would be cut short.
        ASSERT_EQ(rdp->security.rdp_security_stream_out(s, length), uint32_t(pad));
        EXPECT_EQ(streamBytes(s, 19, 23), QByteArray::fromHex("1000") + char(1) + char(pad));
        QByteArray encrypted = streamBytes(s, 31, size_t(length + pad));
        ASSERT_EQ(encrypted.size(), size + pad);
        crypto_des3_decrypt(host.decrypt, uint32_t(encrypted.size()),
                            reinterpret_cast<const uint8_t*>(encrypted.constData()),
                            reinterpret_cast<uint8_t*>(encrypted.data()));
        EXPECT_EQ(encrypted, data + QByteArray(pad, 0));
        // The signature covers the plain, unpadded data, so it is compared with `data` and not
        // with the decrypted block above. The count goes up once per packet, in step with the
        // client.
        EXPECT_EQ(streamBytes(s, 23, 31), host.signature(data, host.receiveCount++));

        // Host to client: the padding disappears from the PDU.
        const QByteArray sealed = host.seal(data);
        std::vector<uint8_t> heap(sealed.begin(), sealed.end());
        wStream in(heap.data(), uint32_t(heap.size()));
        ASSERT_TRUE(rdp->security.rdp_decrypt(&in, int(heap.size()), SEC_ENCRYPT));
        EXPECT_EQ(Stream_Offset(&in), 12u);
        // The stream itself is shortened, so later parsing cannot take padding for data. A body of
        // 17 bytes arrives as 12 + 24 = 36 and leaves a length of 29.
        EXPECT_EQ(Stream_Length(&in), uint32_t(12 + size));
        EXPECT_EQ(streamBytes(&in, 12, Stream_Length(&in)), data);
    }

    // A wrong signature is refused.
    QByteArray sealed = host.seal("sixteen bytes...");
    // Bytes 4 to 11 are the signature. The length and padding are valid and the packet count is in
    // step, so the flipped bit is the one thing left to refuse.
    sealed[5] = char(sealed[5] ^ 0x40);
    std::vector<uint8_t> heap(sealed.begin(), sealed.end());
    wStream in(heap.data(), uint32_t(heap.size()));
    EXPECT_FALSE(rdp->security.rdp_decrypt(&in, int(heap.size()), SEC_ENCRYPT));
}

TEST_F(RdpSecurity, FipsDecryptChecksLengthAndPaddingFirst) {
    start(ENCRYPTION_METHOD_FIPS);
    exchange();
    struct Case {
        const char* name;
        QByteArray pdu;
        int length;  // 0: the whole PDU
    };
    const QByteArray sig(8, 's');
    // The smallest acceptable PDU is 12 bytes, 4 of header and 8 of signature; the first two cases
    // offer 11. The third claims 28 of only 20 bytes, yet 28 - 12 = 16 is a whole number of
    // blocks, so the block check alone would let it pass.
    const Case cases[] = {
        {"shorter than the FIPS header", QByteArray::fromHex("100001") + char(0) + sig.left(7), 0},
        {"length argument below the header", QByteArray::fromHex("10000100") + sig + QByteArray(8, 0), 11},
        {"length argument beyond the stream", QByteArray::fromHex("10000100") + sig + QByteArray(8, 0), 28},
        {"padding above 7", QByteArray::fromHex("10000108") + sig + QByteArray(16, 0), 0},
        {"padding above the data", QByteArray::fromHex("10000101") + sig, 0},
        {"data not whole cipher blocks", QByteArray::fromHex("10000100") + sig + QByteArray(9, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> heap(c.pdu.begin(), c.pdu.end());
        wStream in(heap.data(), uint32_t(heap.size()));
        EXPECT_FALSE(rdp->security.rdp_decrypt(&in, c.length ? c.length : int(heap.size()), SEC_ENCRYPT));
    }
}

// A body that cannot be encrypted never leaves in the clear under a
// SEC_ENCRYPT header, and nothing goes out after it: the key stream no
// longer matches the host's.
TEST_F(RdpSecurity, FailedEncryptionSendsNothing) {
    // `breakIt` damages the client after the keys are established. A nonzero `pduLength` instead
    // leaves the keys alone and passes a wrong length: 1 << 20 is far beyond the buffer, and 20 is
    // less than the 15 + 16 = 31 bytes in front of FIPS data.
    struct Case {
        const char* name;
        uint32_t method;
        std::function<void(rdpRdp&)> breakIt;
        int pduLength;  // 0: the PDU as written
    } cases[] = {
        {"RC4 key update fails after 4096 packets", ENCRYPTION_METHOD_128BIT,
         [](rdpRdp& r) {
             // With 4096 packets on the current key, the next one has to go through a key update
             // first.
             r.security.encryptUseCount = 4096;
             r.security.rc4KeyLength = 0;  // no RC4 key can be made of it
         },
         0},
        {"RC4 key stream gone", ENCRYPTION_METHOD_40BIT,
         [](rdpRdp& r) {
             r.security.rc4EncryptKey.reset();
         },
         0},
        {"DES3 cipher gone", ENCRYPTION_METHOD_FIPS,
         [](rdpRdp& r) {
             r.security.fipsEncrypt.reset();
         },
         0},
        {"RC4 length beyond the stream", ENCRYPTION_METHOD_128BIT, [](rdpRdp&) {}, 1 << 20},
        {"FIPS length shorter than the header", ENCRYPTION_METHOD_FIPS, [](rdpRdp&) {}, 20},
    };
    const QByteArray secret = "the Client Info password";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.method);
        exchange();
        c.breakIt(*rdp);
        // Created after the exchange and anew for each case, so the lines searched below come from
        // the failing send and not from the setup.
        LogCapture log;
        if (c.pduLength == 0) {
            wStream* s = rdp_send_stream_init(*rdp);
            Stream_Put_Bytes(s, secret.constData(), size_t(secret.size()));
            EXPECT_FALSE(rdp_send(*rdp, s, MCS_GLOBAL_CHANNEL_ID));
        } else {
            // rdp_send works out the length by itself, so a wrong one can only be supplied by
            // calling the security layer directly.
            int length = 0;
            wStream* s = clientPdu(secret, SEC_ENCRYPT, c.method == ENCRYPTION_METHOD_FIPS ? 16 : 12, &length);
            rdp->security.rdp_security_stream_out(s, c.pduLength);
        }
        // The flags are used up even though the send failed; left pending, they would end up on
        // the next PDU.
        EXPECT_EQ(rdp->security.secFlags, 0u);
        EXPECT_TRUE(log.contains(QStringLiteral("encryption failed")) ||
                    log.contains(QStringLiteral("PDU length")))
            << log.lines.join('\n').toStdString();

        // The connection sends nothing more, encrypted or not.
        wStream* next = rdp_send_stream_init(*rdp);
        Stream_Put_Bytes(next, secret.constData(), size_t(secret.size()));
        EXPECT_FALSE(rdp_send(*rdp, next, MCS_GLOBAL_CHANNEL_ID));
        EXPECT_TRUE(session->host.sent.isEmpty());
    }
}

// ---- the exchange's refusals -----------------------------------------------------

TEST_F(RdpSecurity, EncryptionOffSendsNothingAndAddsNoMac) {
    // FIPS or RC4 methods may be negotiated while encryption is off; the setting decides, and the
    // method alone must not start an exchange.
    start(ENCRYPTION_METHOD_128BIT);
    settings->Encryption = false;
    // Nonzero filler makes the check below meaningful: the random is zero afterwards because the
    // call cleared it. The call also succeeds, since having no encryption is a valid outcome.
    rdp->security.clientRandom.fill(0xEE);
    EXPECT_TRUE(rdp->security.rdp_client_establish_keys());
    EXPECT_TRUE(session->host.sent.isEmpty());
    EXPECT_EQ(rdp->security.clientRandom, (std::array<uint8_t, 32>{}));
    EXPECT_EQ(rdp->security.doCrypt, 0);

    int length = 0;
    wStream* s = clientPdu("data", 0, 0, &length);
    EXPECT_EQ(rdp->security.rdp_security_stream_out(s, length), 0u);
    EXPECT_EQ(Stream_Offset(s), 15u) << "no security header without pending flags";
}

TEST_F(RdpSecurity, ExchangeRefusesWhatItCannotProtect) {
    struct Case {
        const char* name;
        uint32_t method;
        int serverRandomLength;
        bool key;
    };
    // Each row has a single defect. The server random must be exactly 32 bytes, so both 16 and 64
    // are refused, and a longer one is not cut down to fit.
    const Case cases[] = {
        {"56-bit method outside the offer", ENCRYPTION_METHOD_56BIT, 32, true},
        {"no method", 0, 32, true},
        {"short server random", ENCRYPTION_METHOD_128BIT, 16, true},
        {"long server random", ENCRYPTION_METHOD_128BIT, 64, true},
        {"no server key", ENCRYPTION_METHOD_128BIT, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.method);
        // Overrides what start() prepared, so it has to come after that call and before the keys
        // are established.
        rdp->security.serverRandom = QByteArray(c.serverRandomLength, 7);
        if (!c.key) {
            rdp->security.serverCertificate.reset();
        }
        EXPECT_FALSE(rdp->security.rdp_client_establish_keys());
        EXPECT_TRUE(session->host.sent.isEmpty());
        // With doCrypt still 0, a refused exchange does not leave the client looking as if it had
        // keys.
        EXPECT_EQ(rdp->security.doCrypt, 0);
    }
}

TEST_F(RdpSecurity, EncryptedPduWithoutKeysTellsThePassThroughBrowser) {
    // exchange() is left out on purpose, so the client has a method but no keys when the encrypted
    // PDU arrives.
    start(ENCRYPTION_METHOD_128BIT);
    std::vector<uint8_t> heap(20, 1);
    wStream in(heap.data(), uint32_t(heap.size()));
    EXPECT_FALSE(rdp->security.rdp_decrypt(&in, 20, SEC_ENCRYPT));
    // Outside pass-through the PDU is refused as well, but the browser gets no message.
    EXPECT_TRUE(session->browser->errors.isEmpty());

    rdp->passThrough = true;
    // A fresh stream over the same bytes, so the second attempt does not depend on where the first
    // left its cursor.
    wStream again(heap.data(), uint32_t(heap.size()));
    EXPECT_FALSE(rdp->security.rdp_decrypt(&again, 20, SEC_ENCRYPT));
    EXPECT_EQ(session->browser->errors,
              QStringList{"Error Connecting.\nPlease make sure the RDP Encryption level on the host "
                          "machine is set to Low."});
}

// ---- the pure functions ------------------------------------------------------------

TEST(RdpSecurityFunctions, HmacMd5MatchesRfc2202) {
    struct Case {
        QByteArray key;
        QByteArray data;
        const char* digest;
    };
    // The first three keys fit in MD5's 64-byte block and are padded with zeros. The last has 80
    // bytes, so HMAC first hashes it down to 16, which is a separate path in the calculation.
    const Case cases[] = {
        {QByteArray(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {QByteArray(16, char(0xAA)), QByteArray(50, char(0xDD)), "56be34521d144c88dbb8c733f0e8b3f6"},
        {QByteArray(80, char(0xAA)), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const Case& c : cases) {
        uint8_t out[16];
        security_hmac_md5(reinterpret_cast<const uint8_t*>(c.data.constData()), c.data.size(),
                          reinterpret_cast<const uint8_t*>(c.key.constData()), c.key.size(), out);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), 16).toHex(), QByteArray(c.digest));
    }
}

TEST(RdpSecurityFunctions, FipsKeyExpansionGivesOddParityBytesOfTheBitString) {
    // Byte i is seed * 31 + i * 17, cut to 8 bits: seed 1 starts 31, 48, 65. Neighbouring bytes
    // differ, so a bit taken from the wrong byte is likely to show.
    for (int seed : {0, 1, 0x55, 0xFF}) {
        QByteArray in(21, 0);
        for (int i = 0; i < 21; ++i)
            in[i] = char(seed * 31 + i * 17);
        uint8_t out[24];
        expand_fips_key_to_des3(reinterpret_cast<const uint8_t*>(in.constData()), out);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), 24), expandFipsKey(in));
        // Parity is checked directly as well, so this part does not rest on the test's own
        // expansion being right.
        for (uint8_t b : out)
            EXPECT_EQ(__builtin_popcount(b) % 2, 1);
    }
}

}  // namespace
