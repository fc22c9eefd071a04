// The words of a session's end: every reason's user text exactly, the rules
// that put details, the disconnect reason and the host sentence around it,
// the names of the reasons, and the disconnect reason table.

#include "SessionTestSupport.h"

#include "session/SessionEndTexts.h"

#include <vector>

namespace {

// Pins down the exact text a user sees when a session ends, along two routes. Most expectations
// call formatStateMessage directly with hand-filled facts, so each rule is tested without a
// running session. The others store a reason in a state machine with SetStateMessage and read it
// back through FormatStateMessage, the log or the session's reports, which shows that the machine
// and session supply the right facts. On that second route order matters: the reason has to be
// stored before it is formatted, and formatting uses it up.
class EndTextsTest : public SessionTest {
protected:
    // The host name and the connect address differ on purpose, so a text built from the wrong one
    // fails. The connect error has to say "gw.example:3390", while the host sentence and the
    // failed fallback have to say "rdp.example".
    StateMessageFacts facts(bool connected = false) const
    {
        StateMessageFacts f;
        f.hasBeenConnected = connected;
        f.hostType = QStringLiteral("host");
        f.hostName = QStringLiteral("rdp.example");
        f.connectAddress = QStringLiteral("gw.example");
        f.connectPort = 3390;
        return f;
    }
};

TEST_F(EndTextsTest, EveryReasonsOwnText)
{
    // Never connected, no details, code 0: the fixed text alone.
    const QStringList expected = {
        QString(),
        QStringLiteral("Failed to load library "),
        QStringLiteral("Missing remote computer parameter.\nPlease contact your system administrator."),
        QStringLiteral("Missing Wardlink hostname"),
        QStringLiteral("Missing Wardlink credentials"),
        QStringLiteral("Illegal configuration: "),
        QStringLiteral("Failed to initialize UI"),
        QString(),
        QString(),
        QString(),
        QStringLiteral("Unable to connect to gw.example\n"),
        QString(),
        QString(),
        QStringLiteral("Unable to connect to host \"gw.example:3390\""),
        QString(),
        QStringLiteral("The Portavo does not support Remote App.\nTo use Remote App, please upgrade to the most recent "
                       "version of Portavo."),
        QString(),
        QStringLiteral("SSL handshake failed:\nUnable to connect to gw.example"),
        QStringLiteral("RDP negotiation failed.\nPlease contact your System Administrator."),
        QStringLiteral("License error: "),
        QStringLiteral("Failed connecting in acceleration mode.\n\nYou are connected using non-accelerated mode."),
        QStringLiteral("Unable to connect to host: \"rdp.example\"\n\nTried connecting in both accelerated and "
                       "non-accelerated modes."),
        QStringLiteral("Decompression error"),
        QStringLiteral("Session expired"),
        QStringLiteral("Client heartbeat failure"),
        QString(),
        QString(),
    };
    // This has to be an assert, because the loop below indexes the list by type and would read
    // past the end of a shorter one. A reason added to or removed from the enumeration stops here
    // until the list matches.
    ASSERT_EQ(expected.size(), kSessionMessageTypeCount);
    // The position in the list is the numeric value of the reason, so a text must be inserted at
    // its reason's own index. Entry 13, for example, is the connect failure with address and port.
    // An empty entry means that the reason has no fixed text of its own.
    for (int type = 0; type < kSessionMessageTypeCount; ++type)
        EXPECT_EQ(formatStateMessage(SessionMessageType(type), QString(), 0, facts()), expected[type]) << type;
}

// The parts come in a fixed order: host sentence, fixed text, details, disconnect reason. The
// licence row shows the joining: "License error: ", "No licence" and the text of code 257 each
// stand on their own line. The host sentence needs an earlier connection and something to
// introduce.
TEST_F(EndTextsTest, AssemblyRules)
{
    // Expected when a connection existed but the reason yields no text at all. A close by the user
    // and a protocol close without a code are the exceptions in the table: they stay empty.
    const QString generic = QStringLiteral(
        "Your Remote Desktop session has ended, possibly for one of the following reasons:\n\nThe Administrator has "
        "ended the session.\nAn error occurred while the connection was being established.\nA network problem "
        "occurred.");
    // Ends with its own newline, so the next part follows directly, with no blank line between
    // them.
    const QString sentence = QStringLiteral("The session with host \"rdp.example\" has been disconnected.\n");
    struct Case {
        const char* name;
        SessionMessageType type;
        QString details;
        // Code 0 adds no reason line here, although disconnectReasonText(0) does return a text.
        // Codes 11 and 12 also leave the message empty in the protocol rows.
        int code;
        bool connected;
        // Suppresses the texts of codes 1 and 2 only; code 3 is still shown with the flag set.
        bool lacksMultiMonitor;
        QString text;
    };
    // One excluded character drops the details as a whole, not just that character: "a" followed
    // by U+0590 gives nothing, not "a". The rows probe the edges: U+0590 and U+10FF are out,
    // U+1100 and U+FB0F are in, U+FB10 and a character beyond 16 bits are out again. The fixed
    // text survives such a drop, as the Hebrew row shows.
    const std::vector<Case> cases = {
        {"closed by the user, never connected", eClosedByUser, QString(), 0, false, false, QString()},
        {"closed by the browser, never connected", eClosedByWebSocket, QString(), 0, false, false, QString()},
        {"closed by the browser after a connection: generic", eClosedByWebSocket, QString(), 0, true, false, generic},
        {"closed by the user after a connection: nothing", eClosedByUser, QString(), 0, true, false, QString()},
        {"protocol with details and code after a connection", eClosedByRdpProtocol, QStringLiteral("Bad PDU"), 3,
         true, false,
         sentence + QStringLiteral("Bad PDU\nThe idle session limit timer on the server has elapsed.")},
        {"protocol with code 12 after a connection: nothing", eClosedByRdpProtocol, QString(), 12, true, false,
         QString()},
        {"protocol with code 11, never connected: nothing", eClosedByRdpProtocol, QString(), 11, false, false,
         QString()},
        {"details below the fixed text", eCmdLineMissingParamater, QStringLiteral("Missing computer name"), 0, false,
         false,
         QStringLiteral("Missing remote computer parameter.\nPlease contact your system administrator.\nMissing "
                        "computer name")},
        {"details alone", eSecureFerrowError, QStringLiteral("Denied"), 0, false, false, QStringLiteral("Denied")},
        {"Hebrew details are left out", eConnectFailed, QStringLiteral("\u05e9\u05dc\u05d5\u05dd"), 0, false, false,
         QStringLiteral("Unable to connect to host \"gw.example:3390\"")},
        {"Arabic details are left out", eSecureFerrowError, QStringLiteral("\u0645\u0631\u062d\u0628\u0627"), 0, false,
         false, QString()},
        {"U+0590 is left out", eSecureFerrowError, QStringLiteral("a\u0590"), 0, false, false, QString()},
        {"U+10FF is left out", eSecureFerrowError, QStringLiteral("a\u10ff"), 0, false, false, QString()},
        {"U+1100 is shown", eSecureFerrowError, QStringLiteral("a\u1100"), 0, false, false, QStringLiteral("a\u1100")},
        {"U+FB0F is shown", eSecureFerrowError, QStringLiteral("a\ufb0f"), 0, false, false, QStringLiteral("a\ufb0f")},
        {"U+FB10 is left out", eSecureFerrowError, QStringLiteral("a\ufb10"), 0, false, false, QString()},
        {"beyond the 16-bit range is left out", eSecureFerrowError, QString::fromUcs4(U"a\U0001F600"), 0, false, false,
         QString()},
        {"Latin-1 and Cyrillic are shown", eSecureFerrowError, QStringLiteral("Gr\u00fc\u00dfe \u0416"), 0, false,
         false, QStringLiteral("Gr\u00fc\u00dfe \u0416")},
        {"code 1 without multi-monitor is left out", eClosedByRdpProtocol, QString(), 1, false, true, QString()},
        {"code 2 without multi-monitor is left out", eClosedByRdpProtocol, QString(), 2, false, true, QString()},
        {"code 3 without multi-monitor is shown", eClosedByRdpProtocol, QString(), 3, false, true,
         QStringLiteral("The idle session limit timer on the server has elapsed.")},
        {"code 1 with multi-monitor is shown", eClosedByRdpProtocol, QString(), 1, false, false,
         QStringLiteral("The disconnection was initiated by an administrative tool on the server in another "
                        "session.")},
        {"the disconnect reason of any type", eLicenseError, QStringLiteral("No licence"), 257, false, false,
         QStringLiteral("License error: \nNo licence\nA Terminal Server License Server could not be found to provide "
                        "a license.")},
        {"no host sentence for type 8", eClosedByPortavo, QStringLiteral("d"), 0, true, false, QStringLiteral("d")},
        {"no host sentence for type 9", eClosedByAccessClient, QStringLiteral("d"), 0, true, false,
         QStringLiteral("d")},
        {"no host sentence for type 20", eFallbackSucceeded, QString(), 0, true, false,
         QStringLiteral("Failed connecting in acceleration mode.\n\nYou are connected using non-accelerated mode.")},
        {"the host sentence for type 21", eFallbackFailed, QString(), 0, true, false,
         sentence + QStringLiteral("Unable to connect to host: \"rdp.example\"\n\nTried connecting in both "
                                   "accelerated and non-accelerated modes.")},
        {"the generic text for an empty type 8", eClosedByPortavo, QString(), 0, true, false, generic},
        {"the generic text for an empty type 25", eProxyError, QString(), 0, true, false, generic},
        {"no generic text for type 7", eClosedByRdpProtocol, QString(), 0, true, false, QString()},
    };
    for (const Case& c : cases) {
        // Built afresh for each row, so that a flag set for one case can't leak into the next.
        StateMessageFacts f = facts(c.connected);
        f.hostLacksMultiMonitor = c.lacksMultiMonitor;
        EXPECT_EQ(formatStateMessage(c.type, c.details, c.code, f), c.text) << c.name;
    }
}

// Formatting consumes the stored reason, so the same end isn't reported twice. What a second call
// gives depends on the history: nothing if the session never connected, the generic text if it
// did.
TEST_F(EndTextsTest, TheMachineClearsWhatItFormatted)
{
    auto m = makeMachine();
    m->SetStateMessage(eSecureFerrowError, QStringLiteral("Denied"), 0);
    QString text;
    m->FormatStateMessage(text);
    EXPECT_EQ(text, QStringLiteral("Denied"));
    // The variable still holds "Denied" from the first call, so the empty result also proves that
    // the call overwrites its argument.
    m->FormatStateMessage(text);
    EXPECT_EQ(text, QString());

    // After a connection a second call gives the generic text only.
    m->SetCurrentState(m->state(QStringLiteral("Connected")));
    m->SetStateMessage(eSecureFerrowError, QStringLiteral("Denied"), 0);
    m->FormatStateMessage(text);
    // The host name is empty because this test never creates a context for the session.
    EXPECT_EQ(text, QStringLiteral("The session with host \"\" has been disconnected.\nDenied"));
    m->FormatStateMessage(text);
    EXPECT_TRUE(text.startsWith(QLatin1String("Your Remote Desktop session has ended"))) << text.toStdString();
}

// The port is read from the settings when the text is made, not kept from the command line: the
// argument says 3390, yet setting ServerPort to 0 afterwards yields the default 3389.
TEST_F(EndTextsTest, TheConnectTextNamesThePortDialled)
{
    auto m = makeMachine();
    ASSERT_TRUE(m->session()->createContext(connectionArguments({QStringLiteral("/v:10.1.2.3:3390")})));
    const auto s = m->session()->settings();
    for (const auto& [port, text] : std::vector<std::pair<int, const char*>>{
             {3390, "Unable to connect to host \"10.1.2.3:3390\""},
             {0, "Unable to connect to host \"10.1.2.3:3389\""}}) {
        s->ServerPort = port;
        m->SetStateMessage(eConnectFailed, QString(), 0);
        QString shown;
        m->FormatStateMessage(shown);
        EXPECT_EQ(shown, QString::fromLatin1(text)) << port;
    }
}

// Names follow the enumerators letter for letter, unusual spellings included, so log searches by
// enumerator name work. A value outside the enumeration gives a placeholder, which differs from
// the empty name of a known reason.
TEST_F(EndTextsTest, ReasonNames)
{
    EXPECT_EQ(GetMessageText(eNoMessage), QStringLiteral("eNoMessage"));
    EXPECT_EQ(GetMessageText(eCmdLineMissingParamater), QStringLiteral("eCmdLineMissingParamater"));
    EXPECT_EQ(GetMessageText(eCmdLineMissingWardlinkGwCredentials), QString());
    EXPECT_EQ(GetMessageText(eClosedByRdpProtocol), QStringLiteral("eClosedByRdpProtocol"));
    EXPECT_EQ(GetMessageText(eSecureFerrowError), QStringLiteral("eSecureFerrowError"));
    // One past the last reason, since the enumeration has 27 values starting at 0. With -1 below,
    // both ends of the range check are covered.
    EXPECT_EQ(GetMessageText(27), QStringLiteral("(missing description)"));
    EXPECT_EQ(GetMessageText(-1), QStringLiteral("(missing description)"));

    // The reason store logs each reason by its name.
    auto m = makeMachine();
    // Has to exist before the reason is stored, because the line it looks for is written during
    // that call.
    LogCapture log;
    m->SetStateMessage(SessionMessageType(40), QStringLiteral("odd"), 9);
    EXPECT_TRUE(log.contains(QStringLiteral("(missing description) (details: \"odd\", 9)")));
    // An unknown type must give an empty text instead of indexing beyond the fixed texts.
    EXPECT_EQ(formatStateMessage(SessionMessageType(40), QString(), 0, facts()), QString());
}

// Codes without an entry fall into two groups. From 4097 to 32766 they read as an internal
// protocol error, as 4200 does, unless they have a text of their own, like 4398 or 4502. Outside
// that range they are unknown, as 10, 267, 4096 and 32767 show.
TEST_F(EndTextsTest, DisconnectReasons)
{
    const std::vector<std::pair<int, const char*>> cases = {
        {-1, "No information available."},
        {0, "Unknown reason."},
        {1, "The disconnection was initiated by an administrative tool on the server in another session."},
        {9, "The connection was denied because the user account is not authorized for remote login."},
        {10, "Unknown reason."},
        {12, "User initiated logoff."},
        {256, "Server licensing error."},
        {266, "The server is not licensed to accept remote connections."},
        {267, "Unknown reason."},
        {273, "Unable to connect to host."},
        {4096, "Unknown reason."},
        {4097, "Internal protocol error."},
        {4200, "Internal protocol error."},
        {4398, "The server-side graphics subsystem failed to reset."},
        {4399, "The server-side graphics subsystem is in an error state and unable to continue graphics encoding."},
        {4502, "Unable to connect to host, protocol security negotiation or connection failure."},
        {32766, "Internal protocol error."},
        {32767, "Unknown reason."},
        {40000, "Unknown reason."},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(disconnectReasonText(code), QString::fromLatin1(text)) << code;

    // The session words the code its machine stores.
    auto m = makeMachine();
    // The report call below takes no code, so its text can only come from what is stored here.
    // FormatStateMessage must not run in between, as it clears the stored reason.
    m->SetStateMessage(eClosedByRdpProtocol, QString(), 4502);
    EXPECT_EQ(m->session()->reports().print_disconnect_reason(),
              QStringLiteral("Unable to connect to host, protocol security negotiation or connection failure."));
}

} // namespace
