#pragma once

// What the channel framework's fuzz targets share: a quiet connection over
// the core's session double with a real static channel manager, connected,
// the host's channel ids from 1004 on, and an abort that names the broken
// invariant.

#include "RdpFakes.h"

#include "channels/framework/AddinTable.h"
#include "channels/framework/StaticChannels.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz_channels {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

struct Connection {
    std::shared_ptr<rdpChannels> manager;
    std::shared_ptr<FakeSession> session;
    rdpContext* context = nullptr;

    Connection() {
        quietLog();
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        manager = rdpc_channels_new();
        session = std::make_shared<FakeSession>();
        session->graphics = nullptr;
        session->errorsClose = false;
        session->channelManager = manager;
        context = session->makeContext({QStringLiteral("fuzz")});
        if (context)
            context->rdp()->mcs.userId = 1007;
    }
    // Ids from 1004 on in slot order, then the connection up.
    void connect() {
        QVector<rdpChannelDef>& list = manager->staticChannels();
        for (int i = 0; i < list.size(); ++i)
            list[i].channelId = static_cast<uint16_t>(1004 + i);
        manager->rdpc_channels_post_connect(INIT_EVENT_INTERNAL_CHANNELS);
    }
    // The sent PDUs are of no interest; keep memory flat.
    void dropSent() { session->host.sent.clear(); }
};

}  // namespace fuzz_channels
