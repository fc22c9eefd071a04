#pragma once

#include "shell/Log.h"
#include "shell/ServerConfiguration.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// A configuration file and log file of the test's own, in a fresh folder.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_log = m_dir.filePath(QStringLiteral("test.log"));
        qInstallMessageHandler(myMessageOutput);
    }
    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        ServerConfiguration::SetFilename(QString());
        ServerConfiguration::Reset();
    }

    // Writes the configuration text (the log lines always go to m_log unless
    // the text names a log file itself) and starts over from "not loaded".
    void useConfiguration(const QString& text, bool addLogFile = true)
    {
        QString all = text;
        if (addLogFile && !text.contains(QLatin1String("logFilename")))
            all = QStringLiteral("[Logging]\nlogFilename=%1\n").arg(m_log) + text;
        const QString ini = m_dir.filePath(QStringLiteral("test.ini"));
        writeFile(ini, all.toUtf8());
        ServerConfiguration::SetFilename(ini);
        ServerConfiguration::Reset();
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    static QStringList readLines(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QStringList logLines() const { return readLines(m_log); }

    QTemporaryDir m_dir;
    QString m_log;
};
