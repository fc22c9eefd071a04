/*
 * Fills the flow-control and logging switches from the configuration at construction, then turns
 * running counters into rates per second. Both statistics methods work on differences: a counter
 * minus its value at the last interval, divided by the time since then. They count and trace
 * nothing until setShowFps has switched the statistics on, and both measure against the same
 * interval start.
 */
#include "display/surface/SessionDebugFlags.h"

#include "shell/Trace.h"

#include <QString>

namespace {

// Frames per interval as a rate per second, rounded half up.
int ratePerSecond(unsigned long long count, double seconds)
{
    // The cast truncates, so the added 0.5 does the rounding: 89 frames in 3 seconds give 29.67 +
    // 0.5 = 30.17, hence 30.
    return int(double(count) / seconds + 0.5);
}

// One "label=value;" pair of the statistics line: the value as a decimal
// floating-point text of at most six significant digits.
QString pair(const char* label, double value)
{
    // Large counters lose digits here and change to exponent form: 1234567 is written as
    // 1.23457e+06.
    return QStringLiteral("%1=%2;").arg(QLatin1String(label), QString::number(value, 'g', 6));
}

} // namespace

SessionDebugFlags::SessionDebugFlags(const SettingReader& read)
{
    // With no keys set, the defaults leave flow control on and the other switches off.
    debugRdpOrder = read(SettingLocation::General, kDebugRdpKey, 0) != 0;
    debugPacketSizeLogLevel = read(SettingLocation::Server, kPacketSizeLogLevelKey, 0);
    useFlowControl = read(SettingLocation::Server, kUseFlowControlKey, 1) != 0;
    useFlowControlAlways = read(SettingLocation::Server, kUseFlowControlAlwaysKey, 0) != 0;
    m_flowControlMaxFps = read(SettingLocation::Server, kFlowControlMaxFpsKey, 0);
    // A frame-rate limit is enforced through the always-on flow control.
    if (m_flowControlMaxFps != 0)
        useFlowControlAlways = true;
    qDebug("debugRdp: %s", debugRdpOrder ? "true" : "false");
}

bool SessionDebugFlags::intervalPassed(long long now) const
{
    // The comparison is strict: with an interval of 1 second, 1000 ms have not passed it and 1001
    // ms have. The cast comes before the multiplication so that a large number of seconds cannot
    // overflow an int.
    return now - lastStatisticsTime > static_cast<long long>(statisticsInterval) * 1000;
}

void SessionDebugFlags::calcFrameDetectionStatistics(long long now)
{
    if (!showFrameDetectionStatistics || !intervalPassed(now))
        return;
    const double seconds = double(now - lastStatisticsTime) / 1000.0;
    const unsigned long long markers = rdpFrameMarkers - markersAtLastStatistics;
    const int rdpFps = ratePerSecond(markers, seconds);
    const int detectedFps = ratePerSecond(framesDetected - framesDetectedAtLastStatistics, seconds);
    // An interval without detected frames leaves the previous rate standing instead of reporting
    // 0.
    if (detectedFps > 0)
        framesPerSecond = detectedFps;
    // The bytes of the interval per second, truncated.
    const long long receivedPerSecond = static_cast<long long>(double(parsedBytes - bytesReceivedAtLastStatistics)
                                                               / seconds);

    traceStream() << StartOfDebugMessage("calcFrameDetectionStatistics")
                  << pair("(double)received", double(parsedBytes)) << pair("(double)sent", double(totalSent))
                  << pair("(double)framesDetected", double(framesDetected))
                  << pair("(double)framesSent", double(framesSent))
                  << pair("(double)rdpMarkers", double(rdpFrameMarkers)) << pair("(double)rdpFps", rdpFps)
                  << pair("(double)detectedFps", detectedFps)
                  << pair("(double)receivedPerRdpMarker", double(receivedPerSecond)) << EndOfDebugMessage();

    // The counters themselves keep running; only these marks move, after the line is written, so
    // the next interval starts from the totals just traced.
    markersAtLastStatistics = rdpFrameMarkers;
    framesDetectedAtLastStatistics = framesDetected;
    bytesReceivedAtLastStatistics = parsedBytes;
    lastStatisticsTime = now;
}

void SessionDebugFlags::setShowFps(int seconds)
{
    showFrameDetectionStatistics = true;
    // An interval of 0 or less would write the line on every pass of the
    // data pump.
    statisticsInterval = seconds < 1 ? 1 : seconds;
}

bool SessionDebugFlags::newFrameDetected(long long now)
{
    if (!showFrameDetectionStatistics)
        return false;
    // Counted before the interval check, so the frame that ends an interval belongs to it: 61
    // frames in 2001 ms give 30.48, kept as 30.
    ++framesDetected;
    if (intervalPassed(now)) {
        const double seconds = double(now - lastStatisticsTime) / 1000.0;
        newFrameDetectedRate = ratePerSecond(framesDetected - framesDetectedAtLastStatistics, seconds);
        lastStatisticsTime = now;
        framesDetectedAtLastStatistics = framesDetected;
    }
    return true;
}

ClassificationSettings classificationSettings(const IDebugSwitches& flags)
{
    // The result is a copy, so a switch toggled later takes effect only with the next call.
    ClassificationSettings settings;
    settings.classifierVersion = flags.compressionAlgorithm;
    settings.textOverlay = flags.textOverlay;
    settings.traceClassification = flags.traceClassification;
    return settings;
}
