/*
 * Tests the log from the format of one line to files shared by several threads: level filter, copy
 * to standard error, queue, file mode, rotation and the Qt message handler. The file name, level
 * and size limit come from the configuration, so most tests write one, load it, log through
 * WriteToLogFile or myMessageOutput and read the file back. Loading logs messages of its own,
 * which the tests remove, filter out or keep below the level before they compare.
 */
#include "ShellTestSupport.h"

#include "shell/Log.h"

#include <QRegularExpression>

#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const QString& path) : m_path(path)
    {
        // Text still buffered belongs to the old target, so it is flushed before descriptor 2 is
        // switched. Redirecting the descriptor instead of the stream also catches writes that
        // bypass stdio.
        fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        // Restoring first flushes the pending text into the file, which is then complete. The
        // capture ends here: later output goes to the real standard error.
        restore();
        QFile f(m_path);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        // Marks the descriptor as given back, so the destructor does nothing after text() has
        // already restored it.
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

// The thread id is right-aligned to at least 8 characters and ends in a digit: 42 comes with six
// blanks before it, while a 13-digit id simply takes more room.
const QRegularExpression kLineFormat(
    QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\| [ \\d]{7}\\d\\d* \\| "
                   "(Debug|Warning|Critical|Fatal|System): .*$"));

} // namespace

TEST(LogFormat, StampsTimeThreadAndTypeName)
{
    const QDateTime t(QDate(2021, 3, 2), QTime(13, 16, 7, 45), Qt::UTC);
    EXPECT_EQ(formatLogLine(t, 42, 1, QStringLiteral("hello")),
              QStringLiteral("21/03/02 13:16:07.045 |       42 | Warning: hello\n"));
    // Long thread ids are never cut; unknown types are written as System.
    EXPECT_EQ(formatLogLine(t, 1234567890123ul, 4, QStringLiteral("x")),
              QStringLiteral("21/03/02 13:16:07.045 | 1234567890123 | System: x\n"));
    const char* names[] = {"Debug", "Warning", "Critical", "Fatal", "System"};
    // The numbers are Qt's message types, where 4 is QtInfoMsg. Info messages are therefore named
    // System, and as the level is compared by number they pass a filter of 2 that stops warnings.
    for (int type = 0; type < 5; ++type)
        EXPECT_STREQ(logTypeName(type), names[type]);
}

using LogTest = ShellFixture;

TEST_F(LogTest, TheLevelFilterLetsThroughTypesFromTheLevelUp)
{
    struct {
        const char* level;
        std::vector<int> written;
    } cases[] = {{"0", {0, 1, 2, 3, 4}}, {"1", {1, 2, 3, 4}}, {"2", {2, 3, 4}}, {"5", {}}};
    for (const auto& c : cases) {
        QFile::remove(m_log);
        useConfiguration(QStringLiteral("[Logging]\nlogFilename=%1\nLogLevel=%2\n").arg(m_log, c.level));
        ServerConfiguration::Load();
        // Removes what the load itself logged, so the file starts with the messages below.
        QFile::remove(m_log);
        for (int type = 0; type < 5; ++type)
            WriteToLogFile(type, QStringLiteral("message of type %1").arg(type));
        std::vector<int> written;
        for (const QString& line : logLines()) {
            EXPECT_TRUE(kLineFormat.match(line).hasMatch()) << line.toStdString();
            // The marker is 16 characters long, so the number after it starts at at + 16. Lines
            // without the marker are checked for their format but not counted.
            const int at = line.indexOf(QLatin1String("message of type "));
            if (at >= 0)
                written.push_back(line.mid(at + 16).toInt());
        }
        EXPECT_EQ(written, c.written) << "LogLevel " << c.level;
    }
}

TEST_F(LogTest, EveryLineIsCopiedToStandardErrorWhateverTheLevel)
{
    useConfiguration(QStringLiteral("[Logging]\nlogFilename=%1\nLogLevel=5\nLogAllToStdErr=true\n").arg(m_log));
    ServerConfiguration::Load();
    // Created after the load, so that the load's own copies do not end up in the captured text.
    StderrCapture capture(m_dir.filePath(QStringLiteral("stderr.txt")));
    WriteToLogFile(0, QStringLiteral("copied debug"));
    WriteToLogFile(2, QStringLiteral("copied critical"));
    const QString err = capture.text();
    // A copied line carries its numeric type in front of the usual time stamp, as in "0 21/03/02
    // ...". The group at the start lets the line stand anywhere in the output.
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral("(^|\\n)0 \\d\\d/.*Debug: copied debug\\n"))))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral("(^|\\n)2 \\d\\d/.*Critical: copied critical\\n"))));
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(LogTest, LinesFromBeforeTheLoadAreWrittenFirstAndInOrder)
{
    useConfiguration(QStringLiteral("[Logging]\nlogFilename=%1\nLogLevel=0\n[Extra]\nk=v\n").arg(m_log));
    // This first line loads the configuration; the load's own messages wait
    // in the queue until it is ready.
    WriteToLogFile(1, QStringLiteral("first line after the load"));
    const QStringList lines = logLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.last().endsWith(QLatin1String("Warning: first line after the load")));
    // With -1 for "not found", the two checks after the loop prove that both lines exist and that
    // the section came before its value.
    int createSection = -1, loadValue = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QLatin1String("Configuration: Create section: Extra")))
            createSection = i;
        if (lines[i].contains(QLatin1String("Configuration: Load value    : Extra | k = v")))
            loadValue = i;
    }
    EXPECT_GE(createSection, 0);
    EXPECT_GT(loadValue, createSection);
    EXPECT_TRUE(IsQueueEmpty());
}

