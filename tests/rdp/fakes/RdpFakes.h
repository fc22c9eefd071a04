#pragma once

// The shared test doubles of what the RDP core declares for the layers
// above it, one per contract: the session (with its state machine's
// canceller), the host link, the browser session, the static channel
// manager and graphics decoding (update dispatcher, pointer updates, bulk
// decompressor and their factory). Each records what the core asks of it
// and answers as its public fields say; tests and fuzz targets set the
// fields, and derive only where a case needs different behaviour.

#include "ShellFakes.h"

#include "rdp/core/IBrowserSession.h"
#include "rdp/core/IRdpBulkDecompressor.h"
#include "rdp/core/ChannelDef.h"
#include "rdp/core/IRdpChannels.h"
#include "rdp/core/IRdpClipboardChannel.h"
#include "rdp/core/Context.h"
#include "rdp/core/IRdpDisplayControl.h"
#include "rdp/core/IRdpGraphicsFactory.h"
#include "rdp/core/Info.h"
#include "rdp/core/IRdpPointerReceiver.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/core/Types.h"
#include "rdp/core/IRdpUpdate.h"
#include "rdp/settings/Settings.h"
#include "shell/IHostLink.h"
#include "shell/SessionEnd.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <initializer_list>
#include <memory>

// What one consumer saw: its name and the bytes left in its stream.
struct Call {
    QString name;
    QByteArray data;
    bool operator==(const Call& o) const { return name == o.name && data == o.data; }
};


// Bytes the host has sent and the session has buffered, fed by the test in
// chunks of its choice; what the core sends is recorded. Once the host hung
// up, reads answer -1 ("closed") when the buffered bytes are used up, and
// sends fail.
class FakeHostLink : public IHostLink {
public:
    void arrive(const QByteArray& bytes) { m_buffered.append(bytes); }
    void hangUp() { hungUp = true; }
    int read_bytes(char* data, int count) override;
    int bytes_available() const override { return static_cast<int>(m_buffered.size()); }
    qint64 Send(const QByteArray& data) override;
    int writeUpstream(const char* bytes, int length) override;
    void close() override { ++closed; }

    QVector<QByteArray> sent;
    QVector<QByteArray> upstream;
    int closed = 0;
    bool failSends = false;  // the layer below refuses every send
    bool hungUp = false;
    // Sends taken before the layer below refuses the rest; -1: no limit.
    int sendsBeforeFailure = -1;
    // False: sends are taken and forgotten (benchmarks), not recorded.
    bool recordSends = true;

private:
    QByteArray m_buffered;
};

class FakeBrowserSession : public IBrowserSession {
public:
    int ClientType() const override { return clientType; }
    int NativeRdpProtocol() const override { return nativeRdpProtocol; }
    void NativeRdp(const QByteArray& pdu) override { nativeRdp.append(pdu); }
    void NativeRdpOrders(const QByteArray& orders) override { nativeOrders.append(orders); }
    void ServerDataBlocks(const QByteArray& blocks) override { dataBlocks.append(blocks); }
    void AutoReconnectCookie(const QByteArray& cookie) override { cookies.append(cookie); }
    void ControlError(const QString& text) override { errors.append(text); }

    int clientType = 0;
    int nativeRdpProtocol = 0;
    QVector<QByteArray> nativeRdp;
    QVector<QByteArray> nativeOrders;
    QVector<QByteArray> dataBlocks;
    QVector<QByteArray> cookies;
    QStringList errors;
};

