/*
 * Checks how instruction data is made fit for the log: secret values are replaced by ***, private
 * instructions lose their arguments, and control characters are written as escapes. The tests go
 * from single names through free text to whole JSON frames, where these rules apply together.
 * Tables pair an input with its exact logged form, so a change in what is hidden or in how much of
 * the shape survives shows up as a failed row.
 */
#include "InstrTestSupport.h"

#include "gateway/instructions/InstructionLogText.h"
#include "gateway/instructions/JsonReader.h"

TEST(InstructionLogText, SecretNamesIgnoreCase)
{
    // The two tables mark the border of the match. "pin" counts as a word of its own or set off by
    // case or an underscore, as in smartcardPin and user_pin, but not inside spinner, mapping or
    // pinned; likewise "pass" is secret and "passthrough" is not.
    const char* const secret[] = {"password", "Password", "PASSWORD", "html password", "gateway Pwd",
                                  "passwd", "/p", "p", "-gp", "GP", "PIN", "smartcardPin", "user_pin",
                                  "pin code", "PinCode", "token", "accessToken", "access_token", "X-Auth-Token",
                                  "Cookie", "authcookie", "ticket", "client secret", "Credentials",
                                  "sso kerberos t1", "sso saml T2", "BrokerData5", "pass"};
    const char* const plain[] = {"full address", "username", "domain", "spinner", "mapping", "shipping",
                                 "desktopwidth", "typing", "passthrough", "t1", "alternate shell", "pinned"};
    for (const char* name : secret)
        EXPECT_TRUE(isSecretKeyName(QString::fromLatin1(name))) << name;
    for (const char* name : plain)
        EXPECT_FALSE(isSecretKeyName(QString::fromLatin1(name))) << name;
}

TEST(InstructionLogText, SetupLinesAndPairsKeepTheirNamesAndLoseTheirValues)
{
    // The rows cover the separators that end a value: CR, LF or both for setup lines, a space for
    // command switches, & in a URL and ; in a cookie. In a setup line the value may contain
    // spaces, so "x y" goes as a whole. An empty value stays empty and gets no ***.
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"full address:s:host", "full address:s:host"},
        {"full address:s:h\r\npassword:s:x y\r\nusername:s:bob", "full address:s:h\r\npassword:s:***\r\nusername:s:bob"},
        {"PassWord 51:b:01ab\nsmartcard PIN:i:1234\rx:s:1", "PassWord 51:b:***\nsmartcard PIN:i:***\rx:s:1"},
        {"/p:hunter2", "/p:***"},
        {"/v:host /p:x -gp:y /u:bob", "/v:host /p:*** -gp:*** /u:bob"},
        {"https://h/x?a=1&token=abc&b=2", "https://h/x?a=1&token=***&b=2"},
        {"sid=1; authCookie = zz; path=/", "sid=1; authCookie = ***; path=/"},
        {"password=", "password="},
        {"", ""},
        {"plain text without pairs", "plain text without pairs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskSecretsInText(QString::fromLatin1(c.text)), QString::fromLatin1(c.masked)) << c.text;
}

