// The inbound instruction processor over a sequence of browser messages.
// Input: records of one kind byte (bit 0: binary) and a 16-bit little-endian
// length, then that many bytes. The pool's counters must stay consistent
// whatever the messages hold, and every failure must be an exception.
#include "gateway/instructions/InstructionEndpoint.h"
#include "gateway/instructions/InstructionProcessor.h"
#include "GatewayFuzzSupport.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// Feeds a sequence of text and binary messages to one instruction processor whose endpoint
// discards what it is sent, and aborts when the processor's item counters leave their bounds. The
// quiet configuration is put in place once per process, before the first processor is built. Each
// input then gets a processor of its own, which its records share, so a later message meets the
// state that earlier ones left.
class NullEndpoint : public NB_instructions {
public:
    bool ExecuteInstruction(const QString&, const QString& name, const QList<QVariant>& args) override
    {
        for (const QVariant& a : args)
            (void)a.toByteArray();
        // Only the name "e" reports success, so an input can reach both outcomes of the call.
        return name == QLatin1String("e");
    }
    void SendKeyboardEvent(unsigned short, unsigned short, bool) override {}
    void SendMouseEvent(unsigned short, unsigned short, unsigned short, bool) override {}
    void SendSynchronizeEvent(unsigned int) override {}
    void SendFocusInEvent(short, unsigned short, unsigned short) override {}
    void SendResizeEvent(unsigned short, unsigned short) override {}
    void SendTouchUpdateEvent(short, short, short) override {}
    void SendTouchBeginEvent(short, short, short) override {}
    void SendTouchEndEvent(short, short, short) override {}
    void SendNativeRdp(const QByteArray&) override {}
    void SendChannelData(int, const QByteArray&) override {}
    void SendChannelData(const char*, const QByteArray&) override {}
    void SendPdu(int, const QByteArray&) override {}
    void SendDataPdu(int, const QByteArray&) override {}
    void SendDvcData(int, const QByteArray&) override {}
    void SendFastpathInputPdus(int, const QByteArray&) override {}
    void SendAudin(const QByteArray&) override {}
    void SendClientState(const QByteArray&) override {}
    void EndUpdate() override {}
};

bool setUp()
{
    // Static, so the directory behind the configuration path lasts until the process ends.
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
    NB_InstructionProcessor processor(std::make_unique<NullEndpoint>());
    gateway_fuzz::forEachRecord(data, size, [&](unsigned kind, const QByteArray& message) {
        // Bit 1 of the kind byte switches tracing, so kind 3 is a binary message with tracing on.
        // The setting belongs to the class and outlives this processor, so each record sets it
        // anew.
        NB_InstructionProcessor::setTraceIncomingJson(kind & 2);
        try {
            if (kind & 1)
                processor.BinaryDataReceived(message);
            else
                processor.TextDataReceived(message);
        } catch (const std::exception&) {
        }
        // Runs after a caught exception too: a rejected message must also leave the counters in
        // bounds. nextItem may equal itemCount.
        if (processor.nextItem() < 0 || processor.nextItem() > processor.itemCount()
            || processor.itemCount() > kMaxPoolItems)
            std::abort();
    });
    return 0;
}
