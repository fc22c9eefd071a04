// A host's redirection, disconnect and close driven through the RDP core's
// own routing into the real session: scripted hosts on loopback TCP run the
// connection sequence under standard RDP security with the session as the
// browser's configuration starts it, and the state machine follows what
// the host's PDUs and its closes raise, during the sequence and when the
// session is Connected.

#include "ScriptedHostServer.h"
#include "SessionProgram.h"
#include "SessionTestSupport.h"

#include "harness/EventLoopWait.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "session/HostConnection.h"
#include "session/SessionStates.h"

#include <QCoreApplication>

#include <functional>

namespace {

using scripted::Plan;
using scripted::RedirectForm;
using scripted::ScriptedHostServer;

using session_program::app;
using session_program::spin;

class HostContinuity : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
    }
    QString stateName() const { return machine().currentState()->objectName(); }
    QString report()
    {
        browser->SendCurrentData("test");
        return stateName() + QLatin1Char('\n') + QString::fromUtf8(texts().join('\n'));
    }
    // A browser session whose configuration dials the host.
    void start(const ScriptedHostServer& host)
    {
        makeBrowserSession();
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:bob\nferrow acceleration:i:0\n")
                      .arg(host.port()));
    }
    bool connected() const { return stateName() == QLatin1String("Connected"); }
};

