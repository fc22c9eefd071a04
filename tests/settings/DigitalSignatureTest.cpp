/*
 * Tests how a signed session setup is accepted or refused, by comparing the text a user would be
 * shown for each verdict. An Issued value plays the sending side: it signs its fields, writes them
 * as setup lines and loads them into an RdpSetup, whose digitalSignature is then checked against a
 * fixed clock. The fixture puts the salt into the configuration, and the helper that signs uses
 * the same salt, so an unedited setup passes. Tests that read the log start capturing just before
 * the call they examine.
 */
#include "SettingsTestSupport.h"

#include "settings/DigitalSignature.h"
#include "settings/RdpSetup.h"
#include "settings/SetupSecrets.h"

#include <QCryptographicHash>

namespace {

// Shared by signatureOf and the fixture's configuration; if the two differed, correctly issued
// data would be refused as well.
const QString kSalt = QStringLiteral("test-salt-0123456789");
// Fixed at noon UTC so that results don't depend on the real clock. The default expiry in Issued,
// 13:00, is one hour ahead of it.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// These three are initialised at namespace scope, before a fixture's SetUp has run, so closeReason
// has to work without the test configuration.
const QString kExpired = DigitalSignature::closeReason(DigitalSignature::Verdict::Expired);
const QString kInvalid = DigitalSignature::closeReason(DigitalSignature::Verdict::Invalid);
const QString kManaged = DigitalSignature::closeReason(DigitalSignature::Verdict::ManagedModeUnsigned);

// What the issuing party computes, independently of the code under test.
QString signatureOf(const QString& user, const QString& server, const QString& app, const QString& expiry)
{
    // The fields are joined without separators and the salt comes last. The defaults give
    // "alicerdp.example:3389||notepad2026-06-01T13:00:00" followed by the salt; the 16-byte MD5
    // becomes 32 lower-case hex digits.
    return QString::fromLatin1(
        QCryptographicHash::hash((user + server + app + expiry).toUtf8() + kSalt.toUtf8(), QCryptographicHash::Md5)
            .toHex());
}

// A setup as the web tier issues it, with the fields the option parser
// fills from the arguments built out of it.
struct Issued {
    QString user = QStringLiteral("alice");
    QString server = QStringLiteral("rdp.example:3389");
    QString app = QStringLiteral("||notepad");
    QString expiry = QStringLiteral("2026-06-01T13:00:00");
    // While null, load() signs the current fields itself, so a case that changes only the expiry
    // still carries a matching signature. An assigned value is sent as it stands.
    QString signature;
    // Appended after the standard lines, so a key repeated here comes second; the "no version"
    // case relies on this to blank the version.
    QByteArray extraLines;

    RdpSetup load() const
    {
        const QString sig = signature.isNull() ? signatureOf(user, server, app, expiry) : signature;
        RdpSetup setup;
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and can't be
        // used in a function that returns an RdpSetup.
        EXPECT_TRUE(setup.loadData(("username:s:" + user + "\nfull address:s:" + server
                                    + "\ndigital signature:s:" + sig
                                    + "\ndigital signature version:s:1\nexpiration time:s:" + expiry + "\n")
                                           .toUtf8()
                                       + extraLines,
                                   5, false));
        setup.digitalSignature.signedUser = setup.username;
        setup.digitalSignature.signedServer = setup.fullAddress;
        // Taken from the struct, since the lines loaded above hold no application. A test can
        // overwrite these signed fields after load() to imitate data altered after signing.
        setup.digitalSignature.signedApplication = app;
        setup.digitalSignature.autoReconnectCookie = setup.autoReconnectCookie;
        return setup;
    }
};

// An empty string means accepted. The signature is taken by non-const reference because the check
// also updates its result field, which several tests read afterwards.
QString verdictText(DigitalSignature& signature, bool managed = true, bool reconnecting = false,
                    const QDateTime& now = kNow)
{
    return DigitalSignature::closeReason(signature.check(managed, reconnecting, now));
}

} // namespace

class DigitalSignatureTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        useConfiguration(QStringLiteral("[Setup Secrets]\nSignatureSalt = ") + kSalt + QLatin1Char('\n'));
    }
};

// The other tests compare against the same closeReason function, so a changed wording would go
// unnoticed there; only the literals here pin it, including the double space after "invalid.".
TEST_F(DigitalSignatureTest, CloseReasonsAreTheUserTexts)
{
    EXPECT_EQ(kExpired, QStringLiteral("The session configuration data has expired. Please try again."));
    EXPECT_EQ(kInvalid, QStringLiteral("The session configuration data is invalid.  Please contact your system "
                                       "administrator for assistance."));
    EXPECT_EQ(kManaged, QStringLiteral("This Portavo is configured for Managed mode. Please contact your system "
                                       "administrator for assistance."));
    EXPECT_EQ(DigitalSignature::closeReason(DigitalSignature::Verdict::Accepted), QString());
}

