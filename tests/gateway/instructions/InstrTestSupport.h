/*
 * Shared helpers for the instruction tests: readable failure output for Qt strings, a capture of
 * debug messages, a canonical text for value trees, and a fixture that gives a test its own
 * configuration file. Comparing canonical texts lets a test state nested arguments as one string,
 * and the capture lets it check errors that appear only in the log. Both the message handler and
 * the configuration belong to the whole process, so the helpers put them back when a test ends.
 */
#pragma once

#include "shell/ServerConfiguration.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds these overloads by argument type and prints the text itself in a failed
// comparison, in place of the object's bytes or elements.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << '"';
}

// Collects the texts of the debug messages written while it is alive.
class DebugCapture {
public:
    DebugCapture()
    {
        // The list is static and shared, so it is emptied at the start, not the end: messages can
        // still be read after a capture is gone, until the next one begins. Captures should not
        // overlap.
        messages().clear();
        m_previous = qInstallMessageHandler(&DebugCapture::handler);
    }
    ~DebugCapture() { qInstallMessageHandler(m_previous); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }

    // The texts of the JSON reader's error log lines, without their prefix.
    static QStringList jsonErrors()
    {
        static const QString prefix = QStringLiteral("CrvJson::JsonException::JsonException(const char*) ");
        QStringList out;
        for (const QString& m : messages()) {
            if (m.startsWith(prefix))
                out << m.mid(prefix.size());
        }
        return out;
    }

    static bool anyContains(const QString& text)
    {
        for (const QString& m : messages()) {
            if (m.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtDebugMsg)
            messages() << text;
    }

    QtMessageHandler m_previous = nullptr;
};

// A canonical text of a value tree: lists in brackets, hashes with sorted
// keys, strings quoted with their code units escaped above U+007E, byte
// arrays as b'...' with \xNN escapes, numbers with %.17g, null as null.
inline QString canonical(const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("null");
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
        // Seventeen significant digits tell any two doubles apart. A whole number prints without a
        // point, so 7.0 gives 7, while 0.1 gives 0.10000000000000001.
        return QString::asprintf("%.17g", v.toDouble());
    case QMetaType::QString: {
        QString out = QStringLiteral("\"");
        for (const QChar c : v.toString()) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7E || c == QLatin1Char('"') || c == QLatin1Char('\\'))
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
        return out + QLatin1Char('"');
    }
    case QMetaType::QByteArray: {
        QString out = QStringLiteral("b'");
        for (const char c : v.toByteArray()) {
            // The range test works whether char is signed or not: a byte above 0x7F is either
            // negative or too large, and is escaped in both cases. The cast keeps it to two hex
            // digits.
            if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\')
                out += QLatin1Char(c);
            else
                out += QString::asprintf("\\x%02x", unsigned(static_cast<unsigned char>(c)));
        }
        return out + QLatin1Char('\'');
    }
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant& item : v.toList())
            items << canonical(item);
        return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    case QMetaType::QVariantHash: {
        const QVariantHash hash = v.toHash();
        QStringList keys = hash.keys();
        // QHash has no stable order, so without sorting the text could differ between runs.
        keys.sort();
        QStringList items;
        for (const QString& key : keys)
            items << canonical(key) + QLatin1Char(':') + canonical(hash.value(key));
        return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    default:
        // An int lands here too and prints as its type number, so a tree that holds an int where a
        // double is expected fails the comparison visibly.
        return QStringLiteral("<type %1>").arg(v.userType());
    }
}

// A configuration file of the test's own: the processor reads its debug
// switch from it.
class ConfigurationFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        ServerConfiguration::SetFilename(QString());
        ServerConfiguration::Reset();
    }

    // `text` follows the [Logging] section, so it needs a section header of its own or its keys
    // would belong to that one. Call this before creating the object that reads the settings.
    void useConfiguration(const QString& text)
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString ini = m_dir.filePath(QStringLiteral("test.ini"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[Logging]\nlogFilename=%1\n").arg(m_dir.filePath(QStringLiteral("t.log"))).toUtf8()
                + text.toUtf8());
        f.close();
        ServerConfiguration::SetFilename(ini);
        ServerConfiguration::Reset();
    }

    QTemporaryDir m_dir;
};
