#include "ShellTestSupport.h"

#include "shell/Log.h"
#include "shell/Signals.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <exception>
#include <thread>

#include <pthread.h>
#include <signal.h>

TEST(StackFrames, FrameTextsByShape)
{
    struct {
        const char* symbol;
        const char* line;
    } cases[] = {
        {"./prog(_ZN3Foo3barEi+0x1a) [0x4005d6]", "  ./prog : Foo::bar(int) + 0x1a"},
        {"/lib/libc.so.6(__libc_start_main+0xf3) [0x7f]", "  /lib/libc.so.6 : __libc_start_main()+0xf3"},
        {"/lib/stripped.so(+0x1234) [0x7f]", "  /lib/stripped.so : ()+0x1234"},
        {"[0x7fff1234]", "  [0x7fff1234]"},
        {"odd+text)(", "  odd+text)("},
        {"", "  "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatStackFrame(c.symbol), QString::fromUtf8(c.line)) << c.symbol;
}

using SignalHandling = ShellFixture;

namespace {
bool waitForLine(const std::function<QStringList()>& lines, const QString& needle, int count = 1)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        int seen = 0;
        for (const QString& l : lines())
            seen += l.contains(needle);
        if (seen >= count)
            return true;
        QThread::msleep(10);
    }
    return false;
}
} // namespace

// One test installs the handlers for the whole program: they are process-wide.
TEST_F(SignalHandling, ReturningSignalsAreLoggedAwayFromTheSignalledThread)
{
    useConfiguration(QString());
    ServerConfiguration::Load();
    initSignals();
    const auto lines = [this] { return logLines(); };

    ::kill(::getpid(), SIGHUP);
    ASSERT_TRUE(waitForLine(lines, QStringLiteral("Fatal: signalHandler: 1; from PID: %1, UID: %2.")
                                       .arg(::getpid())
                                       .arg(::getuid())));
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(waitForLine(lines, QStringLiteral("Fatal: SIGTERM from processName:")));
    EXPECT_TRUE(waitForLine(lines, QStringLiteral("Fatal: SIGTERM from pid:%1 by user:%2").arg(::getpid()).arg(::getuid())));

    // The service survives these signals, and a later uncaught exception must
    // still leave its stack trace.
    EXPECT_EQ(std::get_terminate(), &myterminate);

    // A thread that is writing the log when the signal reaches it: the
    // handler must not log on that thread (it could hold the log's lock).
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop)
            WriteToLogFile(1, QStringLiteral("busy writer"));
    });
    for (int i = 0; i < 50; ++i) {
        pthread_kill(writer.native_handle(), SIGTERM);
        QThread::usleep(200);
    }
    // Pending signals of one kind merge, so fewer than 50 may arrive; what
    // matters is that some did and the writer was never blocked.
    EXPECT_TRUE(waitForLine(lines, QStringLiteral("signalHandler: 15;"), 3));
    stop = true;
    writer.join();
    // Records are handled in order: once this marker is logged, nothing of
    // this test is left to be written into another test's log.
    ::kill(::getpid(), SIGHUP);
    EXPECT_TRUE(waitForLine(lines, QStringLiteral("signalHandler: 1;"), 2));
}

TEST_F(SignalHandling, StackTraceGoesToTheLog)
{
    useConfiguration(QString());
    ServerConfiguration::Load();
    printStackTrace();
    // Signals of the test before may still be logged, so look for the trace.
    const QStringList lines = logLines();
    int start = 0;
    while (start < lines.size() && !lines[start].endsWith(QLatin1String("Fatal: stack trace:")))
        ++start;
    ASSERT_LT(start + 1, lines.size());
    bool sawTestFrame = false;
    for (int i = start + 1; i < lines.size(); ++i)
        sawTestFrame |= lines[i].contains(QLatin1String("SignalHandling_StackTraceGoesToTheLog_Test::TestBody() + 0x"));
    EXPECT_TRUE(sawTestFrame) << lines.join(QLatin1Char('\n')).toStdString();
}
