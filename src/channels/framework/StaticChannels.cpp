/*
 * Runs the static virtual channels of one connection: registers their plugins, opens, closes and
 * writes channels, and reassembles what the host sends. One slot number ties the tables together:
 * m_plugins, m_open and m_channels describe the same channel at the same index, and the open
 * handle is that index plus one. Plugins have to register before the connection is up, and can
 * open and write only while m_connected is set. Host chunks go from channel id to slot to plugin,
 * whose callback gets the complete message. Browser data takes a separate path with its own check
 * of who serves the channel.
 */
#include "channels/framework/StaticChannels.h"

#include "channels/framework/Audin.h"
#include "channels/framework/ChannelEvents.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/ChannelProxy.h"
#include "channels/framework/Drdynvc.h"
#include "channels/framework/Dvcman.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"
#include "settings/AddinProvider.h"
#include "channels/framework/DvcmanChannel.h"

#include <limits>

rdpChannels::rdpChannels(rdpChannelsLinks links) : m_links(std::move(links)) {}

rdpChannels::~rdpChannels() {
    rdpc_channels_free();
}

std::shared_ptr<rdpChannels> rdpc_channels_new(rdpChannelsLinks links) {
    return std::make_shared<rdpChannels>(std::move(links));
}

// ---- what plugins reach ---------------------------------------------------------------

void rdpChannels::rdpc_channels_attach(std::weak_ptr<rdpContext> context) {
    m_context = std::move(context);
    // Only weak references are kept, so this object does not keep the context, session or settings
    // alive. A session that is still alive is not replaced, while the settings are taken anew on
    // each attach.
    if (auto c = m_context.lock()) {
        if (m_session.expired())
            m_session = c->session();
        if (rdpRdp* rdp = c->rdp())
            m_settings = rdp->settings();
    }
}

// Prefers the session noted at attach and falls back to the context's current one; null when both
// are gone. The returned pointer keeps the session alive while the caller holds it.
std::shared_ptr<IRdpSession> rdpChannels::session() const {
    if (auto s = m_session.lock())
        return s;
    auto c = m_context.lock();
    return c ? c->session().lock() : nullptr;
}

std::shared_ptr<RdpApiProtocol> rdpChannels::protocolLink() const {
    return m_links.protocol ? m_links.protocol() : nullptr;
}

std::shared_ptr<RdpApiAudio> rdpChannels::audioLink() const {
    return m_links.audio ? m_links.audio() : nullptr;
}

std::shared_ptr<RdpApiClipboard> rdpChannels::clipboardLink() const {
    return m_links.clipboard ? m_links.clipboard() : nullptr;
}

bool rdpChannels::passThrough() const {
    auto c = m_context.lock();
    return c && c->rdp() && c->rdp()->passThrough;
}

rdpSvcPlugin* rdpChannels::plugin(int slot) const {
    return slot >= 0 && slot < kStaticChannelSlots ? m_plugins[slot] : nullptr;
}

// ---- registration -------------------------------------------------------------------------

unsigned int rdpChannels::VirtualChannelInitEx(void** initHandle, tagCHANNEL_DEF* definitions, int count,
                                               uint32_t, InitEventProc initProc) {
    // The slot tables are not touched until all these checks have passed, so a refused
    // registration leaves them as they were.
    if (!initHandle) {
        CHANNEL_WARN() << "error bad init handle";
        return CHANNEL_RC_BAD_INIT_HANDLE;
    }
    if (m_count + count > kMaxStaticChannels) {
        CHANNEL_WARN() << "too many channels";
        return CHANNEL_RC_TOO_MANY_CHANNELS;
    }
    if (!definitions || count != 1) {
        CHANNEL_WARN() << "bad channel";
        return CHANNEL_RC_BAD_CHANNEL;
    }
    if (m_connected) {
        CHANNEL_WARN() << "already connected";
        return CHANNEL_RC_ALREADY_CONNECTED;
    }
    if (rdpc_channels_find_channel_open_data_by_name(definitions[0].name)) {
        CHANNEL_WARN() << "channel already used";
        return CHANNEL_RC_BAD_CHANNEL;
    }

    // The slot is only prepared here: m_count moves on in svc_plugin_add, which has to follow
    // before the lookups find the channel. With two channels registered the next gets slot 2 and
    // open handle 3, because handles start at 1.
    const int slot = m_count;
    tagCHANNEL_DEF& definition = definitions[0];
    // The handle is the address of this slot's entry, so each slot has its own and
    // svc_plugin_find_by_init_handle can tell plugins apart.
    m_initHandles[slot] = this;
    *initHandle = &m_initHandles[slot];
    definition.options |= CHANNEL_OPTION_INITIALIZED;

    ChannelOpenData& open = m_open[slot];
    open = ChannelOpenData();
    open.name = definition.name;
    open.options = definition.options;
    open.state = ChannelOpenData::Initialized;
    open.openHandle = uint64_t(slot) + 1;

    if (m_channels.size() <= slot)
        m_channels.resize(slot + 1);
    rdpChannelDef& record = m_channels[slot];
    record = rdpChannelDef();
    record.name = definition.name;
    record.options = definition.options;

    if (initProc) {
        rdpc_channels_client_init_external_addin(definition.name);
        return CHANNEL_RC_OK;
    }
    m_init[m_initCount].pInterface = nullptr;
    m_init[m_initCount].initHandle = *initHandle;
    ++m_initCount;
    return CHANNEL_RC_OK;
}

