// The peer's crypt_level as a client sees it: the encryption method and
// level in the server security data of the MCS Connect Response.
#include "peer/X224Probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

namespace portavo::test {
namespace {

using namespace std::chrono_literals;

void put16le(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void put32le(Bytes& b, std::uint32_t v)
{
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}
void put16be(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// BER definite length (ITU-T X.690 8.1.3).
Bytes berLength(std::size_t n)
{
    if (n < 0x80)
        return {std::uint8_t(n)};
    if (n < 0x100)
        return {0x81, std::uint8_t(n)};
    return {0x82, std::uint8_t(n >> 8), std::uint8_t(n)};
}

Bytes berInteger(std::uint32_t v)
{
    Bytes body;
    do {
        body.insert(body.begin(), std::uint8_t(v));
        v >>= 8;
    } while (v != 0);
    if (body.front() & 0x80)
        body.insert(body.begin(), 0x00);
    Bytes out{0x02};
    append(out, berLength(body.size()));
    append(out, body);
    return out;
}

Bytes domainParameters(std::initializer_list<std::uint32_t> values)
{
    Bytes body;
    for (std::uint32_t v : values)
        append(body, berInteger(v));
    Bytes out{0x30};
    append(out, berLength(body.size()));
    append(out, body);
    return out;
}

// Client core, security and network data (MS-RDPBCGR 2.2.1.3.2-2.2.1.3.4).
Bytes clientDataBlocks(std::uint32_t encryptionMethods)
{
    Bytes core;
    put32le(core, 0x00080004);  // RDP 5.0+
    put16le(core, 1024);
    put16le(core, 768);
    put16le(core, 0xca01);      // RNS_UD_COLOR_8BPP, superseded below
    put16le(core, 0xaa03);      // RNS_UD_SAS_DEL
    put32le(core, 0x00000409);  // keyboard layout en-US
    put32le(core, 2600);        // client build
    Bytes name(32, 0);
    const char* text = "peertest";
    for (std::size_t i = 0; text[i] != '\0'; ++i)
        name[2 * i] = std::uint8_t(text[i]);
    append(core, name);
    put32le(core, 4);           // IBM enhanced keyboard
    put32le(core, 0);
    put32le(core, 12);
    core.resize(core.size() + 64, 0);  // imeFileName
    put16le(core, 0xca01);      // postBeta2ColorDepth
    put16le(core, 1);           // clientProductId
    put32le(core, 0);           // serialNumber
    put16le(core, 24);          // highColorDepth
    put16le(core, 0x000f);      // supportedColorDepths: 24/16/15/32
    put16le(core, 0x0001);      // RNS_UD_CS_SUPPORT_ERRINFO_PDU
    core.resize(core.size() + 64, 0);  // clientDigProductId
    core.push_back(0);          // connectionType (not valid: no flag set)
    core.push_back(0);          // pad1octet
    put32le(core, kProtocolRdp);  // serverSelectedProtocol

    Bytes blocks;
    put16le(blocks, 0xc001);
    put16le(blocks, unsigned(4 + core.size()));
    append(blocks, core);
    put16le(blocks, 0xc002);    // CS_SECURITY
    put16le(blocks, 12);
    put32le(blocks, encryptionMethods);
    put32le(blocks, 0);
    put16le(blocks, 0xc003);    // CS_NET, no static channels
    put16le(blocks, 8);
    put32le(blocks, 0);
    return blocks;
}

// TPKT + X.224 Data + MCS Connect-Initial (T.125) carrying a GCC Conference
// Create Request (T.124) with the client data (MS-RDPBCGR 2.2.1.3).
Bytes connectInitial(std::uint32_t encryptionMethods)
{
    const Bytes blocks = clientDataBlocks(encryptionMethods);
    Bytes ccr{0x00, 0x08, 0x00, 0x10, 0x00, 0x01, 0xc0, 0x00, 'D', 'u', 'c', 'a'};
    put16be(ccr, 0x8000 | unsigned(blocks.size()));
    append(ccr, blocks);
    Bytes gcc{0x00, 0x05, 0x00, 0x14, 0x7c, 0x00, 0x01};  // T.124 object id, ConnectData
    put16be(gcc, 0x8000 | unsigned(ccr.size()));
    append(gcc, ccr);

    Bytes body{0x04, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0xff};  // selectors, upwardFlag
    append(body, domainParameters({34, 2, 0, 1, 0, 1, 0xffff, 2}));
    append(body, domainParameters({1, 1, 1, 1, 0, 1, 0x420, 2}));
    append(body, domainParameters({0xffff, 0xfc17, 0xffff, 1, 0, 1, 0xffff, 2}));
    body.push_back(0x04);
    append(body, berLength(gcc.size()));
    append(body, gcc);

    Bytes mcs{0x7f, 0x65};
    append(mcs, berLength(body.size()));
    append(mcs, body);
    Bytes packet{0x03, 0x00, 0x00, 0x00, 0x02, 0xf0, 0x80};
    append(packet, mcs);
    packet[2] = std::uint8_t(packet.size() >> 8);
    packet[3] = std::uint8_t(packet.size());
    return packet;
}

struct ServerSecurity {
    std::uint32_t method = 0;
    std::uint32_t level = 0;
    std::optional<std::uint32_t> randomLength;
    std::optional<std::uint32_t> certificateLength;
};

std::uint32_t get32le(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

// Finds SC_SECURITY in the server data of a Connect Response; every read is
// checked against the packet, the peer is not trusted to be well formed.
std::optional<ServerSecurity> findServerSecurity(const Bytes& packet, std::string& why)
{
    static const std::uint8_t kKey[] = {'M', 'c', 'D', 'n'};  // H.221 key of the GCC response
    if (packet.size() < 9 || packet[4] != 0x02 || packet[5] != 0xf0 || packet[7] != 0x7f || packet[8] != 0x66) {
        why = "not an MCS Connect-Response";
        return std::nullopt;
    }
    auto key = std::search(packet.begin(), packet.end(), std::begin(kKey), std::end(kKey));
    std::size_t at = std::size_t(key - packet.begin()) + sizeof kKey;
    if (key == packet.end() || at >= packet.size()) {
        why = "no GCC Conference Create Response";
        return std::nullopt;
    }
    std::size_t length = packet[at++];
    if (length & 0x80) {
        if (at >= packet.size()) {
            why = "truncated PER length";
            return std::nullopt;
        }
        length = ((length & 0x7f) << 8) | packet[at++];
    }
    if (length > packet.size() - at) {
        why = "server data longer than the packet";
        return std::nullopt;
    }
    const std::size_t end = at + length;
    while (end - at >= 4) {
        const unsigned type = packet[at] | (packet[at + 1] << 8);
        const std::size_t blockLength = packet[at + 2] | (packet[at + 3] << 8);
        if (blockLength < 4 || blockLength > end - at) {
            why = "bad server data block length";
            return std::nullopt;
        }
        if (type == 0x0c02 && blockLength >= 12) {  // SC_SECURITY, MS-RDPBCGR 2.2.1.4.3
            ServerSecurity s;
            const std::uint8_t* p = packet.data() + at + 4;
            s.method = get32le(p);
            s.level = get32le(p + 4);
            if (blockLength >= 20) {
                s.randomLength = get32le(p + 8);
                s.certificateLength = get32le(p + 12);
            }
            return s;
        }
        at += blockLength;
    }
    why = "no SC_SECURITY block";
    return std::nullopt;
}

TEST(ServerSecurity, MatchesThePeersCryptLevel)
{
    // encryptionMethod / encryptionLevel per crypt_level (MS-RDPBCGR 2.2.1.4.3).
    struct Expected {
        std::uint32_t method;
        std::uint32_t level;
    };
    const std::map<std::string, Expected> expected = {
        {"none", {0x00, 0}},   // ENCRYPTION_METHOD_NONE, ENCRYPTION_LEVEL_NONE
        {"low", {0x01, 1}},    // 40BIT, LOW
        {"medium", {0x01, 2}}, // 40BIT, CLIENT_COMPATIBLE
        {"high", {0x02, 3}},   // 128BIT, HIGH
        {"fips", {0x10, 4}},   // FIPS, FIPS
    };
    std::string error;
    auto level = peerSetting("crypt_level", &error);
    ASSERT_TRUE(level) << error;
    ASSERT_EQ(expected.count(*level), 1u) << "crypt_level " << *level;
    auto port = peerPort(&error);
    ASSERT_TRUE(port) << error;

    TcpClient client;
    ASSERT_EQ(client.connect(*port, 5s), IoResult::Ok) << client.lastError();
    ASSERT_EQ(client.sendAll(connectionRequest(kProtocolRdp), 5s), IoResult::Ok) << client.lastError();
    Bytes cc;
    ASSERT_EQ(readTpktPacket(client, cc, 5s), IoResult::Ok) << client.lastError();
    // 40-bit, 128-bit and FIPS, as a standard-security client offers them.
    ASSERT_EQ(client.sendAll(connectInitial(0x01 | 0x02 | 0x10), 5s), IoResult::Ok) << client.lastError();
    Bytes response;
    ASSERT_EQ(readTpktPacket(client, response, 5s), IoResult::Ok) << client.lastError() << "; got "
                                                                   << hexBytes(response);

    std::string why;
    auto security = findServerSecurity(response, why);
    ASSERT_TRUE(security) << why << ": " << hexBytes(response);
    EXPECT_EQ(security->method, expected.at(*level).method);
    EXPECT_EQ(security->level, expected.at(*level).level);
    if (*level != "none") {
        // A server random of 32 bytes and the certificate follow (2.2.1.4.3).
        ASSERT_TRUE(security->randomLength);
        EXPECT_EQ(*security->randomLength, 32u);
        EXPECT_GT(security->certificateLength.value_or(0), 0u);
    }
}

}  // namespace
}  // namespace portavo::test
