#pragma once

// A connection over a recording session for the capability exchange, and
// builders of the host's capability sets and Demand Active PDUs.

#include "PduBuilders.h"
#include "RdpFakes.h"

#include "rdp/core/Capabilities.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "rdp/settings/Settings.h"

#include <QByteArray>

#include <initializer_list>
#include <memory>
#include <vector>

// The session of these tests is the shared double; graphics decoding is
// its factory's recording update (desktop resizes, glyph v2 support).
using CapsSession = FakeSession;

// One connection with the settings as the session's pre-connect step
// leaves them before the capability exchange.
struct CapsConnection {
    CapsConnection() {
        session = std::make_shared<CapsSession>();
        session->seamless = -1;
        context = session->makeContext();
        settings = context->rdp()->settings();
        settings->OrderSupport.fill(false);
        for (int order : {0, 1, 2, 3, 8, 11, 22})
            settings->OrderSupport[order] = true;
        settings->OsMajorType = 1;
        settings->OsMinorType = 3;
        settings->GlyphSupportLevel = 0;
        routing = std::make_unique<rdpRouting>(*context->rdp(), rdpRoutes{});
    }
    rdpRdp& rdp() { return *context->rdp(); }

    std::shared_ptr<CapsSession> session;
    rdpContext* context = nullptr;
    std::shared_ptr<rdpSettings> settings;
    std::unique_ptr<rdpRouting> routing;
};

// Reads `bytes` as a block of `count` host sets.
inline bool readSets(CapsConnection& c, const QByteArray& bytes, uint16_t count) {
    ExactBytes exact(bytes);
    wStream s(exact.data.data(), uint32_t(exact.data.size()));
    return rdp_read_capability_sets(c.rdp(), &s, count);
}

inline bool recvDemandActive(CapsConnection& c, const QByteArray& pdu) {
    ExactBytes exact(pdu);
    wStream s(exact.data.data(), uint32_t(exact.data.size()));
    return rdp_recv_demand_active(*c.routing, &s);
}
