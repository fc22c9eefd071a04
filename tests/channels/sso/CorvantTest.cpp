// The single sign-on answers: request and acknowledgement handling over a
// recording connection, the response parsed back with QtXml, the JWT
// claim, and no secret in any log.

#include "channels/sso/Corvant.h"

#include "ShellFakes.h"
#include "channels/sso/ICorvantConnection.h"

#include <QDomDocument>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Answers from plain fields that a test sets before it delivers a message, and records sent
// messages and debug lines in order of arrival, so a test can compare whole lists instead of
// searching them.
struct FakeConnection final : ICorvantConnection {
    bool alive = true;
    bool hasSettings = true;
    bool sendOk = true;
    SsoCredentials values;
    QList<QByteArray> sent;
    QStringList lines;

    bool sessionAlive() override { return alive; }
    bool credentials(SsoCredentials& out) override
    {
        if (hasSettings)
            out = values;
        return hasSettings;
    }
    bool send(const QByteArray& message) override
    {
        // The message is recorded even when sendOk makes the call report failure, so an entry in
        // sent does not show that the send succeeded.
        sent << message;
        return sendOk;
    }
    void debug(const QString& line) override { lines << line; }
};

// Writes the low byte of each code unit first whatever the host's byte order, so "A" becomes 41
// 00. No byte order mark is added. With terminator set, two zero bytes follow the text, as if a
// zero character had been sent along.
QByteArray utf16le(const QString& text, bool terminator = false)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    if (terminator)
        out.append(2, '\0');
    return out;
}

// The list goes in as it stands, without XML escaping, so it must not hold "<" or "&" unless
// broken XML is wanted.
QString request(const QString& list)
{
    return QStringLiteral("<?xml version=\"1.0\"?><AuthenticationRequest><SupportedLoginTypes>%1</SupportedLoginTypes>"
                          "</AuthenticationRequest>")
        .arg(list);
}

// base64url without padding, as a JWT carries it.
QString jwtWith(const QByteArray& payloadJson)
{
    // Of the three parts joined by dots only the middle one varies with the argument; the last is
    // the plain text "sig", not a computed signature.
    QByteArray b = payloadJson.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("eyJhbGciOiJub25lIn0.") + QString::fromLatin1(b) + QStringLiteral(".sig");
}

// GoogleTest builds a new fixture for each test, so connection and server start afresh. Within one
// test they keep their state: a test that reads a second response clears connection.sent first,
// because response() expects exactly one message.
struct Sso : ::testing::Test {
    FakeConnection connection;
    SsoServerValues server{QString(), QStringLiteral("blank-grant")};

    bool deliver(const QString& text, bool terminator = false)
    {
        // The raw pointer refers to the buffer of this local, which therefore has to live until
        // the call returns. The size counts bytes, not characters: "<a/>" is passed as 8.
        const QByteArray bytes = utf16le(text, terminator);
        return corvant_process_receive(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                                       connection, server);
    }
    // The response's document element, parsed back.
    QDomElement response()
    {
        // An ASSERT macro returns without a value and cannot be used in a function that returns an
        // element, so the empty list is caught by hand below, before back() is called on it.
        EXPECT_EQ(connection.sent.size(), 1);
        if (connection.sent.isEmpty())
            return QDomElement();
        const QByteArray& b = connection.sent.back();
        EXPECT_FALSE(b.startsWith("\xFF\xFE"));  // no byte order mark
        // One zero byte at the end is normal, since the closing ">" is encoded as 3E 00. A pair of
        // them would mean that a terminator was sent.
        EXPECT_FALSE(b.endsWith(QByteArray(2, '\0')));
        // Half the byte count gives the number of code units. The cast reads them in the host's
        // byte order, so this needs a little-endian machine.
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
        EXPECT_TRUE(text.startsWith(QStringLiteral("<?xml version=\"1.0\"")));
        doc = QDomDocument();
        QString error;
        EXPECT_TRUE(doc.setContent(text, &error)) << error.toStdString();
        return doc.documentElement();
    }
    QStringList childNames(const QDomElement& e)
    {
        // Lists direct child elements in document order and keeps duplicates, which is what lets
        // the tests check both order and repetition. Text between elements is skipped.
        QStringList names;
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            names << c.tagName();
        return names;
    }
    // Held by the fixture so that the parsed document outlives response(); the next call to
    // response() replaces it.
    QDomDocument doc;
};