TEST_F(DigitalSignatureTest, IssuedDataPassesAndEditedDataFails)
{
    struct Case {
        const char* what;
        // Receives both sides: a change to Issued takes effect before signing and loading, a
        // change to RdpSetup after it. Each case uses the one it needs.
        std::function<void(Issued&, RdpSetup&)> edit;
        QString reason;
    };
    const Case cases[] = {
        {"as issued", [](Issued&, RdpSetup&) {}, QString()},
        {"lower-case signature", [](Issued& i, RdpSetup&) { i.signature = signatureOf(i.user, i.server, i.app, i.expiry).toLower(); }, QString()},
        {"upper-case signature", [](Issued& i, RdpSetup&) { i.signature = signatureOf(i.user, i.server, i.app, i.expiry).toUpper(); }, QString()},
        {"user changed", [](Issued&, RdpSetup& s) { s.digitalSignature.signedUser = QStringLiteral("mallory"); }, kInvalid},
        {"host changed", [](Issued&, RdpSetup& s) { s.digitalSignature.signedServer = QStringLiteral("evil:3389"); }, kInvalid},
        {"application changed", [](Issued&, RdpSetup& s) { s.digitalSignature.signedApplication = QStringLiteral("||cmd"); }, kInvalid},
        {"expiry moved", [](Issued&, RdpSetup& s) { s.digitalSignature.expirationTime = QStringLiteral("2026-06-01T14:00:00"); }, kInvalid},
        {"one digit wrong", [](Issued& i, RdpSetup&) {
             // The signature is still null at this point, so it has to be filled before a digit
             // can be replaced.
             i.signature = signatureOf(i.user, i.server, i.app, i.expiry);
             // Picks '1' for a '0' and '0' for anything else, so the new digit differs whatever
             // the hash was.
             i.signature[5] = i.signature[5] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
         }, kInvalid},
        {"15 bytes", [](Issued& i, RdpSetup&) { i.signature = signatureOf(i.user, i.server, i.app, i.expiry).left(30); }, kInvalid},
        {"expired", [](Issued& i, RdpSetup&) { i.expiry = QStringLiteral("2026-06-01T11:59:59"); }, kExpired},
        {"unreadable expiry", [](Issued& i, RdpSetup&) { i.expiry = QStringLiteral("next tuesday"); }, kExpired},
        {"half a date", [](Issued& i, RdpSetup&) { i.expiry = QStringLiteral("2026-13-01T10:00:00"); }, kExpired},
        {"no expiry", [](Issued& i, RdpSetup&) { i.expiry = QString(); }, QString()},
        {"no version", [](Issued& i, RdpSetup&) { i.extraLines = "digital signature version:s:\n"; }, kManaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Issued issued;
        RdpSetup probe;
        // The edit runs twice. Here its changes to the throwaway probe are lost; in the second
        // call its changes to issued come too late to matter, because load() has already run.
        c.edit(issued, probe); // edits of what the issuer sends
        RdpSetup setup = issued.load();
        c.edit(issued, setup); // edits of what reaches the check
        EXPECT_EQ(verdictText(setup.digitalSignature), c.reason);
        // Acceptance alone isn't enough for a true result: a signature must also exist.
        EXPECT_EQ(setup.digitalSignature.result, c.reason.isEmpty() && setup.digitalSignature.Exists());
    }
}

TEST_F(DigitalSignatureTest, ExpiryTimeIsReadAsUtcClockTime)
{
    DigitalSignature s;
    s.expirationTime = QStringLiteral("2026-06-01T12:00:00+05:00");
    // The offset is ignored: honoured, 12:00+05:00 would be 07:00 UTC and already past at noon.
    EXPECT_FALSE(s.Expired(kNow)) << "equal to now is not expired";
    EXPECT_TRUE(s.Expired(kNow.addSecs(1)));
    s.expirationTime = QStringLiteral("2026-06-01T12:00:00Z");
    EXPECT_FALSE(s.Expired(kNow));
    s.expirationTime = QStringLiteral("2026-06-01");
    // Read as 00:00, twelve hours before kNow.
    EXPECT_TRUE(s.Expired(kNow)) << "a date alone is its midnight";
    s.expirationTime = QString();
    // An empty expiry never runs out, which is why the "no expiry" case above passes.
    EXPECT_FALSE(s.Expired(kNow.addYears(100)));
}

TEST_F(DigitalSignatureTest, UnsignedDataDependsOnManagedMode)
{
    RdpSetup setup;
    ASSERT_TRUE(setup.loadData("username:s:alice\n", 5, false));
    EXPECT_EQ(verdictText(setup.digitalSignature, true), kManaged);
    EXPECT_EQ(verdictText(setup.digitalSignature, false), QString());

    // Outside managed mode the expiry of unsigned data still counts.
    ASSERT_TRUE(setup.loadData("expiration time:s:2020-01-01T00:00:00\n", 5, false));
    EXPECT_EQ(verdictText(setup.digitalSignature, false), kExpired);

    // A version without a signature is no signature.
    ASSERT_TRUE(setup.loadData("digital signature version:s:1\n", 5, false));
    EXPECT_FALSE(setup.digitalSignature.Exists());
    LogCapture log;
    setup.digitalSignature.Calculate();
    EXPECT_FALSE(setup.digitalSignature.result);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("Missing signature field")));
}

