#pragma once

// Channels the browser serves itself. A browser client that speaks RDP
// itself and is not in pass-through mode gets every channel its setup names
// as a proxy: the channel is registered with the host like any other, each
// complete message the host sends on it goes to the browser as it is
// ("SvcData" for a static channel, "DvcData" for a dynamic one), and what
// the browser sends on it goes to the host (the manager's browser_* calls).

#include "channels/framework/SvcPlugin.h"
#include "rdp/core/DvcContract.h"

#include <QByteArray>
#include <QString>

struct CHANNEL_ENTRY_POINTS_EX;

// A static channel served by the browser.
class serverSvcPlugin final : public rdpSvcPlugin {
public:
    serverSvcPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints, const QByteArray& name, uint32_t options);
};

// Each complete message to the browser as "SvcData" with the plugin's open
// handle; false when the session or its browser link is gone.
int serverSvcPlugin_process_receive(rdpSvcPlugin* plugin, wStreamView* message);

// The entry of every proxied static channel: arguments [name, options as
// hexadecimal text, "proxy"]; 1.
int serverProxy_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints);

// The entry of every proxied dynamic channel: arguments [plugin name,
// channel name, "proxy"]; 0, also when a plugin of that name exists
// already (then nothing is made), else the registration's result.
int serverProxy_DVCPluginEntry(IDRDYNVC_ENTRY_POINTS* entryPoints);