// The static channel manager: a channel list the test fills, the channel
// PDUs it is handed (channel id and bytes), the add-ins it is asked to load,
// the life-cycle steps and the browser's writes it is asked for.
class FakeChannels : public IRdpChannels {
public:
    void rdpc_channels_attach(std::weak_ptr<rdpContext> c) override { context = std::move(c); }
    void rdpc_channels_pre_connect() override { ++preConnects; }
    void setPassThroughChannelId(int channelId) override { keptChannel = channelId; }
    QVector<rdpChannelDef>& staticChannels() override { return list; }
    bool rdpc_channel_process(wStreamView* s, uint16_t channelId) override;
    uint64_t rdpc_channels_refused_pdus() const override { return 0; }
    void setSession(std::weak_ptr<IRdpSession> s) override { session = std::move(s); }
    bool rdpc_client_load_static_channel_addin(const QStringList& description) override
    {
        loaded.append(description);
        return true;
    }
    void rdpc_channels_post_connect(int types) override { postConnects.append(types); }
    void rdpc_channels_on_disconnect() override { ++disconnects; }
    void rdpc_channels_close() override { ++closes; }
    bool rdpc_channels_check_fds() override { return true; }
    void rdpc_channels_free() override { ++frees; }
    bool browser_send_channel_data(int channelId, const uint8_t* data, size_t size) override
    {
        browserWrites.append({QString::number(channelId), QByteArray(reinterpret_cast<const char*>(data), int(size))});
        return ok;
    }
    bool browser_send_channel_data(const QByteArray& name, const uint8_t* data, size_t size) override
    {
        browserWrites.append({QString::fromLatin1(name), QByteArray(reinterpret_cast<const char*>(data), int(size))});
        return ok;
    }
    IRdpClipboardChannel* clipboardChannel() override { return nullptr; }
    IRdpDisplayControl* GetDispContext() override { return nullptr; }
    bool audin_receive_wave_data(uint32_t channelId, const QByteArray& wave) override
    {
        browserWrites.append({QStringLiteral("audin %1").arg(channelId), wave});
        return ok;
    }
    bool browser_write_dvc_data(uint32_t channelId, const uint8_t* data, size_t size) override
    {
        browserWrites.append(
            {QStringLiteral("dvc %1").arg(channelId), QByteArray(reinterpret_cast<const char*>(data), int(size))});
        return ok;
    }

    // Appends channels of these names with the options 0xC0000000.
    void addChannels(std::initializer_list<const char*> names);

    int preConnects = 0;
    int keptChannel = -1;
    QVector<rdpChannelDef> list;
    QVector<Call> calls;
    bool ok = true;  // what rdpc_channel_process answers
    // Reads every byte it is handed without keeping it (for fuzz targets).
    bool consumeOnly = false;
    std::weak_ptr<IRdpSession> session;
    std::weak_ptr<rdpContext> context;
    QList<QStringList> loaded;
    QVector<int> postConnects;
    int disconnects = 0;
    int closes = 0;
    int frees = 0;
    // Browser writes: the channel (id, name or "dvc <id>") and the bytes.
    QVector<Call> browserWrites;
};

// Graphics decoding's update dispatcher and pointer updates in one: every
// reader records its name and the bytes it was handed, consumes them all
// and answers `ok`; the callbacks and the engine's calls are counted.
class RecordingUpdate : public IRdpUpdate, public IRdpPointerReceiver {
public:
    void update_register_client_callbacks() override { ++registrations; }
    void DesktopResize() override { ++desktopResizes; }
    void update_post_connect() override { ++postConnects; }
    void update_set_glyph_v2_support(bool v2) override { glyphV2 = v2 ? 1 : 0; }

    bool update_recv(wStreamView* s) override { return take("update_recv", s); }
    bool update_recv_play_sound(wStreamView* s) override { return take("play_sound", s); }
    void update_reset_state() override { note("reset_state"); }
    bool update_recv_orders(wStreamView* s, int count) override;
    bool update_read_bitmap(wStreamView* s) override { return take("read_bitmap", s); }
    void BitmapUpdate() override { note("BitmapUpdate"); }
    bool update_read_palette(wStreamView* s) override { return take("read_palette", s); }
    void Palette() override { note("Palette"); }
    void Synchronize() override { note("Synchronize"); }
    int update_recv_surfcmds(uint32_t size, wStreamView* s) override;
    void BeginPaint() override { ++beginPaints; }
    void EndPaint() override { ++endPaints; }
    void SurfaceFrameAcknowledge(uint32_t frameId) override { frameAcknowledges.append(frameId); }

    bool update_recv_pointer(wStreamView* s) override { return take("pointer", s); }
    bool update_read_pointer_position(wStreamView* s) override { return take("read_position", s); }
    void PointerPosition() override { note("PointerPosition"); }
    bool update_read_pointer_color(wStreamView* s) override { return take("read_color", s); }
    void PointerColor() override { note("PointerColor"); }
    bool update_read_pointer_cached(wStreamView* s) override { return take("read_cached", s); }
    void PointerCached() override { note("PointerCached"); }
    bool update_read_pointer_new(wStreamView* s) override { return take("read_new", s); }
    void PointerNew() override { note("PointerNew"); }
    void PointerNull() override { cursors.append(QStringLiteral("null")); }
    void PointerDefault() override { cursors.append(QStringLiteral("default")); }