TEST(InstructionLogText, PrivateInstructionsAreChosenByChannelLetter)
{
    // The channel goes by its first letter, so "user" is treated as "u", and case matters there:
    // "Clip" hides its "d" while "clipboard" does not. An empty channel hides nothing.
    const struct {
        const char* channel;
        const char* name;
        bool hidden;
    } cases[] = {
        {"u", "u", true},   {"user", "s", true},      {"u", "S", true},   {"u", "m", false},
        {"u", "b", false},  {"C", "d", true},         {"Clip", "d", true}, {"clipboard", "d", false},
        {"C", "f", false},  {"p", "r", true},         {"p", "f", true},    {"protocol", "n", true},
        {"p", "h", false},  {"p", "s", false},        {"c", "c", false},   {"", "d", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(instructionCarriesPrivateData(QString::fromLatin1(c.channel), QString::fromLatin1(c.name)), c.hidden)
            << c.channel << " " << c.name;
    }
    // A private argument is replaced whole even when it looks like a reference to a binary item;
    // one that is not private is kept, with its line break escaped.
    EXPECT_EQ(argumentForLog(QStringLiteral("u"), QStringLiteral("u"), QStringLiteral("$x")), QStringLiteral("***"));
    EXPECT_EQ(argumentForLog(QStringLiteral("c"), QStringLiteral("x"), QStringLiteral("$a\nb")),
              QStringLiteral("$a\\nb"));
}

TEST(InstructionLogText, FramesKeepTheirShapeAndHideWhatIsPrivate)
{
    // The hidden byte count starts at the value that could not be read, not at the bad byte. In
    // the unterminated password row it covers the opening quote and the 12 characters after it,
    // which makes 13; in the row with # it covers that sign and the 10 bytes behind it, which
    // makes 11.
    const struct {
        QByteArray frame;
        const char* logged;
    } cases[] = {
        {"[\"p\",\"k\",[],\"!\"]", "[\"p\",\"k\",[],\"!\"]"},
        {"[ \"u\" , \"m\" , [ 1 , 2 ] ]", "[ \"u\" , \"m\" , [ 1 , 2 ] ]"},
        {"[\"u\",\"u\",[65],\"u\",\"m\",[3,4]]", "[\"u\",\"u\",[\"***\"],\"u\",\"m\",[3,4]]"},
        {"[\"u\",\"u\",[[1,\"a\"],{\"k\":2}]]", "[\"u\",\"u\",[\"***\",\"***\"]]"},
        {"[\"C\",\"d\",[\"data:text/plain,x\"]]", "[\"C\",\"d\",[\"***\"]]"},
        {"[\"clipboard\",\"d\",[]]", "[\"clipboard\",\"d\",[]]"},
        {"[\"p\",\"f\",[1,\"AAEC\"]]", "[\"p\",\"f\",[\"***\",\"***\"]]"},
        // Object members are masked by key at any depth.
        {"[\"x\",\"y\",[{\"Password\":\"s\",\"user\":\"u\",\"in\":{\"token\":[1,2]}}]]",
         "[\"x\",\"y\",[{\"Password\":\"***\",\"user\":\"u\",\"in\":{\"token\":\"***\"}}]]"},
        // A masked string is written back as JSON.
        {"[\"c\",\"c\",[\"a:s:\\\"q\\\"\\npassword:s:\\u0041\"]]", "[\"c\",\"c\",[\"a:s:\\\"q\\\"\\npassword:s:***\"]]"},
        // After the first value, later values are masked the same way.
        {"[1] [\"password:s:x\"]", "[1] [\"password:s:***\"]"},
        // Line breaks outside strings are shown, not written.
        {"[1]\r\n[2]", "[1]\\r\\n[2]"},
        // Nothing after an unreadable byte is shown.
        {"[\"c\",\"c\",[\"password:s:x", "[\"c\",\"c\",[...(13 bytes not shown)"},
        {"[\"a\",#\"token=1\"]", "[\"a\",...(11 bytes not shown)"},
        // Inside a hidden value, from that value's start.
        {"[\"u\",\"u\",[[1,\"key\" \x01]]]", "[\"u\",\"u\",[...(13 bytes not shown)"},
        // Not bracketed, or not a list: still masked.
        {" {\"pin\":\"1234\"}", " {\"pin\":\"***\"}"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameForLog(c.frame), QString::fromUtf8(c.logged)) << c.frame.toStdString();
}

TEST(InstructionLogText, DeepFramesAreCutNotRecursedWithoutBound)
{
    // Far deeper than the reader's limit. The logged text has to stop at that depth and report the
    // rest as a byte count, where unbounded recursion could exhaust the stack.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const QString logged = frameForLog(deep);
    EXPECT_TRUE(logged.startsWith(QString(CrvJson::kMaxNestingDepth, QLatin1Char('['))));
    EXPECT_TRUE(logged.endsWith(QStringLiteral("bytes not shown)")));
    const QByteArray deepPrivate = "[\"u\",\"u\",[" + QByteArray(1000, '[') + "\"a\"" + QByteArray(1000, ']') + "]]";
    // The string sits deep inside a private argument, so it must stay out of the log whether the
    // frame is masked or cut short.
    EXPECT_FALSE(frameForLog(deepPrivate).contains(QLatin1String("\"a\"")));
}

TEST(InstructionLogText, ControlCharactersCannotStartALogLine)
{
    EXPECT_EQ(escapeControlsForLog(QStringLiteral("a\r\nb\tc")), QStringLiteral("a\\r\\nb\tc"));
    EXPECT_EQ(escapeControlsForLog(QString::fromLatin1("\x1b[2J\x7f", 5)), QStringLiteral("\\u001b[2J\\u007f"));
    EXPECT_EQ(escapeControlsForLog(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(escapeControlsForLog(QStringLiteral("\n")), QStringLiteral("\\n"));
}
