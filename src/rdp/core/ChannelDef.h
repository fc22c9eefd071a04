#pragma once

#include <QByteArray>

#include <cstdint>

// One entry of the connection's static channel list: its 8-byte name and
// options (set by the channel add-ins before the connection), the MCS
// channel id the host assigned and whether it has been joined.
struct rdpChannelDef {
    QByteArray name;
    uint32_t options = 0;
    uint16_t channelId = 0;
    bool joined = false;
};
