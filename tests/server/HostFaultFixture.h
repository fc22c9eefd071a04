#pragma once

// A browser session wired by the server's own services (its life cycle,
// flow control, sound coders and image compressor, as makeServerContext
// wires every browser session) against a scripted
// host on a loopback port: the host plays its half of the connection
// sequence under standard RDP security (it reads the client's Security
// Exchange and protects its PDUs as a real host does), and then whatever
// fault a test scripts. The browser side is the real PortavoSession over a
// recording socket; what it is sent goes to the model browser, which
// acknowledges every packet as a browser does, and the 20 ms pass of the
// server's WebSocket is run by hand (tick) so that no test waits for time.
// Every Qt message is kept, by level, for what the log holds at the
// default level (warnings and above).

#include "SessionTestSupport.h"

#include "BrowserPackets.h"

#include "ModelBrowser.h"
#include "ScriptedHost.h"

#include "harness/EventLoopWait.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "server/ServerContext.h"
#include "session/SessionStates.h"
#include "shell/IHostLink.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <time.h>

#include <deque>
#include <functional>

namespace hostfault {

// The Qt messages written while it lives, warnings and above apart from
// the rest.
class LogCapture {
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines at the default level that hold the text.
    QStringList warningsWith(const QString& text) const { return warnings.filter(text); }

    QStringList warnings;
    QStringList others;

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (!s_current)
            return;
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
            s_current->warnings << text;
        else
            s_current->others << text;
    }
    static inline LogCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// The client's bytes cut into PDUs: TPKT by its length, fast-path input
// by its one- or two-byte length (MS-RDPBCGR 2.2.9.1.1.1).
inline QVector<QByteArray> takePdus(QByteArray& buffer)
{
    QVector<QByteArray> out;
    while (buffer.size() >= 2) {
        int length = 0;
        if (uchar(buffer[0]) == 3) {
            if (buffer.size() < 4)
                break;
            length = (uchar(buffer[2]) << 8) | uchar(buffer[3]);
        } else if (uchar(buffer[1]) & 0x80) {
            if (buffer.size() < 3)
                break;
            length = ((uchar(buffer[1]) & 0x7F) << 8) | uchar(buffer[2]);
        } else {
            length = uchar(buffer[1]);
        }
        if (length < 2 || buffer.size() < length)
            break;
        out << buffer.left(length);
        buffer.remove(0, length);
    }
    return out;
}

// A fast-path update PDU (MS-RDPBCGR 2.2.9.1.2) in the clear around the
// updates, with the two-byte length form.
inline QByteArray fastPathUpdates(const QByteArray& updates)
{
    const int length = 3 + updates.size();
    return bytes({0x00, 0x80 | (length >> 8), length & 0xFF}) + updates;
}
// One TS_FP_UPDATE: updateHeader (code, fragmentation), size, data.
inline QByteArray fastPathUpdate(int code, int fragmentation, const QByteArray& data)
{
    return bytes({code | (fragmentation << 4)}) + le16(uint32_t(data.size())) + data;
}

// An uncompressed 32 bpp bitmap rectangle of one colour (MS-RDPBCGR
// 2.2.9.1.1.3.1.2.2, flags 0: rows bottom-up, no compression) in a
// slow-path Bitmap Update data PDU.
inline QByteArray solidBitmapUpdate(int left, int top, int width, int height, uint32_t rgb)
{
    QByteArray pixels;
    for (int i = 0; i < width * height; ++i)
        pixels += le32(rgb | 0xFF000000u);
    const QByteArray rect = le16(uint32_t(left)) + le16(uint32_t(top)) + le16(uint32_t(left + width - 1)) +
                            le16(uint32_t(top + height - 1)) + le16(uint32_t(width)) + le16(uint32_t(height)) +
                            le16(32) + le16(0) + le16(uint32_t(pixels.size())) + pixels;
    return host::dataPdu(2, le16(1) + le16(1) + rect);
}

// The Frame Acknowledge Capability Set (MS-RDPRFX 2.2.1.3): the host
// wants the client's frame acknowledgements.
inline QByteArray frameAcknowledgeSet()
{
    return capset(30, le32(2));
}

class HostFaultTest : public SessionTest {
protected:
    void SetUp() override
    {
        portavo::test::testApplication("server_wiring_test");
        SessionTest::SetUp();
        m_server = makeServerContext();
        ASSERT_TRUE(m_listener.listen(QHostAddress::LocalHost, 0));
    }
    void TearDown() override
    {
        browser.reset();
        SessionTest::TearDown();
    }

