// A Server Redirection PDU for a session against xrdp, in Connecting and in
// Connected: the session leaves for the target it names, 127.0.0.2, with a
// new context that logs on by itself, and is Connected there through a
// relay of the test's own in front of xrdp; a target that refuses ends the
// session with the connect text and no host sentence. xrdp sends no
// redirection and encrypts what it sends, so the PDU (after its
// decryption) is handed to the core's redirection reader, which the core's
// routing calls for the host's PDU.

#include "PeerRelay.h"
#include "PduBuilders.h"
#include "SessionTestSupport.h"

#include "graphics/bulk/RdpBulkDecompressor.h"
#include "harness/EventLoopWait.h"
#include "harness/PeerConnection.h"
#include "gateway/websocket/PortavoStatus.h"
#include "rdp/core/Context.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Security.h"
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

// MS-RDPBCGR 2.2.13.3.1: the body of the Enhanced Security Server
// Redirection PDU after its share control header, naming a target address
// and a user.
QByteArray redirectionBody(const QString& target, const QString& user)
{
    const QByteArray address = utf16z(target);
    const QByteArray name = utf16z(user);
    QByteArray fields = le32(0) // SessionID
                        + le32(LB_TARGET_NET_ADDRESS | LB_USERNAME) + le32(uint32_t(address.size())) + address
                        + le32(uint32_t(name.size())) + name + zeros(8);
    const QByteArray packet = le16(SEC_REDIRECTION_PKT) + le16(uint32_t(fields.size() + 4)) + fields;
    return zeros(2) + packet + zeros(1);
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

TEST_F(RedirectPeer, ARedirectionIsFollowedToItsTargetOrEndsWithTheConnectText)
{
    std::string error;
    const auto port = portavo::test::peerPort(&error);
    const auto user = portavo::test::peerSetting("user", &error);
    const auto password = portavo::test::peerSetting("password", &error);
    ASSERT_TRUE(port && user && password) << error;

    struct Case {
        const char* what;
        bool whileConnected;
        bool targetListens;
    };
    for (const Case& c : {Case{"in Connecting", false, true}, Case{"in Connected", true, true},
                          Case{"to a target that refuses", true, false}}) {
        SCOPED_TRACE(c.what);
        PortavoStatus::ResetForTest();
        PeerRelay first(*port);
        // The redirected connection keeps the port of the argument list.
        std::optional<PeerRelay> target;
        if (c.targetListens)
            target.emplace(*port, QHostAddress(QStringLiteral("127.0.0.2")), first.port());

        RdpSessionServices services;
        services.makeBulkDecompressor = [] { return std::make_shared<RdpBulkDecompressor>(); };
        makeBrowserSession(services);
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:%2\nhtml password:s:%3\n"
                                 "ferrow acceleration:i:0\n")
                      .arg(first.port())
                      .arg(QString::fromStdString(*user), QString::fromStdString(*password)));
        rdp().settings()->Domain = QString::fromStdString(portavo::test::peerSetting("backend").value_or("Xorg"));
        rdp().settings()->SaltedChecksum = false;
        if (c.whileConnected) {
            ASSERT_TRUE(spin([&] { return connectedOrCancelled(); }, 30000)) << report().toStdString();
            ASSERT_FALSE(machine().isCancelled()) << report().toStdString();
            browser->processJSON(R"(["p","s",["user_logged_in"]])");
        } else {
            // The host has answered the connection request.
            ASSERT_TRUE(spin([&] { return first.fromPeer() > 0 || machine().isCancelled(); }, 30000));
            ASSERT_EQ(stateName(), QStringLiteral("Connecting"));
        }
        const std::shared_ptr<rdpContext> before = rdp().context();
        const int oldPassword = rdp().settings()->Password.size();

        const QString sesmanLog = QString::fromStdString(portavo::test::peerSetting("logs").value_or(""))
                                  + QStringLiteral("/xrdp-sesman.log");
        // A logon on the user's desktop: a new one, or the one the user had.
        const auto logons = [&] {
            QFile log(sesmanLog);
            if (!log.open(QIODevice::ReadOnly))
                return -1;
            const QByteArray text = log.readAll();
            return int(text.count("++ reconnected session: username ") + text.count("++ created session (access granted)"));
        };
        const int logonsBefore = logons();
        LogCapture log;
        const QByteArray body = redirectionBody(QStringLiteral("127.0.0.2"), QString::fromStdString(*user));
        wStreamView view(body.constData(), uint32_t(body.size()));
        rdpRdp* engine = before->rdp();
        ASSERT_TRUE(rdp_recv_enhanced_security_redirection_packet(*engine, &view, engine->nego()));
        ASSERT_NE(rdp().context(), before) << "a new context" << stateName().toStdString();
        const QString to = QStringLiteral("127.0.0.2:%1").arg(first.port());
        EXPECT_TRUE(log.contains(QStringLiteral("Redirecting session from 127.0.0.1:%1 to %2").arg(first.port()).arg(to)))
            << log.all().toStdString();
        EXPECT_FALSE(log.all().contains(QString::fromStdString(*password))) << "no credentials in the log";
        // The new context logs on by itself, with the carried user.
        EXPECT_TRUE(rdp().settings()->AutoLogonEnabled);
        EXPECT_EQ(rdp().settings()->ServerHostname, QStringLiteral("127.0.0.2"));
        EXPECT_EQ(rdp().settings()->Username, QString::fromStdString(*user));
        EXPECT_EQ(rdp().settings()->Password.size(), oldPassword) << "the password is carried over";
        rdp().settings()->SaltedChecksum = false;

        ASSERT_TRUE(spin([&] { return connectedOrCancelled(); }, 30000))
            << stateName().toStdString() << "\n" << report().toStdString();
        if (c.targetListens) {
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