// A plugin that did not register is deleted by the unique_ptr. A registered one is released, and
// from then on deletePlugins or the terminated event deletes it through the slot table.
rdpSvcPlugin* rdpChannels::rdpc_channels_client_init_external_addin(const QByteArray& name) {
    auto plugin = std::make_unique<rdpSvcPlugin>(this, name, CHANNEL_OPTION_SHOW_PROTOCOL);
    if (!plugin->registered())
        return nullptr;
    return plugin.release();
}

// Takes the slot that VirtualChannelInitEx has just filled, so nothing may register in between.
// The plugin's openHandle is the count after the increment and so equals the handle in m_open.
bool rdpChannels::svc_plugin_add(rdpSvcPlugin* plugin) {
    if (!plugin)
        return false;
    if (m_count >= kStaticChannelSlots) {
        CHANNEL_WARN() << "too many channels";
        return false;
    }
    const int slot = m_count;
    m_plugins[slot] = plugin;
    ++m_count;
    if (m_channels.size() < m_count)
        m_channels.resize(m_count);
    plugin->openHandle = uint64_t(m_count);
    return true;
}

// Leaves m_count and the later slots alone, because handles are slot numbers and closing the gap
// would change what they name. The plugin is not deleted here.
void rdpChannels::svc_plugin_remove(rdpSvcPlugin* plugin) {
    for (int i = 0; i < m_count; ++i) {
        if (m_plugins[i] == plugin)
            m_plugins[i] = nullptr;
    }
}

// False leaves the plugin outside the table, so whoever made it still has to delete it.
bool rdpChannels::svc_plugin_init(rdpSvcPlugin* plugin) {
    const unsigned int status =
        VirtualChannelInitEx(&plugin->initHandle, &plugin->channelDef, 1, 1, nullptr);
    if (status != CHANNEL_RC_OK) {
        CHANNEL_WARN() << "channel" << plugin->channelDef.name.constData() << "not registered, status:" << status;
        return false;
    }
    return svc_plugin_add(plugin);
}

// ---- open, close, write, events -------------------------------------------------------

unsigned int rdpChannels::VirtualChannelOpenEx(void*, uint64_t* openHandle, const QByteArray& name,
                                               ChannelOpenData::OpenEventProc openEvent) {
    if (!openHandle) {
        CHANNEL_WARN() << "bad channel handle";
        return CHANNEL_RC_BAD_CHANNEL_HANDLE;
    }
    if (!m_connected) {
        CHANNEL_WARN() << "not connected";
        return CHANNEL_RC_NOT_CONNECTED;
    }
    ChannelOpenData* open = rdpc_channels_find_channel_open_data_by_name(name);
    if (!open) {
        CHANNEL_WARN() << "channel name" << name.constData();
        return CHANNEL_RC_UNKNOWN_CHANNEL_NAME;
    }
    // Only the Open state is refused, so a channel that was closed can be opened again under the
    // same handle.
    if (open->state == ChannelOpenData::Open) {
        CHANNEL_WARN() << "channel already open";
        return CHANNEL_RC_ALREADY_OPEN;
    }
    open->state = ChannelOpenData::Open;
    open->openEvent = openEvent;
    *openHandle = open->openHandle;
    return CHANNEL_RC_OK;
}

