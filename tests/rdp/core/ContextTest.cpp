// The RDP context and its engine: creation, the receive dispatch by
// connection state, the continuation slot, and pass-through mode.

#include "RdpFakes.h"

#include "rdp/core/Transport.h"

#include <gtest/gtest.h>

namespace {

// A TPKT of `payloadLength` payload bytes.
QByteArray tpktOfPayload(int payloadLength) {
    QByteArray out;
    // The TPKT length includes its own 4 header bytes, so a payload of 8 gives a packet of 12.
    const int length = payloadLength + 4;
    out.append(char(3)).append(char(0)).append(char(length >> 8)).append(char(length & 0xFF));
    return out + QByteArray(payloadLength, 'q');
}

// The three creations share one session and differ in how the settings are filled.
TEST(RdpContextCreation, ArgumentsAreParsedIntoTheSettingsAndTheSessionKeepsTheContext) {
    auto session = std::make_shared<FakeSession>();
    const QStringList arguments{"prog", "/v:host"};
    EXPECT_TRUE(rdpContext::New(session->wiring(), arguments));
    ASSERT_TRUE(session->context);
    EXPECT_EQ(session->parsedArguments, arguments);
    EXPECT_EQ(session->context->arguments(), arguments);
    EXPECT_EQ(session->context->rdp()->connectionState(), CS_IDLE);
    EXPECT_FALSE(session->context->rdp()->passThrough);

    session->parseResult = -1;
    EXPECT_FALSE(rdpContext::New(session->wiring(), arguments));

    // The parse result is still -1 here, yet the creation succeeds: on this path the settings are
    // filled by the session, which is counted, and a failed parse does not stop it.
    session->hallmoor = true;
    EXPECT_TRUE(rdpContext::New(session->wiring(), arguments));
    EXPECT_EQ(session->hallmoorFills, 1);
}

// Receivers that lead to no session make the creation fail with a log line instead of giving a
// context with nothing behind it.
TEST(RdpContextCreation, FailsWithoutASession) {
    rdpReceivers gone;  // its session was never there
    LogCapture log;
    EXPECT_FALSE(rdpContext::New(gone, {"prog"}));
    EXPECT_TRUE(log.contains("lock not acquired: "));
}

// The context asks its session whether to disconnect, so an error raised there is seen at once.
TEST(RdpContextCreation, ShallDisconnectFollowsTheSession) {
    auto session = std::make_shared<FakeSession>();
    rdpContext* context = session->makeContext();
    EXPECT_FALSE(context->rdpc_shall_disconnect());
    session->rdp_error("gone");
    EXPECT_TRUE(context->rdpc_shall_disconnect());

    std::shared_ptr<rdpContext> keep = session->context;
    session->context.reset();
    session.reset();
    // With the session gone the answer is to disconnect, while the receive check reports 0, which
    // is no work done and not the -1 of a failure.
    EXPECT_TRUE(keep->rdpc_shall_disconnect());
    EXPECT_EQ(keep->rdpc_check_fds(), 0);
}

TEST(RdpContextCreation, VersionSkipsNullPointers) {
    int major = 0;
    // Starts at 5 because the expected revision is 0, which an untouched variable set to 0 would
    // also show.
    int revision = 5;
    rdpc_get_version(&major, nullptr, &revision);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(revision, 0);
    rdpc_get_version(nullptr, nullptr, nullptr);
}

// The same context is started twice; only the session's start result changes, from success to -1,
// and with it the answer and the log.
TEST(RdpContextCreation, StartRdpReportsAFailedClientStart) {
    auto session = std::make_shared<FakeSession>();
    session->makeContext();
    EXPECT_TRUE(StartRdp(session->context));
    session->clientStartResult = -1;
    LogCapture log;
    EXPECT_FALSE(StartRdp(session->context));
    EXPECT_TRUE(log.contains("Failed to start RDP session."));
}

// ---- dispatch by state -----------------------------------------------------

class RdpEngine : public ::testing::Test {
protected:
    // The fixture keeps the session, which owns the context; the two raw pointers are borrowed and
    // are valid only as long as that session. Some tests call this again to get a new engine for
    // each row.
    void SetUp() override {
        session = std::make_shared<FakeSession>();
        context = session->makeContext();
        rdp = context->rdp();
        rdp->rdp_set_blocking_mode(false);
    }

    // Passes one whole packet through the transport and returns the result of the receive check:
    // the size of the packet, 12 for the default payload, or -1 when the engine refuses it.
    int deliver(int payload = 8) {
        session->host.arrive(tpktOfPayload(payload));
        return context->rdpc_check_fds();
    }

