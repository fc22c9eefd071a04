// Debug commands: with the server's debug mode on, keys of the browser's
// keyboard become one-byte codes that toggle or cycle the session's debug
// and tuning switches. Each change is shown as a small coloured square in
// the top left corner of the remote screen.

#include "gateway/session/DebugCommands.h"

#include "gateway/session/IDrawingSurface.h"
#include "gateway/session/PortavoSession.h"

#include "shell/ServerConfiguration.h"
#include "shell/Trace.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLocale>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The marker colours are 0xAARRGGBB values; the leading FF is full alpha, so the squares are
// opaque.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kYellow = 0xFFFFFF00;
constexpr QRgb kCyan = 0xFF00FFFF;
constexpr QRgb kMagenta = 0xFFFF00FF;

// Screen dumps of all sessions are numbered in one sequence.
std::atomic<int> s_screenDumpCounter{0};

// The folder for screen dumps. Screen content is the user's, so it goes to
// a folder only the service user can read, never to a shared path.
QString screenDumpFolder()
{
    QString folder;
    ServerConfiguration::GetValue(QStringLiteral("Debug"), QStringLiteral("ScreenDumpFolder"), folder,
                                  QDir::tempPath() + QStringLiteral("/corvan-portavo-screens"));
    return folder;
}

// The folder exists as a real directory of the service user, made 0700
// when missing. A folder someone else owns, or a link, is not used: files
// in it could be read or replaced by that owner.
bool preparePrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // Creating first and checking afterwards leaves no gap between a test for the folder and its
    // creation. EEXIST is no failure here, because the checks below decide whether the existing
    // entry may be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qDebug("saveTmpImage: cannot create the dump folder \"%s\" (errno %d)", path.constData(), errno);
        return false;
    }
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link fails S_ISDIR even when it leads to a
    // directory; stat would follow it. A write bit for the group or for others also refuses the
    // folder: 0700 passes, 0770 does not.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        qDebug("saveTmpImage: the dump folder \"%s\" is not a private folder of this user", path.constData());
        return false;
    }
    return true;
}

// Returns the index of the entry that follows value, wrapping at the end. With {0, 500, 1000,
// 2000, 3000}, 500 is found at 1 and gives 2, 3000 is found at 4 and gives 0, and 700 is not found
// and gives 0. The first match counts, so a value listed twice would keep the cycle from getting
// past its second place.
template <typename T>
int indexAfter(const T& value, int count, const T* values)
{
    for (int i = 0; i < count; ++i) {
        if (values[i] == value)
            return i + 1 < count ? i + 1 : 0;
    }
    // A value that is not in the list (for example one set by the
    // configuration) starts the list over.
    return 0;
}

} // namespace

// Writes the part of the image inside rect as a PNG file numbered `number`
// into the dump folder. A dump that cannot be written is lost; it is noted
// at the debug level only.
bool saveTmpImage(const QImage& image, const QRect& rect, const char* name, int number)
{
    // The clipping keeps the pointer arithmetic below inside the image's memory. With 32 bits per
    // pixel, an area starting at left 10 and top 2 begins two scan lines and 40 bytes after the
    // first pixel. A null image, or a rect wholly outside the image, ends here before any folder
    // is made.
    const QRect area = rect.intersected(image.rect());
    if (area.isEmpty())
        return false;
    // The pixels of the area over the image's own memory, not a copy; an
    // image with pixels smaller than a byte cannot be cut that way.
    const QImage part = image.depth() % 8 != 0
                            ? image.copy(area)
                            : QImage(image.constBits() + qsizetype(area.top()) * image.bytesPerLine()
                                         + qsizetype(area.left()) * (image.depth() / 8),
                                     area.width(), area.height(), image.bytesPerLine(), image.format());

    const QString folder = screenDumpFolder();
    if (!preparePrivateFolder(folder))
        return false;
    // The number is padded to four digits, so "screen" and 7 give "screen-0007.png"; from 10000 on
    // the name just grows longer.
    const QString file = folder + QStringLiteral("/%1-%2.png").arg(QString::fromLatin1(name)).arg(number, 4, 10,
                                                                                                   QLatin1Char('0'));
    const QByteArray path = QFile::encodeName(file);
    // An earlier run of the process may have left a dump of this number;
    // it is replaced by a new file, never written through.
    ::unlink(path.constData());
    // O_EXCL makes the call fail if the name has come back since the unlink, so the descriptor is
    // always that of a new file. Mode 0600 keeps the dump readable by its owner only, and
    // O_CLOEXEC keeps the descriptor out of programs the process starts.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        qDebug("saveTmpImage: cannot create \"%s\" (errno %d)", path.constData(), errno);
        return false;
    }
    // Declared before the writer, which keeps a pointer to it, so that it is destroyed after the
    // writer.
    QFile out;
    // With AutoCloseHandle the QFile closes the descriptor once the open has succeeded; when it
    // fails, the descriptor is closed here by hand.
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QImageWriter writer(&out, "png");
    const bool written = writer.write(part);
    if (!written)
        qDebug("saveTmpImage: cannot write \"%s\": %s", path.constData(), qPrintable(writer.errorString()));
    return written;
}

