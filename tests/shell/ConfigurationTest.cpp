/*
 * Tests the configuration code from raw text to typed values: the parser, the strict integer
 * conversion, and the ServerConfiguration store with files on disk. The store is shared state
 * behind static calls, so the fixture tests keep one order: useConfiguration writes a file and
 * resets the store, a Load or the first lookup fills it, and TearDown resets it for the next test.
 */
#include "ShellTestSupport.h"

#include "shell/Log.h"
#include "shell/ProcessHelpers.h"

using Error = ConfigurationParseResult::Error;

// One parser input with its full expected result. The name becomes part of the test's name, so it
// must be unique and fit in an identifier. Lines count from 1; 0 goes with Error::None.
struct ParseCase {
    const char* name;
    const char* text;
    Error error;
    int errorLine;
    // Expected entries as "section|key|value", in order.
    std::vector<const char*> entries;
};

// GoogleTest finds this by argument type and prints the short name in failures instead of the
// struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigurationParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ConfigurationParse, GivesEntriesOrTheFirstBadLine)
{
    const ParseCase& c = GetParam();
    const ConfigurationParseResult r = parseConfigurationText(QString::fromUtf8(c.text));
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.errorLine, c.errorLine);
    QStringList got;
    for (const ConfigurationEntry& e : r.entries)
        got << e.section + QLatin1Char('|') + e.key + QLatin1Char('|') + e.value;
    QStringList want;
    for (const char* e : c.entries)
        want << QString::fromUtf8(e);
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationParse,
    ::testing::Values(
        ParseCase{"Plain", "[A]\nk = v \n\n# note\n[B]\r\nx=1\r\n", Error::None, 0, {"A|k|v", "B|x|1"}},
        ParseCase{"SecondEqualsBelongsToValue", "[A]\nk=a=b\n", Error::None, 0, {"A|k|a=b"}},
        ParseCase{"EmptyValueAndEmptyKey", "[A]\nk=\n=text\n", Error::None, 0, {"A|k|", "A||text"}},
        ParseCase{"DoubledBracketsGiveBareName", "[[A]]\nk=v\n", Error::None, 0, {"A|k|v"}},
        ParseCase{"TextAfterBracketStaysInName", "[A] x\nk=v\n", Error::None, 0, {"A x|k|v"}},
        ParseCase{"LaterLineIsKeptInOrder", "[A]\nk=1\nk=2\n", Error::None, 0, {"A|k|1", "A|k|2"}},
        ParseCase{"ValueBeforeSection", "k=v\n", Error::SectionMissing, 1, {}},
        ParseCase{"EmptySectionName", "[]\nk=v\n", Error::SectionMissing, 2, {}},
        ParseCase{"SectionWithoutClosingBracket", "[A\nk=v\n", Error::InvalidSection, 1, {}},
        ParseCase{"IndentedHashIsNoComment", "[A]\nk=v\n  # note\n", Error::InvalidFormat, 3, {}},
        ParseCase{"LineWithoutEquals", "[A]\nk=v\njunk\n", Error::InvalidFormat, 3, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ConfigurationInt, AcceptsOnlyDecimal32BitIntegers)
{
    struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{" 42 ", true, 42}, {"+7", true, 7},          {"-2147483648", true, INT32_MIN},
                 {"2147483647", true, INT32_MAX},              {"2147483648", false, 0},
                 {"0x10", false, 0}, {"1,000", false, 0},      {"", false, 0},
                 {"+", false, 0},    {"12a", false, 0},        {"--1", false, 0}};
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(parseDecimalInt32(QString::fromUtf8(c.text), value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

using ServerConfigurationTest = ShellFixture;

TEST_F(ServerConfigurationTest, TypedReadsConvertOrFallBackToTheDefault)
{
    useConfiguration(QStringLiteral("[S]\nnum= 12 \nletters=abc\nyes=TRUE\none=1\nno=false\nword=maybe\n"));
    int i = 0;
    EXPECT_TRUE(ServerConfiguration::GetValue("S", "num", i, 5u));
    EXPECT_EQ(i, 12);
    // A failed conversion returns false but still overwrites the target with the default, so i
    // goes from 12 to 5.
    EXPECT_FALSE(ServerConfiguration::GetValue("S", "letters", i, 5u));
    EXPECT_EQ(i, 5);
    bool b = false;
    EXPECT_TRUE(ServerConfiguration::GetValue("S", "yes", b, false));
    EXPECT_TRUE(b);
    EXPECT_TRUE(ServerConfiguration::GetValue("S", "one", b, false));
    EXPECT_TRUE(b);
    // The default is the opposite of the stored value, so false can only come from the text.
    EXPECT_TRUE(ServerConfiguration::GetValue("S", "no", b, true));
    EXPECT_FALSE(b);
    EXPECT_FALSE(ServerConfiguration::GetValue("S", "word", b, true));
    EXPECT_TRUE(b);
    // The unconvertible text stays stored.
    EXPECT_EQ(ServerConfiguration::Instance()["S"]["letters"], QStringLiteral("abc"));
}

TEST_F(ServerConfigurationTest, AMissingKeyIsAddedWithTheFirstReadersDefault)
{
    useConfiguration(QStringLiteral("[S]\n"));
    int first = 0, second = 0;
    ServerConfiguration::GetValue("New", "key", first, 7u);
    // The first read stored its default under the key, so this one finds 7 and its own 9 goes
    // unused.
    ServerConfiguration::GetValue("New", "key", second, 9u);
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 7);
    // The registry-style call reads the same store: it sees the 7 added above and gives its own
    // default only for the absent key.
    EXPECT_EQ(GetRegistryDwordSetting(L"New", L"key", 3), 7ul);
    EXPECT_EQ(GetRegistryDwordSetting(L"New", L"absent", 3), 3ul);
}

TEST_F(ServerConfigurationTest, NegativeDwordIsSignExtended)
{
    useConfiguration(QStringLiteral("[S]\nneg=-1\n"));
    // Where long has 64 bits, -1 must widen to 64 set bits, not to 4294967295.
    EXPECT_EQ(GetRegistryDwordSetting(L"S", L"neg", 0), static_cast<unsigned long>(-1L));
}

TEST_F(ServerConfigurationTest, ABadLineDiscardsTheWholeFile)
{
    useConfiguration(QStringLiteral("[Communication]\nPort=9000\n[Other]\nbroken line\n"));
    // The file's log name goes with the rest, so keep the messages off the
    // default log.
    qInstallMessageHandler(nullptr);
    EXPECT_FALSE(ServerConfiguration::Load());
    // Ready means that a load was tried, not that it worked. Port below reads 8080 although 9000
    // stood before the bad line.
    EXPECT_TRUE(ServerConfiguration::IsReady());
    int port = 0;
    ServerConfiguration::GetValue("Communication", "Port", port, 8080u);
    EXPECT_EQ(port, 8080);
}

TEST_F(ServerConfigurationTest, AMissingFileLeavesEveryKeyAtItsDefault)
{
    qInstallMessageHandler(nullptr);
    ServerConfiguration::SetFilename(m_dir.filePath(QStringLiteral("absent.ini")));
    ServerConfiguration::Reset();
    EXPECT_FALSE(ServerConfiguration::Load());
    EXPECT_TRUE(ServerConfiguration::IsReady());
    int port = 0;
    ServerConfiguration::GetValue("Communication", "Port", port, 8080u);
    EXPECT_EQ(port, 8080);
}

TEST_F(ServerConfigurationTest, TheFirstLookupLoadsTheFileAndASecondLoadMerges)
{
    useConfiguration(QStringLiteral("[Communication]\nPort=9001\n"));
    // The reset left the store unloaded, so the lookup below has to load the file itself;
    // otherwise it would give 8080.
    EXPECT_FALSE(ServerConfiguration::IsReady());
    int port = 0;
    ServerConfiguration::GetValue("Communication", "Port", port, 8080u);
    EXPECT_EQ(port, 9001);
    EXPECT_TRUE(ServerConfiguration::IsReady());
    EXPECT_TRUE(ServerConfiguration::Load());
    ServerConfiguration::GetValue("Communication", "Port", port, 8080u);
    EXPECT_EQ(port, 9001);
}

TEST(ServerConfigurationFilename, IsTheExecutablePathWithIniAppended)
{
    ServerConfiguration::SetFilename(QString());
    EXPECT_EQ(ServerConfiguration::GetFilename(), executableFilePath() + QStringLiteral(".ini"));
}
