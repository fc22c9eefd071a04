#pragma once

// What the routing fuzz targets share: a session with a cookie record over
// an empty host link, and receivers that read every byte they are handed
// (so an over-read shows up) and answer as the input's control bits say.

#include "FuzzSession.h"

#include "rdp/core/Info.h"
#include "rdp/core/Routing.h"
#include "runtime/Stream.h"

#include <QByteArray>

#include <memory>

namespace routing_fuzz {

inline void setup_once() { quietLog(); }

// A connection with routing over the receivers; null when it cannot be built.
struct Connection {
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<RecordingUpdate> receivers = std::make_shared<RecordingUpdate>();
    std::shared_ptr<FakeChannels> channels = std::make_shared<FakeChannels>();
    std::shared_ptr<FakeBulk> bulk = std::make_shared<FakeBulk>();
    std::shared_ptr<rdpRouting> routing;
    rdpRdp* rdp = nullptr;

    // What every receiver answers.
    void setOk(bool ok) {
        receivers->ok = ok;
        channels->ok = ok;
    }

    bool build() {
        session->graphics = nullptr;
        session->errorsClose = false;
        session->withCookie = true;
        if (!session->makeContext({QStringLiteral("fuzz")}))
            return false;
        rdp = session->context->rdp();
        receivers->consumeOnly = true;
        channels->consumeOnly = true;
        // Doubles the input; fails for input that starts with 0xFF.
        bulk->record = false;
        bulk->transform = [](const QByteArray& in, QByteArray& out) {
            if (!in.isEmpty() && static_cast<uint8_t>(in[0]) == 0xFF)
                return false;
            out = in.repeated(2);
            return true;
        };
        rdpRoutes r;
        r.update = receivers;
        r.pointer = receivers;
        r.bulk = bulk;
        r.channels = channels;
        r.session = session;
        auto take = [this](wStreamView* s) {
            volatile unsigned sum = 0;
            while (Stream_Left(s) > 0)
                sum = sum + Stream_Get_U8(s);
            return receivers->ok;
        };
        r.sequence.recv_server_control_pdu = take;
        r.sequence.recv_synchronize_pdu = take;
        r.sequence.recv_font_map_pdu = take;
        r.sequence.recv_enhanced_security_redirection_packet = take;
        r.sequence.recv_deactivate_all = [take](wStreamView* s, StateJumper&) { return take(s); };
        routing = rdpRouting::install(*rdp, r);
        return true;
    }
};

}  // namespace routing_fuzz
