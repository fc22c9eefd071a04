// The X.224 negotiation answer of the xrdp peer under standard RDP security
// (security_layer=rdp): whatever the request offers, it selects PROTOCOL_RDP.
#include "peer/X224Probe.h"

#include <gtest/gtest.h>

namespace portavo::test {
namespace {

using namespace std::chrono_literals;

struct NegotiationCase {
    const char* name;
    std::uint32_t requested;
};

void PrintTo(const NegotiationCase& c, std::ostream* os)
{
    *os << c.name;
}

class X224Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(X224Negotiation, ConfirmSelectsStandardRdpSecurity)
{
    std::string error;
    auto port = peerPort(&error);
    ASSERT_TRUE(port) << error;

    TcpClient client;
    ASSERT_EQ(client.connect(*port, 5s), IoResult::Ok) << client.lastError();
    ASSERT_EQ(client.sendAll(connectionRequest(GetParam().requested), 5s), IoResult::Ok) << client.lastError();
    Bytes cc;
    ASSERT_EQ(readTpktPacket(client, cc, 5s), IoResult::Ok) << client.lastError() << "; got " << hexBytes(cc);

    // TPKT header + X.224 Connection Confirm (7 bytes) + RDP_NEG_RSP (8 bytes):
    // MS-RDPBCGR 2.2.1.2 and 2.2.1.2.1.
    ASSERT_EQ(cc.size(), 19u) << hexBytes(cc);
    EXPECT_EQ(cc[1], 0x00) << "TPKT reserved byte";
    EXPECT_EQ(cc[4], cc.size() - 5) << "X.224 length indicator counts the TPDU after itself";
    EXPECT_EQ(cc[5] & 0xf0, 0xd0) << "X.224 Connection Confirm code";
    EXPECT_EQ(cc[10], 0x00) << "X.224 class 0";
    EXPECT_EQ(cc[11], 0x02) << "TYPE_RDP_NEG_RSP";
    EXPECT_EQ(cc[13] | (cc[14] << 8), 8) << "RDP_NEG_RSP length";
    const std::uint32_t selected = cc[15] | (cc[16] << 8) | (cc[17] << 16) | (std::uint32_t(cc[18]) << 24);
    EXPECT_EQ(selected, kProtocolRdp) << hexBytes(cc);
}

const NegotiationCase kCases[] = {
    {"Rdp", kProtocolRdp},
    // xrdp with security_layer=rdp answers a TLS request with RDP, no failure.
    {"Ssl", kProtocolSsl},
    {"SslHybridHybridEx", kProtocolSsl | kProtocolHybrid | kProtocolHybridEx},
};

INSTANTIATE_TEST_SUITE_P(Requested, X224Negotiation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace portavo::test
