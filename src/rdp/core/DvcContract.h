#pragma once

// The records through which dynamic virtual channel plugins (MS-RDPEDYC,
// carried by the static channel "drdynvc") meet the dynamic channel
// manager of a connection. They live here, below graphics decoding, because
// its graphics pipeline plugin implements them; the virtual channels build
// the manager, its listeners and channels, and the other plugins.
//
// Each record is a table of operations as function fields (named after the
// interfaces of the Remote Desktop dynamic virtual channel API) with the
// owner's data in the record that derives from it. An operation takes its
// own record first; an empty field is an operation the owner does not
// offer, and callers check before calling. Results: 0 success, other values
// failure, unless an operation says otherwise.

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <memory>

class rdpSettings;

// The static channel manager of the connection (virtual channels); passed
// to dynamic channel entry functions without being looked into here.
class rdpChannels;

struct IWTSVirtualChannel;
struct IWTSVirtualChannelCallback;

// An open dynamic channel, made by the manager.
struct IWTSVirtualChannel {
    virtual ~IWTSVirtualChannel() = default;
    // Sends `size` bytes on the channel (fragmented as needed); 0 sent, 1
    // failed. An empty write closes the channel at the host.
    int (*Write)(IWTSVirtualChannel* channel, uint32_t size, const uint8_t* data, void* reserved) = nullptr;
    // Closes the channel on this side: the channel callback's OnClose runs,
    // then the channel is deleted.
    int (*Close)(IWTSVirtualChannel* channel) = nullptr;
};

// What a plugin does with one of its channels; made by the plugin's
// listener callback for each channel it accepts.
struct IWTSVirtualChannelCallback {
    virtual ~IWTSVirtualChannelCallback() = default;
    // One complete message of the channel; the bytes are valid during the
    // call only.
    int (*OnDataReceived)(IWTSVirtualChannelCallback* callback, uint32_t size, const uint8_t* data) = nullptr;
    // The channel is open: its create response has gone to the host.
    int (*OnOpen)(IWTSVirtualChannelCallback* callback) = nullptr;
    // The channel closed; the callback owner may delete the callback here.
    int (*OnClose)(IWTSVirtualChannelCallback* callback) = nullptr;
};

// Decides on each channel the host creates under a listener's name.
struct IWTSListenerCallback {
    virtual ~IWTSListenerCallback() = default;
    // *accept starts true; leaving it true and answering 0 accepts the
    // channel, whose callback the plugin hands back in *channelCallback.
    int (*OnNewChannelConnection)(IWTSListenerCallback* callback, IWTSVirtualChannel* channel, const uint8_t* data,
                                  int* accept, IWTSVirtualChannelCallback** channelCallback) = nullptr;
};

// A listener for one dynamic channel name, made and owned by the manager.
struct IWTSListener {
    virtual ~IWTSListener() = default;
    // Always 1, with no configuration.
    int (*GetConfiguration)(IWTSListener* listener, void** configuration) = nullptr;
};

// The dynamic channel manager as plugins see it.
struct IWTSVirtualChannelManager {
    virtual ~IWTSVirtualChannelManager() = default;
    // Makes a listener for channels named `channelName` (matched byte for
    // byte); 1 when the manager holds its maximum of listeners.
    int (*CreateListener)(IWTSVirtualChannelManager* manager, const char* channelName, uint32_t flags,
                          IWTSListenerCallback* callback, IWTSListener** listener) = nullptr;
    uint32_t (*GetChannelId)(IWTSVirtualChannel* channel) = nullptr;
    // Null when no open channel has that id.
    IWTSVirtualChannel* (*FindChannelById)(IWTSVirtualChannelManager* manager, uint32_t channelId) = nullptr;
};

// A dynamic channel plugin. The manager calls Initialize once the static
// channel is connected and Terminated when it frees itself; a plugin
// deletes itself in Terminated.
struct IWTSPlugin {
    virtual ~IWTSPlugin() = default;
    int (*Initialize)(IWTSPlugin* plugin, IWTSVirtualChannelManager* manager) = nullptr;
    int (*Connected)(IWTSPlugin* plugin) = nullptr;
    int (*Disconnected)(IWTSPlugin* plugin, uint32_t code) = nullptr;
    int (*Terminated)(IWTSPlugin* plugin) = nullptr;
    // The name it was registered under (set by the register operation).
    QByteArray name;
};

// What every dynamic channel entry function is handed.
struct IDRDYNVC_ENTRY_POINTS {
    virtual ~IDRDYNVC_ENTRY_POINTS() = default;
    // Registers a plugin under a name; 0, or 1 when the manager holds its
    // maximum of plugins. The manager owns nothing of the plugin: it calls
    // its Terminated, where the plugin deletes itself.
    int (*RegisterPlugin)(IDRDYNVC_ENTRY_POINTS* entryPoints, const char* name, IWTSPlugin* plugin) = nullptr;
    // The first plugin registered under exactly that name, or null.
    IWTSPlugin* (*GetPlugin)(IDRDYNVC_ENTRY_POINTS* entryPoints, const char* name) = nullptr;
    // The add-in's argument list (first element the plugin name).
    const QStringList* (*GetPluginData)(IDRDYNVC_ENTRY_POINTS* entryPoints) = nullptr;
    IWTSVirtualChannelManager* dvcman = nullptr;
    QStringList args;
    rdpChannels* channels = nullptr;
    // The connection's settings (graphics decoding's pipeline plugin keeps
    // them); empty when the connection has none.
    std::weak_ptr<rdpSettings> settings;
};

// The entry function of a dynamic channel add-in; 0 on success.
using PDVC_PLUGIN_ENTRY = int (*)(IDRDYNVC_ENTRY_POINTS* entryPoints);
