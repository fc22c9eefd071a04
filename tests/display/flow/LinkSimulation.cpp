/*
 * Runs a real session, surface and frame detector against a scripted host, a rate-limited link and
 * a model browser, all on one simulated millisecond clock, and gathers figures about pacing,
 * delivery and cost. Host drawing passes through the detector and the session to the socket, which
 * puts messages onto the link; the loop hands them to the browser once due and sends packet
 * acknowledgements back one latency later. When the host stops, the loop runs on until everything
 * has drained or the quiet limit is reached, then compares the browser's picture with the
 * server's. The session, the link and the result share state by pointer or reference, so the
 * clock, link and result must outlive the session.
 */
#include "LinkSimulation.h"

#include "DisplayFakes.h"
#include "display/detectors/FrameDetectionRegionBased3.h"
#include "display/detectors/FrameDetectorImmediate.h"
#include "display/flow/WebSocketFlowControlThroughput_V1.h"
#include "display/flow/WebSocketsFlowControl.h"

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <deque>
#include <ctime>

namespace linksim {

namespace {

constexpr int kTickMs = 20;

// Bytes of one WebSocket frame of a payload: RFC 6455 5.2 header, no mask.
uint64_t wireSize(int payload)
{
    // The header grows with the length field: a payload of 125 bytes takes 127 on the wire, 126
    // takes 130, 65535 takes 65539 and 65536 takes 65546.
    return uint64_t(payload) + (payload < 126 ? 2 : payload < 65536 ? 4 : 10);
}

struct Message {
    bool binary = false;
    QByteArray bytes;
    uint64_t size = 0;
    double finish = 0;   // the last byte on the wire, ms
    double arrival = 0;  // at the browser, ms
};

// The link from the server to the browser: one message after the other at
// the link's rate, each arriving one latency after its last byte left.
struct Link {
    double bytesPerSecond = 1e6;
    int latencyMs = 0;
    // Points at the simulation's clock, so it must be set before the first put() or unsent().
    const int64_t* now = nullptr;
    // When the last queued message has left. It lies in the past while the link is idle, which is
    // why put() takes the later of it and the present.
    double freeAt = 0;
    std::deque<Message> inFlight;

    void put(bool binary, const QByteArray& bytes)
    {
        Message m;
        m.binary = binary;
        m.bytes = bytes;
        m.size = wireSize(bytes.size());
        // A message starts when the link is free, not when it is put. At 1000000 bytes per second
        // two messages of 1000 wire bytes put at 50 ms finish at 51 and 52 ms. Finish times never
        // decrease and the latency is constant, so inFlight stays in order of arrival and its
        // front is always the next one due.
        m.finish = std::max(double(*now), freeAt) + double(m.size) * 1000.0 / bytesPerSecond;
        m.arrival = m.finish + latencyMs;
        freeAt = m.finish;
        inFlight.push_back(m);
    }
    // Bytes not yet on the wire.
    uint64_t unsent() const
    {
        uint64_t bytes = 0;
        // A message counts with its full size until its last byte has left. One that has left but
        // not yet arrived no longer counts here, although it is still in inFlight.
        for (const Message& m : inFlight)
            if (m.finish > double(*now))
                bytes += m.size;
        return bytes;
    }
};

// The browser session's socket: waiting messages leave with the next
// flush, immediate ones at once, all onto the link. Every write checks that
// the flow control's mutex is free: the flow control must never be the
// one sending.
class LinkSocket : public IBrowserSocket {
public:
    LinkSocket(Link& link, Result& result) : m_link(link), m_result(result) {}

    void AddTextPacket(const char* text, int length, bool urgent) override
    {
        add(false, QByteArray(text, length), urgent);
    }
    void AddBinaryPacket(const QByteArray& bytes, bool urgent) override { add(true, bytes, urgent); }
    void DoFlushDownstream() override
    {
        checkMutex();
        if (m_pending.isEmpty())
            return;
        // Only what waited in m_pending is counted in the written bytes and the largest packet;
        // urgent messages went straight to the link and appear in neither.
        uint64_t count = 0;
        for (const auto& message : m_pending) {
            count += wireSize(message.second.size());
            m_link.put(message.first, message.second);
        }
        // Emptied before the callback, so that anything the session queues from there starts a new
        // batch and is neither lost nor sent twice.
        m_pending.clear();
        m_result.bytesWritten += count;
        m_result.largestPacket = std::max(m_result.largestPacket, count);
        if (session)
            session->OnPendingSendCallback(long(count));
    }
    int pendingSize() const override
    {
        uint64_t size = 0;
        for (const auto& message : m_pending)
            size += wireSize(message.second.size());
        return int(size);
    }
    void DoEnableLZ4() override {}
    void StopTimer() override {}
    void OnGoodbye(const QByteArray&) override {}
    void DoSendUpstream(const QByteArray&) override {}
    void writeLog(const QString& line) override { m_result.logLines << line; }
    QString GetWebSocketUserAgent() const override { return QStringLiteral("simulated browser"); }
    QString GetClientID() const override { return QStringLiteral("192.0.2.1"); }
    std::shared_ptr<ConnectionBudget> connectionBudget() const override { return nullptr; }

