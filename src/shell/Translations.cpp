/*
 * Keeps the user-interface texts in one map from key to text, filled from .lang files of key=value
 * lines. A fixed table turns the language code into a file name. Loads add to the map, so the
 * English texts go in first and the language file then replaces the keys it has. setLanguage must
 * come before that second load, which uses the stored code. TR reads from the one shared instance.
 */
#include "shell/Translations.h"

#include "shell/ProcessHelpers.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

QMap<QString, QString> LANGUAGE_TRANSLATION_PATHS;

static void initShellResources()
{
    // The resource bundle lives in a static library; without a reference its
    // registration would not be linked in.
    Q_INIT_RESOURCE(shell);
}

QString TranslationsDirPath()
{
    return appDirPath() + QStringLiteral("/Translations");
}

void GetTranslationsFilesNames()
{
    LANGUAGE_TRANSLATION_PATHS.clear();
    static const char* const table[][2] = {
        {"EN-US", "English"},
        {"FR-FR", "French"},
        {"DE-DE", "German"},
        {"IT-IT", "Italian"},
        {"JA-JP", "Japanese"},
        {"KO-KR", "Korean"},
        {"RU-RU", "Russian"},
        {"ES-AR", "Spanish"},
        {"ZH-TW", "Chinese (Traditional)"},
        {"ZH-CN", "Chinese (Simplified)"},
        {"PT-BR", "Portuguese (Brazil)"},
    };
    for (const auto& row : table)
        LANGUAGE_TRANSLATION_PATHS.insert(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]));
}

// With the folder /app/Translations and builtIn false, FR-FR gives /app/Translations/French.lang,
// while fr-fr gives an empty string because the lookup is case-sensitive. With builtIn true the
// code is ignored.
QString translationFilePath(const QString& translationsDir, const QString& code, bool builtIn)
{
    if (builtIn) {
        const QString resource = QStringLiteral(":/Resources/Translations/English.lang");
        if (QFile::exists(resource))
            return resource;
        return translationsDir + QStringLiteral("/English.lang");
    }
    // Lets the lookup work even before setLanguage has filled the table.
    if (LANGUAGE_TRANSLATION_PATHS.isEmpty())
        GetTranslationsFilesNames();
    const auto row = LANGUAGE_TRANSLATION_PATHS.constFind(code);
    if (row == LANGUAGE_TRANSLATION_PATHS.constEnd())
        return QString();
    return translationsDir + QStringLiteral("/") + row.value() + QStringLiteral(".lang");
}

LanguageTranslation::LanguageTranslation()
{
    initShellResources();
}

LanguageTranslation& LanguageTranslation::activeLanguageTranslation()
{
    static LanguageTranslation instance;
    return instance;
}

// Stores the code unchecked; an unknown one is noticed only when loadTranslations gets no path for
// it.
void LanguageTranslation::setLanguage(const QString& code)
{
    m_language = code;
    GetTranslationsFilesNames();
}

bool LanguageTranslation::loadTranslations(bool builtIn)
{
    const QString path = translationFilePath(TranslationsDirPath(), m_language, builtIn);
    if (path.isEmpty()) {
        qWarning() << Q_FUNC_INFO
                   << QStringLiteral("ui-language %1 is not a known language code; the English texts stay in use")
                          .arg(m_language);
        return false;
    }
    return loadTranslationFile(path);
}

bool LanguageTranslation::loadTranslationFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "void LanguageTranslation::loadTranslations(bool)"
                 << "cant load translation file:" << file.errorString() << "is exists = "
                 << (file.exists() ? "true" : "false") << ". For file " << path;
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    // A byte order mark at the start of the file overrides the UTF-8 set above.
    stream.setAutoDetectUnicode(true);
    int count = 0;
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Only the first = separates, so "a = b=c" stores b=c under a. A repeated key keeps its
        // last text but is counted each time.
        m_texts.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
        ++count;
    }
    qDebug() << Q_FUNC_INFO << QStringLiteral("Loaded %1 texts from %2").arg(count).arg(path);
    return true;
}

QString TR(const QString& key)
{
    return LanguageTranslation::activeLanguageTranslation().text(key);
}

QString TR(const char* key)
{
    return TR(QString::fromLatin1(key));
}