    std::shared_ptr<FakeSession> session;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
};

// The handler is called directly first, to see the result and the log for each state, and then
// once through the transport, where the same refusal becomes -1.
TEST_F(RdpEngine, UnusedStatesRefuseEveryPdu) {
    for (uint32_t state : {0u, 2u, 3u, 6u, 12u}) {
        SCOPED_TRACE(state);
        rdp->state = static_cast<CONNECTION_STATE>(state);
        LogCapture log;
        wStream s(wStream::Stack, 8);
        EXPECT_EQ(rdp->rdp_recv(&s, session->slot), RDP_PROCESS_FAILED);
        EXPECT_TRUE(log.contains(QString("Invalid state %1").arg(state)));
    }
    // Through the transport the refusal ends the connection.
    rdp->state = CS_IDLE;
    EXPECT_EQ(deliver(), -1);
}

// Five states have a handler of their own, and finalization, active and pass-through share the PDU
// handler. The shared one adds 100 to the state, so the list shows both the route and the order: 8
// came by its own handler, 109 is state 9 by the shared one.
TEST_F(RdpEngine, EachStateGoesToItsOwnHandler) {
    QList<int> seen;
    for (CONNECTION_STATE state : {CS_AWAIT_CONNECT_RESPONSE, CS_AWAIT_ATTACH_USER_CONFIRM,
                                   CS_AWAIT_CHANNEL_JOIN_CONFIRM, CS_LICENSING,
                                   CS_AWAIT_DEMAND_ACTIVE}) {
        // The state is captured by value, since the loop variable is gone by the time the handler
        // runs.
        rdp->setStateHandler(state, [&seen, state](rdpRdp&, wStreamView*, StateJumper&) {
            seen.append(int(state));
            return RDP_PROCESS_DONE;
        });
    }
    rdp->setPduHandler([&seen](rdpRdp& r, wStreamView*, StateJumper&) {
        seen.append(100 + int(r.state));
        return RDP_PROCESS_DONE;
    });
    for (CONNECTION_STATE state : {CS_AWAIT_CONNECT_RESPONSE, CS_AWAIT_ATTACH_USER_CONFIRM,
                                   CS_AWAIT_CHANNEL_JOIN_CONFIRM, CS_LICENSING, CS_AWAIT_DEMAND_ACTIVE,
                                   CS_FINALIZATION, CS_ACTIVE, CS_PASS_THROUGH}) {
        rdp->state = state;
        EXPECT_EQ(deliver(), 12);
    }
    EXPECT_EQ(seen, (QList<int>{1, 4, 5, 7, 8, 109, 110, 111}));
}

// Four things must hold together before the engine becomes active: every finalize flag, a result
// of done, and no step left in the slot, all judged after the handler has returned for a PDU.
TEST_F(RdpEngine, FinalizationEntersActiveOnlyAfterAHandledUnparkedPduWithAllFlags) {
    // Parking needs the address of some object. The parked function does nothing with it, and
    // being static it outlives the slot.
    static int object;
    struct Case {
        const char* name;
        uint32_t flags;
        int result;
        bool park;
        CONNECTION_STATE after;
    };
    const Case cases[] = {
        {"all four flags, handled", FINALIZE_SC_COMPLETE, RDP_PROCESS_DONE, false, CS_ACTIVE},
        {"three flags", FINALIZE_SC_COMPLETE & ~FINALIZE_SC_FONT_MAP_PDU, RDP_PROCESS_DONE, false,
         CS_FINALIZATION},
        {"all flags, handler failed", FINALIZE_SC_COMPLETE, RDP_PROCESS_FAILED, false, CS_FINALIZATION},
        {"all flags, forwarded", FINALIZE_SC_COMPLETE, RDP_PROCESS_FORWARD, false, CS_FINALIZATION},
        {"all flags, a step parked", FINALIZE_SC_COMPLETE, RDP_PROCESS_DONE, true, CS_FINALIZATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each row empties the slot, which one row leaves occupied, and returns
        // the resize count to 0.
        SetUp();
        rdp->state = CS_FINALIZATION;
        rdp->sequence.finalizeScPdus = c.flags;
        rdp->setPduHandler([&c](rdpRdp&, wStreamView*, StateJumper& slot) {
            if (c.park)
                slot.park(&object, [](void*, StateJumper&) {});
            return c.result;
        });
        wStream s(wStream::Stack, 4);
        // The result is ignored because the rows are about the state afterwards, not about what
        // the handler returned.
        rdp->rdp_recv(&s, session->slot);
        EXPECT_EQ(rdp->state, c.after);
        // The desktop resize accompanies the change to active, so it is expected once there and
        // not at all in the other rows.
        EXPECT_EQ(session->graphics->update->desktopResizes, c.after == CS_ACTIVE ? 1 : 0);
    }
}

// A connection step in the style of the sequence: loops on the receive
// path, parks itself when no PDU is complete, and is resumed by the session.
struct ParkingStep {
    rdpContext* context = nullptr;
    int runs = 0;
    int pdus = 0;
    // Records what the slot looked like on entry. It must already be empty when the parked
    // function is called, or the step would take its own old entry for a nested step's and return
    // without parking.
    bool thunkWasEmptyWhileRunning = false;

    // The slot stores a plain function and an untyped pointer, so this turns the pointer back into
    // the step. The step must outlive its stay in the slot.
    static void thunk(void* object, StateJumper& slot) {
        auto* self = static_cast<ParkingStep*>(object);
        self->thunkWasEmptyWhileRunning = slot.empty();
        self->run(slot);
    }
    // Runs from the top on each resume, so the progress is kept in the members and not on the
    // stack. A receive error leaves the loop without parking, and nothing would then resume the
    // step.
    void run(StateJumper& slot) {
        ++runs;
        while (pdus < 2) {
            const int r = context->rdpc_check_fds();
            if (r < 0)
                return;
            if (!slot.empty())
                return;  // a nested step parked: leave the slot alone
            if (r == 0) {
                slot.park(this, &ParkingStep::thunk);
                return;
            }
        }
    }
};

// Follows one step through three runs: nothing has arrived, then part of a PDU, then enough for
// both PDUs it waits for.
TEST_F(RdpEngine, ParkedStepResumesWhenBytesArriveAndParksAgainWhenShort) {
    ParkingStep step;
    step.context = context;
    rdp->state = CS_ACTIVE;
    rdp->setPduHandler([&step](rdpRdp&, wStreamView*, StateJumper&) {
        ++step.pdus;
        return RDP_PROCESS_DONE;
    });

    step.run(session->slot);
    EXPECT_FALSE(session->slot.empty());
    EXPECT_EQ(step.runs, 1);

    // Half a PDU: the resumed step runs, finds nothing complete, parks anew.
    const QByteArray pdu = tpktOfPayload(10);
    session->host.arrive(pdu.left(5));
    EXPECT_TRUE(session->slot.resume());
    EXPECT_TRUE(step.thunkWasEmptyWhileRunning);
    EXPECT_EQ(step.runs, 2);
    EXPECT_FALSE(session->slot.empty());
    EXPECT_EQ(step.pdus, 0);

    // The PDU is 14 bytes long, so this brings the missing 9 and a whole second one. A single
    // resume has to handle both, since the step parks only when a check finds nothing complete.
    session->host.arrive(pdu.mid(5) + pdu);
    EXPECT_TRUE(session->slot.resume());
    EXPECT_EQ(step.pdus, 2);
    EXPECT_TRUE(session->slot.empty());
    EXPECT_FALSE(session->slot.resume());  // empty slot: bytes take the normal path
}

// ---- pass-through ---------------------------------------------------------------

TEST(RdpPassThrough, EngineStartsInPassThroughWithItsCallbackAndCaches) {
    struct Case {
        int clientType;
        int protocol;
        bool type1;
        bool passThrough;
    };
    // A client type of 1 is enough for type1, but pass-through also needs protocol 1 or 2. The row
    // with protocol 3 keeps the two apart.
    const Case cases[] = {{0, 0, false, false}, {1, 2, true, true}, {1, 1, true, true}, {1, 3, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.clientType << " protocol " << c.protocol);
        auto session = std::make_shared<FakeSession>();
        session->browser->clientType = c.clientType;
        session->browser->nativeRdpProtocol = c.protocol;
        rdpContext* context = session->makeContext();
        rdpRdp* rdp = context->rdp();
        EXPECT_EQ(rdp->type1, c.type1);
        EXPECT_EQ(rdp->passThrough, c.passThrough);
        EXPECT_EQ(rdp->state, c.passThrough ? CS_PASS_THROUGH : CS_IDLE);
        const std::shared_ptr<FakeConnectionGraphics> graphics = session->graphics->connection.lock();
        ASSERT_TRUE(graphics);
        // The caches and the receive callback are set up only together with pass-through, so both
        // are compared with the same flag.
        EXPECT_EQ(graphics->caches, c.passThrough);
        EXPECT_EQ(rdp->transport()->recvCallback() == &rdpRdp::recv_callback, c.passThrough);
    }
}

// Entering the active state a second time must not connect the channels, raise the post-connect or
// register the input again, while the desktop resize does follow each entry and reaches 2.
TEST(RdpPassThrough, FirstActivationStartsTheChannelsOnce) {
    int registrations = 0;  // outlives the context, which unregisters on its way out
    auto session = std::make_shared<FakeSession>();
    session->browser->clientType = 1;
    session->browser->nativeRdpProtocol = 2;
    session->state.SoundOutputChannelId = 1005;
    rdpContext* context = session->makeContext();
    auto channels = std::make_shared<FakeChannels>();
    context->channels = channels;
    // Only registrations are counted; the call with false, made when the context goes away, adds
    // 0.
    context->rdp()->inputRegistration = [&](rdpRdp&, bool on) { registrations += on ? 1 : 0; };

    context->rdp()->SetConnectionState(CS_ACTIVE);
    context->rdp()->SetConnectionState(CS_ACTIVE);
    EXPECT_EQ(channels->preConnects, 1);
    EXPECT_EQ(channels->keptChannel, 1005);
    EXPECT_EQ(session->postConnects, 1);
    EXPECT_EQ(registrations, 1);
    EXPECT_EQ(session->graphics->update->desktopResizes, 2);
}

}  // namespace