    // Set after construction, because the session takes ownership of the socket and so needs it
    // first. Until then writes work, but the mutex check and the send callback are skipped.
    PortavoSession* session = nullptr;

private:
    void add(bool binary, const QByteArray& bytes, bool urgent)
    {
        checkMutex();
        // An urgent message overtakes those still waiting for a flush, but not those already on
        // the link.
        if (urgent)
            m_link.put(binary, bytes);
        else
            m_pending.append(qMakePair(binary, bytes));
    }
    void checkMutex()
    {
        if (!session)
            return;
        // The lock is only probed and given back at once. A failed attempt is counted rather than
        // waited for, since waiting on a mutex held further up the same call chain would never
        // end.
        if (session->flowControlMutex().tryLock())
            session->flowControlMutex().unlock();
        else
            ++m_result.writesUnderFlowControlMutex;
    }

    Link& m_link;
    Result& m_result;
    QList<QPair<bool, QByteArray>> m_pending;
};

// The RDP side with an active connection whose host data run is the
// simulation's scripted drawing.
class HostSide : public displaytest::DisplayRdpSide {
public:
    EngineState engineState() const override { return EngineState::Active; }
    void parse()
    {
        if (onParse)
            onParse();
    }
    std::function<void()> onParse;
};

// 0 ... 255 ... 0 with period 510: no edge for the JPEG encoding to ring at.
int wave(int v)
{
    // Neighbouring values differ by one, across the wrap too: wave(0) is 255, wave(255) is 0,
    // wave(509) is 254 and wave(510) is 255 again. The argument must not be negative, as the
    // remainder keeps its sign and the result would leave the range of a colour channel.
    return std::abs(v % 510 - 255);
}

// A smooth picture that differs at every phase.
QImage picture(int width, int height, int phase)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The channels move at different speeds, red by 3, green by 2 and blue by 1 per phase, so
        // the whole picture comes back only after 510 phases.
        for (int x = 0; x < width; ++x)
            row[x] = qRgb(wave(x + 3 * phase), wave(y + 2 * phase), wave((x + y) / 2 + phase));
    }
    return image;
}

