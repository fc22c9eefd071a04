// Browser messages through the instruction processor into the server's
// instruction table and the RdpApi of a real browser session, whose RDP side
// is the server's stand-in (no host, no file transfer). Input: records of one
// kind byte (bit 0: binary) and a 16-bit little-endian length, then that many
// bytes. Frame errors are exceptions the session closes on; anything else
// escaping, a session assertion included, is a fault.
#include "gateway/session/PortavoSession.h"
#include "shell/ServerConfiguration.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <exception>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

class NullSocket : public BrowserSocket {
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
};

// No log file; the inbound traces on, so their masking runs too.
bool setUp()
{
    qInstallMessageHandler(quiet);
    static QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("fuzz.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write("[Logging]\nlogFilename=\n[Client]\ndebugMessagesEnabled=1\n");
    f.close();
    ServerConfiguration::SetFilename(ini);
    ServerConfiguration::Reset();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size > (1 << 18))
        return 0;
    auto session = std::make_shared<PortavoSession>(std::make_unique<NullSocket>(), SessionServices::defaults());
    session->init();
    size_t at = 0;
    while (at + 3 <= size) {
        const bool binary = data[at] & 1;
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        const QByteArray message(reinterpret_cast<const char*>(data + at), int(length));
        at += length;
        try {
            if (binary)
                session->processBinary(message);
            else
                session->processJSON(message);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
