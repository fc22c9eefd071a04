/*
 * Keeps the plugins, listeners and open channels of one connection's dynamic virtual channels and
 * routes the host's requests by channel id. Add-ins are loaded first and register their plugins;
 * dvcman_init then lets those plugins create listeners; a create request is matched to listeners
 * by name and, once accepted, becomes an open channel. Incoming fragments pass through the
 * channel's reassembly, and only complete messages reach the plugin's callback. Plugins call back
 * through function pointers to static functions here. Teardown closes channels before it drops
 * listeners and terminates plugins.
 */
#include "channels/framework/Dvcman.h"

#include "channels/framework/ChannelLog.h"
#include "channels/framework/ChannelProxy.h"
#include "channels/framework/Drdynvc.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/RdpApiProtocol.h"
#include "rdp/core/IRdpSession.h"
#include "settings/AddinProvider.h"
#include "channels/framework/DvcmanListener.h"
#include "channels/framework/DvcmanChannel.h"

#include <algorithm>

// Plugins see only the base record, so its pointers are filled with static functions that cast
// back to DVCMAN. The cast needs a manager built here, not a bare IWTSVirtualChannelManager.
DVCMAN::DVCMAN(drdynvcPlugin* plugin) : m_plugin(plugin) {
    CreateListener = &DVCMAN::dvcman_create_listener;
    GetChannelId = &DVCMAN::dvcman_get_channel_id;
    FindChannelById = &DVCMAN::dvcman_find_channel;
}

DVCMAN::~DVCMAN() {
    dvcman_free();
}

// ---- plugins ----------------------------------------------------------------------------------

bool DVCMAN::dvcman_load_addin(const QStringList& arguments, rdpChannels* channels) {
    if (arguments.isEmpty())
        return false;
    const QString& name = arguments.first();
    IDRDYNVC_ENTRY_POINTS entryPoints;
    entryPoints.RegisterPlugin = &DVCMAN::dvcman_register_plugin;
    entryPoints.GetPlugin = &DVCMAN::dvcman_get_plugin;
    entryPoints.GetPluginData = &DVCMAN::dvcman_get_plugin_data;
    entryPoints.dvcman = this;
    entryPoints.args = arguments;
    entryPoints.channels = channels;
    if (channels)
        entryPoints.settings = channels->settings();

    // A trailing STR_PROXY argument selects the browser's proxy entry, except for the three names
    // listed, which load their own add-in even then.
    const bool proxy = arguments.last() == STR_PROXY && name != STR_DVC_DISP && name != STR_DVC_GFX &&
                       name != STR_DVC_TOUCH;
    PDVC_PLUGIN_ENTRY entry = proxy
                                  ? &serverProxy_DVCPluginEntry
                                  : rdpc_load_channel_addin_entry(name, QString(), QString(), RDPC_ADDIN_CHANNEL_DYNAMIC)
                                        .dvcPlugin;
    // The entry registers its plugins through the record, so the growth of m_plugins shows which
    // are its own. With 3 plugins before and 1 registered by the entry, index 3 is the new one.
    const size_t before = m_plugins.size();
    if (!entry || entry(&entryPoints) != 0) {
        CHANNEL_WARN() << "failed to load" << name;
        return false;
    }
    // Marked only after the entry has returned, so dvcman_init must come later: listeners get
    // their proxied flag from m_proxies while Initialize runs.
    if (proxy) {
        for (size_t i = before; i < m_plugins.size(); ++i)
            m_proxies.insert(m_plugins[i]);
    }
    return true;
}

void DVCMAN::dvcman_init() {
    // A copy: an Initialize may register further plugins.
    const std::vector<IWTSPlugin*> plugins = m_plugins;
    for (IWTSPlugin* plugin : plugins) {
        if (!plugin->Initialize)
            continue;
        // Set around the call so that dvcman_create_listener can tell whose listener it is making.
        // A listener created outside Initialize finds null here and is not marked proxied.
        m_initializing = plugin;
        plugin->Initialize(plugin, this);
        m_initializing = nullptr;
    }
}

// Reached through entryPoints->RegisterPlugin; entryPoints->dvcman leads back to the manager.
// Returns 0 when the plugin was added and 1 when the table is full; a plugin refused that way is
// not stored and gets neither Initialize nor Terminated.
int DVCMAN::dvcman_register_plugin(IDRDYNVC_ENTRY_POINTS* entryPoints, const char* name, IWTSPlugin* plugin) {
    auto* manager = static_cast<DVCMAN*>(entryPoints->dvcman);
    if (manager->m_plugins.size() >= size_t(kMaxDvcPlugins)) {
        qWarning("Warning %s (%d): Maximum DVC plugin number reached.\n", "dvcman_register_plugin", 127);
        return 1;
    }
    plugin->name = QByteArray(name);
    manager->m_plugins.push_back(plugin);
    return 0;
}

