// The connection sequence over a real loopback socket against hosts that
// refuse or hang up: each ends with the session's failure report, quickly,
// and never with the connected report.

#include "HostSocket.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(SocketSequence, RefusedPortIsAFailureAndStartsNothing) {
    uint16_t port = 0;
    {
        HostListener closed;  // a port that was free a moment ago, now closed
        port = closed.port();
    }
    ASSERT_NE(port, 0);
    SocketSequence client;
    EXPECT_FALSE(client.connectAndStart(port));
    ASSERT_EQ(client.failures.size(), 1) << client.report();
    EXPECT_TRUE(client.failures[0].startsWith(QStringLiteral("connect: "))) << client.report();
    EXPECT_TRUE(client.session->host.sent.isEmpty()) << "no RDP client start without a socket";
    EXPECT_EQ(client.session->connected, 0);
}

// The host reads how far the client got, answers part of the road, then
// closes; `answer` is what it sends before closing.
struct CloseCase {
    const char* name;
    QVector<QByteArray> answer;
};

TEST(SocketSequence, HostClosingMidSequenceEndsWithAFailureReport) {
    const QVector<QByteArray> all = host::wholeSequence();
    const CloseCase cases[] = {
        {"before the Connection Confirm", {}},
        {"inside the Connection Confirm", {all[0].left(7)}},
        {"after the Connect Response", {all[0], all[1]}},
        {"inside the licensing", {all[0], all[1], all[2], all[3], all[4], all[5].left(9)}},
        {"before the finalization", all.mid(0, 7)},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostListener host;
        ASSERT_NE(host.port(), 0);
        SocketSequence client;
        ASSERT_TRUE(client.connectAndStart(host.port())) << client.report();
        ASSERT_TRUE(host.accept());
        EXPECT_EQ(host.receive(19).size(), 19) << "the Connection Request arrived";
        for (const QByteArray& pdu : c.answer)
            ASSERT_TRUE(host.send(pdu));
        host.closeAccepted();
        EXPECT_TRUE(client.pumpUntil([&] { return client.ended(); }, 5s)) << client.report();
        ASSERT_EQ(client.failures.size(), 1) << client.report();
        // The client sees the close when it reads, or when it answers the
        // host's last PDU into the closed connection.
        EXPECT_TRUE(client.failures[0] == QStringLiteral("host closed the connection") ||
                    client.failures[0].startsWith(QStringLiteral("send: ")))
            << client.report();
        EXPECT_EQ(client.session->connected, 0);
        EXPECT_FALSE(client.active());
    }
}

}  // namespace