// m_connected is not checked: rdpc_channels_close clears it before the plugins hear that they are
// terminated, and a close made from there still goes through.
unsigned int rdpChannels::VirtualChannelCloseEx(uint64_t openHandle) {
    if (!slotInUse(openHandle)) {
        CHANNEL_WARN() << "bad channels handle";
        return CHANNEL_RC_BAD_CHANNEL_HANDLE;
    }
    ChannelOpenData& open = m_open[openHandle - 1];
    // A channel registered and never opened (a connection that ended
    // before its channels were joined) has nothing to close; a second
    // close of one that was open is the caller's fault.
    if (open.state == ChannelOpenData::Initialized) {
        CHANNEL_DEBUG() << "not open";
        return CHANNEL_RC_NOT_OPEN;
    }
    if (open.state != ChannelOpenData::Open) {
        CHANNEL_WARN() << "not open";
        return CHANNEL_RC_NOT_OPEN;
    }
    open.state = ChannelOpenData::Closed;
    return CHANNEL_RC_OK;
}

// Once rdpc_channels_close has cleared m_connected, every write gets CHANNEL_RC_NOT_CONNECTED,
// since that check comes before those of the handle and the data.
unsigned int rdpChannels::VirtualChannelWriteEx(uint64_t openHandle, const uint8_t* data, uint32_t length,
                                                void* userData) {
    if (!m_connected) {
        CHANNEL_WARN() << "not connected";
        return CHANNEL_RC_NOT_CONNECTED;
    }
    if (!slotInUse(openHandle)) {
        CHANNEL_WARN() << "bad channel handle";
        return CHANNEL_RC_BAD_CHANNEL_HANDLE;
    }
    if (!data) {
        CHANNEL_WARN() << "bad pData";
        return CHANNEL_RC_NULL_DATA;
    }
    if (length == 0) {
        CHANNEL_WARN() << "bad dataLength";
        return CHANNEL_RC_ZERO_LENGTH;
    }
    const int slot = int(openHandle - 1);
    if (m_open[slot].state != ChannelOpenData::Open) {
        CHANNEL_WARN() << "not open";
        return CHANNEL_RC_NOT_OPEN;
    }
    auto context = m_context.lock();
    rdpRdp* rdp = context ? context->rdp() : nullptr;
    const uint16_t channelId = m_channels[slot].channelId;
    if (!rdp || !rdp->rdp_send_channel_data(channelId, data, length)) {
        // The plugin sees the failure: no write-complete, and its status.
        CHANNEL_WARN() << "channel" << m_channels[slot].name.constData() << "write of" << length
                       << "bytes failed";
        return CHANNEL_RC_NOT_CONNECTED;
    }
    if (messageObserver)
        messageObserver(m_channels[slot].name, false, data, length);
    // For this event the function only stores the channel id on the plugin and returns; userData
    // and the lengths are not read.
    VirtualChannelOpenEventEx(openHandle, CHANNEL_EVENT_WRITE_COMPLETE, userData, length, length, 0, channelId);
    return CHANNEL_RC_OK;
}

// On success the message is freed before the return, so the caller must not touch it again. With
// any other status it was not freed and still belongs to the caller.
unsigned int rdpChannels::VirtualChannelEventPushEx(uint64_t openHandle, wMessage* message) {
    if (!slotInUse(openHandle)) {
        CHANNEL_WARN() << "bad channels handle";
        return CHANNEL_RC_BAD_CHANNEL_HANDLE;
    }
    if (!m_connected) {
        CHANNEL_WARN() << "not connected";
        return CHANNEL_RC_NOT_CONNECTED;
    }
    if (!message) {
        CHANNEL_WARN() << "bad event";
        return CHANNEL_RC_NULL_DATA;
    }
    if (m_open[openHandle - 1].state != ChannelOpenData::Open) {
        CHANNEL_WARN() << "not open";
        return CHANNEL_RC_NOT_OPEN;
    }
    qt_process_channel_event(message);
    return CHANNEL_RC_OK;
}

void rdpChannels::qt_process_channel_event(wMessage* message) {
    rdpc_event_free(message);
}

// ---- receiving --------------------------------------------------------------------------

