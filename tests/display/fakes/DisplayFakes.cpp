/*
 * Joins a real browser session, a real drawing surface and recording frame detectors for the
 * display tests, and supplies helpers that read back the outcome. SetUp writes a configuration
 * file, lets the base fixture prepare the session, links session, display double and RDP side,
 * then makes the surface; the screen image has to wait for start(). Detector calls go to the
 * detector's own list and to a journal shared through DetectorLog, while deliver() plays what was
 * sent into the model browser and returns the instruction names. TearDown drops the surface before
 * the session.
 */
#include "DisplayFakes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QThread>

#include <random>

#include "shell/ServerConfiguration.h"

namespace displaytest {

SessionDebugFlags::SettingReader settingsReader(const Settings& settings)
{
    // The lambda holds its own copy of the settings, so later changes to the caller's hash have no
    // effect. The section is ignored: equal keys in two sections get the same answer.
    return [settings](SettingLocation::Section, const wchar_t* key, unsigned int fallback) {
        return settings.value(QString::fromWCharArray(key), int(fallback));
    };
}

QString RecordingDetector::describe(const char* what, const QRect& area, const QRect& changed, RdpImageType type,
                                    RdpCommand command, const QPoint& point)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(QLatin1String(what), dbgRectXYWH(area), dbgRectXYWH(changed), QLatin1String(RdpImageTypeNames(type)),
             QLatin1String(RdpCommandNames(command)), dbgPos(point));
}

RecordingDetector::RecordingDetector(RdpGdi* surface, std::weak_ptr<IDisplaySession> session,
                                     std::weak_ptr<RdpApiDisplay> api, std::shared_ptr<DetectorLog> log)
    : FrameDetector(surface, std::move(session), std::move(api)), m_log(std::move(log))
{
    if (m_log) {
        m_log->made << this;
        // Numbers count from 1 and stay unique because a destroyed detector is journalled but not
        // taken out of the list.
        m_number = m_log->made.size();
        generateCommands = m_log->generateCommands;
    }
}

RecordingDetector::~RecordingDetector()
{
    if (m_log)
        m_log->journal << QStringLiteral("#%1 destroyed").arg(m_number);
}

void RecordingDetector::record(const QString& line)
{
    calls << line;
    if (m_log)
        m_log->journal << QStringLiteral("#%1 %2").arg(m_number).arg(line);
    // The callback runs last, so it finds the line already in calls and in the journal.
    if (onCall)
        onCall(line);
}

FrameDetectorFactory recordingDetectors(std::shared_ptr<DetectorLog> log)
{
    return [log](FrameDetectionAlgorithm algorithm, RdpGdi* surface, std::weak_ptr<IDisplaySession> session,
                 std::weak_ptr<RdpApiDisplay> api) -> std::unique_ptr<FrameDetector> {
        // The algorithm asked for is noted but has no say in the detector made; log must not be
        // null here.
        log->algorithms << algorithm;
        return std::make_unique<RecordingDetector>(surface, std::move(session), std::move(api), log);
    };
}

SurfaceFixture::SurfaceFixture()
{
    rdp = side;
}

void SurfaceFixture::configure(const QByteArray& text)
{
    ASSERT_TRUE(m_configDir.isValid());
    const QString path = m_configDir.filePath(QStringLiteral("test.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    // Closing writes out the buffered text before the configuration is pointed at the file.
    file.close();
    ServerConfiguration::Reset();
    ServerConfiguration::SetFilename(path);
}

void SurfaceFixture::SetUp()
{
    // Debug commands are taken from the browser in debug mode only.
    configure("[Debug]\nDebugModeEnabled=1\n");
    SessionFixture::SetUp();
    side->imageQuality = 80;
    session->SetInfo();
    display->browser = session;
    display->api = session->rdpApi();
    // From here on the RDP side answers with the display double's flags instead of its own.
    side->display = display;
    surface = std::make_shared<RdpGdi>(display, recordingDetectors(detectors), QThread::currentThread());
    side->surface = surface;
    browser = model_browser::ModelBrowser(display->desktop);
}

void SurfaceFixture::TearDown()
{
    // The side and the fixture both own the surface, so both references go before the base tears
    // the session down.
    side->surface.reset();
    surface.reset();
    SessionFixture::TearDown();
    ServerConfiguration::SetFilename(QString());
    ServerConfiguration::Reset();
}

void SurfaceFixture::start(bool withDetector)
{
    surface->createScreenImage(display->desktop);
    if (withDetector)
        surface->initFrameDetection(false, -1);
}

QStringList SurfaceFixture::deliver()
{
    QStringList names;
    for (const sessiontest::SentFrame& frame : takeWritten()) {
        browser.receive(frame.binary, frame.bytes);
        if (!frame.binary)
            names << instructionNames(frame.bytes);
    }
    return names;
}

void SurfaceFixture::sendFrame()
{
    session->frameCompleted(false);
    session->SendCurrentData("test");
}

QStringList instructionNames(const QByteArray& text)
{
    QStringList names;
    const QJsonArray list = QJsonDocument::fromJson(text).array();
    // The array is flat, three elements to an instruction. An incomplete tail is skipped, so 7
    // elements give 2 names.
    for (int i = 0; i + 2 < list.size(); i += 3)
        names << list.at(i).toString() + QLatin1Char('/') + list.at(i + 1).toString();
    return names;
}

QStringList displayOnly(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names)
        if (name.startsWith(QLatin1String("D/")))
            out << name;
    return out;
}

QImage noise(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The C++ standard fixes this generator's output, so a seed gives the same image on every
    // platform.
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return image;
}

QString firstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("(%1, %2): %3 and %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(b.pixel(x, y), 8, 16, QLatin1Char('0'));
    return QString();
}

} // namespace displaytest
