#pragma once

// Drives the sans-I/O connection code against the real peer: what the core
// writes to its host connection goes out on a loopback socket, and what the
// peer answers is handed back in chunks, with the session resuming the
// parked step after each chunk as the session layer does.

#include "ConnectFakes.h"

#include "harness/PeerConnection.h"
#include "peer/X224Probe.h"

#include <gtest/gtest.h>

#include <chrono>

struct PeerDriver : ConnectFixture {
    using Timeout = portavo::test::TcpClient::Timeout;
    static constexpr Timeout kTimeout = std::chrono::seconds(5);

    // Connects; false (with a test failure) when the peer is not reachable.
    bool open() {
        std::string error;
        auto port = portavo::test::peerPort(&error);
        if (!port) {
            ADD_FAILURE() << "no peer port: " << error;
            return false;
        }
        const auto r = client.connect(*port, kTimeout);
        if (r != portavo::test::IoResult::Ok) {
            ADD_FAILURE() << "connect: " << client.lastError();
            return false;
        }
        return true;
    }

    // Sends everything the core has written since the last flush.
    bool flush() {
        for (; flushed < session->host.sent.size(); ++flushed) {
            const QByteArray& pdu = session->host.sent[flushed];
            const auto r = client.sendAll(reinterpret_cast<const std::uint8_t*>(pdu.constData()),
                                          static_cast<std::size_t>(pdu.size()), kTimeout);
            if (r != portavo::test::IoResult::Ok) {
                ADD_FAILURE() << "send: " << client.lastError();
                return false;
            }
        }
        return true;
    }

    // One TPKT packet of the peer's, or empty with a test failure.
    QByteArray receive() {
        portavo::test::Bytes packet;
        const auto r = portavo::test::readTpktPacket(client, packet, kTimeout);
        if (r != portavo::test::IoResult::Ok) {
            ADD_FAILURE() << "receive: " << portavo::test::toString(r) << " "
                          << portavo::test::hexBytes(packet);
            return {};
        }
        return QByteArray(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()));
    }

    // Hands the packet to the parked step in two chunks; answers how many
    // times the step parked again in between.
    int deliverInTwo(const QByteArray& packet) {
        int parkedAgain = 0;
        const int half = packet.size() / 2;
        session->host.arrive(packet.left(half));
        session->slot.resume();
        if (!session->slot.empty())
            ++parkedAgain;
        session->host.arrive(packet.mid(half));
        session->slot.resume();
        return parkedAgain;
    }

    portavo::test::TcpClient client;
    int flushed = 0;
};
