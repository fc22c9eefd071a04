#pragma once

// The static virtual channel manager of one RDP connection (one per
// rdpContext): it registers the channels the loaded plugins ask for (the
// protocol core announces them in the client network data and writes the
// host's channel ids into them), opens them once the connection is up,
// sends plugin data on them, puts the chunked data the host sends back
// together and hands each complete message to the owning plugin, and tells
// the plugins about the connection's life. Its operations follow the
// published virtual channel client API (VirtualChannelInit, Open, Close,
// Write with their CHANNEL_RC_* results and CHANNEL_EVENT_* events) as
// direct calls. Everything runs on the connection thread of the browser
// session.

#include "runtime/WarningEpisode.h"
#include "channels/framework/ChannelConstants.h"
#include "channels/framework/SvcPlugin.h"
#include "rdp/core/ChannelContract.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class IRdpSession;
class RdpApiAudio;
class RdpApiClipboard;
class RdpApiProtocol;
class drdynvcPlugin;
class rdpContext;
class rdpSettings;
class rdpdrPlugin;
struct wMessage;

// What the manager of a connection reaches of its session beyond the core's
// contract, handed in by the layer that makes it (src/server, from the
// session's objects). An empty member is a link the session does not give.
struct rdpChannelsLinks {
    // The browser session's families the channels send into, locked per
    // use: the protocol encoders (channel data, dynamic channels, touch),
    // the sound and the clipboard; null while the browser side is gone.
    std::function<std::shared_ptr<RdpApiProtocol>()> protocol;
    std::function<std::shared_ptr<RdpApiAudio>()> audio;
    std::function<std::shared_ptr<RdpApiClipboard>()> clipboard;
    // The session's "debugTouch" switch (false when the session is gone or
    // the link is empty): the touch channel traces its frames while it is on.
    std::function<bool()> debugTouch;
    // The host created the audio input dynamic channel with this id.
    std::function<void(uint32_t channelId)> audioInputChannelCreated;
    // A static plugin terminated: the session's link to the seamless-window
    // sending channel goes.
    std::function<void()> clearSeamlessChannel;
    // The seamless-window agent's channels: one complete message of
    // "ZODAZOR" for the session's agent protocol (false: the session is
    // gone), and the "RIRUZAD" plugin once its channel is open, which becomes
    // the session's sending channel.
    std::function<bool(wStreamView* message)> seamlessReceive;
    std::function<void(rdpSvcPlugin* plugin)> setSeamlessChannel;
    // One plain-text line of the browser session's log; nothing is written
    // while the browser session is gone.
    std::function<void(const QString& line)> writeToLog;
    // The session's logon events, locked per use; empty: none are told.
    std::weak_ptr<IRdpLogonEvents> logon;
    // The connection's sound output channel, once its browser device is
    // registered, then null when it goes: the session sends the browser's
    // training and play answers through it and drops them while it is null.
    std::function<void(IRdpSoundChannel* channel)> soundChannelChanged;
};

// Open record of one slot.
struct ChannelOpenData {
    // The published API's open-event procedure; stored, never called here
    // (received data goes to the slot's plugin).
    using OpenEventProc = void (*)(uint64_t openHandle, unsigned int event, const void* data, uint32_t length,
                                   uint32_t total, uint32_t flags);
    enum State : uint32_t { Closed = 0, Initialized = 1, Open = 2 };

    QByteArray name;
    uint64_t openHandle = 0;  // slot + 1
    uint32_t options = 0;
    uint32_t state = Closed;
    OpenEventProc openEvent = nullptr;
};

class rdpChannels final : public IRdpChannels {
public:
    // The published API's init-event procedure (an externally initialised
    // channel); stored, never called here.
    using InitEventProc = void (*)(void* initHandle, unsigned int event, const void* data, uint32_t length);

    explicit rdpChannels(rdpChannelsLinks links = {});
    ~rdpChannels() override;
    rdpChannels(const rdpChannels&) = delete;
    rdpChannels& operator=(const rdpChannels&) = delete;