    // A browser session over the server's services, configured for the
    // host with `more` setup lines, connected; the host has read the
    // X.224 Connection Request.
    void connect(const QString& more = QString())
    {
        // A session of its own, and a host that starts over.
        browser.reset();
        if (m_peer)
            m_peer->abort();
        m_peer = nullptr;
        // A reconnect of the session before may have reached the host, or
        // the host may have stopped listening.
        while (m_listener.hasPendingConnections())
            m_listener.nextPendingConnection()->abort();
        if (!m_listener.isListening())
            ASSERT_TRUE(m_listener.listen(QHostAddress::LocalHost, 0));
        m_fromClient.clear();
        m_sent.clear();
        m_queue.clear();
        m_texts.clear();
        m_model = model_browser::ModelBrowser(desktop);
        script = ScriptedHost();
        makeServedBrowserSession();
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:u\nhtml password:s:p\n"
                                 "ferrow acceleration:i:0\ndesktopwidth:i:%2\ndesktopheight:i:%3\n"
                                 "session bpp:i:32\n%4")
                      .arg(m_listener.serverPort())
                      .arg(desktop.width())
                      .arg(desktop.height())
                      .arg(more));
        ASSERT_TRUE(spin([&] { return m_listener.hasPendingConnections(); }));
        m_peer = m_listener.nextPendingConnection();
        ASSERT_TRUE(spin([&] { return clientPdus().size() >= 1; })) << "no Connection Request";
        browser->profile().setImageQuality(100, 2);
    }

    // The host's PDUs up to the end of its finalization, with a Demand
    // Active of these sets, for the static channels the client announced.
    QVector<HostPdu> sequence(const QVector<QByteArray>& demandSets) const
    {
        const int channels = rdp().context() ? int(rdp().context()->channels->staticChannels().size()) : 0;
        QVector<int> ids;
        for (int i = 0; i < channels; ++i)
            ids.append(1004 + i);
        QVector<HostPdu> road = {host::connectionConfirm(), script.connectResponse(ids), host::attachUserConfirm(),
                                 host::channelJoinConfirm(host::kUserId), host::channelJoinConfirm(1003)};
        for (int id : ids)
            road.append(host::channelJoinConfirm(id));
        road.append(ScriptedHost::licenseValidClient());
        road.append(script.demandActive(demandSets));
        road += ScriptedHost::serverFinalization();
        return road;
    }
    // The Demand Active's sets: the minimal ones at 32 bpp with the desktop
    // the client asked for, as a host announces it, and `more`.
    QVector<QByteArray> sets(const QVector<QByteArray>& more = {}) const
    {
        const std::shared_ptr<rdpSettings> asked = browser ? rdp().settings() : nullptr;
        const QSize size = asked ? QSize(int(asked->DesktopWidth), int(asked->DesktopHeight)) : desktop;
        QVector<QByteArray> out = host::minimalSets();
        out[1] = host::bitmapSet(uint16_t(size.width()), uint16_t(size.height()));
        return out + more;
    }
    void hostSends(const QVector<HostPdu>& pdus)
    {
        for (const HostPdu& p : pdus)
            m_queue.push_back(p);
        serve();
    }
    void hostSends(const HostPdu& pdu) { hostSends(QVector<HostPdu>{pdu}); }
    // Raw bytes on the wire, after what is queued.
    void hostWrites(const QByteArray& raw) { hostSends(HostPdu(raw)); }

    // The session is active and has drawn a bitmap for the browser.
    void activeAndDrawn()
    {
        connect();
        ASSERT_TRUE(activate()) << report().toStdString();
        hostSends(ScriptedHost::io(solidBitmapUpdate(8, 8, 16, 16, 0x3366CC)));
        ASSERT_TRUE(spin([&] {
            tick();
            return picture().screen().pixel(12, 12) == 0xFF3366CCu;
        })) << report().toStdString();
    }
    // The protocol's Close instruction with an empty reason.
    static bool isClose(const QByteArray& text) { return text == "[\"P\",\"C\",[\"\"],\"!\"]"; }

    // The whole sequence: true once the session is Connected.
    bool activate(const QVector<QByteArray>& demandSets = {})
    {
        hostSends(sequence(demandSets.isEmpty() ? sets() : demandSets));
        return spin([&] { return state() == QLatin1String("Connected") || machine().isCancelled(); }, 10000) &&
               state() == QLatin1String("Connected");
    }

    QString state() const
    {
        SessionState* s = machine().currentState();
        return s ? s->objectName() : QString();
    }
    // Serves both ends until `done` or the bound.
    bool spin(const std::function<bool()>& done, int boundMs = 5000)
    {
        return portavo::test::spinUntil(done, boundMs, 5, [this] { serve(); });
    }
    // Serves both ends until nothing moved for a few rounds.
    void settle()
    {
        for (int quiet = 0, rounds = 0; quiet < 5 && rounds < 400; ++rounds) {
            const int before = m_moves;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            serve();
            quiet = m_moves == before ? quiet + 1 : 0;
        }
    }
    // The browser session's 20 ms pass, as the server's WebSocket runs it.
    void tick()
    {
        if (const std::shared_ptr<IHostLink> link = browser->lockHostLink())
            browser->OnRdpData(false, link->bytes_available());
        serve();
    }

    // How the host leaves: a close, a reset (SO_LINGER 0), or a half-close
    // of its sending side.
    enum class Leave { Close, Reset, HalfClose };
    void hostLeaves(Leave how)
    {
        serve();
        m_peer->flush();
        const int fd = int(m_peer->socketDescriptor());
        if (how == Leave::HalfClose) {
            ::shutdown(fd, SHUT_WR);
            return;
        }
        if (how == Leave::Reset) {
            const linger now{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        m_peer->abort();
        m_peer = nullptr;
    }
    // The host leaves in the middle of the sequence: after its first
    // `before` PDUs and the raw bytes `part` (a PDU cut short, if any).
    void hostLeavesAfter(int before, const QByteArray& part, Leave how)
    {
        hostSends(sequence(sets()).mid(0, before));
        if (!part.isEmpty())
            hostWrites(part);
        settle();
        hostLeaves(how);
    }

    // The host's port takes no connections any more: the client's next
    // connect is refused.
    void hostStopsListening() { m_listener.close(); }

    // A connection of the client waits at the host's port (a reconnect).
    bool hostDialledAgain() const { return m_listener.hasPendingConnections(); }
    // The host takes the client's next connection and starts over on it,
    // as a new host would; true once its Connection Request came.
    bool hostTakesReconnect()
    {
        if (!spin([&] { return hostDialledAgain(); }))
            return false;
        if (m_peer)
            m_peer->abort();
        m_peer = m_listener.nextPendingConnection();
        m_fromClient.clear();
        m_sent.clear();
        m_queue.clear();
        script = ScriptedHost(script.options());
        return spin([&] { return clientPdus().size() >= 1; });
    }

    // The host's socket is closed (by the client, or reset).
    bool hostSawClose() const
    {
        return !m_peer || m_peer->state() == QAbstractSocket::UnconnectedState;
    }

    // Every PDU of the client so far, as the host opened it.
    const QVector<ClientPdu>& clientPdus()
    {
        serve();
        return script.clientPdus();
    }
    // The client's PDUs on the I/O channel whose share data PDU type is
    // `pduType2` (MS-RDPBCGR 2.2.8.1.1.1.2), bodies after that header.
    QVector<QByteArray> clientDataPdus(int pduType2)
    {
        QVector<QByteArray> out;
        for (const ClientPdu& p : clientPdus()) {
            if (p.channelId != 1003 || p.body.size() < 18)
                continue;
            if ((uchar(p.body[2]) | (uchar(p.body[3]) << 8)) != 0x17)  // TS_PROTOCOL_VERSION | PDUTYPE_DATAPDU
                continue;
            if (uchar(p.body[14]) == pduType2)
                out << p.body.mid(18);
        }
        return out;
    }
    // The keyboard events of the client's fast-path input: (event code,
    // the event's bytes after its header).
    QVector<QPair<int, QByteArray>> clientKeyEvents()
    {
        QVector<QPair<int, QByteArray>> out;
        for (const ClientPdu& p : clientPdus()) {
            if (p.channelId != 0)
                continue;
            int at = 0;
            while (at < p.body.size()) {
                const int code = uchar(p.body[at]) >> 5;
                const int size = code == 0 ? 1 : code == 4 ? 2 : code == 1 ? 6 : code == 2 ? 6 : code == 3 ? 0 : -1;
                if (size < 0 || at + 1 + size > p.body.size())
                    break;
                if (code == 0 || code == 4)
                    out.append({code, p.body.mid(at + 1, size)});
                at += 1 + size;
            }
        }
        return out;
    }

    // The browser's texts so far (sent or waiting to be).
    QList<QByteArray> browserTexts()
    {
        browser->SendCurrentData("test");
        deliver();
        return m_texts;
    }
    bool browserGot(const QByteArray& text)
    {
        for (const QByteArray& t : browserTexts())
            if (t.contains(text))
                return true;
        return false;
    }
    // The texts of the browser's error messages ("C","M").
    QList<QByteArray> errorTexts()
    {
        QList<QByteArray> out;
        for (const QByteArray& t : browserTexts())
            if (t.startsWith("[\"C\",\"M\","))
                out << t;
        return out;
    }
    QString report()
    {
        return QStringLiteral("state %1\nbrowser:\n%2\nwarnings:\n%3\n")
            .arg(state(), QString::fromUtf8(browserTexts().join('\n')), log.warnings.join('\n'));
    }

    const model_browser::ModelBrowser& picture() const { return m_model; }

    ScriptedHost script;
    LogCapture log;
    // The desktop the browser's setup asks for, and the size of the host's
    // graphics surfaces. A full-screen session (the setup's default screen
    // mode) has a desktop of its own, which the host's Demand Active
    // announces.
    QSize desktop{320, 240};
    // CPU time of this thread spent in the fixture's own ends: the host's
    // protection of its PDUs and the model browser's picture. Benchmarks
    // take it off what they measure.
    double ownSeconds = 0;
    static double threadSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }

private:
    // The browser session as the server makes it, over a recording socket.
    void makeServedBrowserSession()
    {
        socketLog = std::make_shared<sessiontest::SocketLog>();
        auto fake = std::make_unique<sessiontest::FakeSocket>(socketLog);
        sessiontest::FakeSocket* socket = fake.get();
        browser = std::make_shared<PortavoSession>(std::move(fake), m_server.sessions);
        socket->session = browser.get();
        browser->init();
    }

    void serve()
    {
        if (browser)
            deliver();
        if (!m_peer)
            return;
        if (m_peer->bytesAvailable() > 0) {
            m_fromClient += m_peer->readAll();
            const QVector<QByteArray> pdus = takePdus(m_fromClient);
            if (!pdus.isEmpty()) {
                m_sent += pdus;
                script.observe(m_sent);
                ++m_moves;
            }
        }
        while (!m_queue.empty() && script.ready(m_queue.front()) &&
               m_peer->state() == QAbstractSocket::ConnectedState) {
            const double start = threadSeconds();
            const QByteArray wire = script.wire(m_queue.front());
            ownSeconds += threadSeconds() - start;
            m_peer->write(wire);
            m_peer->flush();
            m_queue.pop_front();
            ++m_moves;
        }
    }
    void deliver()
    {
        const QList<sessiontest::SentFrame> frames = socketLog->written + socketLog->pending;
        socketLog->written.clear();
        socketLog->pending.clear();
        for (const sessiontest::SentFrame& frame : frames) {
            ++m_moves;
            const double start = threadSeconds();
            m_model.receive(frame.binary, frame.bytes);
            ownSeconds += threadSeconds() - start;
            if (frame.binary)
                continue;
            m_texts << frame.bytes;
            browserpackets::acknowledge(*browser, frame.bytes);
        }
    }

    ServerContext m_server;
    QTcpServer m_listener;
    QTcpSocket* m_peer = nullptr;
    QByteArray m_fromClient;
    QVector<QByteArray> m_sent;
    std::deque<HostPdu> m_queue;
    QList<QByteArray> m_texts;
    model_browser::ModelBrowser m_model{desktop};
    int m_moves = 0;
};

} // namespace hostfault
