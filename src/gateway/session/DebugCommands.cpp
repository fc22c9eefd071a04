// Debug commands: with the server's debug mode on, keys of the browser's
// keyboard become one-byte codes that toggle or cycle the session's debug
// and tuning switches. Each change is shown as a small coloured square in
// the top left corner of the remote screen.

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
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qDebug("saveTmpImage: cannot create the dump folder \"%s\" (errno %d)", path.constData(), errno);
        return false;
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        qDebug("saveTmpImage: the dump folder \"%s\" is not a private folder of this user", path.constData());
        return false;
    }
    return true;
}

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
    const QString file = folder + QStringLiteral("/%1-%2.png").arg(QString::fromLatin1(name)).arg(number, 4, 10,
                                                                                                   QLatin1Char('0'));
    const QByteArray path = QFile::encodeName(file);
    // An earlier run of the process may have left a dump of this number;
    // it is replaced by a new file, never written through.
    ::unlink(path.constData());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        qDebug("saveTmpImage: cannot create \"%s\" (errno %d)", path.constData(), errno);
        return false;
    }
    QFile out;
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
    const int index = indexAfter(value, count, values);
    value = values[index];
    traceStream() << StartOfDebugMessage("rotateThroughValues")
                  << QStringLiteral("%1=%2;").arg(QLatin1String(name), QLatin1String(labels[index]))
                  << EndOfDebugMessage();
    session->drawDebugMarker(colours[index]);
    session->frameCompleted(true);
}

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

void toggleDebugFlag(PortavoSession* session, const char* name, bool& flag)
{
    bool values[] = {true, false};
    const char* labels[] = {"true", "false"};
    unsigned int colours[] = {kGreen, kRed};
    rotateThroughValues<bool>(session, flag, name, 2, values, labels, colours);
}

namespace {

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

void PortavoSession::debugCommand(unsigned char code)
{
    // The keyboard becomes a remote control of the session's internals
    // only where the administrator turned debug mode on.
    if (!debugModeEnabled())
        return;
    m_debugCommands.append(code);
}

void PortavoSession::drawDebugMarker(QRgb colour)
{
    if (m_rdpApi)
        m_rdpApi->display.DrawRect(QRect(QPoint(0, 0), QPoint(19, 19)), QColor::fromRgb(colour));
}

bool PortavoSession::processDebugCommands()
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return true;
    if (m_debugCommands.isEmpty())
        return false;
    if (!debugModeEnabled()) {
        // Debug mode was turned off for the process after these were queued.
        m_debugCommands.clear();
        return false;
    }
    SendAllData();
    if (!m_debugCommandsAnnounced) {
        m_debugCommandsAnnounced = true;
        m_socket->writeLog(QStringLiteral("*** Debug mode commands enabled"));
        traceStream() << StartOfDebugMessage("processDebugCommands") << "Debug mode commands enabled"
                      << EndOfDebugMessage();
        m_debugCommands.removeFirst();
        drawDebugMarker(kBlue);
        frameCompleted(true);
    }

