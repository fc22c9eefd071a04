#include "gateway/session/SessionServices.h"

#include <QMutex>

namespace {

// The RDP session of a browser session before anything connects it to a
// host: it holds the session's debug flags and sends nothing.
class UnconnectedRdpSession : public RdpSession {
public:
    int GetAvailableBytes() const override { return 0; }
    int writeUpstream(const char*, int) override { return -1; }
    void closeMainLayer() override {}
    SessionDebugFlags& debugFlags() override { return m_flags; }
    FrameDetector* frameDetector() override { return nullptr; }
    bool isConnected() const override { return false; }
    void clearConnected() override {}
    void markXorCursor() override {}
    RdpSetupView setupView() const override { return RdpSetupView(); }
    bool connectionImageSettings(int&, int&) const override { return false; }
    bool sendTrainingConfirm(unsigned short, unsigned short) override { return false; }
    bool sendWaveConfirm(unsigned short, unsigned char) override { return false; }

private:
    SessionDebugFlags m_flags;
};

// The state machine of a server without the session lifecycle wired in:
// the browser side works (hello, keep-alive, packets), a configure is not
// taken, and a cancel is only recorded.
class UnconfiguredStateMachine : public SessionStateMachine {
public:
    UnconfiguredStateMachine() : m_rdp(std::make_shared<UnconnectedRdpSession>()) {}
    void Cancel(int, const QString&, int) override {}
    bool Configure(std::shared_ptr<PortavoSession>, const QByteArray&) override { return false; }
    void Resize() override {}
    std::shared_ptr<RdpSession> rdpSession() const override { return m_rdp; }

private:
    std::shared_ptr<RdpSession> m_rdp;
};

// The flow control that paces nothing.
class NoFlowControl : public WebSocketsFlowControl {
public:
    void PacketSent(const PacketCreationInfo&) override {}
    void PacketAcknowledged(int) override {}
};

QMutex s_mutex;

SessionServices& storage()
{
    static SessionServices services{
        [](std::shared_ptr<PortavoSession>) -> std::shared_ptr<SessionStateMachine> {
            return std::make_shared<UnconfiguredStateMachine>();
        },
        [](PortavoSession*) -> std::unique_ptr<WebSocketsFlowControl> { return std::make_unique<NoFlowControl>(); }};
    return services;
}

} // namespace

void SessionServices::setDefault(const SessionServices& services)
{
    QMutexLocker lock(&s_mutex);
    storage() = services;
}

SessionServices SessionServices::defaults()
{
    QMutexLocker lock(&s_mutex);
    return storage();
}