    // ---- IRdpChannels
    void rdpc_channels_attach(std::weak_ptr<rdpContext> context) override;
    void rdpc_channels_pre_connect() override;
    void setPassThroughChannelId(int channelId) override;
    QVector<rdpChannelDef>& staticChannels() override { return m_channels; }
    bool rdpc_channel_process(wStreamView* s, uint16_t channelId) override;
    uint64_t rdpc_channels_refused_pdus() const override { return m_refusedPdus; }
    void setSession(std::weak_ptr<IRdpSession> session) override { m_session = std::move(session); }
    bool rdpc_client_load_static_channel_addin(const QStringList& arguments) override;
    void rdpc_channels_post_connect(int types) override;
    void rdpc_channels_on_disconnect() override;
    void rdpc_channels_close() override;
    bool rdpc_channels_check_fds() override { return true; }
    void rdpc_channels_free() override;
    bool browser_send_channel_data(int channelId, const uint8_t* data, size_t size) override;
    bool browser_send_channel_data(const QByteArray& name, const uint8_t* data, size_t size) override;
    bool browser_write_dvc_data(uint32_t channelId, const uint8_t* data, size_t size) override;
    IRdpClipboardChannel* clipboardChannel() override { return clipboard; }
    IRdpDisplayControl* GetDispContext() override { return dispClient; }
    bool audin_receive_wave_data(uint32_t channelId, const QByteArray& wave) override;

    // ---- the channel API (CHANNEL_RC_* results, failures logged)
    // Registers the one definition (every plugin registers one) at the next
    // slot; *initHandle receives the slot's init handle.
    unsigned int VirtualChannelInitEx(void** initHandle, tagCHANNEL_DEF* definitions, int count, uint32_t version,
                                      InitEventProc initProc);
    unsigned int VirtualChannelOpenEx(void* initHandle, uint64_t* openHandle, const QByteArray& name,
                                      ChannelOpenData::OpenEventProc openEvent);
    unsigned int VirtualChannelCloseEx(uint64_t openHandle);
    // Sends the bytes at once on the channel (the caller keeps them), then
    // reports the write as complete. A send the transport refuses answers
    // CHANNEL_RC_NOT_CONNECTED without the write-complete event.
    unsigned int VirtualChannelWriteEx(uint64_t openHandle, const uint8_t* data, uint32_t length, void* userData);
    // Hands the message to the client side, which frees it.
    unsigned int VirtualChannelEventPushEx(uint64_t openHandle, wMessage* message);
    // One received chunk for the plugin of the open handle; the receive
    // result (1 kept or handled, 0 dropped or refused).
    int VirtualChannelOpenEventEx(uint64_t openHandle, unsigned int event, const void* data, uint32_t dataLength,
                                  uint32_t totalLength, uint32_t flags, uint32_t channelId);

    // A bare plugin for a channel registered with an init procedure.
    rdpSvcPlugin* rdpc_channels_client_init_external_addin(const QByteArray& name);

    // One received chunk of the channel with that MCS id (the protocol
    // core's CHANNEL_PDU_HEADER values); the receive result.
    int rdpc_channels_data(uint32_t channelId, const uint8_t* data, uint32_t length, uint32_t flags,
                           uint32_t totalLength);
    // Tells every plugin in slot order (when types include internal
    // channels); after TERMINATED the plugins are deleted.
    void SendInitEventToAllChannels(int types, unsigned int event, const void* data, uint32_t length);

    // ---- lookups (the first match among the used slots)
    // The slot of an open handle, or -1.
    int rdpc_channels_find_by_open_handle(uint64_t openHandle) const;
    ChannelOpenData* rdpc_channels_find_channel_open_data_by_name(const QByteArray& name);
    rdpChannelDef* rdpc_channels_find_channel_by_id(uint32_t channelId);
    int find_channel_index_by_id(uint32_t channelId) const;
    rdpChannelDef* rdpc_channels_find_channel_by_name(const QByteArray& name);
    rdpSvcPlugin* svc_plugin_find_by_init_handle(void* initHandle) const;
    rdpSvcPlugin* svc_plugin_find_by_open_handle(uint64_t openHandle) const;