int rdpChannels::VirtualChannelOpenEventEx(uint64_t openHandle, unsigned int event, const void* data,
                                           uint32_t dataLength, uint32_t totalLength, uint32_t flags,
                                           uint32_t channelId) {
    // A result of 0 means the event was refused, and rdpc_channel_process counts it as such. A
    // slot emptied by svc_plugin_remove has no plugin and is refused here.
    rdpSvcPlugin* plugin = slotInUse(openHandle) ? m_plugins[openHandle - 1] : nullptr;
    if (!plugin) {
        CHANNEL_WARN() << "error no match";
        return 0;
    }
    plugin->channelId = channelId;
    if (event != CHANNEL_EVENT_DATA_RECEIVED)
        return 1;
    // These chunks never reach the reassembler, so an unfinished message stays as it was.
    if (flags & (CHANNEL_FLAG_SUSPEND | CHANNEL_FLAG_RESUME))
        return 0;

    // The limit has to be set before the chunk is added, as it depends on what the other channels
    // hold at this moment; noteRoomRefused afterwards reads whether the chunk was turned away for
    // it.
    limitRoom(plugin);
    const auto result =
        plugin->reassembly.addChunk(static_cast<const uint8_t*>(data), dataLength, flags, totalLength);
    noteRoomRefused(plugin);
    switch (result) {
    case ChannelMessageAssembler::Result::Incomplete:
        return 1;
    case ChannelMessageAssembler::Result::Dropped:
        return 0;
    case ChannelMessageAssembler::Result::Complete:
        break;
    }
    if (messageObserver)
        messageObserver(plugin->channelDef.name, true, plugin->reassembly.messageData(),
                        plugin->reassembly.messageSize());
    if (!plugin->receive_callback) {
        plugin->reassembly.reset();
        return 1;
    }
    // The view points at the reassembled message, which the reset below gives up, so the plugin
    // has to copy what it wants to keep.
    wStreamView message(plugin->reassembly.messageData(), static_cast<uint32_t>(plugin->reassembly.messageSize()));
    const int handled = plugin->receive_callback(plugin, &message);
    // A large buffer goes back now, not when the channel's next chunk comes.
    plugin->reassembly.reset();
    return handled;
}

size_t rdpChannels::heldBytes() const {
    size_t held = 0;
    for (const rdpSvcPlugin* plugin : m_plugins)
        if (plugin)
            held += plugin->reassembly.heldCapacity();
    return held;
}

// The plugin must sit in a slot, so that heldBytes includes its own share and the subtraction
// cannot wrap. When the others have used up the shared limit the room is 0 and not a huge unsigned
// number.
void rdpChannels::limitRoom(rdpSvcPlugin* plugin) const {
    const size_t others = heldBytes() - plugin->reassembly.heldCapacity();
    plugin->reassembly.setRoomLimit(others < kMaxStaticHeldBytes ? kMaxStaticHeldBytes - others : 0);
}

void rdpChannels::noteRoomRefused(const rdpSvcPlugin* plugin) {
    if (!plugin->reassembly.roomRefused() || m_heldLimitWarned)
        return;
    m_heldLimitWarned = true;
    CHANNEL_WARN() << "channel" << plugin->channelDef.name.constData()
                   << ": the unfinished messages of all static channels would hold more than" << kMaxStaticHeldBytes
                   << "bytes: message dropped";
}

// The id leads to an index, the index to a name, and the name to the open record with the handle
// the event needs.
int rdpChannels::rdpc_channels_data(uint32_t channelId, const uint8_t* data, uint32_t length, uint32_t flags,
                                    uint32_t totalLength) {
    const int index = find_channel_index_by_id(channelId);
    if (index < 0) {
        CHANNEL_WARN() << "could not find channel id" << channelId;
        return 0;
    }
    const ChannelOpenData* open = rdpc_channels_find_channel_open_data_by_name(m_channels[index].name);
    if (!open) {
        CHANNEL_WARN() << "could not find channel name";
        return 0;
    }
    return VirtualChannelOpenEventEx(open->openHandle, CHANNEL_EVENT_DATA_RECEIVED, data, length, totalLength,
                                     flags, channelId);
}

