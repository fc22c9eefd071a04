/*
 * Queues numeric debug codes on a session, lets processDebugCommands run them, and checks three
 * traces of the result: the switches in ops->flags, the captured log messages and the coloured
 * squares found in the text sent to the browser. A session spends its first code on an
 * announcement, so one fixture uses that code up in SetUp and the other starts without it. The
 * screen dump tests go on to the files on disk, checking names, permissions and pixels. The last
 * test calls the image writer directly, under a configuration it installs and removes itself.
 */
#include "OperationsFakes.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

// Declared by hand here, so a change to the parameter types of the definition shows up as a link
// error in this test, not as a compile error.
bool saveTmpImage(const QImage& image, const QRect& rect, const char* name, int number);

using namespace sessiontest;

namespace {

// The alpha byte is part of these values because markersSent puts it back on the colours it reads;
// without it the comparisons would not match.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kMagenta = 0xFFFF00FF;

// The colours of the marker squares that reached the browser, in order: a
// DrawRect of (0, 0)-(19, 19) each.
QList<QRgb> markersSent(const QList<QByteArray>& texts)
{
    // The colour travels as a decimal number without alpha, followed by x, y, width and height.
    // Rectangles of another place or size do not match and so are not counted as markers.
    static const QRegularExpression square(QStringLiteral("\"DR\",\\[(\\d+),0,0,20,20\\]"));
    QList<QRgb> out;
    for (const QByteArray& text : texts) {
        // One text can hold several instructions, so each match in it is collected. Example: 65280
        // is 0x00FF00, and with the alpha byte added it equals kGreen.
        QRegularExpressionMatchIterator it = square.globalMatch(QString::fromLatin1(text));
        while (it.hasNext())
            out << (0xFF000000u | it.next().captured(1).toUInt());
    }
    return out;
}

// Returns 0 when no square was sent. That cannot be mistaken for a marker, since the collected
// colours carry an alpha of 0xFF.
QRgb lastMarkerSent(const QList<QByteArray>& texts)
{
    const QList<QRgb> markers = markersSent(texts);
    return markers.isEmpty() ? 0 : markers.last();
}

// Uses lstat, so a symbolic link is judged itself and not its target. The mask leaves the nine
// permission bits; a path that cannot be read gives 0, which differs from the modes the tests
// expect.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

// The session has announced debug mode already: the next code applies.
class DebugCommands : public OperationsFixture {
protected:
    // The 99 is used up by the announcement and never applied. The log lines are cleared
    // afterwards, but the announcement's blue square stays in the sent texts, so marker counts do
    // not start at zero here.
    void SetUp() override
    {
        OperationsFixture::SetUp();
        session->debugCommand(99);
        session->processDebugCommands();
        socketLog->logLines.clear();
    }
    // Queues the whole list before a single processing call, which has to work through it in one
    // go. The call must report true even if the codes turn out to be unknown.
    void apply(std::initializer_list<unsigned char> codes)
    {
        for (unsigned char code : codes)
            session->debugCommand(code);
        EXPECT_TRUE(session->processDebugCommands());
    }
    // Hands out a reference, so tests can preset a switch directly and then see what a code makes
    // of it.
    IDebugSwitches& flags() { return ops->flags; }
    QRgb lastMarker() const { return lastMarkerSent(texts()); }
    int markerCount() const { return markersSent(texts()).size(); }
    QStringList dumps() const
    {
        // QDir::System adds entries that are not regular files, such as dangling links, so
        // leftovers of that kind would show up too. A folder that does not exist gives an empty
        // list.
        return QDir(dumpFolder()).entryList(QDir::Files | QDir::System, QDir::Name);
    }
};

// Leaves the announcement unspent, for tests about the very first code or about codes that never
// get applied.
class DebugCommandsFirstRun : public OperationsFixture {
protected:
    QRgb lastMarker() const { return lastMarkerSent(texts()); }
    int markerCount() const { return markersSent(texts()).size(); }
};

TEST_F(DebugCommandsFirstRun, FirstCodeOnlyAnnouncesWithABlueSquare)
{
    EXPECT_FALSE(session->processDebugCommands()) << "nothing queued";
    MessageCapture capture;
    session->debugCommand(4);
    EXPECT_TRUE(session->processDebugCommands());
    EXPECT_FALSE(ops->flags.traceMessageSizes) << "the first code is not applied";
    EXPECT_EQ(socketLog->logLines, QStringList({"*** Debug mode commands enabled"}));
    EXPECT_TRUE(capture.contains(QStringLiteral("Debug mode commands enabled")));
    EXPECT_EQ(markerCount(), 1);
    EXPECT_EQ(lastMarker(), kBlue);

    // The same code again: the first 4 went into the announcement, so this one flips the switch
    // from false to true, which shows as green.
    session->debugCommand(4);
    EXPECT_TRUE(session->processDebugCommands());
    EXPECT_TRUE(ops->flags.traceMessageSizes) << "the second code is the first one applied";
    EXPECT_EQ(socketLog->logLines.size(), 1) << "announced once per session";
    EXPECT_EQ(lastMarker(), kGreen);
}

TEST_F(DebugCommandsFirstRun, IgnoredWhileDebugModeIsOff)
{
    configure("[Debug]\nDebugModeEnabled=0\n");
    // The session is built again after the configuration has changed, so that it runs with debug
    // mode off.
    makeOperationsSession();
    session->debugCommand(4);
    session->debugCommand(4);
    // Checked before processing: the codes are refused when they arrive, not queued and skipped
    // later.
    EXPECT_EQ(session->debugCommands().size(), 0);
    EXPECT_FALSE(session->processDebugCommands());
    EXPECT_FALSE(ops->flags.traceMessageSizes);
    EXPECT_TRUE(socketLog->logLines.isEmpty());
    EXPECT_EQ(markerCount(), 0);
}

TEST_F(DebugCommandsFirstRun, CodesWaitWhileTheRdpSessionIsGone)
{
    session->debugCommand(4);
    dropOperationsSession();
    // True does not mean that a code ran: the single queued code is still there afterwards.
    EXPECT_TRUE(session->processDebugCommands());
    EXPECT_EQ(session->debugCommands().size(), 1);
}

TEST_F(DebugCommands, TogglesShowRedWhenTurnedOffAndGreenWhenTurnedOn)
{
    // Pairs each code with the switch it flips, through a pointer to member. The name is also the
    // text expected in the trace message.
    const struct {
        unsigned char code;
        bool IDebugSwitches::*flag;
        const char* name;
    } cases[] = {
        {4, &IDebugSwitches::traceMessageSizes, "traceMessageSizes"},
        {8, &IDebugSwitches::showMovieMap, "showMovieMap"},
        {9, &IDebugSwitches::showMovieThresholds, "showMovieThresholds"},
        {18, &IDebugSwitches::debugMovies, "debugMovies"},
        {20, &IDebugSwitches::debugTouch, "debugTouch"},
        {23, &IDebugSwitches::showFrameDetectionStatistics, "showFrameDetectionStatistics"},
        {24, &IDebugSwitches::debugRdpOrder, "debugRdpOrder"},
        {25, &IDebugSwitches::debugOnRdpData, "debugOnRdpData"},
        {32, &IDebugSwitches::useFlowControlAlways, "useFlowControlAlways"},
        {33, &IDebugSwitches::debugFrameDetection, "debugFrameDetection"},
        {36, &IDebugSwitches::debugJsonSend, "debugJsonSend"},
        {37, &IDebugSwitches::traceIncomingJson, "traceIncomingJson"},
        {44, &IDebugSwitches::showCompressionRegions, "showCompressionRegions"},
        {45, &IDebugSwitches::showCompressionClassification, "showCompressionClassification"},
        {47, &IDebugSwitches::debugFrameDetectionImages, "debugFrameDetectionImages"},
        {48, &IDebugSwitches::useFlowControl, "useFlowControl"},
        {49, &IDebugSwitches::analyzeAndCompressTimes, "analyzeAndCompressTimes"},
        {50, &IDebugSwitches::useFrameMarkers, "useFrameMarkers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from true makes the first run switch off and the second switch on, so both
        // colours are checked. The member access binds first: this reads as flags().*(c.flag).
        flags().*c.flag = true;
        MessageCapture capture;
        apply({c.code});
        EXPECT_FALSE(flags().*c.flag);
        EXPECT_EQ(lastMarker(), kRed);
        EXPECT_TRUE(capture.contains(QStringLiteral("%1=false;").arg(QLatin1String(c.name))));
        apply({c.code});
        EXPECT_TRUE(flags().*c.flag);
        EXPECT_EQ(lastMarker(), kGreen);
        // Switched off again, so that a debug switch does not stay active while the following rows
        // run.
        flags().*c.flag = false;
    }
}

// One integer or enumeration field of the debug flags, read and written as int.
struct Field {
    std::function<int(const IDebugSwitches&)> get;
    std::function<void(IDebugSwitches&, int)> set;
};

// Captures the member pointer by value and converts through int both ways, which lets one table
// hold plain integers and different enumeration types. Nothing checks the range, so a test can
// store a value that is not on a command's list.
template <typename T>
Field field(T IDebugSwitches::*member)
{
    return {[member](const IDebugSwitches& f) { return int(f.*member); },
            [member](IDebugSwitches& f, int v) { f.*member = T(v); }};
}

TEST_F(DebugCommands, ValueListsMoveToTheNextEntryWithItsColour)
{
    // The colour belongs to the value reached, not the one left. The last entry wraps round (3000
    // goes to 0), and a value missing from the list is replaced by an entry on it (9 goes to 5).
    const struct {
        const char* label;
        unsigned char code;
        Field value;
        int from;
        int to;
        QRgb colour;
    } cases[] = {
        {"collapseMode", 5, field(&IDebugSwitches::collapseMode), 0, 500, kGreen},
        {"collapseMode wraps", 5, field(&IDebugSwitches::collapseMode), 3000, 0, kRed},
        {"forceAsMovie", 10, field(&IDebugSwitches::forceAsMovie), dontForceMovie, forceAsMovie, kGreen},
        {"debugPacketSizeLogLevel", 17, field(&IDebugSwitches::debugPacketSizeLogLevel), 0, 1, kRed},
        {"classificationMode", 35, field(&IDebugSwitches::classificationMode), ClassificationText,
         ClassificationImage, kBlue},
        {"cacheMode", 38, field(&IDebugSwitches::cacheMode), cacheNever, cacheDynamic, kBlue},
        {"compressionAlgorithm", 51, field(&IDebugSwitches::compressionAlgorithm), 2, 1, kRed},
        {"compressionAlgorithm off the list", 51, field(&IDebugSwitches::compressionAlgorithm), 9, 5, kGreen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.value.set(flags(), c.from);
        apply({c.code});
        EXPECT_EQ(c.value.get(flags()), c.to);
        EXPECT_EQ(lastMarker(), c.colour);
    }
}

TEST_F(DebugCommands, FlowControlFpsCyclesAndSwitchesFlowControlAlways)
{
    const struct {
        int from;
        int to;
        bool always;
        QRgb colour;
    } cases[] = {
        {16, 0, false, kGreen},
        {0, 1, true, kRed},
        {4, 8, true, kMagenta},
        {30, 0, false, kGreen}, // a limit from the configuration, not in the list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        flags().m_flowControlMaxFps = c.from;
        // Preset to the opposite of the expected result, so the check passes only if the command
        // really writes the switch. It ends up false for a limit of 0 and true for the limits 1
        // and 8.
        flags().useFlowControlAlways = !c.always;
        MessageCapture capture;
        apply({34});
        EXPECT_EQ(flags().m_flowControlMaxFps, c.to);
        EXPECT_EQ(flags().useFlowControlAlways, c.always);
        EXPECT_EQ(lastMarker(), c.colour);
        EXPECT_TRUE(capture.contains(QStringLiteral("flags->m_flowControlMaxFps %1").arg(c.to)));
    }
}

TEST_F(DebugCommands, FrameDetectionAlgorithmSwitchesAndRenewsTheDetector)
{
    // The colours and the order of the steps below hold only from this starting value.
    ASSERT_EQ(flags().frameDetectionAlgorithm, FrameDetectionRegionBased);
    apply({30});
    EXPECT_EQ(flags().frameDetectionAlgorithm, FrameDetectionImmediate);
    EXPECT_EQ(lastMarker(), kRed) << "first order: region based3 green, immediate red";
    apply({30});
    EXPECT_EQ(flags().frameDetectionAlgorithm, FrameDetectionRegionBased);
    EXPECT_EQ(lastMarker(), kGreen);
    // One entry per switch, in order: the detector is set up anew each time the algorithm changes.
    EXPECT_EQ(ops->gdi->detectorInits, QStringList({"flush 0", "flush 1"}));

    // A detector that is not the first one switches to the other order for good.
    ops->recordingDetector.isFirst = false;
    apply({30});
    EXPECT_FALSE(flags().firstOrder);
    EXPECT_EQ(flags().frameDetectionAlgorithm, FrameDetectionImmediate);
    EXPECT_EQ(lastMarker(), kGreen);
    // Being first again does not bring the old colours back: region based was green above and is
    // red from here on.
    ops->recordingDetector.isFirst = true;
    apply({30});
    EXPECT_EQ(flags().frameDetectionAlgorithm, FrameDetectionRegionBased);
    EXPECT_EQ(lastMarker(), kRed);
}

TEST_F(DebugCommands, TotalSentIsTracedWithGroupSeparators)
{
    flags().totalSent = 1234567;
    MessageCapture capture;
    apply({11});
    // The inner quotes belong to the expected text, as QDebug prints a QString with quotes around
    // it.
    EXPECT_TRUE(capture.contains(QStringLiteral("Total sent \"1,234,567\""))) << qPrintable(capture.messages().join('|'));
}

TEST_F(DebugCommands, TestModesAndUnknownCodes)
{
    // The announcement has already sent a square, so the check below compares with this count and
    // not with zero.
    const int markers = markerCount();
    ASSERT_GT(markers, 0) << "the announcement's square";
    // Unknown codes still leave the queue; otherwise they would be met again at the next call.
    apply({99, 0, 255});
    EXPECT_EQ(session->debugCommands().size(), 0);
    EXPECT_EQ(markerCount(), markers) << "unknown codes show nothing";
    EXPECT_EQ(flags().frameDetectionTestMode, 0);
    apply({2});
    EXPECT_EQ(flags().frameDetectionTestMode, 1);
    apply({3});
    EXPECT_EQ(flags().frameDetectionTestMode, 2);
}

TEST_F(DebugCommands, RepaintCommandsFlushAndRepaintTheScreen)
{
    ops->gdi->image = QImage(8, 6, QImage::Format_RGB32);
    // Drops what was recorded earlier, so the list below holds the flushes of this command alone.
    ops->recordingDetector.flushes.clear();
    apply({19});
    EXPECT_EQ(ops->gdi->repaints, 1);
    // Before, inside and after: the command flushes between the two sends.
    EXPECT_EQ(ops->recordingDetector.flushes, QList<int>({0, 0, 0}));

    apply({46});
    EXPECT_EQ(ops->gdi->repaints, 2);
    EXPECT_EQ(ops->recordingDetector.regionImages, QList<QSize>({QSize(8, 6)}));
}

TEST_F(DebugCommands, ScreenDumpIsAPrivatePngInThePrivateFolder)
{
    QImage screen(4, 3, QImage::Format_RGB32);
    screen.fill(QColor(255, 0, 0));
    // A single blue pixel in the far corner reveals a dump that is mirrored, cropped or shifted.
    screen.setPixel(3, 2, qRgb(0, 0, 255));
    ops->gdi->image = screen;
    apply({31});

    EXPECT_EQ(modeOf(dumpFolder()), mode_t(0700));
    const QStringList files = dumps();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^screen-\\d{4,}\\.png$")).match(files[0]).hasMatch()) << qPrintable(files[0]);
    const QString path = dumpFolder() + QLatin1Char('/') + files[0];
    EXPECT_EQ(modeOf(path), mode_t(0600));
    QImage back(path);
    ASSERT_EQ(back.size(), QSize(4, 3));
    EXPECT_EQ(back.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(back.pixel(3, 2), qRgb(0, 0, 255));

    // The next number is taken by a link an attacker left: the dump
    // replaces the link and never writes through it.
    const int number = files[0].mid(7, files[0].size() - 11).toInt();
    const QString target = m_dir.filePath(QStringLiteral("victim"));
    {
        // The inner block closes the file, so its content is on disk before the next dump runs.
        QFile victim(target);
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("keep");
    }
    // Must give exactly the name the next dump will choose: the number goes up by one and is
    // padded to four digits.
    const QString next = dumpFolder() + QStringLiteral("/screen-%1.png").arg(number + 1, 4, 10, QLatin1Char('0'));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(next).constData()), 0);
    apply({31});
    // This check alone would also pass if the file were missing; loading the image next proves
    // that the dump took over the name.
    EXPECT_FALSE(QFileInfo(next).isSymLink());
    EXPECT_EQ(QImage(next).size(), QSize(4, 3));
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("keep"));
}

TEST_F(DebugCommands, ScreenDumpRefusesAFolderOthersCanWrite)
{
    ops->gdi->image = QImage(2, 2, QImage::Format_RGB32);
    ASSERT_TRUE(QDir().mkpath(dumpFolder()));
    // Set explicitly with chmod, because the umask limits the mode a newly made folder gets. The
    // command still counts as processed; it just leaves no file.
    ASSERT_EQ(::chmod(QFile::encodeName(dumpFolder()).constData(), 0777), 0);
    apply({31});
    EXPECT_TRUE(dumps().isEmpty());
}

TEST(DebugScreenDump, SavesOnlyThePartInsideTheRectangle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("test.ini"));
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The folder named here does not exist yet, so the save has to create it. The file must be
        // closed before the configuration is read from it.
        file.write("[Debug]\nScreenDumpFolder=" + dir.filePath(QStringLiteral("d")).toUtf8() + "\n");
    }
    ServerConfiguration::SetFilename(ini);
    ServerConfiguration::Reset();

    // Each pixel encodes its own position, red as x * 40 and green as y * 40, so a pixel read back
    // tells where it came from.
    QImage image(5, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgb(x * 40, y * 40, 7));
    }
    // The rectangle starts at (1, 2) and is 3 x 2, so its corners are (1, 2) and (3, 3). They
    // become (40, 80, 7) and (120, 120, 7) in the saved image, exactly, as PNG is lossless.
    EXPECT_TRUE(saveTmpImage(image, QRect(1, 2, 3, 2), "part", 7));
    const QImage back(dir.filePath(QStringLiteral("d/part-0007.png")));
    ASSERT_EQ(back.size(), QSize(3, 2));
    EXPECT_EQ(back.pixel(0, 0), qRgb(40, 80, 7));
    EXPECT_EQ(back.pixel(2, 1), qRgb(120, 120, 7));

    // The configuration is shared by the whole process, and the temporary folder with the ini file
    // vanishes at the end of this test.
    ServerConfiguration::SetFilename(QString());
    ServerConfiguration::Reset();
}

} // namespace
