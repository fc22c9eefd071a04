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
#include <cstring>
#include <memory>

namespace fuzz_channels {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The messages of the static channel PDUs the client sent, each given to
// `check` once its last chunk is in. A sent PDU is the TPKT, X.224 and MCS
// Send Data Request headers (19 bytes here), the CHANNEL_PDU_HEADER
// (MS-RDPBCGR 2.2.6.1.1: length, then the first/last flags) and a chunk.
template <class Check>
void forEachSentMessage(const QVector<QByteArray>& sent, Check check) {
    QByteArray message;
    for (const QByteArray& pdu : sent) {
        if (pdu.size() < 23)
            fail("channel PDU shorter than its headers");
        uint32_t flags = 0;
        std::memcpy(&flags, pdu.constData() + 19, 4);
        if (flags & 0x01)
            message.clear();
        message += pdu.mid(23);
        if (flags & 0x02)
            check(message);
    }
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
