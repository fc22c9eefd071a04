#pragma once

// The base of every static channel plugin, and what a static channel entry
// function is handed.
//
// A plugin is built by its entry function (a row of the add-in table) with
// the entry points it was given; the base constructor registers the
// plugin's one channel with the manager of the entry points and appends the
// plugin to it, and from then on the manager owns the plugin: it tells it
// the connection's events, hands it each complete message of its channel
// and deletes it when the channel terminates. Write an entry function as
//
//     int cliprdr_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints) {
//         return svc_plugin_entry<cliprdrPlugin>(entryPoints);
//     }
//
// The four handlers are plain function fields the derived plugin sets in
// its constructor; each may stay empty.

#include "channels/framework/ChannelReassembly.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>

class rdpChannels;
struct wMessage;
struct wStream;
struct wStreamView;

// One channel definition as a plugin registers it (MS-RDPBCGR
// 2.2.1.3.4.1.1): at most 7 characters of name, and the options.
struct tagCHANNEL_DEF {
    QByteArray name;
    uint32_t options = 0;
};

// The published client API's entry point record: its size and version and
// four procedure slots, left empty here (plugins call the manager).
struct tagCHANNEL_ENTRY_POINTS {
    uint64_t cbSize = 72;
    uint64_t protocolVersion = 1;
    void* pVirtualChannelInit = nullptr;
    void* pVirtualChannelOpen = nullptr;
    void* pVirtualChannelClose = nullptr;
    void* pVirtualChannelWrite = nullptr;
};

// What every static channel entry function is handed.
struct CHANNEL_ENTRY_POINTS_EX : tagCHANNEL_ENTRY_POINTS {
    // The add-in's arguments; the first is the channel name.
    QStringList args;
    // The manager the plugin registers with (not owned).
    rdpChannels* channels = nullptr;
};

class rdpSvcPlugin {
public:
    using ConnectHandler = void (*)(rdpSvcPlugin* plugin);
    // One complete message of the channel, positioned at its start and
    // valid during the call only; the answer goes to the protocol core
    // (0: the PDU counts as failed, or in pass-through mode goes raw to the
    // browser).
    using ReceiveHandler = int (*)(rdpSvcPlugin* plugin, wStreamView* message);
    using EventHandler = void (*)(rdpSvcPlugin* plugin, wMessage* message);
    using TerminateHandler = void (*)(rdpSvcPlugin* plugin);

    // Registers a channel named with up to 7 characters of `name`, with the
    // options (the initialized bit is added), with the entry points'
    // manager, and appends the plugin to it. registered() tells whether
    // the manager took it.
    rdpSvcPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints, const QByteArray& name, uint32_t options);
    // A bare plugin for a channel initialised from outside: appended to
    // the manager without a registration, and told no life-cycle events.
    rdpSvcPlugin(rdpChannels* manager, const QByteArray& name, uint32_t options);
    // Leaves the manager's table if it is still in it.
    virtual ~rdpSvcPlugin();

    rdpSvcPlugin(const rdpSvcPlugin&) = delete;
    rdpSvcPlugin& operator=(const rdpSvcPlugin&) = delete;

    bool registered() const { return m_registered; }

    // Sends the stream's bytes from its start to its position on the
    // channel, at once; the stream stays the caller's. A CHANNEL_RC code,
    // logged when it is not 0.
    unsigned int svc_plugin_send(wStream* s);
    // Pushes an event to the client side, which frees it; a CHANNEL_RC
    // code (the caller keeps the message when it is not 0).
    unsigned int svc_plugin_send_event(wMessage* message);

    // ---- driven by the manager
    void VirtualChannelInitEvent(unsigned int event, const void* data, uint32_t length);
    void svc_plugin_process_connected();
    void svc_plugin_process_terminated();

    CHANNEL_ENTRY_POINTS_EX channelEntryPoints;
    rdpChannels* channels = nullptr;
    tagCHANNEL_DEF channelDef;
    // The MCS channel id of the last chunk received.
    uint32_t channelId = 0;
    // Bare plugins for externally initialised channels.
    bool external = false;
    // The browser serves this channel: its data goes to the browser as it
    // comes, and the browser may write on it.
    bool proxied = false;

    ConnectHandler connect_callback = nullptr;
    ReceiveHandler receive_callback = nullptr;
    EventHandler event_callback = nullptr;
    TerminateHandler terminate_callback = nullptr;

    // The message being received.
    ChannelMessageAssembler reassembly;

    void* initHandle = nullptr;
    uint64_t openHandle = 0;

private:
    bool m_registered = false;
};

// Builds a plugin of type T (a constructor taking the entry points first)
// and leaves it to the manager: 1 when the manager took it, 0 (the plugin
// deleted again, its refusal logged) when not.
template <class T, class... Args>
int svc_plugin_entry(CHANNEL_ENTRY_POINTS_EX* entryPoints, Args&&... args) {
    auto plugin = std::make_unique<T>(entryPoints, std::forward<Args>(args)...);
    if (!plugin->registered())
        return 0;
    plugin.release();  // owned by the manager from here on
    return 1;
}
