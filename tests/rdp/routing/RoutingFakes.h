#pragma once

// An engine over the shared doubles with routing installed: recording
// graphics objects, bulk decompressor and channels, the session with its
// cookie and redirection records, and recording sequence handlers.

#include "PduBuilders.h"
#include "RdpFakes.h"

#include "rdp/core/Info.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Routing.h"
#include "runtime/Stream.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>

class RoutingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_shared<FakeSession>();
        session->withRedirection = true;
        session->withCookie = true;
        context = session->makeContext();
        ASSERT_NE(context, nullptr);
        rdp = context->rdp();
        rdp->mcs.userId = 1007;
        update = std::make_shared<RecordingUpdate>();
        bulk = std::make_shared<FakeBulk>();
        channels = std::make_shared<FakeChannels>();
        rdpRoutes routes;
        routes.update = update;
        routes.pointer = update;
        routes.bulk = bulk;
        routes.channels = channels;
        routes.session = session;
        auto record = [this](const char* name) {
            return [this, name](wStreamView* s) {
                sequence.append({QString::fromLatin1(name), rest(s)});
                Stream_Skip(s, Stream_Left(s));
                return sequenceOk;
            };
        };
        routes.sequence.recv_server_control_pdu = record("control");
        routes.sequence.recv_synchronize_pdu = record("synchronize");
        routes.sequence.recv_font_map_pdu = record("font_map");
        routes.sequence.recv_enhanced_security_redirection_packet = record("redirection");
        routes.sequence.recv_deactivate_all = [this](wStreamView* s, StateJumper& slot) {
            sequence.append({QStringLiteral("deactivate_all"), rest(s)});
            if (duringDeactivate)
                duringDeactivate();
            if (parkOnDeactivate)
                slot.park(this, [](void*, StateJumper&) {});
            return sequenceOk;
        };
        routing = rdpRouting::install(*rdp, routes);
    }

    // Runs one complete PDU through the engine's routing, from a heap
    // buffer of exactly its size: a read one byte past the PDU is then
    // outside the allocation, where ASan sees it (a QByteArray's data is
    // followed by its terminating NUL).
    int route(const QByteArray& pdu) {
        ExactBytes exact(pdu);
        wStream s(exact.data.data(), static_cast<uint32_t>(exact.data.size()));
        return routing->rdp_recv_pdu(&s, session->slot);
    }

    std::shared_ptr<FakeSession> session;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
    std::shared_ptr<RecordingUpdate> update;
    std::shared_ptr<FakeBulk> bulk;
    std::shared_ptr<FakeChannels> channels;
    std::shared_ptr<rdpRouting> routing;
    QVector<Call> sequence;
    bool sequenceOk = true;
    bool parkOnDeactivate = false;
    std::function<void()> duringDeactivate;  // what the re-activation does meanwhile
};
