#pragma once

// The one struct an RDP context is created with: everything the protocol
// core of one connection is wired to, handed in by the session layer (which
// src/server equips with the factories of the layers above). Nothing in the
// core looks a role up at run time; what is not in here, the connection
// does not have.

#include "rdp/settings/ConfigReads.h"

#include <QStringList>

#include <functional>
#include <memory>

class IRdpChannels;
class IRdpGraphicsFactory;
class IRdpSession;
class rdpContext;

// Fills the settings record of a new context (which is already attached to
// its session) from the argument list the context is created with; false
// when the settings cannot be had (the list does not parse).
using rdpSettingsFiller = std::function<bool(rdpContext& context, const QStringList& arguments)>;

struct rdpReceivers {
    // The session that owns the context: held weakly and locked per use.
    // Required; a context whose session is gone does nothing.
    std::weak_ptr<IRdpSession> session;
    // Makes graphics decoding's objects of the connection (update
    // dispatcher, pointer updates, bulk decompressor, caches). Null: the
    // connection has no graphics decoding, and update PDUs fail.
    std::shared_ptr<IRdpGraphicsFactory> graphics;
    // The static channel manager of this connection. Null: the connection
    // cannot start (the context reports it through the session).
    std::shared_ptr<IRdpChannels> channels;
    // The server configuration's integer reads of this connection's
    // settings. Empty: the service configuration file.
    rdpConfigIntReader config;
    // The settings step of context creation (rdpContext::New), supplied by
    // the layer that owns the connection settings. Empty: the settings
    // keep their defaults.
    rdpSettingsFiller fillSettings;
};