TEST_F(HostContinuity, TheHostsRedirectionIsFollowedToItsTarget)
{
    struct Case {
        const char* name;
        bool whileConnected;
        RedirectForm form;
        QByteArray token; // load-balance information: back to the same host
    };
    const Case cases[] = {
        {"in place of the Demand Active, standard security form", false, RedirectForm::Standard, {}},
        {"in place of the Demand Active, enhanced security form", false, RedirectForm::Enhanced, {}},
        {"when Connected, standard security form", true, RedirectForm::Standard, {}},
        {"when Connected, enhanced security form", true, RedirectForm::Enhanced, {}},
        {"with a routing token, in place of the Demand Active", false, RedirectForm::Enhanced,
         QByteArray("Cookie: msts=3640205228.15629.0000\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHostServer first;
        ASSERT_TRUE(first.listening());
        // The redirected connection keeps the port of the argument list.
        ScriptedHostServer target(QHostAddress(QStringLiteral("127.0.0.2")), first.port());
        ASSERT_TRUE(target.listening());
        first.setPlans({c.whileConnected ? Plan::Whole : Plan::RedirectInstead, Plan::Whole});
        const HostPdu redirect =
            scripted::redirection(c.form, scripted::redirectionPacket(QStringLiteral("127.0.0.2"), QStringLiteral("alice"), c.token));
        first.setRedirect({redirect});
        start(first);
        if (c.whileConnected) {
            ASSERT_TRUE(spin([&] { return connected() || machine().isCancelled(); })) << report().toStdString();
            ASSERT_TRUE(connected()) << report().toStdString();
            ASSERT_TRUE(spin([&] { return first.accepted() == 1 && first.last().active; }));
            ASSERT_TRUE(first.send(first.last(), redirect));
        }
        ASSERT_TRUE(spin([&] { return first.accepted() == 1 && first.last().host.clientPdus().size() > 2; }));
        const std::weak_ptr<rdpContext> before = rdp().context();

        ScriptedHostServer& next = c.token.isEmpty() ? target : first;
        const int index = c.token.isEmpty() ? 0 : 1;
        ASSERT_TRUE(spin([&] { return (next.accepted() > index && next.connection(index).active && connected())
                                      || machine().isCancelled(); }))
            << report().toStdString();
        EXPECT_FALSE(machine().isCancelled()) << report().toStdString();
        EXPECT_TRUE(before.expired()) << "the redirected session runs on a new context";
        // The next connection asks for the redirected user, and with a
        // token presents it to the host it came from.
        const QByteArray request = next.connection(index).connectionRequest;
        EXPECT_TRUE(request.contains(c.token.isEmpty() ? QByteArray("mstshash=alice") : c.token)) << request.toStdString();
        const std::shared_ptr<rdpSettings> settings = rdp().settings();
        EXPECT_EQ(settings->Username, QStringLiteral("alice"));
        if (c.token.isEmpty()) {
            EXPECT_EQ(settings->ServerHostname, QStringLiteral("127.0.0.2"));
            EXPECT_EQ(first.accepted(), 1);
        } else {
            EXPECT_EQ(settings->ServerHostname, QStringLiteral("127.0.0.1"));
            EXPECT_EQ(target.accepted(), 0);
        }
        EXPECT_TRUE(machine().stateJumper()->empty());
        EXPECT_TRUE(controlMessages().isEmpty()) << report().toStdString();
        browser->CloseHTML5Session();
        browser.reset();
    }
}

TEST_F(HostContinuity, ARedirectIsFollowedFromAReconnectAttemptAndFromARedirectedConnection)
{
    const QHostAddress a(QStringLiteral("127.0.0.1"));
    const QHostAddress b(QStringLiteral("127.0.0.2"));
    const auto redirectTo = [](const QString& target) {
        return scripted::redirection(RedirectForm::Enhanced,
                                     scripted::redirectionPacket(target, QStringLiteral("alice")));
    };
    struct Case {
        const char* name;
        std::vector<Plan> plansA; // connections to 127.0.0.1, in order
        std::vector<Plan> plansB; // connections to 127.0.0.2, in order
        QString redirectA;        // where 127.0.0.1's redirect points
        QString redirectB;        // where 127.0.0.2's redirect points
        bool dropFirst;           // the first connection is Connected, then dropped
        int connectionsA;         // connections each host got, the last one active
        int connectionsB;
        bool onB;                 // the session ends up on 127.0.0.2
    };
    const Case cases[] = {
        // A broker answers the reconnect attempt with its redirect.
        {"a broker's redirect answering a reconnect attempt", {Plan::Whole, Plan::RedirectInstead}, {Plan::Whole},
         QStringLiteral("127.0.0.2"), QString(), true, 2, 1, true},
        // 127.0.0.1 sends the session to 127.0.0.2, which sends it back.
        {"a second redirect in a chain", {Plan::RedirectInstead, Plan::Whole}, {Plan::RedirectInstead},
         QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1"), false, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHostServer hostA(a);
        ASSERT_TRUE(hostA.listening());
        // A redirected connection keeps the port of the argument list.
        ScriptedHostServer hostB(b, hostA.port());
        ASSERT_TRUE(hostB.listening());
        hostA.setPlans(c.plansA);
        hostB.setPlans(c.plansB);
        if (!c.redirectA.isEmpty())
            hostA.setRedirect({redirectTo(c.redirectA)});
        if (!c.redirectB.isEmpty())
            hostB.setRedirect({redirectTo(c.redirectB)});
        start(hostA);
        if (c.dropFirst) {
            ASSERT_TRUE(spin([&] { return (connected() && hostA.accepted() == 1 && hostA.last().active)
                                          || machine().isCancelled(); }))
                << report().toStdString();
            hostA.connection(0).socket->abort();
        }
        ScriptedHostServer& last = c.onB ? hostB : hostA;
        const int index = c.onB ? c.connectionsB - 1 : c.connectionsA - 1;
        // Each redirect is followed at once: the bound is far below the
        // host's 30 s wait that an ignored redirect ran into.
        ASSERT_TRUE(spin([&] { return (last.accepted() > index && last.connection(index).active && connected())
                                      || machine().isCancelled(); }, 8000))
            << report().toStdString();
        EXPECT_EQ(hostA.accepted(), c.connectionsA);
        EXPECT_EQ(hostB.accepted(), c.connectionsB);
        EXPECT_TRUE(last.connection(index).connectionRequest.contains("mstshash=alice"));
        EXPECT_EQ(rdp().settings()->ServerHostname, c.onB ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(controlMessages().isEmpty()) << report().toStdString();
        browser->CloseHTML5Session();
        browser.reset();
    }
}

TEST_F(HostContinuity, TwoHostsThatRedirectToEachOtherEndTheSessionAtTheBound)
{
    ScriptedHostServer hostA(QHostAddress(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(hostA.listening());
    ScriptedHostServer hostB(QHostAddress(QStringLiteral("127.0.0.2")), hostA.port());
    ASSERT_TRUE(hostB.listening());
    hostA.setPlans({Plan::RedirectInstead});
    hostB.setPlans({Plan::RedirectInstead});
    const auto redirectTo = [](const QString& target) {
        return scripted::redirection(RedirectForm::Standard,
                                     scripted::redirectionPacket(target, QStringLiteral("alice")));
    };
    hostA.setRedirect({redirectTo(QStringLiteral("127.0.0.2"))});
    hostB.setRedirect({redirectTo(QStringLiteral("127.0.0.1"))});
    LogCapture log;
    start(hostA);
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
    // The first connection and one per redirect followed.
    const int bound = SessionRedirectingState::kMaxRedirectsInARow;
    EXPECT_EQ(hostA.accepted() + hostB.accepted(), 1 + bound);
    EXPECT_EQ(log.warnings().filter(QStringLiteral("refused: the session was redirected")).size(), 1) << log.all().toStdString();
    const QList<QByteArray> messages = controlMessages();
    ASSERT_EQ(messages.size(), 1) << report().toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("The host redirected the session %1 times in a row.").arg(bound).toUtf8()))
        << messages[0].toStdString();
}

TEST_F(HostContinuity, TheHostsDisconnectInTheSequenceEndsItsConnectionAtOnce)
{
    // A Disconnect Provider Ultimatum in place of the Demand Active, and a
    // Demand Active behind it in the same read: the core's own cancel ends
    // the session once its turn is over, and nothing after the host's end
    // of the connection is worked on, nor stays parked to take later bytes.
    ScriptedHostServer host;
    host.setPlans({Plan::RedirectInstead});
    ScriptedHost script;
    host.setRedirect({HostPdu(x224Data(bytes({(8 << 2) | 1, 0x80}))), script.demandActive()});
    LogCapture log;
    start(host);
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
    EXPECT_TRUE(machine().stateJumper()->empty());
    EXPECT_TRUE(log.contains(QStringLiteral("RDP Disconnect reason")));
    EXPECT_FALSE(log.contains(QStringLiteral("Confirm Active"))) << "the Demand Active after the disconnect was taken:\n"
                                                               << log.all().toStdString();
}

TEST_F(HostContinuity, AReconnectAttemptAfterOneTheHostClosedMidSequenceConnects)
{
    struct Case {
        const char* name;
        Plan plan;
    };
    const Case cases[] = {
        {"the host closes after the X.224 Connection Confirm", Plan::CloseAfterX224},
        {"the host closes after the MCS Connect Response", Plan::CloseAfterMcs},
        {"the host closes after licensing", Plan::CloseAfterLicensing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHostServer host;
        host.setPlans({Plan::Whole, c.plan, Plan::Whole});
        start(host);
        ASSERT_TRUE(spin([&] { return connected() || machine().isCancelled(); })) << report().toStdString();
        ASSERT_TRUE(connected()) << report().toStdString();
        ASSERT_TRUE(spin([&] { return host.accepted() == 1 && host.last().active; }));
        auto& retry = static_cast<SessionReconnectRetryState&>(*machine().state(QStringLiteral("ReconnectRetry")));

        // The host drops the connection: attempt 1 goes part of the way.
        host.connection(0).socket->abort();
        ASSERT_TRUE(spin([&] { return host.accepted() == 2 && host.last().closed; })) << report().toStdString();
        ASSERT_TRUE(spin([&] { return retry.retryTimer().isActive() || machine().isCancelled(); }))
            << report().toStdString();
        ASSERT_EQ(stateName(), QStringLiteral("ReconnectRetry"));
        EXPECT_TRUE(machine().stateJumper()->empty()) << "nothing of attempt 1 is parked";
        // The pause is the state's own timer; its expiry is called here.
        retry.RetryDue();
        EXPECT_EQ(retry.attempts(), 2);
        ASSERT_TRUE(spin([&] { return (host.accepted() == 3 && host.last().active && connected())
                                      || machine().isCancelled(); }))
            << report().toStdString();
        EXPECT_TRUE(connected()) << report().toStdString();
        EXPECT_TRUE(host.last().connectionRequest.contains("mstshash=bob"));
        browser->CloseHTML5Session();
        browser.reset();
    }
}

} // namespace