bool rdpChannels::rdpc_channel_process(wStreamView* s, uint16_t channelId) {
    // MS-RDPBCGR 2.2.6.1.1: CHANNEL_PDU_HEADER, then this chunk.
    if (Stream_Left(s) < kChannelPduHeaderLength) {
        CHANNEL_WARN() << "channel PDU of" << Stream_Left(s) << "bytes on channel" << channelId
                       << "is shorter than its header";
        ++m_refusedPdus;
        return false;
    }
    // The header's length is that of the whole message, while size counts only this chunk. A
    // message of 4000 bytes cut at 1600 arrives as chunks of 1600, 1600 and 800, each with length
    // 4000.
    const uint32_t length = Stream_Get_U32(s);
    const uint32_t flags = Stream_Get_U32(s);
    const uint8_t* chunk = Stream_Pointer(s);
    const size_t size = Stream_Left(s);
    Stream_Skip(s, size);
    if (rdpc_channels_data(channelId, chunk, static_cast<uint32_t>(size), flags, length) != 0)
        return true;
    ++m_refusedPdus;
    return false;
}

// ---- life cycle ---------------------------------------------------------------------------

void rdpChannels::SendInitEventToAllChannels(int types, unsigned int event, const void* data, uint32_t length) {
    if (!(types & INIT_EVENT_INTERNAL_CHANNELS))
        return;
    // Plugins are told in slot order. External ones are skipped even at termination, so they stay
    // in their slots until deletePlugins frees them.
    for (int i = 0; i < m_count; ++i) {
        rdpSvcPlugin* plugin = m_plugins[i];
        if (!plugin || plugin->external)
            continue;
        plugin->VirtualChannelInitEvent(event, data, length);
        // The event comes before the delete, so the plugin can still close its channel. The local
        // pointer is used for the delete because the slot may already be null.
        if (event == CHANNEL_EVENT_TERMINATED) {
            // Its termination has emptied the slot already.
            svc_plugin_remove(plugin);
            delete plugin;
        }
    }
}

void rdpChannels::rdpc_channels_pre_connect() {
    SendInitEventToAllChannels(INIT_EVENT_ALL, CHANNEL_EVENT_INITIALIZED, nullptr, 0);
}

void rdpChannels::rdpc_channels_post_connect(int types) {
    // Set before the event goes out, because a plugin that opens its channel from the connected
    // event would otherwise be refused with CHANNEL_RC_NOT_CONNECTED.
    m_connected = 1;
    if (!(types & INIT_EVENT_INTERNAL_CHANNELS))
        return;
    // The host name as UTF-16 with its terminating zero; no plugin reads it.
    auto settings = m_settings.lock();
    // Kept in a local because utf16 points into the string, which must outlive the event. A name
    // of 6 characters gives 14 bytes; without settings the empty name gives 2.
    const QString host = settings ? settings->ServerHostname : QString();
    const uint32_t bytes = uint32_t(host.size() + 1) * 2;
    SendInitEventToAllChannels(types, CHANNEL_EVENT_CONNECTED, host.utf16(), bytes);
}

void rdpChannels::rdpc_channels_on_disconnect() {
    SendInitEventToAllChannels(INIT_EVENT_ALL, CHANNEL_EVENT_DISCONNECTED, nullptr, 0);
}

void rdpChannels::rdpc_channels_close() {
    // Cleared first, so a write or an open attempted from the terminated event is refused instead
    // of reaching a connection that is ending.
    m_connected = 0;
    rdpc_channels_check_fds();
    SendInitEventToAllChannels(INIT_EVENT_ALL, CHANNEL_EVENT_TERMINATED, nullptr, 0);
}

void rdpChannels::deletePlugins() {
    for (int i = 0; i < m_count; ++i) {
        rdpSvcPlugin* plugin = m_plugins[i];
        // The slot is emptied before the delete, so a table lookup made during destruction does
        // not lead back to the plugin.
        m_plugins[i] = nullptr;
        delete plugin;
    }
}

// While connected, plugins first get their terminated event; deletePlugins then takes what is
// left, such as external plugins or those of a connection that never came up. It has to run before
// m_count is zeroed, as its loop is bounded by that count.
void rdpChannels::rdpc_channels_free() {
    if (m_connected)
        rdpc_channels_close();
    deletePlugins();
    m_count = 0;
    m_initCount = 0;
    m_channels.clear();
    m_open.fill(ChannelOpenData());
    m_init.fill(InitData());
    m_initHandles.fill(nullptr);
    m_settings.reset();
    clipboard = nullptr;
    deviceRedirection = nullptr;
    drdynvc = nullptr;
    dispContext = nullptr;
    dispClient = nullptr;
}