TEST_F(Sso, ElementsFollowTheRequestedOrderAndNeedTheirSettings)
{
    // The values are positional: the two Kerberos tickets, the OAuth token and its refresh token,
    // the name of the claim that holds the user, then the SAML user name and assertion.
    connection.values = {QStringLiteral("ticket"), QStringLiteral("tgt"),
                         jwtWith(R"({"upn":"anna@example.com","name":"Anna"})"), QStringLiteral("refresh"),
                         QStringLiteral("upn"), QStringLiteral("anna"), QStringLiteral("assertion")};
    // "SAML,SAML" expects two elements, so repeated names are not merged. "None, SAML,,saml"
    // splits at the commas into "None", " SAML", an empty piece and "saml", none of which matches
    // exactly. A list that yields nothing is still answered, with an empty root element.
    struct Case {
        QString list;
        QStringList elements;
    } const cases[] = {
        {QStringLiteral("Kerberos,OAuth,SAML"), {"Kerberos", "OAuth", "SAML"}},
        {QStringLiteral("SAML,Kerberos"), {"SAML", "Kerberos"}},
        {QStringLiteral("SAML,SAML"), {"SAML", "SAML"}},
        {QStringLiteral("UserPassword"), {}},
        {QStringLiteral("None, SAML,,saml"), {}},  // exact names only
        {QString(), {}},
    };
    for (const Case& c : cases) {
        connection.sent.clear();
        EXPECT_TRUE(deliver(request(c.list))) << c.list.toStdString();
        const QDomElement root = response();
        EXPECT_EQ(root.tagName(), QStringLiteral("AuthenticationResponse"));
        // This form of setContent() does no namespace processing, so the declaration can be read
        // like an ordinary attribute.
        EXPECT_EQ(root.attribute(QStringLiteral("xmlns:i")), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
        EXPECT_EQ(childNames(root), c.elements) << c.list.toStdString();
    }
    connection.sent.clear();
    deliver(request(QStringLiteral("Kerberos,OAuth")));
    const QDomElement root = response();
    const QDomElement k = root.firstChildElement(QStringLiteral("Kerberos"));
    EXPECT_EQ(childNames(k), QStringList({"ServiceTicket", "TGT"}));
    EXPECT_EQ(k.firstChildElement(QStringLiteral("TGT")).text(), QStringLiteral("tgt"));
    // The user name comes from the token's "upn" claim because the credentials name that claim;
    // the "name" claim in the same token plays no part.
    const QDomElement o = root.firstChildElement(QStringLiteral("OAuth"));
    EXPECT_EQ(childNames(o), QStringList({"Username", "RefreshToken"}));
    EXPECT_EQ(o.firstChildElement(QStringLiteral("Username")).text(), QStringLiteral("anna@example.com"));
    EXPECT_EQ(o.firstChildElement(QStringLiteral("RefreshToken")).text(), QStringLiteral("refresh"));
}

TEST_F(Sso, WorkedExampleSamlOnlyWithOneLogLine)
{
    // With just the SAML fields filled, the Kerberos request is passed over without failing the
    // delivery. The assertion is itself markup: had it been written unescaped, text() would give
    // back "secret" without the tags around it. The message also carries a terminator, which must
    // not upset the parser.
    connection.values.samlUsername = QStringLiteral("anna");
    connection.values.samlAssertion = QStringLiteral("<saml:Assertion>secret</saml:Assertion>");
    EXPECT_TRUE(deliver(request(QStringLiteral("Kerberos,SAML")), true));
    const QDomElement root = response();
    EXPECT_EQ(childNames(root), QStringList({"SAML"}));
    const QDomElement saml = root.firstChildElement();
    EXPECT_EQ(saml.firstChildElement(QStringLiteral("Username")).text(), QStringLiteral("anna"));
    EXPECT_EQ(saml.firstChildElement(QStringLiteral("Token")).text(),
              QStringLiteral("<saml:Assertion>secret</saml:Assertion>"));
    EXPECT_EQ(connection.lines, QStringList({"SSO-DEBUG: Acquired SAML assertion for anna"}));
}

TEST_F(Sso, KerberosNeedsBothTickets)
{
    // A service ticket without a TGT leaves the whole Kerberos element out, yet the delivery
    // succeeds and an empty response is sent.
    connection.values.kerberosServiceTicket = QStringLiteral("t1");
    EXPECT_TRUE(deliver(request(QStringLiteral("Kerberos"))));
    EXPECT_TRUE(childNames(response()).isEmpty());
}

TEST_F(Sso, OAuthUserFromTheServerGoesWithTheConfiguredRefreshToken)
{
    // The connection's credentials stay empty here, so both values can come only from the server's
    // settings, and no debug line is expected.
    server.oauthUser = QStringLiteral("svc");
    server.placeholderRefreshToken = QStringLiteral("configured-grant");
    EXPECT_TRUE(deliver(request(QStringLiteral("OAuth"))));
    const QDomElement o = response().firstChildElement(QStringLiteral("OAuth"));
    EXPECT_EQ(o.firstChildElement(QStringLiteral("Username")).text(), QStringLiteral("svc"));
    EXPECT_EQ(o.firstChildElement(QStringLiteral("RefreshToken")).text(), QStringLiteral("configured-grant"));
    EXPECT_TRUE(connection.lines.isEmpty());

    connection.sent.clear();
    // Without a server user the configured refresh token is not enough by itself, and the OAuth
    // element is left out.
    server.oauthUser.clear();
    EXPECT_TRUE(deliver(request(QStringLiteral("OAuth"))));
    EXPECT_TRUE(childNames(response()).isEmpty());
}

TEST(SsoServerValues, PlaceholderRefreshTokenDefaultsToBlankGrant)
{
    // Has to exist before sso_server_values() runs, or a message logged while the values are read
    // would be missed.
    LogCapture capture;
    EXPECT_STREQ(kSsoPlaceholderRefreshTokenDefault, "blank-grant");
    EXPECT_EQ(sso_server_values().placeholderRefreshToken, QStringLiteral("blank-grant"));
    EXPECT_FALSE(capture.all().contains(QLatin1String("blank-grant"))) << capture.all().toStdString();
}

TEST(SsoClaim, ClaimFromTokenTable)
{
    // The row with an explicit length of 22 covers the 12 bytes of JSON, a zero byte, "trailing"
    // and the literal's own final zero; without the length the array would end at the first zero.
    // The "[1,2]" row is valid JSON but no object, keeps its base64 padding and has no third part.
    // A numeric claim such as 12 comes back as text.
    struct Case {
        QString token;
        QString claim;
        QString user;
        // Expected in full, so extra lines fail too. When a claim is missing, the names of the
        // claims present are listed in sorted order, but not their values. A token without dots
        // gives an empty user and no line at all.
        QStringList lines;
    } const cases[] = {
        {jwtWith(R"({"upn":"anna"})"), "upn", "anna", {}},
        {jwtWith(R"({"upn":"anna","secret":"s3cr3t-value"})"), "email", "",
         {"Could not find 'email' claim", "In OAuth token: claims secret, upn"}},
        {QStringLiteral("no-dots-here"), "upn", "", {}},
        {QStringLiteral("a.%%%.c"), "upn", "", {"Could not find 'upn' claim", "In OAuth token: claims (not a JSON object)"}},
        {QStringLiteral("a.") + QString::fromLatin1(QByteArray("[1,2]").toBase64(QByteArray::Base64UrlEncoding)), "upn",
         "", {"Could not find 'upn' claim", "In OAuth token: claims (not a JSON object)"}},
        {jwtWith(QByteArray("{\"upn\":\"bo\"}\0trailing", 22)), "upn", "bo", {}},
        {jwtWith(R"({"n":12})"), "n", "12", {}},
    };
    for (const Case& c : cases) {
        QStringList lines;
        const QString user = claim_from_base64_Json(c.token, c.claim, [&](const QString& l) { lines << l; });
        EXPECT_EQ(user, c.user) << c.token.toStdString();
        EXPECT_EQ(lines, c.lines) << c.token.toStdString();
    }
}

TEST_F(Sso, UnusableMessagesAreNotAnswered)
{
    // Being well-formed is not enough: a request needs exactly one AuthenticationRequest with
    // exactly one SupportedLoginTypes, and an acknowledgement needs its ErrorCode. The last case
    // delivers zero bytes.
    const QString cases[] = {
        QStringLiteral("<not xml"),
        QStringLiteral("<a><AuthenticationRequest/><AuthenticationRequest/></a>"),
        QStringLiteral("<AuthenticationRequest><SupportedLoginTypes>SAML</SupportedLoginTypes>"
                       "<SupportedLoginTypes>SAML</SupportedLoginTypes></AuthenticationRequest>"),
        QStringLiteral("<AuthenticationRequest/>"),
        QStringLiteral("<AuthenticationAck/>"),
        QStringLiteral("<other/>"),
        QString(),
    };
    for (const QString& c : cases) {
        EXPECT_FALSE(deliver(c)) << c.toStdString();
        EXPECT_TRUE(connection.sent.isEmpty()) << c.toStdString();
    }
    connection.alive = false;
    EXPECT_FALSE(deliver(request(QStringLiteral("SAML"))));
    EXPECT_TRUE(connection.sent.isEmpty());
    connection.alive = true;
    // Here the request is good and the send itself fails, which must show in the result. The list
    // of sent messages is not checked, since the fake records the attempt.
    connection.sendOk = false;
    EXPECT_FALSE(deliver(request(QStringLiteral("SAML"))));
}

TEST_F(Sso, AcknowledgementIsLoggedInHexadecimal)
{
    // Decimal 255 is logged as 0xff. Text that is no number is logged as 0x0 and still counts as
    // handled, while two ErrorCode elements are refused without a line, so three deliveries leave
    // two lines.
    EXPECT_TRUE(deliver(QStringLiteral("<AuthenticationAck><ErrorCode>255</ErrorCode></AuthenticationAck>")));
    EXPECT_TRUE(deliver(QStringLiteral("<AuthenticationAck><ErrorCode>oops</ErrorCode></AuthenticationAck>")));
    EXPECT_FALSE(deliver(QStringLiteral("<AuthenticationAck><ErrorCode>1</ErrorCode><ErrorCode>2</ErrorCode>"
                                        "</AuthenticationAck>")));
    EXPECT_EQ(connection.lines, QStringList({"SSO-DEBUG: Result: 0xff", "SSO-DEBUG: Result: 0x0"}));
    EXPECT_TRUE(connection.sent.isEmpty());
}

TEST_F(Sso, NoSecretReachesAnyLog)
{
    LogCapture capture;
    // The ticket, refresh token, assertion and token payload all contain the word "SECRET", so one
    // search term covers them. A new secret added here should contain it too.
    connection.values = {QStringLiteral("KRB-TICKET-SECRET"), QStringLiteral("KRB-TGT-SECRET"),
                         jwtWith(R"({"email":"x","pw":"JWT-PAYLOAD-SECRET"})"), QStringLiteral("REFRESH-SECRET"),
                         QStringLiteral("upn"), QStringLiteral("anna"), QStringLiteral("SAML-ASSERTION-SECRET")};
    server.oauthUser = QStringLiteral("svc");
    deliver(request(QStringLiteral("Kerberos,OAuth,SAML")));
    // With the token gone and a server user set, the OAuth element takes the placeholder refresh
    // token, which is why "blank-grant" is among the words searched for.
    connection.values.oauthToken.clear();
    deliver(request(QStringLiteral("OAuth")));
    // Joins both routes a line can take: the connection's debug lines and the captured application
    // log. Searching for "AuthenticationResponse" also catches a response logged as a whole.
    QStringList everything = connection.lines + capture.messages();
    for (const QString& line : everything) {
        for (const char* secret : {"SECRET", "blank-grant", "AuthenticationResponse"})
            EXPECT_FALSE(line.contains(QLatin1String(secret))) << line.toStdString();
    }
}

}  // namespace