// Sets value to the entry after the current one, traces the new value and
// shows its colour at once.
template <typename T>
void rotateThroughValues(PortavoSession* session, T& value, const char* name, int count, T* values,
                         const char** labels, unsigned int* colours)
{
    // The three arrays run in parallel and must each hold count entries, since this one index
    // picks the value, its label and its colour.
    const int index = indexAfter(value, count, values);
    // value is a reference to the switch itself, so the change is in force before the marker is
    // drawn.
    value = values[index];
    traceStream() << StartOfDebugMessage("rotateThroughValues")
                  << QStringLiteral("%1=%2;").arg(QLatin1String(name), QLatin1String(labels[index]))
                  << EndOfDebugMessage();
    session->drawDebugMarker(colours[index]);
    session->frameCompleted(true);
}

// The template's body is in this file only, so other files can link against just the types
// instantiated here. A switch of a new type that is rotated from elsewhere needs its own line.
template void rotateThroughValues<bool>(PortavoSession*, bool&, const char*, int, bool*, const char**,
                                        unsigned int*);
template void rotateThroughValues<FrameDetectionAlgorithm>(PortavoSession*, FrameDetectionAlgorithm&, const char*,
                                                           int, FrameDetectionAlgorithm*, const char**,
                                                           unsigned int*);
template void rotateThroughValues<ClassificationMode>(PortavoSession*, ClassificationMode&, const char*, int,
                                                      ClassificationMode*, const char**, unsigned int*);
template void rotateThroughValues<ClientSideCacheMode>(PortavoSession*, ClientSideCacheMode&, const char*, int,
                                                       ClientSideCacheMode*, const char**, unsigned int*);
template void rotateThroughValues<ForceAsMovieMode>(PortavoSession*, ForceAsMovieMode&, const char*, int,
                                                    ForceAsMovieMode*, const char**, unsigned int*);
template void rotateThroughValues<int>(PortavoSession*, int&, const char*, int, int*, const char**, unsigned int*);

// Switches a flag through the two-entry list: true is found at 0 and becomes false with a red
// square, false is found at 1 and wraps to true with a green one. The colour therefore shows the
// new state, not the old one.
void toggleDebugFlag(PortavoSession* session, const char* name, bool& flag)
{
    bool values[] = {true, false};
    const char* labels[] = {"true", "false"};
    unsigned int colours[] = {kGreen, kRed};
    rotateThroughValues<bool>(session, flag, name, 2, values, labels, colours);
}

namespace {

// Lets a command write its lists in place as braced temporaries, which live until the call
// returns. The callers give N explicitly: a list longer than N does not compile, but a shorter one
// is filled up with zeros, which would mean a null label. All three lists must be kept at N
// entries.
template <typename T, int N>
void rotate(PortavoSession* session, T& value, const char* name, T (&&values)[N], const char* (&&labels)[N],
            unsigned int (&&colours)[N])
{
    rotateThroughValues<T>(session, value, name, N, values, labels, colours);
}

void traceValue(const char* name, int value)
{
    traceStream() << StartOfDebugMessage("processDebugCommands") << name << value << EndOfDebugMessage();
}

} // namespace

