// The connection sequence over a real loopback socket against hosts that
// refuse or hang up: in each the core itself notices the closed connection
// and reports it with its step, quickly, and never with the connected
// report.

#include "HostSocket.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Nobody listens: the session's link is closed from the start, and the
// client started over it fails its start with the step and the cause
// instead of waiting for a Connection Confirm that cannot come.
TEST(SocketSequence, RefusedPortFailsTheStartWithItsReason) {
    uint16_t port = 0;
    {
        HostListener closed;  // a port that was free a moment ago, now closed
        port = closed.port();
    }
    ASSERT_NE(port, 0);
    SocketSequence client;
    EXPECT_FALSE(client.connectAndStart(port));
    ASSERT_EQ(client.failures.size(), 1) << client.report();
    EXPECT_EQ(client.failures[0], QStringLiteral("rdpc_connect")) << "the start answered false";
    EXPECT_TRUE(client.session->slot.empty()) << "nothing waits";
    ASSERT_EQ(client.session->stateMessages.size(), 1) << client.report();
    EXPECT_EQ(client.session->stateMessages[0].type, eRdpNegotiationError);
    EXPECT_TRUE(client.session->stateMessages[0].details.startsWith(QStringLiteral("NEGO_STATE_RDP: ")))
        << client.report();
    EXPECT_TRUE(client.session->stateMessages[0].details.contains(QStringLiteral("Connection Request")))
        << client.report();
    EXPECT_EQ(client.session->connected, 0);
}

// The host reads how far the client got, answers part of the road, then
// closes; `answer` is the number of the road's PDUs it sends whole, `cut`
// the bytes of the next one it sends before closing.
struct CloseCase {
    const char* name;
    int answer;
    int cut;
    const char* step;  // what the report names
};

TEST(SocketSequence, HostClosingMidSequenceIsReportedByTheCore) {
    const CloseCase cases[] = {
        {"before the Connection Confirm", 0, 0, "NEGO_STATE_RDP"},
        {"inside the Connection Confirm", 0, 7, "NEGO_STATE_RDP"},
        {"after the Connect Response", 2, 0, "MCS Attach User Confirm"},
        {"inside the licensing", 5, 9, "licensing"},
        {"before the finalization", 7, 0, "finalization"},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostListener listener;
        ASSERT_NE(listener.port(), 0);
        SocketSequence client;
        ScriptedHost h;
        const QVector<HostPdu> road = h.wholeSequence();
        ASSERT_TRUE(client.connectAndStart(listener.port())) << client.report();
        ASSERT_TRUE(listener.accept());
        EXPECT_EQ(listener.receive(19).size(), 19) << "the Connection Request arrived";
        // Each answer waits until the client has read it, and the host sees
        // what the client sent before its next PDU.
        int hostSent = 0;
        const auto send = [&](const QByteArray& bytes) {
            ASSERT_TRUE(listener.send(bytes));
            hostSent += bytes.size();
            ASSERT_TRUE(client.pumpUntil([&] { return client.received >= hostSent; }, 5s)) << client.report();
            h.observe(client.session->host.sent);
        };
        for (int i = 0; i < c.answer; ++i) {
            ASSERT_TRUE(h.ready(road[i])) << i;
            send(h.wire(road[i]));
        }
        if (c.cut > 0)
            send(h.wire(road[c.answer]).left(c.cut));
        listener.closeAccepted();
        EXPECT_TRUE(client.pumpUntil([&] { return client.ended(); }, 5s)) << client.report();
        EXPECT_EQ(client.session->connected, 0);
        EXPECT_FALSE(client.active());
        EXPECT_TRUE(client.session->slot.empty()) << client.report();
        EXPECT_TRUE(client.reasons().contains(QStringLiteral("closed the connection"))) << client.report();
        EXPECT_TRUE(client.reasons().contains(QString::fromLatin1(c.step))) << client.report();
    }
}

}  // namespace