TEST_F(DigitalSignatureTest, IgnoreDigitalSignatureAcceptsAMismatch)
{
    Issued issued;
    // Cut to 30 digits, the same signature that the "15 bytes" case expects to be refused; here
    // the configuration switch lets it through and sets result to true.
    issued.signature = signatureOf(issued.user, issued.server, issued.app, issued.expiry).left(30);
    useConfiguration(QStringLiteral("[Setup Secrets]\nSignatureSalt = ") + kSalt
                     + QStringLiteral("\n[SERVER Side]\nIgnoreDigitalSignature = 1\n"));
    RdpSetup setup = issued.load();
    LogCapture log;
    EXPECT_EQ(verdictText(setup.digitalSignature), QString());
    EXPECT_TRUE(setup.digitalSignature.result);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("My IgnoreDigitalSignature is 1\r\n")));
}

TEST_F(DigitalSignatureTest, SignLogsTheSignedTextWithoutTheSalt)
{
    Issued issued;
    RdpSetup setup = issued.load();
    // The configuration's own load messages are its business.
    setupSecrets();
    // Capturing starts after the secrets are loaded, so the search for the salt covers just what
    // Calculate writes.
    LogCapture log;
    setup.digitalSignature.Calculate();
    ASSERT_TRUE(setup.digitalSignature.result);
    const QString text = issued.user + issued.server + issued.app + issued.expiry;
    EXPECT_TRUE(log.messages().contains(QStringLiteral("Data for signature=") + text + QStringLiteral("; redirected=false")));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("Sign ") + text));
    EXPECT_FALSE(log.all().contains(kSalt));
    // Sign adds the salt itself and returns raw bytes, hence the plain text passed in and the
    // toHex() before comparing.
    EXPECT_EQ(setup.digitalSignature.Sign(text).toHex(), signatureOf(issued.user, issued.server, issued.app, issued.expiry).toLatin1());
}

TEST_F(DigitalSignatureTest, RedirectionKeysOfTheSetupDoNotSkipTheCheck)
{
    // A browser that adds the values of a redirected session to its setup
    // does not turn the check off.
    Issued issued;
    issued.signature = QStringLiteral("00000000000000000000000000000000");
    issued.extraLines = "redirectedSessionId:i:7\nredirectionFlags:s:1\nloadBalanceInfo:s:tsv://x\n"
                        "redirectionUsername:s:alice\nredirectionTargetFQDN:s:other.example\n";
    RdpSetup setup = issued.load();
    // Shows that the extra lines were really parsed, so the false below isn't due to their being
    // dropped.
    EXPECT_EQ(setup.redirectedSessionId, 7);
    EXPECT_FALSE(setup.digitalSignature.serverRedirected());
    EXPECT_EQ(verdictText(setup.digitalSignature), kInvalid);

    // The redirection this server itself was sent by the host is accepted.
    setup.digitalSignature.setServerRedirected(true);
    LogCapture log;
    EXPECT_EQ(verdictText(setup.digitalSignature), QString());
    EXPECT_TRUE(log.all().contains(QLatin1String("; redirected=true")));
}

TEST_F(DigitalSignatureTest, AutoReconnectCookieDoesNotSkipTheExpiry)
{
    Issued issued;
    // One hour before kNow, but signed with that value, so the signature matches and only the
    // expiry can refuse it.
    issued.expiry = QStringLiteral("2026-06-01T11:00:00");
    issued.extraLines = "auto reconnect cookie:s:Y29va2ll\n";
    RdpSetup setup = issued.load();
    // Without a cookie in the setup, the expired verdict below would prove nothing about cookies.
    ASSERT_FALSE(setup.digitalSignature.autoReconnectCookie.isEmpty());
    EXPECT_TRUE(setup.digitalSignature.Expired(kNow));
    EXPECT_EQ(verdictText(setup.digitalSignature, true, false), kExpired);
    // Only the session's own reconnect skips it; the signature still counts.
    EXPECT_EQ(verdictText(setup.digitalSignature, true, true), QString());
    setup.digitalSignature.signedUser = QStringLiteral("mallory");
    // The reconnect flag is still set, yet the altered user no longer matches the signed one.
    EXPECT_EQ(verdictText(setup.digitalSignature, true, true), kInvalid);
}
