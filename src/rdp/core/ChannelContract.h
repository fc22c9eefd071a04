#pragma once

// What the RDP core and the connection settings need of the static virtual
// channel manager of a connection. The virtual channels sit above both and
// implement it; the session hands one manager per connection to the core in
// the wiring the context is created with (rdpReceivers::channels), and the
// settings reach it through the context. A context without a manager
// cannot start its connection.

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <memory>

struct wStreamView;
class IRdpSession;

// One entry of the connection's static channel list: its 8-byte name and
// options (set by the channel add-ins before the connection), the MCS
// channel id the host assigned and whether it has been joined.
struct rdpChannelDef {
    QByteArray name;
    uint32_t options = 0;
    uint16_t channelId = 0;
    bool joined = false;
};

class IRdpChannels {
public:
    virtual ~IRdpChannels() = default;

    // ---- driven by the engine
    // The channels' step before every connection of the context.
    virtual void rdpc_channels_pre_connect() = 0;
    // The one static channel the server keeps for itself in pass-through mode.
    virtual void setPassThroughChannelId(int channelId) = 0;
    // The static channel list: what the client data blocks announce, in
    // slot order, and where the host's channel ids are written.
    virtual QVector<rdpChannelDef>& staticChannels() = 0;
    // A received PDU of a static virtual channel (MS-RDPBCGR 2.2.6.1), its
    // own bytes only; true when handled.
    virtual bool rdpc_channel_process(wStreamView* s, uint16_t channelId) = 0;

    // ---- driven by the connection settings' add-in choice
    // The session the loaded channels belong to.
    virtual void setSession(std::weak_ptr<IRdpSession> session) = 0;
    // Loads the add-in named by the description's first element, with the
    // rest of the description as its parameters.
    virtual void rdpc_client_load_static_channel_addin(const QStringList& description) = 0;
};
