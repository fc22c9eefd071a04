// The Client Info PDU, the auto-reconnect cookie, and the session
// information the host sends after logon.

#include "RoutingFakes.h"

#include "rdp/core/Headers.h"
#include "rdp/core/Info.h"
#include "rdp/core/Security.h"
#include "rdp/core/Transport.h"
#include "rdp/locale/TimeZones.h"
#include "runtime/WarningEpisode.h"

#include <gtest/gtest.h>

namespace {

class RdpClientInfo : public RoutingFixture {
protected:
    void SetUp() override {
        RoutingFixture::SetUp();
        // A fixed client zone, so the Client Info does not depend on the machine.
        auto tz = std::make_shared<TIME_ZONE_INFORMATION>();
        std::memset(tz.get(), 0, sizeof *tz);
        tz->Bias = -60;
        rdp->settings()->ClientTimeZone = tz;
    }

    // The Client Info as written into a fresh stream.
    QByteArray infoPacket() {
        wStream s(wStream::Stack, 0u);
        rdp_write_info_packet(*rdp, session.get(), &s);
        return QByteArray(reinterpret_cast<const char*>(Stream_Buffer(&s)), static_cast<int>(Stream_Offset(&s)));
    }

    // Each PDU on its own: its refusal opens a run and is logged.
    bool saveSessionInfo(const QByteArray& body) {
        wStream s(body.constData(), static_cast<uint32_t>(body.size()));
        WarningEpisode refused;
        return rdp_recv_save_session_info(*rdp, session.get(), &s, refused);
    }

