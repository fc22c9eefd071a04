#pragma once

// What the RDP core, the connection settings and the session need of the
// static virtual channel manager of a connection. The virtual channels sit
// above all three and implement it; the session hands one manager per
// connection to the core in the wiring the context is created with
// (rdpReceivers::channels), the context attaches itself to it, the
// settings reach it through the context and the session drives its life
// cycle through the context. A context without a manager cannot start its
// connection.

#include "rdp/core/ChannelDef.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <memory>

struct wStreamView;
class IRdpClipboardChannel;
class IRdpDisplayControl;
class IRdpSession;
class rdpContext;

// Which plugins a post-connect step concerns.
enum InitEventTypes : int {
    INIT_EVENT_INTERNAL_CHANNELS = 1,
    INIT_EVENT_EXTERNAL_ADDINS = 2,
    INIT_EVENT_ALL = 3,
};

class IRdpChannels {
public:
    virtual ~IRdpChannels() = default;

    // ---- driven by the engine
    // The context this manager serves; the context attaches itself once it
    // exists. The manager holds it weakly (the context owns the manager).
    virtual void rdpc_channels_attach(std::weak_ptr<rdpContext> context) = 0;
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
    // How many received channel PDUs were refused so far (malformed, for no
    // channel, or dropped by their plugin). The engine answers such a PDU
    // as failed; its bytes are consumed, so the session can tell this
    // from a broken connection and go on with the PDUs after it.
    virtual uint64_t rdpc_channels_refused_pdus() const = 0;

    // ---- driven by the connection settings' add-in choice
    // The session the loaded channels belong to.
    virtual void setSession(std::weak_ptr<IRdpSession> session) = 0;
    // Loads the add-in named by the description's first element, with the
    // rest of the description as its parameters; true when it is loaded
    // (or its channel already was).
    virtual bool rdpc_client_load_static_channel_addin(const QStringList& description) = 0;

    // ---- driven by the session through the context's life cycle
    // The connection is up: the channels open (types INIT_EVENT_*).
    virtual void rdpc_channels_post_connect(int types) = 0;
    virtual void rdpc_channels_on_disconnect() = 0;
    // Every plugin is told the connection ended and is deleted.
    virtual void rdpc_channels_close() = 0;
    // The manager's turn after each handled PDU; true unless it failed.
    virtual bool rdpc_channels_check_fds() = 0;
    // Closes the manager if it is still connected and empties it; the
    // context then lets go of it.
    virtual void rdpc_channels_free() = 0;

    // ---- what the browser sends on the connection's channels
    // Data of a static channel by MCS channel id or by name, and data of a
    // dynamic channel by its id. Only the channels the browser serves are
    // open to it; the rest is logged and dropped. True when sent.
    virtual bool browser_send_channel_data(int channelId, const uint8_t* data, size_t size) = 0;
    virtual bool browser_send_channel_data(const QByteArray& name, const uint8_t* data, size_t size) = 0;
    virtual bool browser_write_dvc_data(uint32_t channelId, const uint8_t* data, size_t size) = 0;

    // The connection's clipboard channel; null while none is loaded.
    virtual IRdpClipboardChannel* clipboardChannel() = 0;
    // The connection's display control channel while the host has it open;
    // null before the host opens it, after it closes it, or when it is not
    // loaded.
    virtual IRdpDisplayControl* GetDispContext() = 0;
    // One piece of the browser's microphone sound for the host's audio input
    // channel, a dynamic channel the host opened (MS-RDPEAI Data Incoming,
    // then Data with the bytes). False when nothing or only the first PDU
    // went out: no dynamic channels, a channel the host has not opened, or
    // a failed write.
    virtual bool audin_receive_wave_data(uint32_t channelId, const QByteArray& wave) = 0;
};
