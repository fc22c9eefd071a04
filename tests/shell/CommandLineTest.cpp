/*
 * Checks the command line helpers from the single named argument up to whole launch URLs, then the
 * settings lookup by section and the URI scheme registration. Most tests are tables whose rows
 * give an input, the expected result and what must be left of the input. The argument getters edit
 * the list they are given, so the remaining list is checked as closely as the value. The last two
 * groups use ShellFixture, since they need files on disk.
 */
#include "ShellTestSupport.h"

#include "shell/CommandLine.h"

#include <QDir>
#include <QSettings>

namespace {
QStringList L(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* i : items)
        list << QString::fromUtf8(i);
    return list;
}
} // namespace

// A match takes its item out of the list, and only the first match counts: with "fr" before "de",
// "fr" is returned and the "de" item stays. Names ignore case, and an empty value after the
// separator still counts as found.
TEST(NamedArguments, ValueFormMatchesDashOrSlashNameAndSeparator)
{
    struct {
        std::initializer_list<const char*> args;
        bool found;
        const char* value;
        std::initializer_list<const char*> rest;
    } cases[] = {
        {{"-ui-language=de"}, true, "de", {}},
        {{"/Ui-Language:de"}, true, "de", {}},
        {{"-ui-language:"}, true, "", {}},
        {{"-ui-languagede"}, false, "", {"-ui-languagede"}},
        {{"ui-language:de"}, false, "", {"ui-language:de"}},
        {{"x", "-ui-language:fr", "-ui-language:de"}, true, "fr", {"x", "-ui-language:de"}},
        {{}, false, "", {}},
    };
    for (const auto& c : cases) {
        QStringList args = L(c.args);
        QString value;
        EXPECT_EQ(GetStringArg(args, QStringLiteral("ui-language"), value), c.found);
        EXPECT_EQ(value, QString::fromUtf8(c.value));
        EXPECT_EQ(args, L(c.rest));
    }
}

TEST(NamedArguments, IntegerValueThatIsNotANumberStaysInTheList)
{
    QStringList args = L({"-exception:2", "-other:x"});
    int value = -1;
    EXPECT_TRUE(GetIntArg(args, QStringLiteral("exception"), value));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(args, L({"-other:x"}));
    // The name matches here but "x" is no number, so the call fails, sets the earlier 2 to 0 and
    // leaves the item for others to read.
    EXPECT_FALSE(GetIntArg(args, QStringLiteral("other"), value));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(args, L({"-other:x"}));
}

TEST(NamedArguments, FlagAndLegacyForms)
{
    // A flag must be the bare name, so the item with ":x" is not taken by either call.
    QStringList args = L({"/UnregisterUri", "-unregisterUri:x"});
    EXPECT_TRUE(GetBoolArg(args, QStringLiteral("unregisterUri")));
    EXPECT_EQ(args, L({"-unregisterUri:x"}));
    EXPECT_FALSE(GetBoolArg(args, QStringLiteral("unregisterUri")));

    // The legacy form takes the following item as its value even if it looks like an option, as
    // "-x" does. With nothing following, the call still succeeds and removes the name, but leaves
    // the variable untouched.
    struct {
        std::initializer_list<const char*> args;
        const char* value;
        std::initializer_list<const char*> rest;
    } cases[] = {
        {{"-registerUri"}, "unchanged", {}},
        {{"-registerUri", "-x"}, "-x", {}},
        {{"a", "-registerUri", "myscheme", "b"}, "myscheme", {"a", "b"}},
    };
    for (const auto& c : cases) {
        QStringList list = L(c.args);
        QString value = QStringLiteral("unchanged");
        EXPECT_TRUE(GetLegacyArg(list, QStringLiteral("registerUri"), value));
        EXPECT_EQ(value, QString::fromUtf8(c.value));
        EXPECT_EQ(list, L(c.rest));
    }
}

// Used unescaped in a regular expression, the dot in "a.b" would also match the X in "-aXb:1".
TEST(NamedArguments, AnArgumentNameIsNeverAPattern)
{
    QStringList args = L({"-aXb:1"});
    QString value;
    EXPECT_FALSE(GetStringArg(args, QStringLiteral("a.b"), value));
    args = L({"-a.b:1"});
    EXPECT_TRUE(GetStringArg(args, QStringLiteral("a.b"), value));
    EXPECT_EQ(value, QStringLiteral("1"));
}