    static QByteArray extendedCookie(uint32_t logonId) {
        QByteArray cookie = le32(28) + le32(1) + le32(logonId);
        for (int i = 0; i < 16; ++i)
            cookie += bytes({0xA0 + i});
        return cookie;
    }
};

TEST_F(RdpClientInfo, FlagsFollowTheSettings) {
    auto settings = rdp->settings();
    struct Case {
        const char* what;
        std::function<void(rdpSettings&)> set;
        uint32_t flags;
    };
    // Audio playback on by default in these cases, so INFO_NOAUDIOPLAYBACK
    // appears only where asked.
    const Case cases[] = {
        {"base", [](rdpSettings&) {}, 0x00010173},
        {"autologon", [](rdpSettings& s) { s.AutoLogonEnabled = true; }, 0x0001017B},
        {"compression", [](rdpSettings& s) { s.CompressionEnabled = true; }, 0x000103F3},
        {"sound on the server", [](rdpSettings& s) { s.RemoteConsoleAudio = true; }, 0x00012173},
        {"remote application", [](rdpSettings& s) { s.RemoteApplicationMode = true; }, 0x00018173},
        {"no sound on the client", [](rdpSettings& s) { s.AudioPlayback = false; }, 0x00090173},
        {"audio capture", [](rdpSettings& s) { s.AudioCapture = true; }, 0x00210173},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings->AutoLogonEnabled = false;
        settings->CompressionEnabled = false;
        settings->RemoteConsoleAudio = false;
        settings->RemoteApplicationMode = false;
        settings->AudioPlayback = true;
        settings->AudioCapture = false;
        c.set(*settings);
        EXPECT_EQ(rdp_client_info_flags(*rdp), c.flags);
    }
}

TEST_F(RdpClientInfo, InfoPacketBytes) {
    auto settings = rdp->settings();
    settings->RdpVersion = 4;  // no extended info: the packet ends after WorkingDir
    settings->AudioPlayback = true;
    settings->CodePage = 1252;
    settings->Username = QStringLiteral("alice");
    settings->Password = QStringLiteral("pw");
    settings->AlternateShell = QStringLiteral("shell");
    settings->XrdpApplicationProgram = QStringLiteral("app");
    settings->ShellWorkingDirectory = QStringLiteral("C:\\");
    const QByteArray expected = le32(1252) + le32(0x00010173) + le16(0) + le16(10) + le16(4) + le16(6) + le16(6) +
                                le16(0) + utf16(QStringLiteral("alice")) + le16(0) + utf16(QStringLiteral("pw")) +
                                le16(0) + utf16(QStringLiteral("app")) + le16(0) + utf16(QStringLiteral("C:\\")) +
                                le16(0);
    EXPECT_EQ(infoPacket(), expected);

    // Without a plain desktop the working directory stays empty.
    session->seamless = 3;
    EXPECT_EQ(infoPacket().mid(16, 2), le16(0));
}

TEST_F(RdpClientInfo, RedirectionPasswordReplacesTheConfiguredOne) {
    rdp->settings()->RdpVersion = 4;
    rdp->settings()->Password = QStringLiteral("configured");
    session->record.Password = bytes({0x01, 0x02, 0x03, 0x00, 0xFF});
    const QByteArray packet = infoPacket();
    EXPECT_EQ(packet.mid(12, 2), le16(5));
    EXPECT_TRUE(packet.contains(bytes({0x01, 0x02, 0x03, 0x00, 0xFF, 0x00, 0x00})));
    EXPECT_FALSE(packet.contains(utf16(QStringLiteral("configured"))));
}

TEST_F(RdpClientInfo, ExtendedInfoPacket) {
    auto settings = rdp->settings();
    settings->ClientDir = QStringLiteral("C:\\x");
    settings->PerformanceFlags = 0x6F;
    const int head = 18 + 2 + 2 + 2 + 2 + 2;  // fixed part and five empty strings
    struct Case {
        QString address;
        QString configured;
        int family;
    };
    const Case cases[] = {
        {QStringLiteral("192.0.2.7"), QString(), 2},
        {QStringLiteral("2001:db8::1"), QString(), 23},
        {QStringLiteral("ignored"), QStringLiteral("fe80::2"), 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        session->address = c.address;
        settings->ClientAddress = c.configured;
        const QString used = c.configured.isEmpty() ? c.address : c.configured;
        const QByteArray packet = infoPacket();
        const QByteArray extended = packet.mid(head);
        const QByteArray expectedFront = le16(c.family) + le16((used.size() + 1) * 2) + utf16(used) + le16(0) +
                                         le16(10) + utf16(QStringLiteral("C:\\x")) + le16(0);
        ASSERT_EQ(extended.left(expectedFront.size()), expectedFront);
        const QByteArray tail = extended.mid(expectedFront.size());
        ASSERT_EQ(tail.size(), 172 + 4 + 4 + 2);  // no cookie
        EXPECT_EQ(tail.left(4), le32(static_cast<uint32_t>(-60)));
        EXPECT_EQ(tail.mid(172), le32(0) + le32(0x6F) + le16(0));
    }
    EXPECT_EQ(session->resets, 0);
}

TEST_F(RdpClientInfo, CookieFromTheHostComesBackWithItsVerifier) {
    // Save Session Info, extended form with the cookie field.
    const QByteArray cookie = extendedCookie(0x42);
    const QByteArray extended = le32(3) + le16(0) + le32(0x1) + le32(28) + cookie + QByteArray(570, 0);
    EXPECT_TRUE(saveSessionInfo(extended));
    EXPECT_EQ(session->browser->cookies, QVector<QByteArray>{cookie});
    EXPECT_EQ(session->cookie.cbLen, 28u);
    EXPECT_EQ(session->cookie.LogonId, 0x42u);

    // The next Client Info carries ARC_CS_PRIVATE_PACKET: HMAC-MD5 keyed with
    // the random bits over the client random.
    for (size_t i = 0; i < rdp->security.clientRandom.size(); ++i)
        rdp->security.clientRandom[i] = static_cast<uint8_t>(i);
    uint8_t verifier[16];
    security_hmac_md5(rdp->security.clientRandom.data(), 32, session->cookie.ArcRandomBits.data(), 16, verifier);
    const QByteArray packet = infoPacket();
    EXPECT_EQ(packet.right(30),
              le16(28) + le32(28) + le32(1) + le32(0x42) + QByteArray(reinterpret_cast<char*>(verifier), 16));
    EXPECT_EQ(session->resets, 1);

    // A record whose cbLen is not 28 is not sent: cbAutoReconnectCookie
    // would not count the 28 bytes behind it.
    session->cookie.cbLen = 300;
    EXPECT_EQ(infoPacket().right(2), le16(0));
    EXPECT_EQ(session->resets, 1);
}

TEST_F(RdpClientInfo, ExtendedLogonFieldsAreBoundByCbFieldData) {
    // A cookie field with 4 bytes behind the cookie, then the logon errors:
    // the second field starts where cbFieldData of the first says.
    const QByteArray cookie = extendedCookie(5);
    const QByteArray body = le32(3) + le16(0) + le32(0x3) + le32(32) + cookie + le32(0xDDDDDDDD) + le32(8) +
                            le32(0xFFFFFFFE) + le32(6) + QByteArray(570, 0);
    EXPECT_TRUE(saveSessionInfo(body));
    EXPECT_EQ(session->cookie.LogonId, 5u);
    ASSERT_EQ(session->logonErrors.size(), 1);
    EXPECT_EQ(session->logonErrors[0], qMakePair(0xFFFFFFFEu, 6u));
}

TEST_F(RdpClientInfo, PassThroughKeepsTheCookieFromTheBrowser) {
    rdp->passThrough = true;
    const QByteArray cookie = extendedCookie(1);
    wStream s(cookie.constData(), 28);
    WarningEpisode refused;
    EXPECT_TRUE(rdp_read_server_auto_reconnect_cookie(*rdp, session.get(), &s, refused));
    EXPECT_TRUE(session->browser->cookies.isEmpty());
    EXPECT_EQ(session->cookie.cbLen, 28u);
}

TEST_F(RdpClientInfo, CookieOptionForms) {
    const QByteArray random16(16, '\x5A');
    const QString fourPart = QStringLiteral("28,1,7,") + QString::fromLatin1(random16.toBase64());
    setAutoReconnectCookie(*rdp, session.get(), fourPart);
    EXPECT_EQ(getAutoReconnectCookie(*rdp), fourPart.split(QLatin1Char(',')));
    EXPECT_TRUE(session->browser->cookies.isEmpty());  // the four-part form does not reach the browser

    // A second option value while a cookie is held changes nothing.
    setAutoReconnectCookie(*rdp, session.get(), QStringLiteral("28,1,9,") + QString::fromLatin1(random16.toBase64()));
    EXPECT_EQ(session->cookie.LogonId, 7u);

    // The one-part form is the host's cookie in Base64 and reaches the browser.
    session->cookie = rdpArcCookie{};
    const QByteArray raw = extendedCookie(3);
    setAutoReconnectCookie(*rdp, session.get(), QString::fromLatin1(raw.toBase64()));
    EXPECT_EQ(session->cookie.LogonId, 3u);
    EXPECT_EQ(session->browser->cookies, QVector<QByteArray>{raw});
}

TEST_F(RdpClientInfo, UnusableCookieTextsAreRefused) {
    const QString cases[] = {
        QStringLiteral("28,1,7,") + QString::fromLatin1(QByteArray(15, 'x').toBase64()),  // random too short
        QStringLiteral("28,1,7"),
        QStringLiteral("28,one,7,") + QString::fromLatin1(QByteArray(16, 'x').toBase64()),
        QString::fromLatin1(QByteArray(27, 'x').toBase64()),  // host form too short
        // cbLen other than 28, which the Client Info could not send truthfully
        QStringLiteral("0,1,7,") + QString::fromLatin1(QByteArray(16, 'x').toBase64()),
        QStringLiteral("300,1,7,") + QString::fromLatin1(QByteArray(16, 'x').toBase64()),
        QString::fromLatin1((le32(29) + QByteArray(24, 'x')).toBase64()),
        QStringLiteral("%%%"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(rdp_read_client_auto_reconnect_cookie(*rdp, session.get(), text));
        EXPECT_EQ(session->cookie.cbLen, 0u);
    }
    EXPECT_TRUE(getAutoReconnectCookie(*rdp).isEmpty());
}

TEST_F(RdpClientInfo, LogonInfoStoresTheLoggedOnUser) {
    auto v1 = [](const QString& domain, const QString& user) {
        const QByteArray d = utf16(domain) + le16(0);
        const QByteArray u = utf16(user) + le16(0);
        return le32(0) + le32(d.size()) + d + QByteArray(52 - d.size(), 0) + le32(u.size()) + u +
               QByteArray(512 - u.size(), 0) + le32(1);
    };
    auto v2 = [](const QString& domain, const QString& user) {
        const QByteArray d = utf16(domain) + le16(0);
        const QByteArray u = utf16(user) + le16(0);
        return le32(1) + le16(1) + le32(576) + le32(1) + le32(d.size()) + le32(u.size()) + QByteArray(558, 0) + d + u;
    };
    EXPECT_TRUE(saveSessionInfo(v1(QStringLiteral("CORP"), QStringLiteral("bob"))));
    EXPECT_EQ(rdp->loggedOnUser, QStringLiteral("CORP\\bob"));
    EXPECT_TRUE(saveSessionInfo(v1(QString(), QStringLiteral("carol"))));
    EXPECT_EQ(rdp->loggedOnUser, QStringLiteral("carol"));
    EXPECT_TRUE(saveSessionInfo(v2(QStringLiteral("LAB"), QStringLiteral("dave"))));
    EXPECT_EQ(rdp->loggedOnUser, QStringLiteral("LAB\\dave"));
    EXPECT_EQ(session->clears, 3);
}

TEST_F(RdpClientInfo, HostileLogonInfoLengthsAreRefused) {
    const QByteArray pad1(52, 0);
    const QByteArray cases[] = {
        // version 1: cbDomain beyond its 52-byte field, cbUserName beyond 512
        le32(0) + le32(53) + pad1 + le32(0) + QByteArray(512, 0) + le32(0),
        le32(0) + le32(0) + pad1 + le32(513) + QByteArray(512, 0) + le32(0),
        // version 2: a sum that wraps to 16, and strings beyond the PDU
        le32(1) + le16(1) + le32(576) + le32(1) + le32(0xFFFFFFF8) + le32(24) + QByteArray(558, 0) +
            QByteArray(16, 'a'),
        le32(1) + le16(1) + le32(576) + le32(1) + le32(10) + le32(10) + QByteArray(558, 0) + QByteArray(19, 'a'),
        // short forms
        le32(0) + QByteArray(575, 0),
        le32(2) + QByteArray(575, 0),
        le32(3) + le16(0) + le32(0x1) + le32(28) + QByteArray(27, 0),
        le32(3) + le16(0) + le32(0x2) + le32(8) + QByteArray(7, 0),
        le32(3) + le16(0) + le32(0) + QByteArray(569, 0),
        // extended: a cookie whose cbLen is not 28, a cookie field shorter
        // than the cookie, a field longer than the PDU
        le32(3) + le16(0) + le32(0x1) + le32(28) + le32(29) + extendedCookie(1).mid(4) + QByteArray(570, 0),
        le32(3) + le16(0) + le32(0x1) + le32(20) + extendedCookie(1) + QByteArray(570, 0),
        le32(3) + le16(0) + le32(0x2) + le32(0xFFFFFFF0) + le32(1) + le32(1) + QByteArray(570, 0),
        bytes({1, 0, 0}),
    };
    for (const QByteArray& body : cases) {
        SCOPED_TRACE(body.left(24).toHex().constData());
        EXPECT_FALSE(saveSessionInfo(body));
    }
    EXPECT_TRUE(rdp->loggedOnUser.isEmpty());
    EXPECT_EQ(session->cookie.cbLen, 0u);
    EXPECT_TRUE(session->browser->cookies.isEmpty()) << "no refused cookie reaches the browser";
}

// Logon info whose domain or user name length does not fit its text,
// arriving as a Save Session Info PDU through the routing: refused with the
// cause. In the active session the cause is the refusal's warning; in the
// connection sequence it goes into the failure report behind the PDU's
// kind, and the reader's line is detail. A domain of length 0 is an empty
// one; a length that leaves the terminator behind the text is taken.
TEST_F(RdpClientInfo, LogonInfoLengthsThatDoNotFitTheirTextAreRefused) {
    const auto v1 = [](const QByteArray& domain, uint32_t cbDomain, const QByteArray& user, uint32_t cbUserName) {
        return le32(0) + le32(cbDomain) + domain + QByteArray(52 - domain.size(), 0) + le32(cbUserName) + user +
               QByteArray(512 - user.size(), 0) + le32(1);
    };
    const auto v2 = [](const QByteArray& domain, uint32_t cbDomain, const QByteArray& user, uint32_t cbUserName) {
        return le32(1) + le16(1) + le32(576) + le32(1) + le32(cbDomain) + le32(cbUserName) + QByteArray(558, 0) +
               domain + user;
    };
    const QByteArray corp = utf16(QStringLiteral("CORP")) + le16(0);
    const QByteArray bob = utf16(QStringLiteral("bob")) + le16(0);
    const struct {
        const char* name;
        QByteArray body;
        const char* cause;   // null: accepted
        const char* user;    // the logged-on user when accepted
    } cases[] = {
        {"v1 whole lengths", v1(corp, 10, bob, 8), nullptr, "CORP\\bob"},
        {"v1 lengths without the terminator", v1(corp, 8, bob, 6), nullptr, "CORP\\bob"},
        {"v1 empty domain of length 0", v1({}, 0, bob, 8), nullptr, "bob"},
        {"v1 cbDomain short", v1(corp, 6, bob, 8), "cbDomain 6 stops inside its text", nullptr},
        {"v1 cbDomain odd", v1(corp, 9, bob, 8), "cbDomain 9 is no whole number of UTF-16 units", nullptr},
        {"v1 cbUserName 0", v1(corp, 10, bob, 0), "cbUserName is 0", nullptr},
        {"v1 cbUserName short", v1(corp, 10, bob, 4), "cbUserName 4 stops inside its text", nullptr},
        {"v2 whole lengths", v2(corp, 10, bob, 8), nullptr, "CORP\\bob"},
        {"v2 cbDomain short", v2(corp, 8, bob, 8), "cbDomain 8 stops inside its text", nullptr},
        {"v2 cbUserName 0", v2(corp, 10, bob, 0), "cbUserName is 0", nullptr},
        {"v2 cbUserName short", v2(corp, 10, bob, 6), "cbUserName 6 stops inside its text", nullptr},
    };
    for (const CONNECTION_STATE state : {CS_ACTIVE, CS_FINALIZATION}) {
        rdp->state = state;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (state == CS_ACTIVE ? " (active)" : " (finalization)"));
            // A PDU taken first, so that each refusal opens a run of its
            // own and is logged.
            ASSERT_EQ(route(slowPath(shareData(38, v1(corp, 10, bob, 8)))), RDP_PROCESS_DONE);
            rdp->loggedOnUser.clear();
            rdp->rdp_clear_failure();
            LogCapture log;
            const int result = route(slowPath(shareData(38, c.body)));
            if (!c.cause) {
                EXPECT_EQ(result, RDP_PROCESS_DONE);
                EXPECT_EQ(rdp->loggedOnUser, QString::fromLatin1(c.user));
                continue;
            }
            EXPECT_EQ(result, RDP_PROCESS_FAILED);
            EXPECT_TRUE(rdp->loggedOnUser.isEmpty());
            const QString cause = QStringLiteral("the logon info's ") + QLatin1String(c.cause);
            if (state == CS_ACTIVE) {
                EXPECT_TRUE(log.warnings().join('\n').contains(cause)) << log.all().toStdString();
                continue;
            }
            EXPECT_EQ(rdp->transport()->failureCause(),
                      QStringLiteral("the host's Save Session Info PDU was refused: ") + cause);
            EXPECT_TRUE(log.warnings().isEmpty()) << log.all().toStdString();
            EXPECT_TRUE(log.contains(QLatin1String(c.cause))) << log.all().toStdString();
        }
    }
}

TEST_F(RdpClientInfo, LogonErrorsReachTheHook) {
    const QByteArray body = le32(3) + le16(0) + le32(0x2) + le32(8) + le32(0xFFFFFFFE) + le32(5) + QByteArray(570, 0);
    EXPECT_TRUE(saveSessionInfo(body));
    ASSERT_EQ(session->logonErrors.size(), 1);
    EXPECT_EQ(session->logonErrors[0], qMakePair(0xFFFFFFFEu, 5u));
    // Unknown infoTypes are accepted and read nothing.
    EXPECT_TRUE(saveSessionInfo(le32(9)));
}

TEST_F(RdpClientInfo, SetErrorInfoRecordsNonZeroCodes) {
    WarningEpisode refused;
    auto setErrorInfo = [&](const QByteArray& body) {
        wStream s(body.constData(), static_cast<uint32_t>(body.size()));
        return rdp_recv_set_error_info_data_pdu(*rdp, session.get(), &s, refused);
    };
    EXPECT_TRUE(setErrorInfo(le32(0)));
    EXPECT_TRUE(session->stateMessages.isEmpty());
    EXPECT_TRUE(setErrorInfo(le32(0x3)));
    EXPECT_EQ(texts(session->stateMessages), QStringList{QStringLiteral("7||3")});
    EXPECT_FALSE(setErrorInfo(bytes({1, 0, 0})));
    const QByteArray code = le32(3);
    wStream s(code.constData(), 4);
    EXPECT_FALSE(rdp_recv_set_error_info_data_pdu(*rdp, nullptr, &s, refused));  // the session is gone
}

TEST_F(RdpClientInfo, ClientInfoIsSentAsAnInfoPacket) {
    rdp->settings()->RdpVersion = 4;
    EXPECT_TRUE(rdp_send_client_info(*rdp, session.get()));
    ASSERT_EQ(session->host.sent.size(), 1);
    const QByteArray pdu = session->host.sent[0];
    EXPECT_EQ(pdu.mid(15, 4), le16(SEC_INFO_PKT) + le16(0));
    EXPECT_EQ(pdu.mid(19), infoPacket());
    EXPECT_EQ(rdp->security.secFlags, 0u);
}

}  // namespace
