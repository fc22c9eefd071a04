/*
 * Tests the table of displayed texts: the built-in English, the choice of a language file by its
 * code, and the loading of such a file over the English texts. TR reads the one active table, so a
 * test that changes it must load English again at its end.
 */
#include "ShellTestSupport.h"

#include "shell/Translations.h"

TEST(Translations, BuiltInEnglishHoldsTheDisplayedTexts)
{
    LanguageTranslation& t = LanguageTranslation::activeLanguageTranslation();
    ASSERT_TRUE(t.loadTranslations(true));
    EXPECT_EQ(TR(STR_UNABLE_TO_CONNECT_TO), QStringLiteral("Unable to connect to"));
    EXPECT_EQ(TR(STR_INITIALIZING_CORVAN_FERROW_SESSION), QStringLiteral("Initializing Corvan Ferrow session."));
    EXPECT_EQ(TR(STR_CONFIGURE_REMOTE_SESSION), QStringLiteral("Configuring remote session."));
    EXPECT_EQ(TR(STR_NOT_ACCELERATED), QStringLiteral("Not Accelerated"));
    // Keys of the file without a constant are still texts of the table.
    EXPECT_FALSE(TR("STR_NLA_REQUIRES_CREDS").isEmpty());
    // An unknown key gives an empty text, not the key itself.
    EXPECT_TRUE(TR("STR_NO_SUCH_KEY").isEmpty());
}

TEST(Translations, OnlyCodesOfTheLanguageTableNameAFile)
{
    const QString dir = QStringLiteral("/app/Translations");
    // Codes are matched exactly and with case: "fr-fr" fails, and so does "French", although that
    // is the file's base name.
    EXPECT_EQ(translationFilePath(dir, QStringLiteral("FR-FR"), false), dir + QStringLiteral("/French.lang"));
    EXPECT_EQ(translationFilePath(dir, QStringLiteral("ZH-TW"), false),
              dir + QStringLiteral("/Chinese (Traditional).lang"));
    // The code comes from the command line: it must never become a path.
    for (const char* code : {"fr-fr", "French", "../../etc/passwd", "/tmp/x", ""})
        EXPECT_TRUE(translationFilePath(dir, QString::fromUtf8(code), false).isEmpty()) << code;
    // With the last argument true the code is ignored and the path points into the program's Qt
    // resources.
    EXPECT_EQ(translationFilePath(dir, QStringLiteral("../x"), true),
              QStringLiteral(":/Resources/Translations/English.lang"));
}

using TranslationFile = ShellFixture;

TEST_F(TranslationFile, ALanguageFileOverridesEnglishKeyByKey)
{
    useConfiguration(QString());
    LanguageTranslation& t = LanguageTranslation::activeLanguageTranslation();
    ASSERT_TRUE(t.loadTranslations(true));
    const QString path = m_dir.filePath(QStringLiteral("French.lang"));
    // The byte order mark must not become part of the first key, and blanks around the equals sign
    // and the carriage return are dropped. A line without an equals sign is skipped, the later of
    // two equal keys wins, and the backslash with its n stays as two characters.
    writeFile(path, "\xEF\xBB\xBFSTR_UNABLE_TO_CONNECT_TO = Impossible de se connecter \xC3\xA0\r\n"
                    "no equals sign here\r\n"
                    "=empty key\r\n"
                    "STR_LOSSLESS=first\n"
                    "STR_LOSSLESS=Sans perte\\n<br>\n");
    ASSERT_TRUE(t.loadTranslationFile(path));
    EXPECT_EQ(TR(STR_UNABLE_TO_CONNECT_TO), QStringLiteral("Impossible de se connecter \u00E0"));
    EXPECT_EQ(TR(STR_LOSSLESS), QStringLiteral("Sans perte\\n<br>"));
    EXPECT_EQ(TR(""), QStringLiteral("empty key"));
    // A key the language lacks keeps its English text.
    EXPECT_EQ(TR(STR_HIGH_QUALITY), QStringLiteral("High Quality"));
    // A file that cannot be opened returns false and leaves the loaded texts as they were.
    EXPECT_FALSE(t.loadTranslationFile(m_dir.filePath(QStringLiteral("missing.lang"))));
    EXPECT_EQ(TR(STR_LOSSLESS), QStringLiteral("Sans perte\\n<br>"));
    // Back to plain English for the other tests of this program.
    t.loadTranslations(true);
}
