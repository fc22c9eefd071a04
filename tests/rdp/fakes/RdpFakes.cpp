#include "RdpFakes.h"

#include "PduBuilders.h"
#include "runtime/Stream.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace {

// Reads every byte left, so that an over-read shows up under the sanitizer.
void consume(wStreamView* s)
{
    // volatile keeps the compiler from dropping reads whose sum is otherwise unused.
    volatile unsigned sum = 0;
    while (Stream_Left(s) > 0)
        sum = sum + Stream_Get_U8(s);
}

} // namespace

// ---- host link

int FakeHostLink::read_bytes(char* data, int count)
{
    // Bytes buffered before the hang-up are still delivered. With 5 buffered and count 3,
    // successive reads give 3, 2, then -1, or 0 if the host has not hung up.
    if (hungUp && m_buffered.isEmpty())
        return -1;
    const int n = std::min(count, static_cast<int>(m_buffered.size()));
    if (n > 0)
        std::memcpy(data, m_buffered.constData(), static_cast<size_t>(n));
    m_buffered.remove(0, n);
    return n;
}

qint64 FakeHostLink::Send(const QByteArray& data)
{
    // The limit is compared with the recorded sends: at 2, with recording on and the list left
    // alone, the third send answers -1 and is not recorded.
    if (failSends || hungUp || (sendsBeforeFailure >= 0 && sent.size() >= sendsBeforeFailure))
        return -1;
    if (recordSends)
        sent.append(data);
    return data.size();
}

int FakeHostLink::writeUpstream(const char* bytes, int length)
{
    upstream.append(QByteArray(bytes, length));
    return length;
}

// ---- channels

bool FakeChannels::rdpc_channel_process(wStreamView* s, uint16_t channelId)
{
    if (consumeOnly)
        consume(s);
    else
        calls.append({QString::number(channelId), rest(s)});
    return ok;
}

void FakeChannels::addChannels(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        rdpChannelDef def;
        def.name = QByteArray(name);
        def.options = 0xC0000000;
        list.append(def);
    }
}

// ---- graphics

bool RecordingUpdate::take(const char* name, wStreamView* s)
{
    if (consumeOnly) {
        consume(s);
        return ok;
    }
    calls.append({QString::fromLatin1(name), rest(s)});
    // Leaves the stream at its end, so the caller sees the update as fully read even when the
    // answer is false.
    Stream_Skip(s, Stream_Left(s));
    return ok;
}

void RecordingUpdate::note(const char* name)
{
    if (!consumeOnly)
        calls.append({QString::fromLatin1(name), {}});
}

bool RecordingUpdate::update_recv_orders(wStreamView* s, int count)
{
    lastCount = count;
    return take("orders", s);
}

int RecordingUpdate::update_recv_surfcmds(uint32_t size, wStreamView* s)
{
    lastCount = static_cast<int>(size);
    // This reader reports by int, so ok maps to 0 and a refusal to -1.
    return take("surfcmds", s) ? 0 : -1;
}

bool FakeBulk::decompress_rdp(const uint8_t* data, uint32_t length, uint32_t flags, const uint8_t** out,
                              uint32_t* count)
{
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<int>(length));
    if (record)
        inputs.append(in);
    // Input and flags are noted before any refusal, so a test can inspect a failed call too. On
    // failure out and count stay untouched; on success out points into the output member and holds
    // only until that changes.
    lastFlags = flags;
    if (!ok)
        return false;
    if (transform && !transform(in, output))
        return false;
    *out = reinterpret_cast<const uint8_t*>(output.constData());
    *count = static_cast<uint32_t>(output.size());
    return true;
}

std::shared_ptr<IRdpUpdate> FakeConnectionGraphics::update_new(rdpRdp&)
{
    return m_factory.update;
}

void FakeConnectionGraphics::cache_new(std::shared_ptr<rdpSettings>)
{
    ++m_factory.cachesMade;
    caches = true;
}

int FakeConnectionGraphics::rdpgfx_plugin_entry(IDRDYNVC_ENTRY_POINTS* entryPoints)
{
    return m_factory.pipeline ? m_factory.pipeline(entryPoints) : 1;
}

std::shared_ptr<IRdpConnectionGraphics> FakeGraphicsFactory::connection_new(rdpContext&)
{
    auto made = std::make_shared<FakeConnectionGraphics>(*this);
    // Only a weak reference is kept, so it expires once the caller releases the connection.
    connection = made;
    return made;
}

// ---- session

void FakeSession::rdp_error(const QString& text)
{
    // Once closed, the session stays closed, even if errorsClose is switched off later.
    closed = closed || errorsClose;
    errorText = text;
    rdpErrors.append(text);
}

void FakeSession::Cancel(SessionMessageType type, const QString& details, int code)
{
    cancels.append({type, details, code});
}

void FakeSession::SetStateMessage(SessionMessageType type, const QString& details, int code)
{
    stateMessages.append({type, details, code});
}

int FakeSession::rdpc_client_parse_command_line_arguments(rdpContext&, const QStringList& a)
{
    parsedArguments = a;
    return parseResult;
}

rdpReceivers FakeSession::wiring()
{
    rdpReceivers wiring;
    // shared_from_this needs the session to be owned by a shared_ptr already.
    wiring.session = shared_from_this();
    wiring.graphics = graphics;
    wiring.channels = channelManager ? channelManager : std::shared_ptr<IRdpChannels>(channels);
    wiring.config = config;
    // The session owns its context, so a strong capture held by that context would keep both
    // alive. After the session is gone the callback answers false.
    const std::weak_ptr<FakeSession> self = shared_from_this();
    wiring.fillSettings = [self](rdpContext& context, const QStringList& arguments) {
        const std::shared_ptr<FakeSession> session = self.lock();
        return session && session->fillSettings(context, arguments);
    };
    return wiring;
}

bool FakeSession::fillSettings(rdpContext& context, const QStringList& arguments)
{
    if (hallmoor) {
        forceHallmoorSetup1(context);
        return true;
    }
    return rdpc_client_parse_command_line_arguments(context, arguments) == 0;
}

rdpContext* FakeSession::makeContext(const QStringList& arguments)
{
    rdpContext::New(wiring(), arguments);
    // The context arrives through setRdpContext, not through the result of New.
    return context.get();
}

// ---- log

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

void quietLog()
{
    // The static initialiser runs once, so later calls do not replace a handler installed in
    // between.
    static const bool once = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    (void)once;
}
