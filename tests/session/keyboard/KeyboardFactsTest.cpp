// The session's keyboard facts for a setup that names no layout: the
// language from the C library's locale and the environment (LC_ALL, LANG,
// LC_CTYPE, KBD_LANG) or the setup variable RDP_KeyboardLayout, looked up in
// a language table beside the executable; and the keyboard type values.

#include <gtest/gtest.h>

#include "KeyboardFakes.h"
#include "ShellFakes.h"
#include "session/keyboard/LocaleMapper.h"

#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <map>
#include <memory>
#include <string>

namespace {

// A case may set only these names: environment() clears just this list and TearDown restores just
// this list, so any other variable would leak into later tests.
const char* const kVariables[] = {"LC_ALL", "LANG", "LC_CTYPE", "KBD_LANG"};

// Sets the environment for one case and puts it, and the C library's
// locale, back afterwards.
class KeyboardFactsTest : public ::testing::Test {
protected:
    // Saves the state before the first assertion, because gtest runs TearDown even when SetUp
    // fails, and then writes the table the lookups read.
    void SetUp() override
    {
        // A null locale only queries. The answer is copied into a string because a later setlocale
        // call may overwrite the C library's buffer.
        m_locale = std::setlocale(LC_ALL, nullptr);
        for (const char* name : kVariables)
            if (qEnvironmentVariableIsSet(name))
                m_saved[name] = qgetenv(name);
        ASSERT_TRUE(m_dir.isValid());
        session->appDir = m_dir.path();
        QFile table(m_dir.path() + QStringLiteral("/lang.txt"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        // The rows vary in spacing, hex case, line ending and trailing text, and one has no comma.
        // Names repeat on purpose: the first row with a usable number wins, so "de_DE" gives 407
        // and not 807, while "bad_HEX" passes over "zz" and gives 41f.
        table.write("\"C\", 409 / the C library's own locale\n"
                    "\"xx_YY\", 80c\n"
                    "\"de_DE\", 407 / German\r\n"
                    "\"fr_FR\",40C\n"
                    "no comma here\n"
                    "\"ja_JP\", E0010411\n"
                    "\".hidden\", 41d\n"
                    "\"bad_HEX\", zz / not a number\n"
                    "\"bad_HEX\", 41f\n"
                    "\"de_de\", 405\n"
                    "\"de_DE\", 807 / a later line for the same name\n");
    }
    // A variable missing from m_saved was unset before the test and is unset again; one that was
    // set but empty comes back empty.
    void TearDown() override
    {
        for (const char* name : kVariables) {
            const auto saved = m_saved.find(name);
            if (saved != m_saved.end())
                qputenv(name, saved->second);
            else
                qunsetenv(name);
        }
        std::setlocale(LC_ALL, m_locale.c_str());
    }

    // Unset every variable, then set the given ones.
    void environment(const std::map<std::string, QByteArray>& values)
    {
        // Clearing first keeps the machine's own settings and the previous case's values out of
        // this one.
        for (const char* name : kVariables)
            qunsetenv(name);
        for (const auto& [name, value] : values)
            qputenv(name.c_str(), value);
    }

    QTemporaryDir m_dir;
    std::string m_locale;
    std::map<std::string, QByteArray> m_saved;
    // Must stay declared before the mapper, whose initialiser uses it: members are built in
    // declaration order.
    std::shared_ptr<RecordingKeyboardSession> session = std::make_shared<RecordingKeyboardSession>();
    LocaleMapper mapper{session};
};

TEST_F(KeyboardFactsTest, TheLanguageComesFromTheLocaleTheEnvironmentAndTheSetupInThatOrder)
{
    struct Case {
        const char* name;
        std::map<std::string, QByteArray> environment;
        const char* setupLayout;  // null: the setup does not set it
        unsigned int layout;
    };
    // Each case adds a source that outranks the one before. For "de_DE.UTF-8" the name is cut at
    // the dot to "de_DE", whose row holds 407, so the layout is 0x407. A name the table lacks
    // gives 0.
    const Case cases[] = {
        {"the C library's locale, cut at the dot", {{"LC_ALL", "C.UTF-8"}}, nullptr, 0x409},
        // An uninstalled locale makes the C library answer nothing; LANG then.
        {"LANG when the locale cannot be set", {{"LANG", "xx_YY.UTF-8"}}, nullptr, 0x80C},
        {"LC_CTYPE replaces it", {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", "de_DE.UTF-8"}}, nullptr, 0x407},
        {"an empty LC_CTYPE does not", {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", ""}}, nullptr, 0x409},
        {"KBD_LANG replaces LC_CTYPE",
         {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", "de_DE.UTF-8"}, {"KBD_LANG", "fr_FR"}}, nullptr, 0x40C},
        {"the setup variable replaces all",
         {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", "de_DE"}, {"KBD_LANG", "fr_FR"}}, "ja_JP.eucJP", 0xE0010411},
        {"an unset setup variable", {{"KBD_LANG", "fr_FR"}}, "#NULL#", 0x40C},
        {"a name starting with a dot is kept whole", {{"KBD_LANG", ".hidden"}}, nullptr, 0x41D},
        {"a value that is no number does not match", {{"KBD_LANG", "bad_HEX"}}, nullptr, 0x41F},
        {"names match exactly", {{"KBD_LANG", "de_de"}}, nullptr, 0x405},
        {"a language the table does not list", {{"KBD_LANG", "nl_NL"}}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment(c.environment);
        // Without this, the "ja_JP.eucJP" set by one case would still override the environment in
        // the next.
        session->variables.clear();
        if (c.setupLayout)
            session->variables.insert(QStringLiteral("RDP_KeyboardLayout"), QString::fromLatin1(c.setupLayout));
        EXPECT_EQ(mapper._GetKeyboardLayout(), c.layout);
        // The code page query answers with the same number as the layout.
        EXPECT_EQ(mapper._GetCodePage(), c.layout);
    }
}

TEST_F(KeyboardFactsTest, TheProcesssOwnLocaleIsLeftAsItIs)
{
    // Connection threads ask for the environment's language side by side;
    // the process's locale, which every thread's number formatting uses,
    // is not theirs to set.
    ASSERT_TRUE(std::setlocale(LC_ALL, "C"));
    environment({{"LC_ALL", "C.UTF-8"}});
    // The layout 0x409 shows that the environment's "C.UTF-8" was really looked up, so the locale
    // check after it is not passed by a lookup that did nothing.
    EXPECT_EQ(mapper._GetKeyboardLayout(), 0x409u);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

TEST_F(KeyboardFactsTest, WithoutALanguageTableThereIsNoLayout)
{
    environment({{"KBD_LANG", "de_DE"}});
    // Shows that the name resolves while the table exists, so the zeros below come from the
    // missing table. They also show that the earlier answer is not kept between calls.
    EXPECT_EQ(mapper._GetKeyboardLayout(), 0x407u);
    ASSERT_TRUE(QFile::remove(m_dir.path() + QStringLiteral("/lang.txt")));
    EXPECT_EQ(mapper._GetKeyboardLayout(), 0u);
    session->appDir.clear();
    EXPECT_EQ(mapper._GetKeyboardLayout(), 0u);
}

TEST_F(KeyboardFactsTest, TheKeyboardTypeFollowsTheContextsLayout)
{
    struct Case {
        std::optional<uint32_t> layout;
        int which;
        int value;
    };
    // The whole layout value decides: 0xE0010411 gives type 7, but 0x411, with the same low 16
    // bits, gives 4. The selector is a plain int so that 3 and -1, which ask for no known fact,
    // can be passed; both give 0.
    const Case cases[] = {
        {0xE0010411, kKbdType, 7}, {0xE0010411, kKbdSubType, 2}, {0xE0010411, kKbdFunctionKeys, 12},
        {0x411, kKbdType, 4},      {0x409, kKbdType, 4},         {0x409, kKbdSubType, 0},
        {0x409, kKbdFunctionKeys, 12}, {0x409, 3, 0},            {0x409, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(*c.layout) + " " + std::to_string(c.which));
        session->contextLayout = c.layout;
        EXPECT_EQ(mapper._GetKeyboardType(static_cast<KbdTypeFlag>(c.which)), c.value);
    }

    // With no context layout the answer is 0 and a log line names the method. Function keys are
    // asked for because both layouts above give 12, so 0 can only come from this path.
    session->contextLayout.reset();
    LogCapture log;
    EXPECT_EQ(mapper._GetKeyboardType(kKbdFunctionKeys), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("lock not acquired:")));
    EXPECT_TRUE(log.contains(QStringLiteral("_GetKeyboardType")));
}

} // namespace
