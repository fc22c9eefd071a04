/*
 * Declares the CORVANT channel's plugin, whose constructor installs the receive callback that
 * leads each message into process_receive.
 */
#pragma once

#include "channels/framework/SvcPlugin.h"
#include "channels/sso/ICorvantConnection.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

class corvantPlugin final : public rdpSvcPlugin {
public:
    explicit corvantPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints);
    ~corvantPlugin() override;

    bool process_receive(wStreamView* s);
};