    // ---- the plugin table
    // Appends at the next slot (the channel count grows by one) and gives
    // the plugin its open handle; the manager owns it from here on. False
    // when every slot is taken.
    bool svc_plugin_add(rdpSvcPlugin* plugin);
    // Empties the plugin's slot; the plugin is not deleted.
    void svc_plugin_remove(rdpSvcPlugin* plugin);
    // Registers the plugin's definition and appends it; false (logged) when
    // the registration is refused.
    bool svc_plugin_init(rdpSvcPlugin* plugin);

    // The client side of VirtualChannelEventPushEx: frees the message.
    void qt_process_channel_event(wMessage* message);
    void qt_process_channel_event() {}

    // ---- what plugins reach through their manager
    std::shared_ptr<rdpContext> context() const { return m_context.lock(); }
    std::shared_ptr<IRdpSession> session() const;
    std::shared_ptr<rdpSettings> settings() const { return m_settings.lock(); }
    // The session's browser families; null when they are gone.
    std::shared_ptr<RdpApiProtocol> protocolLink() const;
    std::shared_ptr<RdpApiAudio> audioLink() const;
    std::shared_ptr<RdpApiClipboard> clipboardLink() const;
    const rdpChannelsLinks& links() const { return m_links; }
    // The connection is in pass-through mode (the browser speaks RDP itself
    // and gets every channel's data raw, except the sound channel's).
    bool passThrough() const;
    bool connected() const { return m_connected != 0; }
    int channelCount() const { return m_count; }
    rdpSvcPlugin* plugin(int slot) const;
    const ChannelOpenData& openData(int slot) const { return m_open[slot]; }

    // Well-known plugins, set by each when it is built (and cleared when it
    // goes), read by the browser-facing code.
    IRdpClipboardChannel* clipboard = nullptr;
    IRdpSoundChannel* sound = nullptr;
    rdpdrPlugin* deviceRedirection = nullptr;
    drdynvcPlugin* drdynvc = nullptr;
    // The display-control channel's context (set by its plugin) and, while
    // that channel is open, the connection's display-control client.
    IRdpDisplayControl* dispContext = nullptr;
    IRdpDisplayControl* dispClient = nullptr;

    // Sees each whole message of a channel as the host takes it (after a
    // successful write) and as it is handed to the channel's plugin, so a
    // test can record what crossed a channel with a real host; empty: no
    // one is told.
    std::function<void(const QByteArray& channel, bool fromHost, const uint8_t* data, size_t size)>
        messageObserver;

private:
    bool slotInUse(uint64_t openHandle) const { return openHandle >= 1 && openHandle <= uint64_t(m_count); }
    void deletePlugins();
    // Bytes the plugins' reassembly buffers hold together.
    size_t heldBytes() const;
    // Before a chunk goes to `plugin`: the room its message may take
    // within kMaxStaticHeldBytes. After it: one warning when that dropped it.
    void limitRoom(rdpSvcPlugin* plugin) const;
    void noteRoomRefused(const rdpSvcPlugin* plugin);

    rdpChannelsLinks m_links;
    int m_count = 0;
    QVector<rdpChannelDef> m_channels;
    std::array<rdpSvcPlugin*, kStaticChannelSlots> m_plugins{};  // owned
    struct InitData {
        void* pInterface = nullptr;
        void* initHandle = nullptr;
    };
    int m_initCount = 0;
    std::array<InitData, kStaticChannelSlots> m_init{};
    std::array<ChannelOpenData, kStaticChannelSlots> m_open{};
    // Each slot points back at the manager; slot i's address is the init
    // handle of the plugin registered at i.
    std::array<rdpChannels*, kStaticChannelSlots> m_initHandles{};
    std::weak_ptr<rdpSettings> m_settings;
    std::weak_ptr<IRdpSession> m_session;
    std::weak_ptr<rdpContext> m_context;
    int m_connected = 0;
    uint64_t m_refusedPdus = 0;
    bool m_heldLimitWarned = false;
    // The browser's channel data for channels it does not serve: one
    // warning a run of it, ended by data that goes to the host.
    WarningEpisode m_browserRefused;
    // Held while an add-in's entry function runs.
    std::mutex m_loadMutex;
};

// A manager for one connection.
std::shared_ptr<rdpChannels> rdpc_channels_new(rdpChannelsLinks links = {});