// Only the first record gets the id, and nothing happens while no channel has been registered.
void rdpChannels::setPassThroughChannelId(int channelId) {
    if (!m_channels.isEmpty())
        m_channels[0].channelId = static_cast<uint16_t>(channelId);
}

// ---- add-in loading -----------------------------------------------------------------------

bool rdpChannels::rdpc_client_load_static_channel_addin(const QStringList& arguments) {
    if (arguments.isEmpty())
        return false;
    if (m_count + 1 > kMaxStaticChannels) {
        CHANNEL_WARN() << "error: too many channels. can't load";
        return false;
    }
    CHANNEL_ENTRY_POINTS_EX entryPoints;
    entryPoints.args = arguments;
    entryPoints.channels = this;

    const QString& name = arguments.first();
    PVIRTUALCHANNELENTRY entry = nullptr;
    // The two names listed keep their own add-in even with STR_PROXY; any other name with it goes
    // to the browser's proxy entry.
    if (arguments.last() == STR_PROXY && name != STR_SVC_RDPSND && name != STR_SVC_DRDYNVC)
        entry = serverProxy_VirtualChannelEntry;
    else
        entry = rdpc_load_channel_addin_entry(name, QString(), QString(), 0).virtualChannel;

    // A plugin registers its channel under at most 7 characters of its name.
    if (rdpc_channels_find_channel_open_data_by_name(name.toLatin1().left(kStaticChannelNameLength)))
        return true;
    // Tested after the name lookup, so loading a channel that is already registered succeeds even
    // when no entry is found for it.
    if (!entry) {
        CHANNEL_WARN() << "fail to load" << name;
        return false;
    }
    int result = 0;
    {
        // The lock covers just the entry call, so entries loaded through this object run one at a
        // time.
        std::lock_guard<std::mutex> lock(m_loadMutex);
        result = entry(&entryPoints);
    }
    // A static entry reports success with 1, while the dynamic ones loaded by DVCMAN use 0.
    if (result != 1) {
        CHANNEL_WARN() << "fail to load" << name;
        return false;
    }
    return true;
}

// ---- lookups --------------------------------------------------------------------------------

int rdpChannels::rdpc_channels_find_by_open_handle(uint64_t openHandle) const {
    return slotInUse(openHandle) ? int(openHandle - 1) : -1;
}

// Searches the first m_count slots, so a record that VirtualChannelInitEx has filled but
// svc_plugin_add has not yet counted is not found.
ChannelOpenData* rdpChannels::rdpc_channels_find_channel_open_data_by_name(const QByteArray& name) {
    for (int i = 0; i < m_count; ++i) {
        if (m_open[i].name == name)
            return &m_open[i];
    }
    return nullptr;
}

int rdpChannels::find_channel_index_by_id(uint32_t channelId) const {
    // Id 0: a record the host has not given an id, never a channel of its PDUs.
    if (channelId == 0)
        return -1;
    for (int i = 0; i < m_count && i < m_channels.size(); ++i) {
        if (m_channels[i].channelId == channelId)
            return i;
    }
    return -1;
}

// The pointer leads into m_channels, which may move its elements when another channel registers,
// so it must not be kept across a registration. The same holds for the lookup by name.
rdpChannelDef* rdpChannels::rdpc_channels_find_channel_by_id(uint32_t channelId) {
    const int index = find_channel_index_by_id(channelId);
    return index < 0 ? nullptr : &m_channels[index];
}

rdpChannelDef* rdpChannels::rdpc_channels_find_channel_by_name(const QByteArray& name) {
    for (int i = 0; i < m_count && i < m_channels.size(); ++i) {
        if (m_channels[i].name == name)
            return &m_channels[i];
    }
    return nullptr;
}

// Slots emptied by svc_plugin_remove still lie below m_count, hence the null test before the
// handle is compared.
rdpSvcPlugin* rdpChannels::svc_plugin_find_by_init_handle(void* initHandle) const {
    for (int i = 0; i < m_count; ++i) {
        if (m_plugins[i] && m_plugins[i]->initHandle == initHandle)
            return m_plugins[i];
    }
    return nullptr;
}

