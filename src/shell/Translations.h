#pragma once

#include "shell/TranslationKeys.h"

#include <QMap>
#include <QString>

// Language code to the base name of its file in the Translations folder.
extern QMap<QString, QString> LANGUAGE_TRANSLATION_PATHS;

QString TranslationsDirPath();
void GetTranslationsFilesNames();

// The file that loadTranslations reads: the built-in English resource, or the
// language's file in `translationsDir`. Empty for a code that is not in the
// language table: the code comes from the command line and must never name a
// path of its own.
QString translationFilePath(const QString& translationsDir, const QString& code, bool builtIn);

// The active user-interface language and its texts.
class LanguageTranslation {
public:
    static LanguageTranslation& activeLanguageTranslation();

    void setLanguage(const QString& code);
    const QString& language() const { return m_language; }

    // Reads the built-in English texts, or the active language's file on top.
    bool loadTranslations(bool builtIn);
    // Adds and replaces the texts of one translation file; false when it
    // cannot be opened.
    bool loadTranslationFile(const QString& path);

    QString text(const QString& key) const { return m_texts.value(key); }

private:
    LanguageTranslation();

    QMap<QString, QString> m_texts;
    QString m_language;
};

// The text of a key in the active language; empty when no loaded file has it.
QString TR(const QString& key);
QString TR(const char* key);