    // Records one reader call and consumes its bytes.
    bool take(const char* name, wStreamView* s);
    void note(const char* name);

    QVector<Call> calls;
    QStringList cursors;
    bool ok = true;
    // Reads every byte it is handed without keeping it (for fuzz targets).
    bool consumeOnly = false;
    int lastCount = -1;
    int beginPaints = 0;
    int endPaints = 0;
    int registrations = 0;
    int desktopResizes = 0;
    int postConnects = 0;
    int glyphV2 = -1;  // -1: never told
    QVector<uint32_t> frameAcknowledges;
};

// "Decompresses" by answering a fixed output, or by `transform` when set;
// records its inputs.
class FakeBulk : public IRdpBulkDecompressor {
public:
    bool decompress_rdp(const uint8_t* data, uint32_t length, uint32_t flags, const uint8_t** out,
                        uint32_t* count) override;

    QVector<QByteArray> inputs;
    QByteArray output;
    uint32_t lastFlags = 0;
    bool ok = true;
    bool record = true;
    std::function<bool(const QByteArray& in, QByteArray& out)> transform;
};

class FakeGraphicsFactory;

// Graphics decoding's part of one connection: hands out its factory's
// update dispatcher and records whether the connection has caches.
class FakeConnectionGraphics final : public IRdpConnectionGraphics {
public:
    explicit FakeConnectionGraphics(FakeGraphicsFactory& factory) : m_factory(factory) {}
    std::shared_ptr<IRdpUpdate> update_new(rdpRdp&) override;
    void cache_new(std::shared_ptr<rdpSettings>) override;
    void cache_free() override { caches = false; }
    int rdpgfx_plugin_entry(IDRDYNVC_ENTRY_POINTS* entryPoints) override;

    bool caches = false;

private:
    FakeGraphicsFactory& m_factory;
};

// Hands every engine the same graphics objects; any may be null.
class FakeGraphicsFactory : public IRdpGraphicsFactory {
public:
    std::shared_ptr<IRdpConnectionGraphics> connection_new(rdpContext&) override;
    std::shared_ptr<IRdpPointerReceiver> pointer_new(rdpRdp&) override { return pointer; }
    std::shared_ptr<IRdpBulkDecompressor> mppc_dec_new() override { return bulk; }

    std::shared_ptr<RecordingUpdate> update = std::make_shared<RecordingUpdate>();
    std::shared_ptr<RecordingUpdate> pointer = update;
    std::shared_ptr<FakeBulk> bulk;
    int cachesMade = 0;
    // Loads the graphics pipeline plugin of a connection; empty: none (1).
    std::function<int(IDRDYNVC_ENTRY_POINTS*)> pipeline;
    // The part of the connection made last.
    std::weak_ptr<FakeConnectionGraphics> connection;
};

// The RDP session and its state machine's canceller: records every end
// reason, redirect and session operation the core asks for, and answers
// from its fields. Its records (display state, redirection, cookie) are
// its own, as the real session's are.
class FakeSession : public IRdpSession, public ISessionCanceller, public std::enable_shared_from_this<FakeSession> {
public:
    // ---- state machine
    StateJumper& stateJumper() override { return slot; }
    ISessionCanceller& canceller() override { return *this; }
    bool closedByRdpProtocol() const override { return closed; }
    void rdp_error(const QString& text) override;
    void Redirect() override { ++redirects; }
    bool reconnectAllowed() const override { return reconnect; }
    void Cancel(SessionMessageType type, const QString& details, int code) override;
    void SetStateMessage(SessionMessageType type, const QString& details, int code) override;
    void ClearStateMessage() override { ++clears; }