rdpSvcPlugin* rdpChannels::svc_plugin_find_by_open_handle(uint64_t openHandle) const {
    for (int i = 0; i < m_count; ++i) {
        if (m_plugins[i] && m_plugins[i]->openHandle == openHandle)
            return m_plugins[i];
    }
    return nullptr;
}

// ---- what the browser sends -----------------------------------------------------------------

bool rdpChannels::browser_send_channel_data(int channelId, const uint8_t* data, size_t size) {
    auto context = m_context.lock();
    rdpRdp* rdp = context ? context->rdp() : nullptr;
    if (!rdp)
        return false;
    // Channel ids travel as 16 bits, and checking the range before the cast keeps 65537 from being
    // taken for channel 1.
    if (channelId <= 0 || channelId > std::numeric_limits<uint16_t>::max()) {
        if (m_browserRefused.refused())
            CHANNEL_WARN() << "unknown" << "channel_id:" << channelId;
        return false;
    }
    // In pass-through mode the browser serves every channel but sound.
    if (!rdp->passThrough) {
        // m_plugins and m_channels share their index, so the record found by id gives the owning
        // plugin. Only a plugin marked proxied lets the browser write on its channel.
        const int index = find_channel_index_by_id(uint32_t(channelId));
        rdpSvcPlugin* owner = index < 0 ? nullptr : m_plugins[index];
        if (!owner || !owner->proxied) {
            if (m_browserRefused.refused())
                CHANNEL_WARN() << "browser data for channel id" << channelId
                               << "which the browser does not serve: dropped";
            return false;
        }
    }
    m_browserRefused.taken();
    return rdp->rdp_send_channel_data(static_cast<uint16_t>(channelId), data, size);
}

// Applies the same ownership rule by name; in pass-through mode the name goes straight to
// rdp_send_channel_data without a lookup here.
bool rdpChannels::browser_send_channel_data(const QByteArray& name, const uint8_t* data, size_t size) {
    auto context = m_context.lock();
    rdpRdp* rdp = context ? context->rdp() : nullptr;
    if (!rdp)
        return false;
    if (!rdp->passThrough) {
        int index = -1;
        for (int i = 0; i < m_count && i < m_channels.size() && index < 0; ++i) {
            if (m_channels[i].name == name)
                index = i;
        }
        rdpSvcPlugin* owner = index < 0 ? nullptr : m_plugins[index];
        if (!owner || !owner->proxied) {
            if (m_browserRefused.refused())
                CHANNEL_WARN() << "browser data for channel" << name.constData()
                               << "which the browser does not serve: dropped";
            return false;
        }
    }
    m_browserRefused.taken();
    return rdp->rdp_send_channel_data(name, data, size);
}

bool rdpChannels::audin_receive_wave_data(uint32_t channelId, const QByteArray& wave) {
    // The leading colons pick the free function; without them the name would find this member
    // itself.
    return ::audin_receive_wave_data(drdynvc, channelId, wave);
}

bool rdpChannels::browser_write_dvc_data(uint32_t channelId, const uint8_t* data, size_t size) {
    if (!drdynvc) {
        if (m_browserRefused.refused())
            CHANNEL_WARN() << "no dynamic channels: browser data for channel" << channelId << "dropped";
        return false;
    }
    // drdynvc_write_data takes a 32-bit size, so a longer block is refused rather than cut short
    // by the cast.
    if (size > std::numeric_limits<uint32_t>::max())
        return false;
    if (!passThrough()) {
        // Dynamic channels have no slot here, so the proxied mark is read from the manager's open
        // channel, which got it from the listener that accepted it.
        DVCMAN* manager = drdynvc->dvcman();
        DVCMAN_CHANNEL* channel = manager ? manager->dvcman_find_channel_by_id(channelId) : nullptr;
        if (!channel || !channel->proxied) {
            if (m_browserRefused.refused())
                CHANNEL_WARN() << "browser data for dynamic channel" << channelId
                               << "which the browser does not serve: dropped";
            return false;
        }
    }
    m_browserRefused.taken();
    // drdynvc_write_data reports success as 0, which becomes true here.
    return drdynvc->drdynvc_write_data(channelId, data, static_cast<uint32_t>(size)) == 0;
}