// One character cell of a terminal: dark strokes on white.
QImage glyph(int index)
{
    QImage image(10, 18, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    // The dots depend on index modulo 5 and the vertical stroke on index modulo 7, so neighbouring
    // characters differ and the shapes repeat after 35. Index 8 has its stroke at x = 2.
    for (int y = 3; y < 15; ++y)
        for (int x = 1; x < 9; ++x)
            if (((x * 7 + y * 3 + index) % 5) == 0 || x == 1 + index % 7)
                image.setPixel(x, y, qRgb(20, 20, 20));
    return image;
}

// A codec tile painted into the screen, announced to the detector as the
// graphics decoders announce theirs.
void paintTile(RdpGdi& surface, const QRect& rect, const QImage& image)
{
    // A refusal skips the drawing alone; the closing call is made either way, so the two stay
    // paired.
    if (surface.before_paint_codec(rect))
        surface.draw_image(rect, image);
    surface.after_paint_codec(rect);
}

int64_t threadCpuNs()
{
    // Counts the calling thread's processor time, so waiting and work done on other threads do not
    // show in the figures.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs one call of the server's side and adds its thread CPU time.
template <class Call>
void timed(Result& result, Call call)
{
    // Real time measured inside simulated time: the clock of the simulation stands still during
    // the call. For host data the cost includes building the test picture, because the drawing
    // runs inside the timed pass.
    const int64_t start = threadCpuNs();
    call();
    const int64_t spent = threadCpuNs() - start;
    result.serverCpuNs += spent;
    result.largestPassCpuNs = std::max(result.largestPassCpuNs, spent);
}

int packetNumberOf(const QByteArray& text)
{
    // Text beginning with ["C","PS",[12, yields 12, and other text yields -1. The number stands
    // near the start, so 40 characters are enough and large payloads are not converted.
    static const QRegularExpression re(QStringLiteral("^\\[\"C\",\"PS\",\\[(\\d+),"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(text.left(40)));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

double Result::framesDeliveredPerSecond() const
{
    // Counts delivered packets, not detected frames: 500 packets within 10000 ms of activity give
    // 50. Without an active time the rate is 0.
    return stopTime > 0 ? double(packetsDeliveredWhileActive) * 1000.0 / double(stopTime) : 0;
}

void compare(const QImage& a, const QImage& b, double& mean, int& largest)
{
    mean = 0;
    // Stays -1 when the sizes differ, while mean is then 0 as for equal pictures. Callers must
    // therefore check largest before they believe mean.
    largest = -1;
    if (a.size() != b.size())
        return;
    // Both pictures are brought to one 32-bit format, so that the lines below can be read as QRgb
    // whatever the sources use.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    uint64_t sum = 0;
    largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d[3] = {std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                              std::abs(qBlue(p[col]) - qBlue(q[col]))};
            for (int c : d) {
                sum += uint64_t(c);
                largest = std::max(largest, c);
            }
        }
    }
    mean = double(sum) / (3.0 * double(x.width()) * double(x.height()));
}

Result simulate(const Settings& settings)
{
    Result result;
    // The one clock, in ms. The link reads it by pointer and the session through services.clock,
    // so advancing it in the loop moves both together.
    int64_t now = 0;
    Link link;
    link.bytesPerSecond = settings.bytesPerSecond;
    link.latencyMs = settings.latencyMs;
    link.now = &now;

    displaytest::Settings configured;
    configured.insert(QStringLiteral("UseFlowControl"), settings.useFlowControl ? 1 : 0);
    configured.insert(QStringLiteral("UseFlowControlAlways"), settings.useFlowControlAlways ? 1 : 0);
    configured.insert(QStringLiteral("FlowControlMaxFps"), settings.flowControlMaxFps);
    auto display = std::make_shared<displaytest::FakeDisplaySession>(configured);
    display->desktop = settings.desktop;
    auto side = std::make_shared<HostSide>();
    side->display = display;
    side->imageQuality = 80;

    WebSocketFlowControlThroughput_V1* flow = nullptr;
    WebSocketsFlowControl::Limits limits;
    limits.hardCapBytes = settings.hardCapBytes;
    SessionServices services;
    // Held weakly, so that the factories kept in the services do not keep the host side alive.
    std::weak_ptr<HostSide> weakSide = side;
    auto machineLog = std::make_shared<sessiontest::MachineLog>();
    services.makeStateMachine = [weakSide, machineLog](std::shared_ptr<PortavoSession>) {
        return std::make_shared<sessiontest::FakeStateMachine>(weakSide.lock(), machineLog);
    };
    services.makeImageCompressor = compressorOf(weakSide);
    // Keeps a plain pointer to the flow control while ownership passes on with the return value.
    // The loop reads limits and history through it, so the factory must have run before the loop
    // and the object must still exist there.
    services.makeFlowControl = [&flow, limits](PortavoSession* s) -> std::unique_ptr<IOutputPacing> {
        std::unique_ptr<WebSocketsFlowControl> made = WebSocketsFlowControl::ClassFactory(s, true, limits);
        flow = static_cast<WebSocketFlowControlThroughput_V1*>(made.get());
        return made;
    };
    services.clock = [&now] { return now; };
    auto ownedSocket = std::make_unique<LinkSocket>(link, result);
    LinkSocket* socket = ownedSocket.get();
    auto session = std::make_shared<PortavoSession>(std::move(ownedSocket), services);
    socket->session = session.get();
    session->init();
    session->SetInfo();
    display->browser = session;
    display->api = session->rdpApi();

    const bool region = settings.regionDetector;
    const bool encoders = settings.withEncoders;
    // Running without encoders takes the api away in two places, here from the display and in the
    // factory below from the detector.
    if (!encoders)
        display->api.reset();
    FrameDetectorFactory detectors = [region, encoders](FrameDetectionAlgorithm, RdpGdi* gdi,
                                                        std::weak_ptr<IDisplaySession> link,
                                                        std::weak_ptr<RdpApiDisplay> api) -> std::unique_ptr<FrameDetector> {
        if (!encoders)
            api.reset();
        if (region)
            return createFrameDetectionRegionBased3(gdi, std::move(link), std::move(api));
        return createFrameDetectorImmediate(gdi, std::move(link), std::move(api));
    };
    auto surface = std::make_shared<RdpGdi>(display, detectors, QThread::currentThread());
    side->surface = surface;
    display->flags.frameDetectionAlgorithm = region ? FrameDetectionRegionBased : FrameDetectionImmediate;
    surface->createScreenImage(settings.desktop);
    surface->initFrameDetection(false, -1);
    // The custom host gets the surface only after the screen image and the frame detection have
    // been set up.
    if (settings.activity == Activity::Custom && settings.attachHost)
        settings.attachHost(surface);
    model_browser::ModelBrowser browser(settings.desktop);

    // The host's drawing at one time; false when it draws nothing then.
    const QRect screen(QPoint(0, 0), settings.desktop);
    const QRect video(QPoint(80, 120), QSize(640, 360));
    int characters = 0;
    int phase = 0;
    const auto hostDraws = [&](int64_t t) -> std::function<void()> {
        // The host falls silent at activeMs for all activities, custom ones included, and the rest
        // of the run only drains.
        if (t >= settings.activeMs)
            return nullptr;
        switch (settings.activity) {
        case Activity::FullScreen:
            if (t % 20 != 0)
                return nullptr;
            // Bracketed by the host's frame markers, as RDP 8 graphics draws.
            return [&] {
                surface->set_in_frame(true);
                paintTile(*surface, screen, picture(screen.width(), screen.height(), ++phase));
                surface->set_in_frame(false);
            };
        case Activity::Video:
            if (t == 0)
                return [&] { paintTile(*surface, screen, picture(screen.width(), screen.height(), 0)); };
            if (t % 40 != 0)
                return nullptr;
            return [&] { paintTile(*surface, video, picture(video.width(), video.height(), ++phase)); };
        case Activity::Typing:
            if (t == 0)
                return [&] { surface->patblt_solid_color(RASTEROP_COPYPEN, screen, QColor(255, 255, 255)); };
            if (t % 150 != 0)
                return nullptr;
            // The time is captured by value because it is a parameter of hostDraws, which has
            // returned by the time the drawing runs. The other captures refer to variables of
            // simulate().
            return [&, t] {
                session->pump().setLastKeyboardInputTime(t);
                const int column = characters % 20;
                const int line = std::min(characters / 20, 5);
                if (column == 0 && characters / 20 > 5) {
                    // The terminal scrolls its six lines up by one.
                    surface->ui_scrblt(QRect(0, 10, 220, 5 * 18), QPoint(0, 28), RASTEROP_COPYPEN);
                    surface->patblt_solid_color(RASTEROP_COPYPEN, QRect(0, 10 + 5 * 18, 220, 18),
                                                QColor(255, 255, 255));
                }
                paintTile(*surface, QRect(10 + column * 10, 10 + line * 18, 10, 18), glyph(characters));
                ++characters;
            };
        case Activity::Custom:
            return settings.host ? settings.host(t) : nullptr;
        }
        return nullptr;
    };

    IFrameDetection* detector = nullptr;
    bool collapsed = false;
    std::deque<std::pair<int64_t, int>> acknowledgements;
    double outstandingSum = 0;
    int64_t samples = 0;
    int64_t quietSince = -1;

    // The order within a step matters: acknowledgements, arrivals, host data, timer pass, then the
    // measurements. An acknowledgement created by an arrival is handled in the next step at the
    // earliest, even with a latency of 0.
    for (now = 0; now < settings.activeMs + settings.quietLimitMs; ++now) {
        // The browser's acknowledgements reach the server.
        while (!acknowledgements.empty() && acknowledgements.front().first <= now) {
            const QByteArray ack = "[\"c\",\"s\",[" + QByteArray::number(acknowledgements.front().second) +
                                   ",0,0,0]]";
            timed(result, [&] { session->processJSON(ack); });
            acknowledgements.pop_front();
        }
        // Messages reach the browser; it draws them and acknowledges the
        // packets.
        while (!link.inFlight.empty() && link.inFlight.front().arrival <= double(now)) {
            const Message m = link.inFlight.front();
            link.inFlight.pop_front();
            browser.receive(m.binary, m.bytes);
            result.lastArrival = now;
            if (!m.binary) {
                const int number = packetNumberOf(m.bytes);
                if (number > 0) {
                    ++result.packetsDelivered;
                    if (now < settings.activeMs)
                        ++result.packetsDeliveredWhileActive;
                    acknowledgements.emplace_back(now + settings.latencyMs, number);
                }
            }
        }
        // Host data, then the connection's timer pass.
        if (std::function<void()> draw = hostDraws(now)) {
            side->onParse = draw;
            timed(result, [&] {
                drivePass(session->hostPduPass(), true, 1, [&] {
                    side->parse();
                    return 0;
                });
            });
            // Cleared so that a later parse() without host data does not draw the same picture
            // again.
            side->onParse = nullptr;
        }
        if (now % kTickMs == 0)
            timed(result, [&] { session->OnRdpData(false, 0); });

        detector = surface->frameDetector();
        const bool collapseNow = detector && detector->getCollapseFrameMode();
        // Counts entries into the mode, not its duration: 300 steps in a row in collapse mode are
        // one episode.
        if (collapseNow && !collapsed)
            ++result.collapseEpisodes;
        collapsed = collapseNow;

        const uint64_t outstanding = flow->history().m_outstandingBytes;
        // What the server still holds plus what the link has not finished sending; bytes on their
        // way to the browser are left out.
        const uint64_t unsent = uint64_t(session->frameBuffer().size()) + link.unsent();
        result.maxUnsent = std::max(result.maxUnsent, unsent);
        result.maxLimit = std::max(result.maxLimit, flow->outstandingLimit());
        // The outstanding figures cover the active time only, so the drain does not pull the mean
        // down. The maxima of unsent bytes and of the limit above cover the whole run.
        if (now < settings.activeMs) {
            outstandingSum += double(outstanding);
            ++samples;
            if (outstanding > result.maxOutstanding) {
                result.maxOutstanding = outstanding;
                result.limitAtMaxOutstanding = flow->outstandingLimit();
            }
            // Separate maxima for both halves show whether the backlog keeps growing or has
            // settled. With activeMs at 10000 the first half is 0 to 4999.
            uint64_t& half = now < settings.activeMs / 2 ? result.maxOutstandingFirstHalf
                                                          : result.maxOutstandingSecondHalf;
            half = std::max(half, outstanding);
        }
        if (now == settings.activeMs)
            result.unsentAtStop = unsent;

        // Done once the host stopped and everything is delivered,
        // acknowledged and nothing waits in the detector, for a few ticks.
        const bool quiet = now >= settings.activeMs && link.inFlight.empty() && acknowledgements.empty() &&
                           outstanding == 0 && session->frameBuffer().isEmpty() &&
                           !(detector && detector->hasDeferredData());
        // Quiet must last 200 ms without a break, which leaves time for ten timer passes to bring
        // out something late. Quiet since 5000 ends the run at 5200, and any activity in between
        // starts the count anew.
        if (!quiet)
            quietSince = -1;
        else if (quietSince < 0)
            quietSince = now;
        else if (now - quietSince >= 10 * kTickMs)
            break;
    }

    result.stopTime = settings.activeMs;
    // Includes the quiet stretch that ended the loop, or equals activeMs plus quietLimitMs when
    // the run never settled.
    result.endTime = now;
    result.meanOutstanding = samples ? outstandingSum / double(samples) : 0;
    result.framesDetected = display->flags.framesDetected;
    result.framesSent = display->flags.framesSent;
    result.packets = uint64_t(session->output().packetCounter());
    result.browserErrors = browser.errors();
    for (int quality : side->qualities)
        ++result.jpegQualities[quality];
    compare(browser.screen(), *surface->screenImage(), result.meanDifference, result.largestDifference);
    // Some difference is allowed because JPEG loses detail. The test for 0 or more rejects
    // pictures of different sizes, whose mean of 0 would otherwise pass.
    result.converged = result.largestDifference >= 0 && result.meanDifference <= 2.0 && result.largestDifference <= 64;

    // Done after the comparison, which still needs the surface. The surface references go before
    // the session's, while the link and the result used by the socket still exist.
    side->surface.reset();
    surface.reset();
    session.reset();
    return result;
}

} // namespace linksim
