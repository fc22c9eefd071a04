/*
 * Tests the trace stream, which gathers items per thread until an end marker turns them into one
 * debug line or, for a session assertion, into an exception. Trace lines have type 0, so the tests
 * that read them back set LogLevel=0.
 */
#include "ShellTestSupport.h"

#include "shell/Log.h"
#include "shell/Trace.h"

#include <QRegularExpression>

#include <thread>

using TraceTest = ShellFixture;

namespace {
QStringList debugTexts(const QStringList& lines)
{
    QStringList texts;
    for (const QString& line : lines) {
        // The marker is 9 characters long, so the text starts at at + 9. The configuration's own
        // debug lines are skipped.
        const int at = line.indexOf(QLatin1String("| Debug: "));
        if (at >= 0 && !line.contains(QLatin1String("Configuration:")))
            texts << line.mid(at + 9);
    }
    return texts;
}
} // namespace

TEST_F(TraceTest, HeaderItemsTextAndEndBecomeOneDebugLine)
{
    useConfiguration(QStringLiteral("[Logging]\nlogFilename=%1\nLogLevel=0\n").arg(m_log));
    ServerConfiguration::Load();
    // Each item is followed by a blank, and strings of type QString are quoted while plain C
    // strings are not. The handler adds " (: 0)", hence the two blanks before the bracket.
    traceStream() << StartOfDebugMessage("drawFrame", "Frame.cpp", 12) << "size" << 3 << QStringLiteral("text")
                  << EndOfDebugMessage();
    // Without a file name the header starts with the time of day instead of file and line.
    traceStream() << StartOfDebugMessage("noFile") << "x" << EndOfDebugMessage();
    const QStringList texts = debugTexts(logLines());
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], QStringLiteral("Frame.cpp : 12 ( drawFrame ) size 3 \"text\"  (: 0)"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} noFile x  \\(: 0\\)$"))
                    .match(texts[1])
                    .hasMatch())
        << texts[1].toStdString();
}

TEST_F(TraceTest, AnUnendedMessageStartsTheThreadsNextOne)
{
    useConfiguration(QStringLiteral("[Logging]\nlogFilename=%1\nLogLevel=0\n").arg(m_log));
    ServerConfiguration::Load();
    // Without an end marker nothing is logged yet; the text waits and the next statement on this
    // thread continues it.
    traceStream() << "left over";
    traceStream() << "next" << EndOfDebugMessage();
    EXPECT_EQ(debugTexts(logLines()), QStringList({QStringLiteral("left over next  (: 0)")}));
}

TEST_F(TraceTest, TwoThreadsNeverMixTheirMessages)
{
    useConfiguration(QStringLiteral("[Logging]\nlogFilename=%1\nLogLevel=0\n").arg(m_log));
    ServerConfiguration::Load();
    auto trace = [](const char* who) {
        for (int i = 0; i < 200; ++i)
            traceStream() << who << "a" << "b" << "c" << EndOfDebugMessage();
    };
    std::thread one(trace, "one");
    std::thread two(trace, "two");
    one.join();
    two.join();
    const QStringList texts = debugTexts(logLines());
    EXPECT_EQ(texts.size(), 400);
    // Comparing whole texts catches a single foreign item, and the count of 400 (2 threads, 200
    // messages each) catches lost ones.
    for (const QString& t : texts)
        EXPECT_TRUE(t == QLatin1String("one a b c  (: 0)") || t == QLatin1String("two a b c  (: 0)"))
            << t.toStdString();
}

TEST_F(TraceTest, AnAssertionThrowsTheTextItLogged)
{
    useConfiguration(QStringLiteral("[Logging]\nlogFilename=%1\nLogLevel=1\n").arg(m_log));
    ServerConfiguration::Load();
    try {
        traceStream() << StartOfDebugMessage("check", "S.cpp", 7) << "broken" << EndOfSessionAssertion();
        FAIL() << "no exception";
    } catch (const SessionCorruptedException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("S.cpp : 7 ( check ) broken "));
    }
    // At the default level trace messages stay out of the file.
    EXPECT_TRUE(debugTexts(logLines()).isEmpty());
    // Nothing is compared after this: the stream only has to remain usable once an assertion has
    // thrown.
    traceStream() << "fresh" << EndOfDebugMessage();
}