TEST_F(LogTest, AnEmptyFileNameTurnsFileLoggingOffAndDropsTheQueue)
{
    useConfiguration(QStringLiteral("[Logging]\nlogFilename=\nLogLevel=0\n"), false);
    ServerConfiguration::Load();
    QueueMessage(1, QStringLiteral("queued\n"));
    // With no file to write to, this call must still empty the queue, or the waiting messages
    // would pile up.
    WriteToLogFile(1, QStringLiteral("dropped"));
    EXPECT_TRUE(IsQueueEmpty());
    EXPECT_FALSE(QFile::exists(m_log));
}

TEST_F(LogTest, TheLogFileIsNotWorldReadable)
{
    useConfiguration(QString());
    ServerConfiguration::Load();
    // With the mask cleared, the mode checked below must come from the log code and not from the
    // process's umask. The chmod then widens the mode, and the second write has to narrow it to
    // 0640 again.
    const mode_t oldMask = ::umask(0);
    WriteToLogFile(1, QStringLiteral("created"));
    ::chmod(QFile::encodeName(m_log).constData(), 0666);
    WriteToLogFile(1, QStringLiteral("written again"));
    ::umask(oldMask);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(m_log).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LogTest, AnOversizedFileBecomesTheOneOlderGeneration)
{
    useConfiguration(QStringLiteral("[Logging]\nlogFilename=%1\nMaxLogSize=300\n").arg(m_log));
    ServerConfiguration::Load();
    const QString older = m_log + QStringLiteral(".2");
    writeFile(older, "stale generation\n");
    int written = 0;
    // Runs until rotation replaces the stale file. A line takes at least 83 bytes here, so four
    // lines (332 bytes) pass the limit of 300; the bound of 50 ends the loop if rotation never
    // happens.
    while (QFile::exists(older) && readLines(older).value(0) == QLatin1String("stale generation") && written < 50)
        WriteToLogFile(1, QStringLiteral("line %1 of some length to fill the file").arg(written++));
    const QStringList rotated = readLines(older);
    ASSERT_FALSE(rotated.isEmpty());
    EXPECT_TRUE(rotated.first().endsWith(QLatin1String("line 0 of some length to fill the file")));
    EXPECT_GT(QFileInfo(older).size(), 300);
    // The write that passes the limit also moves the file away, so there is no current file until
    // the next write.
    EXPECT_FALSE(QFile::exists(m_log));
    WriteToLogFile(1, QStringLiteral("starts a new file"));
    EXPECT_EQ(logLines().size(), 1);
}

TEST_F(LogTest, ConcurrentWritersRotateOneAtATime)
{
    constexpr int kMax = 2000;
    useConfiguration(QStringLiteral("[Logging]\nlogFilename=%1\nMaxLogSize=%2\n").arg(m_log).arg(kMax));
    ServerConfiguration::Load();
    const QString older = m_log + QStringLiteral(".2");
    std::atomic<bool> sawBadGeneration{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        // w is copied because the loop changes it while the threads run. The other locals can be
        // taken by reference, since every writer is joined before they go away.
        writers.emplace_back([&, w] {
            for (int i = 0; i < 300; ++i) {
                WriteToLogFile(1, QStringLiteral("writer %1 line %2 ....................").arg(w).arg(i));
                // A generation made by rotation always holds a full file; a
                // rotation that raced another one leaves a small one behind.
                const qint64 size = QFileInfo(older).size();
                if (size > 0 && size <= kMax)
                    sawBadGeneration = true;
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    EXPECT_FALSE(sawBadGeneration);
    // A line torn or mixed by two writers would break the format. Only the last two generations
    // still exist to be checked.
    for (const QString& line : readLines(older) + logLines())
        EXPECT_TRUE(kLineFormat.match(line).hasMatch()) << line.toStdString();
}

TEST_F(LogTest, TheHandlerDropsThreeKnownWarningsOnly)
{
    useConfiguration(QStringLiteral("[Logging]\nlogFilename=%1\nLogLevel=0\n").arg(m_log));
    ServerConfiguration::Load();
    QFile::remove(m_log);
    QMessageLogContext none;
    const QString dropped[] = {QStringLiteral("QPainter::setCompositionMode: Painter not active"),
                               QStringLiteral("QStateMachine::postEvent: cannot post event when the state machine is not running"),
                               QStringLiteral("x QIODevice::write: device not open y")};
    for (const QString& text : dropped)
        myMessageOutput(QtWarningMsg, none, text);
    // The same text as a critical message must be kept: the filter looks at the type as well as
    // the text.
    myMessageOutput(QtCriticalMsg, none, dropped[0]);
    myMessageOutput(QtWarningMsg, none, QStringLiteral("kept"));
    QStringList written;
    for (const QString& line : logLines()) {
        // Cuts off the time and the thread id, the first two fields, and keeps the rest, even if
        // it contains the separator again.
        if (!line.contains(QLatin1String("Configuration:")))
            written << line.section(QLatin1String(" | "), 2);
    }
    EXPECT_EQ(written, QStringList({QStringLiteral("Critical: QPainter::setCompositionMode: Painter not active (: 0)"),
                                    QStringLiteral("Warning: kept (: 0)")}));
}

TEST(LogMessageHandler, RedirectedPrintsPrintNothing)
{
    EXPECT_EQ(redirected_fprintf(__FILE__, __LINE__, stderr, "%s", "ignored"), 0);
}
