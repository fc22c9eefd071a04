// A host's Server Redirection through the RDP core's own routing, and the
// session following it to xrdp: a scripted host on 127.0.0.1 sends the PDU
// in place of the Demand Active (in both its forms) or once the session is
// Connected on it; the session leaves for the target the PDU names,
// 127.0.0.2, with a new context that logs on by itself, and is Connected
// on xrdp's desktop through a relay of the test's own there. A target that
// refuses ends the session with the connect text and no host sentence.

#include "PeerRelay.h"
#include "ScriptedHostServer.h"
#include "SessionTestSupport.h"

#include "graphics/bulk/RdpBulkDecompressor.h"
#include "harness/EventLoopWait.h"
#include "harness/PeerConnection.h"
#include "gateway/websocket/PortavoStatus.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "session/HostConnection.h"
#include "session/SessionStates.h"

#include <QCoreApplication>
#include <QFileSystemWatcher>

#include <optional>

namespace {

QCoreApplication& app()
{
    return portavo::test::testApplication("session_redirect_peer_test");
}

bool spin(const std::function<bool()>& done, int boundMs)
{
    return portavo::test::spinUntil(done, boundMs);
}

class RedirectPeer : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        PortavoStatus::ResetForTest();
    }
    QString report()
    {
        browser->SendCurrentData("test");
        return QString::fromUtf8(texts().join('\n'));
    }
    QString stateName() const { return machine().currentState()->objectName(); }
    bool connectedOrCancelled() const
    {
        return stateName() == QLatin1String("Connected") || machine().isCancelled();
    }
};

TEST_F(RedirectPeer, AHostsRedirectionIsFollowedToItsTargetOrEndsWithTheConnectText)
{
    std::string error;
    const auto port = portavo::test::peerPort(&error);
    const auto user = portavo::test::peerSetting("user", &error);
    const auto password = portavo::test::peerSetting("password", &error);
    ASSERT_TRUE(port && user && password) << error;

    struct Case {
        const char* what;
        bool whileConnected;
        scripted::RedirectForm form;
        bool targetListens;
    };
    const Case cases[] = {
        {"in place of the Demand Active, standard security form", false, scripted::RedirectForm::Standard, true},
        {"in place of the Demand Active, enhanced security form", false, scripted::RedirectForm::Enhanced, true},
        {"in Connected", true, scripted::RedirectForm::Enhanced, true},
        {"to a target that refuses", true, scripted::RedirectForm::Standard, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortavoStatus::ResetForTest();
        scripted::ScriptedHostServer first;
        ASSERT_TRUE(first.listening());
        const HostPdu redirect = scripted::redirection(
            c.form, scripted::redirectionPacket(QStringLiteral("127.0.0.2"), QString::fromStdString(*user)));
        first.setPlans({c.whileConnected ? scripted::Plan::Whole : scripted::Plan::RedirectInstead});
        first.setRedirect({redirect});
        // The redirected connection keeps the port of the argument list.
        std::optional<PeerRelay> target;
        if (c.targetListens)
            target.emplace(*port, QHostAddress(QStringLiteral("127.0.0.2")), first.port());

        RdpSessionServices services;
        services.makeBulkDecompressor = [] { return std::make_shared<RdpBulkDecompressor>(); };
        makeBrowserSession(services);
        hello();
        LogCapture log;
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:someone\nhtml password:s:%2\n"
                                 "ferrow acceleration:i:0\n")
                      .arg(first.port())
                      .arg(QString::fromStdString(*password)));
        rdp().settings()->Domain = QString::fromStdString(portavo::test::peerSetting("backend").value_or("Xorg"));
        const std::weak_ptr<rdpContext> before = rdp().context();
        const int oldPassword = rdp().settings()->Password.size();
        if (c.whileConnected) {
            ASSERT_TRUE(spin([&] { return connectedOrCancelled(); }, 30000)) << report().toStdString();
            ASSERT_FALSE(machine().isCancelled()) << report().toStdString();
            ASSERT_TRUE(spin([&] { return first.accepted() == 1 && first.last().active; }, 10000));
            ASSERT_TRUE(first.send(first.last(), redirect));
        }

        const QString sesmanLog = QString::fromStdString(portavo::test::peerSetting("logs").value_or(""))
                                  + QStringLiteral("/xrdp-sesman.log");
        // A logon on the user's desktop: a new one, or the one the user had.
        const auto logons = [&] {
            QFile file(sesmanLog);
            if (!file.open(QIODevice::ReadOnly))
                return -1;
            const QByteArray text = file.readAll();
            return int(text.count("++ reconnected session: username ") + text.count("++ created session (access granted)"));
        };
        const int logonsBefore = logons();
        ASSERT_TRUE(spin([&] { return before.expired() || machine().isCancelled(); }, 20000))
            << "the host's redirection was not followed: " << report().toStdString();
        const QString to = QStringLiteral("127.0.0.2:%1").arg(first.port());

        ASSERT_TRUE(spin([&] { return (connectedOrCancelled() && stateName() != QLatin1String("Redirecting"))
                                      || machine().isCancelled(); }, 30000))
            << stateName().toStdString() << "\n" << report().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Redirecting session from 127.0.0.1:%1 to %2").arg(first.port()).arg(to)))
            << log.all().toStdString();
        EXPECT_FALSE(log.all().contains(QString::fromStdString(*password))) << "no credentials in the log";
        if (c.targetListens) {
            // The new context logs on by itself, as the redirected user.
            EXPECT_TRUE(rdp().settings()->AutoLogonEnabled);
            EXPECT_EQ(rdp().settings()->ServerHostname, QStringLiteral("127.0.0.2"));
            EXPECT_EQ(rdp().settings()->Username, QString::fromStdString(*user));
            EXPECT_EQ(rdp().settings()->Password.size(), oldPassword) << "the password is carried over";
            // xrdp's session manager logs the redirected connection on.
            QFileSystemWatcher watcher({sesmanLog});
            EXPECT_TRUE(spin([&] { return logons() > logonsBefore || machine().isCancelled(); }, 20000))
                << "no logon in " << sesmanLog.toStdString();
            EXPECT_FALSE(machine().isCancelled()) << report().toStdString();
            EXPECT_EQ(target->accepted(), 1);
            EXPECT_GT(target->fromPeer(), 1000) << "the target's connection sequence went through";
            EXPECT_TRUE(PortavoStatus::GetStatusDataString().contains(QStringLiteral("<CountActiveSessions>1<")));
            EXPECT_TRUE(controlMessages().isEmpty()) << report().toStdString();
        } else {
            EXPECT_TRUE(machine().isCancelled());
            const QByteArray text =
                QStringLiteral(R"(["C","M",["Unable to connect to host \"%1\"",true],"!"])").arg(to).toUtf8();
            EXPECT_EQ(controlMessages(), QList<QByteArray>{text}) << report().toStdString();
        }
        browser->CloseHTML5Session();
        browser.reset();
    }
}

} // namespace
