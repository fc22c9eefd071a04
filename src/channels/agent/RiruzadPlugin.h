/*
 * Declares the plugin behind "RIRUZAD", the server's sending channel to the agent.
 */
#pragma once

#include "channels/framework/SvcPlugin.h"

#include <cstdint>

class riruzadPlugin final : public rdpSvcPlugin {
public:
    explicit riruzadPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints);
    ~riruzadPlugin() override;
};