TEST(FerrowFileLines, ExactlyOneLineMustHoldTheName)
{
    QStringList lines = L({"full address:s:host", "username:s:bob", "domain:s:x"});
    QString value = QStringLiteral("old");
    EXPECT_TRUE(GetStringArgFromFerrowFile(lines, QStringLiteral("username:s:"), value));
    EXPECT_EQ(value, QStringLiteral("bob"));
    EXPECT_EQ(lines.size(), 3);
    // All three lines hold ":s:", so the lookup is ambiguous: it fails and clears the value.
    // Unlike the argument getters, this one respects case and leaves the list whole.
    EXPECT_FALSE(GetStringArgFromFerrowFile(lines, QStringLiteral(":s:"), value));
    EXPECT_TRUE(value.isEmpty());
    EXPECT_FALSE(GetStringArgFromFerrowFile(lines, QStringLiteral("Username"), value));
}

// A quote switches quoting on or off without ending the token, so "two words" directly followed by
// x becomes one token. An empty pair yields an empty token, an unclosed quote runs to the end, and
// a backslash does not escape the quote after it.
TEST(Tokenizer, SplitsAtBlanksOutsideQuotes)
{
    struct {
        const char* text;
        std::initializer_list<const char*> tokens;
    } cases[] = {
        {"one \"two words\"x three", {"one", "two wordsx", "three"}},
        {"  a\t\nb\u00a0c\u0085d ", {"a", "b", "c", "d"}},
        {"a \"\" b", {"a", "", "b"}},
        {"a \"open to the end", {"a", "open to the end"}},
        {"x\"y z\"w", {"xy zw"}},
        {"", {}},
        {"   ", {}},
        {"back\\\"slash\"", {"back\\slash"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TokenizeCommandLine(QString::fromUtf8(c.text)), L(c.tokens)) << c.text;
}

TEST(CommandLineSplit, FirstTokenAndRest)
{
    // Capacities include the terminating zero: "abc" fits into 4, "abcd" does not. After a quoted
    // first token the rest keeps its leading blank, after an unquoted one it loses it.
    struct {
        const char* line;
        int firstCapacity, restCapacity;
        bool ok;
        const char* first;
        const char* rest;
    } cases[] = {
        {"\"C:\\Program Files\\app.exe\" -a -b", 64, 64, true, "C:\\Program Files\\app.exe", " -a -b"},
        {"app -a -b", 64, 64, true, "app", "-a -b"},
        {"app", 64, 64, true, "app", ""},
        {" app", 64, 64, true, " app", ""},
        {"\"unclosed", 64, 64, false, "", ""},
        {"\"\" rest", 64, 64, false, "", " rest"},
        {"", 64, 64, false, "", ""},
        {"abcd", 4, 64, false, "", ""},
        {"abc", 4, 64, true, "abc", ""},
        {"abc defg", 4, 4, false, "abc", ""},
    };
    for (const auto& c : cases) {
        // The parser is told the row's capacity, not the real size, so no row may exceed 64. The
        // "junk" shows up an output that was never written.
        char first[64] = "junk";
        char rest[64] = "junk";
        EXPECT_EQ(ParseCommandLineArgs(c.line, first, c.firstCapacity, rest, c.restCapacity), c.ok) << c.line;
        // Failed rows with an empty `first` check the return value only. In the last row "defg"
        // needs 5 bytes, so the call fails with "abc" already stored and the rest empty.
        if (c.ok || std::string(c.first).size()) {
            EXPECT_STREQ(first, c.first) << c.line;
            EXPECT_STREQ(rest, c.rest) << c.line;
        }
    }
}

TEST(LaunchUrls, ExpandIntoArgumentsAtTheEnd)
{
    // The explicit length keeps the bytes behind the zero: 18 + 3 + 11 = 32 characters of text,
    // then the zero and "ignor". Decoding must drop everything from the zero on.
    const QByteArray line = QByteArray("-ui-language:FR-FR   \"two words\"\0ignored", 38);
    QStringList args = L({"prog", "-x"});
    args << QString::fromLatin1(kLaunchUrlPrefix) + QString::fromLatin1(line.toBase64());
    // A prefix with no payload disappears without adding an argument or clearing `ok`.
    args << QString::fromLatin1(kLaunchUrlPrefix);
    bool ok = true;
    decodeEncodedUrl(args, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(args, L({"prog", "-x", "-ui-language:FR-FR", "two words"}));
}

TEST(LaunchUrls, AnUndecodableUrlStopsTheExpansion)
{
    const QString prefix = QString::fromLatin1(kLaunchUrlPrefix);
    // One has a length that is no multiple of four, one a character outside the alphabet, one
    // misplaced padding.
    for (const char* bad : {"abc", "ab$=", "====x"}) {
        QStringList args = {prefix + QString::fromLatin1(QByteArray("a").toBase64()), prefix + QLatin1String(bad),
                            prefix + QString::fromLatin1(QByteArray("b").toBase64())};
        bool ok = true;
        decodeEncodedUrl(args, ok);
        EXPECT_FALSE(ok) << bad;
        // The URL expanded before it stays; the one after is not looked at.
        EXPECT_EQ(args, QStringList({prefix + QStringLiteral("Yg=="), QStringLiteral("a")})) << bad;
    }
    // Qt's default decoding skips invalid characters, so the strict form must reject a missing or
    // early padding itself.
    EXPECT_EQ(decodeStrictBase64("YWJj"), QByteArray("abc"));
    EXPECT_TRUE(decodeStrictBase64("YWJ").isEmpty());
    EXPECT_TRUE(decodeStrictBase64("YW=j").isEmpty());
}

TEST(Addresses, TwoColonsMakeAnIpv6Text)
{
    EXPECT_TRUE(IsIPV6Address("::1"));
    EXPECT_TRUE(IsIPV6Address("fe80::1%eth0"));
    EXPECT_FALSE(IsIPV6Address("10.1.2.3"));
    // A single colon is read as separating host and port.
    EXPECT_FALSE(IsIPV6Address("host:3389"));
    EXPECT_FALSE(IsIPV6Address(""));
}

using SettingsByLocation = ShellFixture;

TEST_F(SettingsByLocation, SectionsByNumber)
{
    // The same key holds a different number in each section, and the default 9 occurs in none, so
    // a result tells where it came from. Section 7 does not exist and falls back to General; text
    // read as a number gives the default, not 0.
    useConfiguration(QStringLiteral("[General]\na=1\n[Server]\na=2\n[Client]\na=3\nt=text\n"));
    EXPECT_EQ(GetSettingLong(SettingLocation::General, L"a", 9), 1);
    EXPECT_EQ(GetSettingLong(SettingLocation::Server, L"a", 9), 2);
    EXPECT_EQ(GetSettingLong(SettingLocation::Client, L"a", 9), 3);
    EXPECT_EQ(GetSettingLong(static_cast<SettingLocation::Section>(7), L"a", 9), 1);
    EXPECT_EQ(GetSettingLong(SettingLocation::Client, L"t", 9), 9);
    EXPECT_EQ(GetSettingString(SettingLocation::Client, QStringLiteral("t"), QStringLiteral("d")),
              QStringLiteral("text"));
    EXPECT_EQ(GetSettingString(SettingLocation::Server, QStringLiteral("none"), QStringLiteral("d")),
              QStringLiteral("d"));
}

using UriScheme = ShellFixture;

TEST_F(UriScheme, RegistrationWritesBothStoresInTheWorkingDirectory)
{
    const QString oldDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    registerUriScheme(QStringLiteral("qxlp"), QStringLiteral("/opt/corvan/corvan-portavo"),
                      QStringLiteral("corvan-portavo"));
    // The working directory belongs to the whole process, so it is restored before the checks.
    QDir::setCurrent(oldDir);
    QSettings machine(m_dir.filePath(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvan Software\\Quillbox\\URIScheme")),
                      QSettings::IniFormat);
    EXPECT_TRUE(machine.contains(QStringLiteral("qxlp/Default")));
    QSettings classes(m_dir.filePath(QStringLiteral("HKEY_CLASSES_ROOT")), QSettings::IniFormat);
    EXPECT_EQ(classes.value(QStringLiteral("qxlp/Default")).toString(), QStringLiteral("\"URL:qxlp Protocol\""));
    EXPECT_EQ(classes.value(QStringLiteral("qxlp/URL Protocol")).toString(), QStringLiteral("\"\""));
    EXPECT_EQ(classes.value(QStringLiteral("qxlp/DefaultIcon/Default")).toString(),
              QStringLiteral("corvan-portavo.exe,1"));
    // The program path has its slashes turned into backslashes, and each part is quoted separately
    // so that blanks cannot split it. Windows replaces %1 with the opened URL.
    EXPECT_EQ(classes.value(QStringLiteral("qxlp/Shell/Open/Command/Default")).toString(),
              QStringLiteral("\"\\opt\\corvan\\corvan-portavo\" \"-quillbox\" \"%1\""));
}