namespace {

// The commands that switch one flag on and off, by the flag's name.
struct DebugToggle {
    DebugCommand command;
    const char* name;
    // A pointer to a member names the field without an object, so this one constant table serves
    // the switches of every session.
    bool IDebugSwitches::*flag;
};

// A new on/off switch needs only a row here. This table is searched before kDebugActions, so a
// command listed in both would only toggle its flag.
const DebugToggle kDebugToggles[] = {
    {DebugCommand::TraceMessageSizes, "traceMessageSizes", &IDebugSwitches::traceMessageSizes},
    {DebugCommand::ShowMovieMap, "showMovieMap", &IDebugSwitches::showMovieMap},
    {DebugCommand::ShowMovieThresholds, "showMovieThresholds", &IDebugSwitches::showMovieThresholds},
    {DebugCommand::DebugMovies, "debugMovies", &IDebugSwitches::debugMovies},
    {DebugCommand::DebugTouch, "debugTouch", &IDebugSwitches::debugTouch},
    {DebugCommand::ShowFrameDetectionStatistics, "showFrameDetectionStatistics",
     &IDebugSwitches::showFrameDetectionStatistics},
    {DebugCommand::DebugRdpOrder, "debugRdpOrder", &IDebugSwitches::debugRdpOrder},
    {DebugCommand::DebugOnRdpData, "debugOnRdpData", &IDebugSwitches::debugOnRdpData},
    {DebugCommand::UseFlowControlAlways, "useFlowControlAlways", &IDebugSwitches::useFlowControlAlways},
    {DebugCommand::DebugFrameDetection, "debugFrameDetection", &IDebugSwitches::debugFrameDetection},
    {DebugCommand::DebugJsonSend, "debugJsonSend", &IDebugSwitches::debugJsonSend},
    {DebugCommand::TraceIncomingJson, "traceIncomingJson", &IDebugSwitches::traceIncomingJson},
    {DebugCommand::ShowCompressionRegions, "showCompressionRegions", &IDebugSwitches::showCompressionRegions},
    {DebugCommand::ShowCompressionClassification, "showCompressionClassification",
     &IDebugSwitches::showCompressionClassification},
    {DebugCommand::DebugFrameDetectionImages, "debugFrameDetectionImages", &IDebugSwitches::debugFrameDetectionImages},
    {DebugCommand::UseFlowControl, "useFlowControl", &IDebugSwitches::useFlowControl},
    {DebugCommand::AnalyzeAndCompressTimes, "analyzeAndCompressTimes", &IDebugSwitches::analyzeAndCompressTimes},
    {DebugCommand::UseFrameMarkers, "useFrameMarkers", &IDebugSwitches::useFrameMarkers},
};

// The commands that cycle a value or run a diagnostic.
struct DebugAction {
    DebugCommand command;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get all
    // they work on as arguments. They use rdp without a check; process has made sure that it is
    // not null.
    void (*run)(PortavoSession& session, std::shared_ptr<ISessionParts>& rdp, IDebugSwitches& flags);
};

const DebugAction kDebugActions[] = {
    {DebugCommand::FrameDetectionTestMode1,
     [](PortavoSession&, std::shared_ptr<ISessionParts>&, IDebugSwitches& flags) {
         // Set outright instead of cycled: repeating the command changes nothing, and no square is
         // drawn.
         flags.frameDetectionTestMode = 1;
         traceValue("debugFrameDetectionTestMode", 1);
     }},
    {DebugCommand::FrameDetectionTestMode2,
     [](PortavoSession&, std::shared_ptr<ISessionParts>&, IDebugSwitches& flags) {
         // Both test mode commands write the same field, so the later one wins.
         flags.frameDetectionTestMode = 2;
         traceValue("debugFrameDetectionTestMode", 2);
     }},
    {DebugCommand::CollapseMode,
     [](PortavoSession& session, std::shared_ptr<ISessionParts>&, IDebugSwitches& flags) {
         // From 1000 the next value is 2000 with a yellow square; after 3000 the cycle returns to
         // 0 with a red one.
         rotate<int, 5>(&session, flags.collapseMode, "collapseMode", {0, 500, 1000, 2000, 3000},
                        {"0", "500", "1000", "2000", "3000"}, {kRed, kGreen, kBlue, kYellow, kCyan});
     }},
    {DebugCommand::ForceAsMovie,
     [](PortavoSession& session, std::shared_ptr<ISessionParts>&, IDebugSwitches& flags) {
         // dontForceMovie stands last, so a session that has it goes to forceAsMovie first.
         rotate<ForceAsMovieMode, 3>(&session, flags.forceAsMovie, "forceAsMovie",
                                     {forceAsMovie, forceAsNonMovie, dontForceMovie},
                                     {"forceAsMovie", "forceAsNonMovie", "dontForceMovie"}, {kGreen, kRed, kBlue});
     }},
    {DebugCommand::TraceTotalSent,
     [](PortavoSession&, std::shared_ptr<ISessionParts>&, IDebugSwitches& flags) {
         // The fixed English locale groups the digits the same way on every server: 1234567 is
         // traced as 1,234,567.
         traceStream() << StartOfDebugMessage("processDebugCommands") << "Total sent"
                       << QLocale(QLocale::English).toString(qlonglong(flags.totalSent)) << EndOfDebugMessage();
     }},
    {DebugCommand::PacketSizeLogLevel,
     [](PortavoSession& session, std::shared_ptr<ISessionParts>&, IDebugSwitches& flags) {
         rotate<int, 4>(&session, flags.debugPacketSizeLogLevel, "debugPacketSizeLogLevel", {0, 1, 2, 3},
                        {"0", "1", "2", "3"}, {kGreen, kRed, kBlue, kYellow});
         traceValue("flags->debugPacketSizeLogLevel", flags.debugPacketSizeLogLevel);
     }},
    {DebugCommand::RepaintScreen,
     [](PortavoSession& session, std::shared_ptr<ISessionParts>& rdp, IDebugSwitches&) {
         // The age limit of 0 takes the place of the 25 or 100 ms of a normal pass, so that
         // waiting frames are flushed ahead of the repaint.
         if (IFrameDetection* detector = session.frameDetector(rdp))
             detector->flushAllFrames(0);
         if (std::shared_ptr<IDrawingSurface> gdi = rdp->drawingSurface())
             gdi->paint_screen();
         session.frameCompleted(true);
     }},
    {DebugCommand::FrameDetectionAlgorithm,
     [](PortavoSession& session, std::shared_ptr<ISessionParts>& rdp, IDebugSwitches& flags) {
         IFrameDetection* detector = session.frameDetector(rdp);
         // Both branches rotate through the same two values, so a current value found in the list
         // changes to the other one either way. The order decides the colour, green for the first
         // entry and red for the second, and the starting entry when the current value is neither
         // of the two.
         if (flags.firstOrder && detector && detector->first()) {
             rotate<FrameDetectionAlgorithm, 2>(&session, flags.frameDetectionAlgorithm, "frame detection algorithm",
                                                {FrameDetectionRegionBased, FrameDetectionImmediate},
                                                {"region based3", "immediate"}, {kGreen, kRed});
         } else {
             // Clearing this keeps later commands in this branch for as long as nothing sets it
             // again.
             flags.firstOrder = false;
             rotate<FrameDetectionAlgorithm, 2>(&session, flags.frameDetectionAlgorithm, "frame detection algorithm",
                                                {FrameDetectionImmediate, FrameDetectionRegionBased},
                                                {"immediate", "region based3"}, {kGreen, kRed});
         }
         // Changing the switch alone does not reach the surface; the new algorithm is handed to it
         // here. This may replace the detector, so the pointer fetched above must not be used
         // afterwards.
         if (std::shared_ptr<IDrawingSurface> gdi = rdp->drawingSurface())
             gdi->initFrameDetection(true, flags.frameDetectionAlgorithm);
     }},
    {DebugCommand::SaveScreen,
     [](PortavoSession&, std::shared_ptr<ISessionParts>& rdp, IDebugSwitches&) {
         if (std::shared_ptr<IDrawingSurface> gdi = rdp->drawingSurface()) {
             // The number is taken only when there is an image, so the first dump of the process
             // is number 1. The counter is atomic, which keeps two sessions from getting the same
             // number.
             if (const QImage* image = gdi->screenImage())
                 saveTmpImage(*image, image->rect(), "screen", ++s_screenDumpCounter);
         }
     }},
    {DebugCommand::FlowControlMaxFps,
     [](PortavoSession& session, std::shared_ptr<ISessionParts>&, IDebugSwitches& flags) {
         rotate<int, 6>(&session, flags.m_flowControlMaxFps, "flowControlFps", {0, 1, 2, 4, 8, 16},
                        {"0", "1", "2", "4", "8", "16"}, {kGreen, kRed, kBlue, kYellow, kMagenta, kCyan});
         traceValue("flags->m_flowControlMaxFps", flags.m_flowControlMaxFps);
         // The frame rate decides this switch too: 0 turns it off and 1 to 16 turn it on,
         // overwriting what the UseFlowControlAlways command set before.
         flags.useFlowControlAlways = flags.m_flowControlMaxFps != 0;
     }},
    {DebugCommand::ClassificationMode,
     [](PortavoSession& session, std::shared_ptr<ISessionParts>&, IDebugSwitches& flags) {
         rotate<ClassificationMode, 3>(&session, flags.classificationMode, "classificationMode",
                                       {ClassificationDynamic, ClassificationText, ClassificationImage},
                                       {"ClassificationDynamic", "ClassificationText", "ClassificationImage"},
                                       {kGreen, kRed, kBlue});
     }},
    {DebugCommand::CacheMode,
     [](PortavoSession& session, std::shared_ptr<ISessionParts>&, IDebugSwitches& flags) {
         rotate<ClientSideCacheMode, 3>(&session, flags.cacheMode, "cacheMode", {cacheAlways, cacheNever, cacheDynamic},
                                        {"cacheAlways", "cacheNever", "cacheDynamic"}, {kGreen, kRed, kBlue});
     }},
    {DebugCommand::ShowRegionsOnScreen,
     [](PortavoSession& session, std::shared_ptr<ISessionParts>& rdp, IDebugSwitches&) {
         IFrameDetection* detector = session.frameDetector(rdp);
         if (detector)
             detector->flushAllFrames(0);
         // Kept in a variable for the whole action, because the surface is needed again after the
         // repaint to supply the image.
         std::shared_ptr<IDrawingSurface> gdi = rdp->drawingSurface();
         if (gdi)
             gdi->paint_screen();
         // The detector is looked up again: the repaint may replace it.
         detector = session.frameDetector(rdp);
         // The regions are shown over the freshly painted image, so both the detector and the
         // surface are needed; without either one the command is just a repaint.
         if (detector && gdi) {
             if (const QImage* image = gdi->screenImage())
                 detector->showCompressionRegions(rdp, *image);
         }
         session.frameCompleted(true);
     }},
    {DebugCommand::CompressionAlgorithm,
     [](PortavoSession& session, std::shared_ptr<ISessionParts>&, IDebugSwitches& flags) {
         // The list runs downwards, from 5 to 1 and then back to 5. A value outside it, such as 0,
         // also continues with 5.
         rotate<int, 5>(&session, flags.compressionAlgorithm, "compressionAlgorithm", {5, 4, 3, 2, 1},
                        {"V5", "V4", "V3", "V2", "V1"}, {kGreen, kBlue, kMagenta, kYellow, kRed});
     }},
};

// Applies one command code; codes outside the tables are dropped.
void runDebugCommand(PortavoSession& session, std::shared_ptr<ISessionParts>& rdp, IDebugSwitches& flags, unsigned char code)
{
    const auto command = static_cast<DebugCommand>(code);
    for (const DebugToggle& toggle : kDebugToggles) {
        if (toggle.command == command) {
            // The member pointer is applied to this session's switches, and the resulting
            // reference lets the toggle write the field directly.
            toggleDebugFlag(&session, toggle.name, flags.*toggle.flag);
            return;
        }
    }
    for (const DebugAction& action : kDebugActions) {
        if (action.command == command) {
            action.run(session, rdp, flags);
            return;
        }
    }
}

} // namespace

