#pragma once

// The shared fixture of the session lifecycle tests: a private server
// configuration, the built-in English texts, recording stand-ins for the
// display and channel objects, and a real browser session (PortavoSession
// with its RdpApi) over a recording socket, wired to the real state
// machine.

#include "SessionFakes.h"
#include "SessionStandIns.h"
#include "ShellFakes.h"

#include "gateway/session/PortavoSession.h"
#include "gateway/websocket/PortavoStatus.h"
#include "session/RdpSession.h"
#include "session/RdpSessionServices.h"
#include "session/SessionStateMachine.h"
#include "session/SocketWrapper.h"
#include "session/Unconnected.h"
#include "shell/ServerConfiguration.h"
#include "shell/Translations.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QByteArray& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// The logged-in sessions the server's status report counts.
inline int loggedInSessions()
{
    const QRegularExpression count(QStringLiteral("<CountLoggedInSessions>(\\d+)</CountLoggedInSessions>"));
    return count.match(PortavoStatus::GetStatusDataString()).captured(1).toInt();
}

// A surface that records what the session asks of it.
class RecordingSurface : public SurfaceStandIn {
public:
    ScreenImageResult createScreenImage(const QSize& size) override
    {
        sizes.append(size);
        return SurfaceStandIn::createScreenImage(size);
    }
    QList<QSize> sizes;
};

// What the session made through its wiring.
struct MadeParts {
    std::shared_ptr<RecordingSurface> surface;
    std::shared_ptr<UnconnectedSeamless> seamless;
    int channelManagers = 0;
};

// Services whose display and channel objects are recording stand-ins,
// reported in `made` (which the caller keeps alive).
inline RdpSessionServices recordingServices(const std::shared_ptr<MadeParts>& made)
{
    RdpSessionServices services;
    std::weak_ptr<MadeParts> weak = made;
    services.display.makeSurface = [weak](SessionSurfaceView) {
        auto surface = std::make_shared<RecordingSurface>();
        if (auto m = weak.lock())
            m->surface = surface;
        return SessionSurfaces{surface, surface, nullptr};
    };
    services.channels.makeSeamless = [weak](SessionSeamlessView) {
        auto seamless = std::make_shared<UnconnectedSeamless>();
        if (auto m = weak.lock())
            m->seamless = seamless;
        return SessionSeamlessParts{seamless, nullptr};
    };
    services.channels.makeChannels = [weak](SessionChannelsView) -> std::shared_ptr<IRdpChannels> {
        if (auto m = weak.lock())
            ++m->channelManagers;
        return std::make_shared<UnconnectedChannels>();
    };
    return services;
}

// The arguments of an unmanaged server's first connection.
inline QStringList connectionArguments(const QStringList& more)
{
    QStringList list{QStringLiteral("portavo")};
    list << more;
    return list;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n"));
        LanguageTranslation::activeLanguageTranslation().loadTranslations(true);
    }
    void TearDown() override
    {
        browser.reset();
        ServerConfiguration::Reset();
    }

    void useConfiguration(const QString& ini)
    {
        const QString path = m_dir.filePath(QStringLiteral("server.ini"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini.toUtf8());
        file.close();
        ServerConfiguration::Reset();
        ServerConfiguration::SetFilename(path);
    }
    QString tempPath(const QString& name) const { return m_dir.filePath(name); }

    // A state machine on its own, without a browser session.
    std::shared_ptr<SessionStateMachine> makeMachine(const RdpSessionServices& services = {})
    {
        return std::make_shared<SessionStateMachine>(BrowserSide(), services);
    }

    using ImageCompressorFactory =
        std::function<std::shared_ptr<IImageCompressor>(std::weak_ptr<ISessionCanceller> machine)>;

    // A real browser session over a recording socket whose life cycle is the
    // real state machine wired by `services`; `clock` is the browser
    // session's (empty: the shared timer's). `makeCompressor` makes the
    // browser's image compressor (empty: none, so every image fails as a
    // missing compressor's).
    void makeBrowserSession(const RdpSessionServices& services = {}, std::function<int64_t()> clock = {},
                            ImageCompressorFactory makeCompressor = {})
    {
        socketLog = std::make_shared<sessiontest::SocketLog>();
        SessionServices gateway;
        gateway.clock = std::move(clock);
        gateway.makeStateMachine = [services](std::shared_ptr<PortavoSession> s) -> std::shared_ptr<ISessionLifecycle> {
            return std::make_shared<SessionStateMachine>(s->browserSide(), services);
        };
        gateway.makeImageCompressor = std::move(makeCompressor);
        auto fake = std::make_unique<sessiontest::FakeSocket>(socketLog);
        sessiontest::FakeSocket* socket = fake.get();
        browser = std::make_shared<PortavoSession>(std::move(fake), gateway);
        socket->session = browser.get();
        browser->init();
    }
    SessionStateMachine& machine() const { return static_cast<SessionStateMachine&>(*browser->stateMachine()); }
    RdpSession& rdp() const { return *machine().session(); }
    // The local port of the session's connection to its host, the client
    // port the host sees; 0 without a connection.
    quint16 hostClientPort() const
    {
        SocketWrapper* const host = rdp().hostConnection().mainSocket();
        return host ? host->tcpSocket().localPort() : 0;
    }

    void hello(int clientType = 0)
    {
        browser->processJSON(QByteArray(R"j(["p","h",["Nimbrel",8,0,0,0,"Mozilla/5.0 (X11)",)j")
                             + QByteArray::number(clientType) + R"j(,0,""]])j");
    }
    void configure(const QString& text)
    {
        const QJsonArray instruction{QStringLiteral("c"), QStringLiteral("c"), QJsonArray{text}};
        browser->processJSON(QJsonDocument(instruction).toJson(QJsonDocument::Compact));
    }
    // Every text message that reached the wire.
    QList<QByteArray> texts() const
    {
        QList<QByteArray> out;
        for (const sessiontest::SentFrame& f : socketLog->written + socketLog->pending)
            if (!f.binary)
                out << f.bytes;
        return out;
    }
    // The packets that carry a control message ("C","M").
    QList<QByteArray> controlMessages() const
    {
        QList<QByteArray> out;
        for (const QByteArray& t : texts())
            if (t.contains("\"C\",\"M\","))
                out << t;
        return out;
    }

    std::shared_ptr<sessiontest::SocketLog> socketLog;
    std::shared_ptr<PortavoSession> browser;

private:
    QTemporaryDir m_dir;
};
