// Browser messages through the instruction processor into the server's
// instruction table and the RdpApi of a real browser session, whose RDP side
// is the server's stand-in (no host, no file transfer). Input: records of one
// kind byte (bit 0: binary) and a 16-bit little-endian length, then that many
// bytes. Frame errors are exceptions the session closes on; anything else
// escaping, a session assertion included, is a fault. The browser session
// is kept from input to input (GatewayFuzzSupport.h); an input that closed
// it gets the next one a new session.
#include "gateway/session/PortavoSession.h"
#include "GatewayFuzzSupport.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <exception>
#include <memory>

namespace {

class NullSocket : public IBrowserSocket {
public:
    void AddTextPacket(const char*, int, bool) override {}
    void AddBinaryPacket(const QByteArray&, bool) override {}
    void DoFlushDownstream() override {}
    int pendingSize() const override { return 0; }
    void DoEnableLZ4() override {}
    void StopTimer() override {}
    void OnGoodbye(const QByteArray&) override {}
    void DoSendUpstream(const QByteArray&) override {}
    void writeLog(const QString&) override {}
    QString GetWebSocketUserAgent() const override { return QString(); }
    QString GetClientID() const override { return QString(); }
    std::shared_ptr<ConnectionBudget> connectionBudget() const override { return nullptr; }
};

bool setUp()
{
    static QTemporaryDir dir;
    gateway_fuzz::useQuietConfiguration(dir.filePath(QStringLiteral("fuzz.ini")));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size > (1 << 18))
        return 0;
    static std::shared_ptr<PortavoSession>& session = *new std::shared_ptr<PortavoSession>;
    static gateway_fuzz::KeptSessionAge age;
    if (age.renew(!session || session->isClosed())) {
        session.reset();
        SessionServices services = SessionServices::unconnected();
        services.outputStock = gateway_fuzz::outputStock();
        session = std::make_shared<PortavoSession>(std::make_unique<NullSocket>(), services);
        session->init();
    }
    gateway_fuzz::forEachRecord(data, size, [&](unsigned kind, const QByteArray& message) {
        try {
            if (kind & 1)
                session->processBinary(message);
            else
                session->processJSON(message);
        } catch (const std::exception&) {
        }
    });
    return 0;
}