IWTSPlugin* DVCMAN::dvcman_get_plugin(const QByteArray& name) const {
    for (IWTSPlugin* plugin : m_plugins) {
        if (plugin->name == name)
            return plugin;
    }
    return nullptr;
}

IWTSPlugin* DVCMAN::dvcman_get_plugin(IDRDYNVC_ENTRY_POINTS* entryPoints, const char* name) {
    return static_cast<DVCMAN*>(entryPoints->dvcman)->dvcman_get_plugin(QByteArray(name));
}

const QStringList* DVCMAN::dvcman_get_plugin_data(IDRDYNVC_ENTRY_POINTS* entryPoints) {
    return &entryPoints->args;
}

// ---- listeners ----------------------------------------------------------------------------

namespace {

int listener_get_configuration(IWTSListener*, void** configuration) {
    if (configuration)
        *configuration = nullptr;
    return 1;
}

}  // namespace

// A name may be registered more than once; dvcman_create_channel offers a new channel to such
// listeners in the order they were made. The callback stays the plugin's and is not deleted with
// the listener.
int DVCMAN::dvcman_create_listener(IWTSVirtualChannelManager* base, const char* channelName, uint32_t flags,
                                   IWTSListenerCallback* callback, IWTSListener** listener) {
    auto* manager = static_cast<DVCMAN*>(base);
    if (manager->m_listeners.size() >= size_t(kMaxDvcListeners)) {
        qWarning("Warning %s (%d): Maximum DVC listener number reached.\n", "dvcman_create_listener", 90);
        return 1;
    }
    auto made = std::make_unique<DVCMAN_LISTENER>();
    made->GetConfiguration = &listener_get_configuration;
    made->manager = manager;
    made->channelName = QByteArray(channelName);
    made->flags = flags;
    made->callback = callback;
    made->proxied = manager->m_initializing && manager->m_proxies.count(manager->m_initializing) > 0;
    // The caller gets a borrowed pointer. It stays valid when m_listeners grows, because the
    // vector moves the unique_ptr and not the listener, and it ends with dvcman_free.
    if (listener)
        *listener = made.get();
    manager->m_listeners.push_back(std::move(made));
    return 0;
}

// ---- channels ---------------------------------------------------------------------------------

uint32_t DVCMAN::dvcman_get_channel_id(IWTSVirtualChannel* channel) {
    return channel ? static_cast<DVCMAN_CHANNEL*>(channel)->channelId : 0;
}

IWTSVirtualChannel* DVCMAN::dvcman_find_channel(IWTSVirtualChannelManager* manager, uint32_t channelId) {
    return static_cast<DVCMAN*>(manager)->dvcman_find_channel_by_id(channelId);
}

// At most one entry can match, since dvcman_create_channel refuses an id that is already open. The
// result is borrowed and dies when the channel closes.
DVCMAN_CHANNEL* DVCMAN::dvcman_find_channel_by_id(uint32_t channelId) const {
    for (DVCMAN_CHANNEL* channel : m_channels) {
        if (channel->channelId == channelId)
            return channel;
    }
    return nullptr;
}

// Fails with 1 once the channel has no manager, which is the state dvcman_free puts it in before
// OnClose runs; a plugin that writes from there gets an error and nothing is sent.
int DVCMAN::dvcman_write_channel(IWTSVirtualChannel* base, uint32_t size, const uint8_t* data, void*) {
    auto* channel = static_cast<DVCMAN_CHANNEL*>(base);
    drdynvcPlugin* plugin = channel->manager ? channel->manager->m_plugin : nullptr;
    return plugin ? plugin->drdynvc_write_data(channel->channelId, data, size) : 1;
}

void DVCMAN::removeChannel(DVCMAN_CHANNEL* channel) {
    m_channels.erase(std::remove(m_channels.begin(), m_channels.end(), channel), m_channels.end());
}

