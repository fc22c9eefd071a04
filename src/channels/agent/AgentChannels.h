#pragma once

// The two static channels of the seamless-window agent: the agent writes on
// "ZODAZOR" and the server hands every complete message to the session's
// agent protocol; the server writes on "RIRUZAD", whose plugin becomes the
// session's sending channel once its channel is open. A new pair is made
// for every RDP connection of a session. The manager of the connection
// reaches the session through its links (rdpChannelsLinks::seamlessReceive,
// setSeamlessChannel, clearSeamlessChannel), which src/server fills.

#include "channels/framework/SvcPlugin.h"

#include <cstdint>

// MS-RDPBCGR 2.2.1.3.4.1.1 CHANNEL_DEF options.
constexpr uint32_t kZodazorChannelOptions = 0xC0000000;  // initialized, encrypt RDP
constexpr uint32_t kRiruzadChannelOptions = 0x00200000;  // show protocol

#define STR_SVC_ZODAZOR "ZODAZOR"
#define STR_SVC_RIRUZAD "RIRUZAD"

class zodazorPlugin final : public rdpSvcPlugin {
public:
    explicit zodazorPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints);
    ~zodazorPlugin() override;
};

// One complete message of "ZODAZOR": 1 when the session's protocol took
// it, 0 (logged) when the session is gone.
int zodazor_process_receive(rdpSvcPlugin* plugin, wStreamView* message);

// Rows "ZODAZOR" and "RIRUZAD" of the add-in table; 1 when built.
int zodazor_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints);
int riruzad_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints);

