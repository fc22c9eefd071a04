// Clipboard text of 1 MiB and 16 MiB each way through the real clipboard
// channel, its static channel manager and a real browser session:
//   HostToBrowser  the host's Format Data Response (CF_UNICODETEXT,
//                  UTF-16LE, in 1600-byte chunks) reassembled and handed to
//                  the browser as its D instruction (UTF-8, Base64 in a
//                  text frame);
//   BrowserToHost  the browser's C/d item (a percent-encoded "data:" URL
//                  with LF line ends) turned into the Format Data Response
//                  (CR LF, UTF-16LE) and sent in chunks to a transport that
//                  discards what it gets.
// Each iteration also times a memcpy of the same bytes and the bare Qt
// conversions the path uses (fromUtf16/toUtf8/toBase64 one way,
// fromPercentEncoding/fromUtf8/replace/utf16 the other) and reports MB/s of
// each and the ratios (target: the path at most 2x the bare conversions).

#include "PduBuilders.h"
#include "RdpFakes.h"

#include "channels/framework/AddinTable.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/IBrowserSocket.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"
#include "StandIns.h"
#include "gateway/session/Unconnected.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"
#include "settings/AddinProvider.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Text of mixed scripts with line ends: ASCII, Latin-1, Greek, CJK and a
// character beyond 16 bits, about `bytes` bytes of UTF-16.
QString sampleText(size_t bytes) {
    const QString line = QString::fromUtf8(u8"Grüße, καλημέρα, 你好 \U0001F600 plain ASCII text 0123456789\n");
    QString text;
    text.reserve(int(bytes / 2) + line.size());
    while (size_t(text.size()) * 2 < bytes)
        text += line;
    return text;
}

QByteArray utf16le(const QString& text) {
    QByteArray units;
    units.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        units.append(char(c.unicode() & 0xFF));
        units.append(char(c.unicode() >> 8));
    }
    units.append(2, '\0');
    return units;
}

// The browser's socket: counts what the session writes, keeps nothing.
class CountingSocket : public IBrowserSocket {
public:
    void AddTextPacket(const char*, int length, bool) override { pending += size_t(length); }
    void AddBinaryPacket(const QByteArray& bytes, bool) override { pending += size_t(bytes.size()); }
    void DoFlushDownstream() override {
        written += pending;
        const int count = int(pending);
        pending = 0;
        if (session)
            session->OnPendingSendCallback(count);
    }
    int pendingSize() const override { return int(pending); }
    void DoEnableLZ4() override {}
    void StopTimer() override {}
    void OnGoodbye(const QByteArray&) override {}
    void DoSendUpstream(const QByteArray&) override {}
    void writeLog(const QString&) override {}
    QString GetWebSocketUserAgent() const override { return QString(); }
    QString GetClientID() const override { return QStringLiteral("127.0.0.1"); }
    std::shared_ptr<ConnectionBudget> connectionBudget() const override { return nullptr; }

    PortavoSession* session = nullptr;
    size_t pending = 0;
    size_t written = 0;
};

// The RDP session as the browser's clipboard reaches it: the connection's
// clipboard channel.
class ClipboardSide : public RdpSideStandIn {
public:
    explicit ClipboardSide(IRdpClipboardChannel* channel) : m_channel(channel) {}
    bool hasConnectionContext() const override { return true; }
    bool hasClipboardChannel() const override { return true; }
    void cliprdr_send_format_data_response(const void* data, unsigned int length) override {
        m_channel->cliprdr_send_format_data_response(data, length);
    }

private:
    IRdpClipboardChannel* m_channel;
};

// A browser session, a connection with the real clipboard channel, and the
// browser session attached to it as the running server attaches it.
struct Connection {
    Connection() {
        quietLog();
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        SessionServices services;
        auto counting = std::make_unique<CountingSocket>();
        socket = counting.get();
        browser = std::make_shared<PortavoSession>(std::move(counting), services);
        socket->session = browser.get();
        browser->init();

        rdpChannelsLinks links;
        std::weak_ptr<PortavoSession> weak = browser;
        links.protocol = [weak]() -> std::shared_ptr<RdpApi::Protocol> {
            const auto s = weak.lock();
            return s ? rdpApiFamily(s->rdpApi(), &RdpApi::protocol) : nullptr;
        };
        links.audio = [weak]() -> std::shared_ptr<RdpApi::Audio> {
            const auto s = weak.lock();
            return s ? rdpApiFamily(s->rdpApi(), &RdpApi::audio) : nullptr;
        };
        links.clipboard = [weak]() -> std::shared_ptr<RdpApi::Clipboard> {
            const auto s = weak.lock();
            return s ? rdpApiFamily(s->rdpApi(), &RdpApi::clipboard) : nullptr;
        };
        manager = rdpc_channels_new(links);
        rdp = std::make_shared<FakeSession>();
        rdp->channelManager = manager;
        rdp->host.recordSends = false;
        rdpContext* context = rdp->makeContext();
        context->rdp()->mcs.userId = 1007;
        context->rdp()->settings()->RedirectClipboard = true;
        manager->rdpc_client_load_static_channel_addin({QStringLiteral("cliprdr")});
        manager->staticChannels()[0].channelId = 1004;
        manager->rdpc_channels_post_connect(INIT_EVENT_INTERNAL_CHANNELS);
        clipboard = manager->clipboardChannel();
        side = std::make_shared<ClipboardSide>(clipboard);
        browser->setRdpSession(RdpSide::of(side));
    }
    ~Connection() {
        browser->setRdpSession(RdpSide());
        manager.reset();
        rdp.reset();
    }
    // How much reached the browser since the last call.
    size_t takeBrowserBytes() {
        browser->SendCurrentData("bench");
        socket->DoFlushDownstream();
        const size_t n = socket->written;
        socket->written = 0;
        return n;
    }

