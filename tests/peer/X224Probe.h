// Hand-built first PDUs of an RDP connection for the peer smoke tests, and
// a reader of one TPKT-framed packet.
#pragma once

#include "harness/PeerConnection.h"

#include <cstdint>
#include <vector>

namespace portavo::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kProtocolRdp = 0x00000000;
inline constexpr std::uint32_t kProtocolSsl = 0x00000001;
inline constexpr std::uint32_t kProtocolHybrid = 0x00000002;
inline constexpr std::uint32_t kProtocolHybridEx = 0x00000008;

// TPKT (RFC 1006 / T.123) + X.224 Connection Request carrying an
// RDP_NEG_REQ (MS-RDPBCGR 2.2.1.1, 2.2.1.1.1), no cookie.
inline Bytes connectionRequest(std::uint32_t requestedProtocols)
{
    const std::uint32_t r = requestedProtocols;
    return {
        0x03, 0x00, 0x00, 0x13,                    // TPKT: version 3, length 19
        0x0e, 0xe0, 0x00, 0x00, 0x00, 0x00, 0x00,  // X.224 CR: LI 14, code, dst-ref, src-ref, class 0
        0x01, 0x00, 0x08, 0x00,                    // RDP_NEG_REQ: type, flags, length 8
        static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r >> 8),
        static_cast<std::uint8_t>(r >> 16), static_cast<std::uint8_t>(r >> 24),
    };
}

// Reads one TPKT packet (header included) into `packet`. The length field
// counts the whole packet; anything below the 4-byte header or above the
// 16-bit maximum is refused before reading on.
inline IoResult readTpktPacket(TcpClient& client, Bytes& packet, TcpClient::Timeout timeout)
{
    IoResult r = client.readExact(4, packet, timeout);
    if (r != IoResult::Ok)
        return r;
    if (packet[0] != 0x03)
        return IoResult::Error;
    const std::size_t length = (std::size_t(packet[2]) << 8) | packet[3];
    if (length < 4)
        return IoResult::Error;
    Bytes rest;
    r = client.readExact(length - 4, rest, timeout);
    packet.insert(packet.end(), rest.begin(), rest.end());
    return r;
}

}  // namespace portavo::test