    DebugSwitches& flags = rdp->debugFlags();
    while (!m_debugCommands.isEmpty()) {
        const unsigned char code = m_debugCommands.takeFirst();
        switch (code) {
        case 2:
            flags.frameDetectionTestMode = 1;
            traceValue("debugFrameDetectionTestMode", 1);
            break;
        case 3:
            flags.frameDetectionTestMode = 2;
            traceValue("debugFrameDetectionTestMode", 2);
            break;
        case 4:
            toggleDebugFlag(this, "traceMessageSizes", flags.traceMessageSizes);
            break;
        case 5:
            rotate<int, 5>(this, flags.collapseMode, "collapseMode", {0, 500, 1000, 2000, 3000},
                           {"0", "500", "1000", "2000", "3000"}, {kRed, kGreen, kBlue, kYellow, kCyan});
            break;
        case 8:
            toggleDebugFlag(this, "showMovieMap", flags.showMovieMap);
            break;
        case 9:
            toggleDebugFlag(this, "showMovieThresholds", flags.showMovieThresholds);
            break;
        case 10:
            rotate<ForceAsMovieMode, 3>(this, flags.forceAsMovie, "forceAsMovie",
                                        {forceAsMovie, forceAsNonMovie, dontForceMovie},
                                        {"forceAsMovie", "forceAsNonMovie", "dontForceMovie"},
                                        {kGreen, kRed, kBlue});
            break;
        case 11:
            traceStream() << StartOfDebugMessage("processDebugCommands") << "Total sent"
                          << QLocale(QLocale::English).toString(qlonglong(flags.totalSent)) << EndOfDebugMessage();
            break;
        case 17:
            rotate<int, 4>(this, flags.debugPacketSizeLogLevel, "debugPacketSizeLogLevel", {0, 1, 2, 3},
                           {"0", "1", "2", "3"}, {kGreen, kRed, kBlue, kYellow});
            traceValue("flags->debugPacketSizeLogLevel", flags.debugPacketSizeLogLevel);
            break;
        case 18:
            toggleDebugFlag(this, "debugMovies", flags.debugMovies);
            break;
        case 19:
            if (FrameDetection* detector = frameDetector(rdp))
                detector->flushAllFrames(0);
            if (std::shared_ptr<DrawingSurface> gdi = rdp->drawingSurface())
                gdi->paint_screen();
            frameCompleted(true);
            break;
        case 20:
            toggleDebugFlag(this, "debugTouch", flags.debugTouch);
            break;
        case 23:
            toggleDebugFlag(this, "showFrameDetectionStatistics", flags.showFrameDetectionStatistics);
            break;
        case 24:
            toggleDebugFlag(this, "debugRdpOrder", flags.debugRdpOrder);
            break;
        case 25:
            toggleDebugFlag(this, "debugOnRdpData", flags.debugOnRdpData);
            break;
        case 30: {
            FrameDetection* detector = frameDetector(rdp);
            if (flags.firstOrder && detector && detector->first()) {
                rotate<FrameDetectionAlgorithm, 2>(this, flags.frameDetectionAlgorithm, "frame detection algorithm",
                                                   {FrameDetectionRegionBased3, FrameDetectionImmediate},
                                                   {"region based3", "immediate"}, {kGreen, kRed});
            } else {
                flags.firstOrder = false;
                rotate<FrameDetectionAlgorithm, 2>(this, flags.frameDetectionAlgorithm, "frame detection algorithm",
                                                   {FrameDetectionImmediate, FrameDetectionRegionBased3},
                                                   {"immediate", "region based3"}, {kGreen, kRed});
            }
            if (std::shared_ptr<DrawingSurface> gdi = rdp->drawingSurface())
                gdi->initFrameDetection(true, flags.frameDetectionAlgorithm);
            break;
        }
        case 31:
            if (std::shared_ptr<DrawingSurface> gdi = rdp->drawingSurface()) {
                if (const QImage* image = gdi->screenImage())
                    saveTmpImage(*image, image->rect(), "screen", ++s_screenDumpCounter);
            }
            break;
        case 32:
            toggleDebugFlag(this, "useFlowControlAlways", flags.useFlowControlAlways);
            break;
        case 33:
            toggleDebugFlag(this, "debugFrameDetection", flags.debugFrameDetection);
            break;
        case 34:
            rotate<int, 6>(this, flags.m_flowControlMaxFps, "flowControlFps", {0, 1, 2, 4, 8, 16},
                           {"0", "1", "2", "4", "8", "16"}, {kGreen, kRed, kBlue, kYellow, kMagenta, kCyan});
            traceValue("flags->m_flowControlMaxFps", flags.m_flowControlMaxFps);
            flags.useFlowControlAlways = flags.m_flowControlMaxFps != 0;
            break;
        case 35:
            rotate<ClassificationMode, 3>(this, flags.classificationMode, "classificationMode",
                                          {ClassificationDynamic, ClassificationText, ClassificationImage},
                                          {"ClassificationDynamic", "ClassificationText", "ClassificationImage"},
                                          {kGreen, kRed, kBlue});
            break;
        case 36:
            toggleDebugFlag(this, "debugJsonSend", flags.debugJsonSend);
            break;
        case 37:
            toggleDebugFlag(this, "traceIncomingJson", flags.traceIncomingJson);
            break;
        case 38:
            rotate<ClientSideCacheMode, 3>(this, flags.cacheMode, "cacheMode", {cacheAlways, cacheNever, cacheDynamic},
                                           {"cacheAlways", "cacheNever", "cacheDynamic"}, {kGreen, kRed, kBlue});
            break;
        case 44:
            toggleDebugFlag(this, "showCompressionRegions", flags.showCompressionRegions);
            break;
        case 45:
            toggleDebugFlag(this, "showCompressionClassification", flags.showCompressionClassification);
            break;
        case 46: {
            FrameDetection* detector = frameDetector(rdp);
            if (detector)
                detector->flushAllFrames(0);
            std::shared_ptr<DrawingSurface> gdi = rdp->drawingSurface();
            if (gdi)
                gdi->paint_screen();
            // The detector is looked up again: the repaint may replace it.
            detector = frameDetector(rdp);
            if (detector && gdi) {
                if (const QImage* image = gdi->screenImage())
                    detector->showCompressionRegions(rdp, *image);
            }
            frameCompleted(true);
            break;
        }
        case 47:
            toggleDebugFlag(this, "debugFrameDetectionImages", flags.debugFrameDetectionImages);
            break;
        case 48:
            toggleDebugFlag(this, "useFlowControl", flags.useFlowControl);
            break;
        case 49:
            toggleDebugFlag(this, "analyzeAndCompressTimes", flags.analyzeAndCompressTimes);
            break;
        case 50:
            toggleDebugFlag(this, "useFrameMarkers", flags.useFrameMarkers);
            break;
        case 51:
            rotate<int, 5>(this, flags.compressionAlgorithm, "compressionAlgorithm", {5, 4, 3, 2, 1},
                           {"V5", "V4", "V3", "V2", "V1"}, {kGreen, kBlue, kMagenta, kYellow, kRed});
            break;
        default:
            // Codes outside the table are dropped.
            break;
        }
    }
    SendAllData();
    return true;
}
