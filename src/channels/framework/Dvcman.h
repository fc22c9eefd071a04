#pragma once

// The dynamic channel manager of one connection, behind the "drdynvc"
// plugin: the dynamic channel plugins (at most 32), their listeners (one
// per channel name, at most 32) and the open channels. Plugins see it only
// through the records of rdp/core/DvcContract.h.

#include "runtime/WarningEpisode.h"
#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelReassembly.h"
#include "rdp/core/DvcContract.h"
#include "channels/framework/DvcmanListener.h"
#include "channels/framework/DvcmanChannel.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class DVCMAN;
class drdynvcPlugin;
class rdpChannels;

class DVCMAN final : public IWTSVirtualChannelManager {
public:
    // Open channels of one connection. A host opens one per feature, a few
    // dozen at most; a create beyond this is answered with a failure.
    static constexpr size_t kMaxChannels = 256;
    // What the unfinished messages of all channels may hold together: one
    // message of the largest size a channel takes, with room for the
    // others' small ones while it arrives. A fragment that would pass it
    // drops its message.
    static constexpr size_t kMaxHeldBytes = size_t(kMaxChannelMessageBytes) + 16u * 1024 * 1024;

    explicit DVCMAN(drdynvcPlugin* plugin);
    // Frees as dvcman_free does when that has not run.
    ~DVCMAN() override;
    DVCMAN(const DVCMAN&) = delete;
    DVCMAN& operator=(const DVCMAN&) = delete;

    // Loads one dynamic add-in (arguments: plugin name first); false, with
    // "failed to load" logged, when it has no entry or its entry fails.
    bool dvcman_load_addin(const QStringList& arguments, rdpChannels* channels);
    // Initialize of every registered plugin, in registration order.
    void dvcman_init();
    // The host's create request: offered to each listener of that name in
    // turn; true when one accepted. Refused (false, with a warning) for an
    // id already open and beyond kMaxChannels.
    bool dvcman_create_channel(uint32_t channelId, const QByteArray& name);
    // After the create response went out: the channel's OnOpen. 0, or 1
    // for an unknown id.
    int dvcman_open_channel(uint32_t channelId);
    // The host's close request. 0, or 1 for an unknown id.
    int dvcman_close_channel(uint32_t channelId);
    // DYNVC_DATA_FIRST: the message's total and its first data; false for
    // an unknown id.
    bool dvcman_receive_channel_data_first(uint32_t channelId, uint64_t total, const uint8_t* data, size_t size);
    // DYNVC_DATA; the channel callback's answer for a completed message,
    // 1 for an unknown id or a dropped fragment, 0 while incomplete.
    int dvcman_receive_channel_data(uint32_t channelId, const uint8_t* data, size_t size);
    DVCMAN_CHANNEL* dvcman_find_channel_by_id(uint32_t channelId) const;
    // Closes every channel, deletes the listeners and terminates every
    // plugin (which deletes itself); the manager is empty afterwards.
    void dvcman_free();

    drdynvcPlugin* plugin() const { return m_plugin; }
    int pluginCount() const { return int(m_plugins.size()); }
    int listenerCount() const { return int(m_listeners.size()); }
    int channelCount() const { return int(m_channels.size()); }
    // Bytes the channels' reassembly buffers hold together.
    size_t heldBytes() const;
    IWTSPlugin* dvcman_get_plugin(const QByteArray& name) const;

    // ---- the operations behind the records
    static int dvcman_register_plugin(IDRDYNVC_ENTRY_POINTS* entryPoints, const char* name, IWTSPlugin* plugin);
    static IWTSPlugin* dvcman_get_plugin(IDRDYNVC_ENTRY_POINTS* entryPoints, const char* name);
    static const QStringList* dvcman_get_plugin_data(IDRDYNVC_ENTRY_POINTS* entryPoints);
    static int dvcman_create_listener(IWTSVirtualChannelManager* manager, const char* channelName, uint32_t flags,
                                      IWTSListenerCallback* callback, IWTSListener** listener);
    static uint32_t dvcman_get_channel_id(IWTSVirtualChannel* channel);
    static IWTSVirtualChannel* dvcman_find_channel(IWTSVirtualChannelManager* manager, uint32_t channelId);
    static int dvcman_write_channel(IWTSVirtualChannel* channel, uint32_t size, const uint8_t* data, void* reserved);
    static int dvcman_channel_close(IWTSVirtualChannel* channel);

private:
    void removeChannel(DVCMAN_CHANNEL* channel);
    // Before a fragment goes to `channel`: the room its message may take
    // within kMaxHeldBytes. After it: one warning when that dropped it.
    void limitRoom(DVCMAN_CHANNEL* channel) const;
    void noteRoomRefused(const DVCMAN_CHANNEL* channel);

    drdynvcPlugin* m_plugin;
    std::vector<IWTSPlugin*> m_plugins;  // they delete themselves in Terminated
    std::vector<std::unique_ptr<DVCMAN_LISTENER>> m_listeners;
    std::vector<DVCMAN_CHANNEL*> m_channels;  // owned; deleted when closed
    // Plugins of the browser's dynamic channels, and the one whose
    // Initialize runs (its listeners are its).
    std::set<const IWTSPlugin*> m_proxies;
    const IWTSPlugin* m_initializing = nullptr;
    // Messages naming a channel that is not open: one warning a run of
    // them, ended by a message for an open channel.
    WarningEpisode m_unknownChannel;
    // One warning per connection for each limit met.
    bool m_duplicateWarned = false;
    bool m_channelLimitWarned = false;
    bool m_heldLimitWarned = false;
};