    // ---- records
    void setRdpContext(std::shared_ptr<rdpContext> c) override { context = std::move(c); }
    rdpState* displayState() override { return &state; }
    rdpRedirection* redirection() override { return withRedirection ? &record : nullptr; }
    rdpArcCookie* autoReconnectCookie() override { return withCookie ? &cookie : nullptr; }
    void reset_R_R() override { ++resets; }
    int seamlessType() const override { return seamless; }
    void setSeamlessType(int type) override { seamless = type; }
    void setServerLacksExtendedClientData(bool lacks) override { lacksExtendedData = lacks; }
    QString CorvanFerrowClient() const override { return productName; }
    QString SharedUUID() const override { return uuid; }
    QString GetFerrowFolder() override { return dataFolder; }
    void LogonErrorInfo(uint32_t type, uint32_t data) override { logonErrors.append(qMakePair(type, data)); }

    // ---- parts
    IHostLink* hostLink() override { return withHost ? &host : nullptr; }
    QString tcp_get_address() override { return address; }
    std::shared_ptr<IBrowserSession> browserSession() override { return browser; }

    // ---- capability exchange
    void sendServerSettings() override { ++serverSettingsSent; }
    void setTitle() override { ++titles; }
    bool can_resize_local_screen() override { return canResize; }

    // ---- context life cycle
    int rdpc_client_start(std::shared_ptr<rdpContext>) override { return clientStartResult; }
    void PreConnect(rdpContext&) override { ++preConnects; }
    void mark_connected() override { ++connected; }
    void PostConnectInternalChannels(rdpContext&) override { ++postConnects; }
    void OnDisconnect(rdpContext&) override { ++disconnects; }
    void ReleaseResources(rdpContext&) override {}

    // The wiring of a context over this session: the session itself, the
    // graphics factory, the channel manager, the configuration reader and
    // the settings step (fillSettings).
    rdpReceivers wiring();
    // The settings step of a new context, as the session layer's: the
    // customer setup fill when `hallmoor` is set, else the argument parse
    // (true when it answers 0). Doubles of the settings layer replace the
    // parse with the real parser.
    bool fillSettings(rdpContext& context, const QStringList& arguments);
    virtual void forceHallmoorSetup1(rdpContext&) { ++hallmoorFills; }
    virtual int rdpc_client_parse_command_line_arguments(rdpContext&, const QStringList& a);
    // Builds a context over this session; the session keeps it. Null when
    // the context could not be built.
    rdpContext* makeContext(const QStringList& arguments = {QStringLiteral("prog")});

    // State machine.
    StateJumper slot;
    bool closed = false;
    QString errorText;         // the last rdp_error text
    QStringList rdpErrors;     // every rdp_error text
    QVector<StateMessage> cancels;
    QVector<StateMessage> stateMessages;
    int clears = 0;
    int redirects = 0;
    bool reconnect = true;
    // Whether rdp_error ends the protocol's part (closedByRdpProtocol);
    // fuzz targets may keep a session going to reach further.
    bool errorsClose = true;

    // Records.
    std::shared_ptr<rdpContext> context;
    rdpState state;
    rdpRedirection record;
    bool withRedirection = false;
    rdpArcCookie cookie;
    bool withCookie = false;
    int resets = 0;
    int seamless = 1;
    bool lacksExtendedData = false;
    QString productName = QStringLiteral("Corvan Portavo");
    QString uuid;
    QString dataFolder;
    QVector<QPair<uint32_t, uint32_t>> logonErrors;

    // Parts.
    FakeHostLink host;
    bool withHost = true;
    QString address = QStringLiteral("192.0.2.7");
    std::shared_ptr<FakeBrowserSession> browser = std::make_shared<FakeBrowserSession>();
    std::shared_ptr<FakeGraphicsFactory> graphics = std::make_shared<FakeGraphicsFactory>();
    std::shared_ptr<FakeChannels> channels;
    // A real channel manager in place of the fake (channel tests); wins
    // over `channels` when set.
    std::shared_ptr<IRdpChannels> channelManager;
    // Every configuration read takes its default unless a test says otherwise.
    rdpConfigIntReader config = [](const char*, const char*, int def) { return def; };

    // Capability exchange.
    int serverSettingsSent = 0;
    int titles = 0;
    bool canResize = true;

    // Context life cycle.
    int clientStartResult = 0;
    bool hallmoor = false;
    int hallmoorFills = 0;
    int parseResult = 0;
    QStringList parsedArguments;
    int preConnects = 0;
    int connected = 0;
    int postConnects = 0;
    int disconnects = 0;
};

// Once per process: no log output (for fuzz targets).
void quietLog();