// A close from the plugin and one from the host both end here. The channel leaves the list first,
// so lookups during OnClose no longer find it, and it is deleted last, so the plugin can still use
// the pointer inside OnClose but not afterwards.
int DVCMAN::dvcman_channel_close(IWTSVirtualChannel* base) {
    auto* channel = static_cast<DVCMAN_CHANNEL*>(base);
    if (channel->manager)
        channel->manager->removeChannel(channel);
    IWTSVirtualChannelCallback* callback = channel->callback;
    channel->callback = nullptr;
    if (callback && callback->OnClose)
        callback->OnClose(callback);
    delete channel;
    return 0;
}

size_t DVCMAN::heldBytes() const {
    size_t held = 0;
    for (const DVCMAN_CHANNEL* channel : m_channels)
        held += channel->reassembly.heldCapacity();
    return held;
}

// The channel must be in m_channels, or the subtraction could wrap. If the others hold 10 MiB,
// this one may use kMaxChannelMessageBytes plus 6 MiB; once the others reach kMaxHeldBytes its
// room is 0.
void DVCMAN::limitRoom(DVCMAN_CHANNEL* channel) const {
    const size_t others = heldBytes() - channel->reassembly.heldCapacity();
    channel->reassembly.setRoomLimit(others < kMaxHeldBytes ? kMaxHeldBytes - others : 0);
}

void DVCMAN::noteRoomRefused(const DVCMAN_CHANNEL* channel) {
    if (!channel->reassembly.roomRefused() || m_heldLimitWarned)
        return;
    m_heldLimitWarned = true;
    CHANNEL_WARN() << "channel" << channel->channelName.constData()
                   << ": the unfinished messages of all dynamic channels would hold more than" << kMaxHeldBytes
                   << "bytes: message dropped";
}

bool DVCMAN::dvcman_create_channel(uint32_t channelId, const QByteArray& name) {
    rdpChannels* channels = m_plugin ? m_plugin->channels : nullptr;
    // A channel id names one open channel: a second create for it is
    // answered with a failing CreationStatus (MS-RDPEDYC 2.2.2.2) and leaves
    // the open one as it is.
    if (dvcman_find_channel_by_id(channelId)) {
        if (!m_duplicateWarned) {
            m_duplicateWarned = true;
            CHANNEL_WARN() << "create for channel id" << channelId << "(" << name.constData()
                           << "), which is open already: refused";
        }
        return false;
    }
    if (m_channels.size() >= kMaxChannels) {
        if (!m_channelLimitWarned) {
            m_channelLimitWarned = true;
            CHANNEL_WARN() << "create for channel" << name.constData() << "refused:" << kMaxChannels
                           << "dynamic channels are open";
        }
        return false;
    }
    for (const auto& listener : m_listeners) {
        if (listener->channelName != name)
            continue;
        // Built for each listener tried and deleted on refusal, so it enters m_channels only after
        // acceptance. While the plugin decides, a lookup by this id finds nothing.
        auto* channel = new DVCMAN_CHANNEL();
        channel->Write = &DVCMAN::dvcman_write_channel;
        channel->Close = &DVCMAN::dvcman_channel_close;
        channel->status = 0;
        channel->manager = this;
        channel->channelId = channelId;
        channel->channelName = name;
        channel->reassembly.setLabel(name);
        if (channel_name_is(name, STR_DVC_CHANNEL_NAME_AUDIO_INPUT) && channels) {
            if (const auto& created = channels->links().audioInputChannelCreated)
                created(channelId);
        }

        // accept starts at 1, so a plugin accepts by returning 0 and leaving it alone, and refuses
        // by a nonzero result or by setting accept to 0. A listener without a connection function
        // counts as a refusal.
        int accept = 1;
        IWTSVirtualChannelCallback* callback = nullptr;
        const int result = listener->callback && listener->callback->OnNewChannelConnection
                               ? listener->callback->OnNewChannelConnection(listener->callback, channel, nullptr,
                                                                            &accept, &callback)
                               : 1;
        if (result != 0 || !accept) {
            CHANNEL_WARN() << "channel rejected by plugin" << name.constData();
            delete channel;
            continue;
        }
        channel->status = 0;
        channel->callback = callback;
        channel->proxied = listener->proxied;
        m_channels.push_back(channel);
        if (m_plugin)
            m_plugin->context()->OnChannelConnected(name);
        // In pass-through mode the browser is told of the channel and its id; otherwise it only
        // learns that touch is available.
        if (channels && channels->session()) {
            if (auto browser = channels->protocolLink()) {
                if (channels->passThrough())
                    browser->DvcCreate(int(channelId), name);
                else if (channel_name_is(name, STR_DVC_CHANNEL_NAME_TOUCH))
                    browser->MultiTouchSupported();
            }
        }
        return true;
    }
    return false;
}