    CountingSocket* socket = nullptr;
    std::shared_ptr<PortavoSession> browser;
    std::shared_ptr<rdpChannels> manager;
    std::shared_ptr<FakeSession> rdp;
    IRdpClipboardChannel* clipboard = nullptr;
    std::shared_ptr<ClipboardSide> side;
};

void report(benchmark::State& state, size_t bytes, double path, double copy, double bare) {
    const double mb = double(bytes) * double(state.iterations()) / 1e6;
    state.counters["MB/s"] = mb / path;
    state.counters["memcpy_MB/s"] = mb / copy;
    state.counters["bare_MB/s"] = mb / bare;
    state.counters["ratio_memcpy"] = path / copy;
    state.counters["ratio_bare"] = path / bare;
}

void BM_HostToBrowser(benchmark::State& state) {
    Connection c;
    const QByteArray units = utf16le(sampleText(size_t(state.range(0))));
    // MS-RDPECLIP 2.2.5.2 Format Data Response, CB_RESPONSE_OK, as the host
    // sends it: MS-RDPBCGR 2.2.6.1 chunks of 1600 bytes.
    const QByteArray message = le16(5) + le16(1) + le32(uint32_t(units.size())) + units;
    QVector<QByteArray> chunks;
    for (int at = 0; at < message.size(); at += 1600) {
        uint32_t flags = at == 0 ? 0x01 : 0;
        if (at + 1600 >= message.size())
            flags |= 0x02;
        chunks.append(le32(uint32_t(message.size())) + le32(flags) + message.mid(at, 1600));
    }
    QByteArray copy(message.size(), '\0');
    double path = 0, memcpyTime = 0, bare = 0;
    size_t delivered = 0;
    for (auto _ : state) {
        c.clipboard->setRequestedFormatId(13);
        auto start = Clock::now();
        for (const QByteArray& chunk : chunks) {
            wStreamView s(reinterpret_cast<const uint8_t*>(chunk.constData()), size_t(chunk.size()));
            c.manager->rdpc_channel_process(&s, 1004);
        }
        delivered = c.takeBrowserBytes();
        path += seconds(start);

        start = Clock::now();
        for (int at = 0; at < message.size(); at += 1600)
            std::memcpy(copy.data() + at, message.constData() + at, size_t(std::min(1600, message.size() - at)));
        benchmark::DoNotOptimize(copy.data());
        memcpyTime += seconds(start);

        start = Clock::now();
        const QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(units.constData()), units.size() / 2 - 1);
        const QByteArray base64 = text.toUtf8().toBase64();
        benchmark::DoNotOptimize(base64.constData());
        bare += seconds(start);
    }
    if (delivered < size_t(units.size()) / 2)
        state.SkipWithError("the text did not reach the browser");
    report(state, size_t(units.size()), path, memcpyTime, bare);
}

void BM_BrowserToHost(benchmark::State& state) {
    Connection c;
    const QString text = sampleText(size_t(state.range(0)));
    // The browser's item: "data:text/plain," and the percent-encoded UTF-8.
    const QByteArray item = "data:text/plain," + text.toUtf8().toPercentEncoding(" ,:/");
    QByteArray copy(item.size(), '\0');
    double path = 0, memcpyTime = 0, bare = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        c.browser->rdpApi()->clipboard.OnData(item);
        path += seconds(start);

        start = Clock::now();
        std::memcpy(copy.data(), item.constData(), size_t(item.size()));
        benchmark::DoNotOptimize(copy.data());
        memcpyTime += seconds(start);

        start = Clock::now();
        QString plain = QString::fromUtf8(QByteArray::fromPercentEncoding(item.mid(16)));
        plain.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        const QByteArray units(reinterpret_cast<const char*>(plain.utf16()), plain.size() * 2);
        benchmark::DoNotOptimize(units.constData());
        bare += seconds(start);
    }
    report(state, size_t(item.size()), path, memcpyTime, bare);
}

}  // namespace

BENCHMARK(BM_HostToBrowser)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserToHost)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