// Runs the queued codes in the order they came, between two sends. Without an RDP session it
// returns true and leaves the codes queued; with an empty queue, or with debug mode off, it
// returns false; after running codes it returns true.
bool DebugCommandQueue::process(PortavoSession& session)
{
    // Holding this pointer keeps the session's parts, and the switches taken from them below,
    // alive while the commands run.
    std::shared_ptr<ISessionParts> rdp = session.sessionParts();
    if (!rdp)
        return true;
    if (m_codes.isEmpty())
        return false;
    if (!PortavoSession::debugModeEnabled()) {
        // Debug mode was turned off for the process after these were queued.
        m_codes.clear();
        return false;
    }
    // What is already waiting goes out first, ahead of the squares and repaints that the commands
    // add.
    session.SendAllData();
    if (!m_announced) {
        m_announced = true;
        session.socket().writeLog(QStringLiteral("*** Debug mode commands enabled"));
        traceStream() << StartOfDebugMessage("processDebugCommands") << "Debug mode commands enabled"
                      << EndOfDebugMessage();
        // The first code only announces debug mode and is dropped without being run: of three
        // codes queued at the start, the second and third take effect. The check for an empty
        // queue above makes removeFirst valid here.
        m_codes.removeFirst();
        session.drawDebugMarker(kBlue);
        session.frameCompleted(true);
    }

    IDebugSwitches& flags = rdp->debugFlags();
    // takeFirst removes the code before the command runs, so a command that throws is not repeated
    // by the next call, while the codes behind it stay queued.
    while (!m_codes.isEmpty())
        runDebugCommand(session, rdp, flags, m_codes.takeFirst());
    // Sends what the commands have drawn now instead of leaving it to a later pass.
    session.SendAllData();
    return true;
}