int DVCMAN::dvcman_open_channel(uint32_t channelId) {
    DVCMAN_CHANNEL* channel = dvcman_find_channel_by_id(channelId);
    if (!channel) {
        if (m_unknownChannel.refused())
            CHANNEL_WARN() << "channel_id:" << channelId << "not found!";
        return 1;
    }
    m_unknownChannel.taken();
    if (channel->status == 0 && channel->callback && channel->callback->OnOpen)
        channel->callback->OnOpen(channel->callback);
    return 0;
}

int DVCMAN::dvcman_close_channel(uint32_t channelId) {
    DVCMAN_CHANNEL* channel = dvcman_find_channel_by_id(channelId);
    if (!channel) {
        if (m_unknownChannel.refused())
            qWarning("Warning %s (%d): ChannelId %d not found!\n", "dvcman_close_channel", 431, int(channelId));
        return 1;
    }
    m_unknownChannel.taken();
    channel->reassembly.reset();
    if (channel->status == 0) {
        // Reported before the close, because dvcman_channel_close deletes the channel and its name
        // with it.
        if (m_plugin)
            m_plugin->context()->OnChannelDisconnected(channel->channelName);
        dvcman_channel_close(channel);
    }
    return 0;
}

// The first fragment may already hold the whole message, which is then delivered at once. The
// return value speaks only of the id: a dropped fragment and the callback's own answer both give
// true.
bool DVCMAN::dvcman_receive_channel_data_first(uint32_t channelId, uint64_t total, const uint8_t* data,
                                               size_t size) {
    DVCMAN_CHANNEL* channel = dvcman_find_channel_by_id(channelId);
    if (!channel) {
        if (m_unknownChannel.refused())
            qWarning("Warning %s (%d): ChannelId %d not found!\n", "dvcman_receive_channel_data_first", 456,
                     int(channelId));
        return false;
    }
    m_unknownChannel.taken();
    limitRoom(channel);
    const auto result = channel->reassembly.addDataFirst(data, size, total);
    noteRoomRefused(channel);
    if (result == ChannelMessageAssembler::Result::Complete && channel->callback &&
        channel->callback->OnDataReceived) {
        channel->callback->OnDataReceived(channel->callback, static_cast<uint32_t>(channel->reassembly.messageSize()),
                                          channel->reassembly.messageData());
    }
    return true;
}

int DVCMAN::dvcman_receive_channel_data(uint32_t channelId, const uint8_t* data, size_t size) {
    DVCMAN_CHANNEL* channel = dvcman_find_channel_by_id(channelId);
    if (!channel) {
        if (m_unknownChannel.refused())
            CHANNEL_WARN() << "ChannelId" << channelId << "not found!";
        return 1;
    }
    m_unknownChannel.taken();
    limitRoom(channel);
    const auto result = channel->reassembly.addData(data, size);
    noteRoomRefused(channel);
    switch (result) {
    case ChannelMessageAssembler::Result::Incomplete:
        return 0;
    case ChannelMessageAssembler::Result::Dropped:
        return 1;
    case ChannelMessageAssembler::Result::Complete:
        break;
    }
    if (!channel->callback || !channel->callback->OnDataReceived)
        return 0;
    // The data pointer is lent for the call only, since later fragments go into the same
    // reassembly; a plugin has to copy what it keeps.
    return channel->callback->OnDataReceived(channel->callback, static_cast<uint32_t>(channel->reassembly.messageSize()),
                                             channel->reassembly.messageData());
}

// Channels go first, while the plugins behind their callbacks still exist; plugins go last, as
// Terminated makes them delete themselves. A second run finds the lists empty and does nothing, so
// the destructor may call it again.
void DVCMAN::dvcman_free() {
    // Closing runs the plugins' OnClose, which may delete their callbacks.
    while (!m_channels.empty()) {
        // Popped before closing, and the back is read afresh each time, so the loop stays valid if
        // OnClose closes other channels.
        DVCMAN_CHANNEL* channel = m_channels.back();
        m_channels.pop_back();
        channel->manager = nullptr;
        dvcman_channel_close(channel);
    }
    m_listeners.clear();
    // Moved out first, so m_plugins holds no pointers to plugins that delete themselves; clear
    // then puts the moved-from vector in a known empty state.
    const std::vector<IWTSPlugin*> plugins = std::move(m_plugins);
    m_plugins.clear();
    m_proxies.clear();
    for (IWTSPlugin* plugin : plugins) {
        if (plugin->Terminated)
            plugin->Terminated(plugin);
    }
}
