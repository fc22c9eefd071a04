/*
 * These tests call OnRdpData on a session built over recording fakes and check what one pass of
 * its pump does. The first argument is true when host data arrived and false for the periodic
 * tick. A full pass parses what the host sent, flushes frames with an age limit and tells the
 * socket whether another pass is needed. The detector's event list shows the order of these steps,
 * and the socket, flow and operations logs show what left the session.
 */
#include "OperationsFakes.h"

#include "shell/Trace.h"

#include <stdexcept>

using namespace sessiontest;

namespace {

// Inside this namespace the fixture hides the global class of the same name, which is why the age
// limit test has to write ::DataPump.
class DataPump : public OperationsFixture {
protected:
    void SetUp() override
    {
        // The base has to run first, since ops is used right after it.
        OperationsFixture::SetUp();
        // The detector completes whatever is drawn when it flushes.
        ops->recordingDetector.onFlush = [this](int) {
            if (session->output().hasDisplayData())
                session->frameCompleted(false);
        };
    }
    // The detector keeps the age limit of each flush in this list, so its length is the number of
    // flushes since that detector was made.
    int flushes() const { return ops->recordingDetector.flushes.size(); }
};

// Input up to and including 250 ms ago counts as active, and one active device is enough for the
// short limit of 25; only when both are older does it become 100. So 250 and 251 give 25, while
// 300 and 251 give 100. The suite has its own name because GoogleTest does not allow TEST and
// TEST_F to share one.
TEST(DataPumpAgeLimit, ShortWhileTheUserIsActiveLongOnceBothAreIdle)
{
    const qint64 now = 100000;
    const struct {
        qint64 keyboardAgo;
        qint64 mouseAgo;
        int maxAge;
    } cases[] = {
        {100, 5000, 25},  // typing
        {5000, 100, 25},  // moving the mouse
        {300, 251, 100},  // both idle just over the limit
        {250, 250, 25},   // exactly at the limit still counts as active
        {251, 250, 25},
        {250, 251, 25},
        {0, 0, 25},
        {now, now, 100},  // no input since the session started
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keyboardAgo << " / " << c.mouseAgo);
        EXPECT_EQ(::DataPump::frameAgeLimit(now, now - c.keyboardAgo, now - c.mouseAgo), c.maxAge);
    }
}

TEST_F(DataPump, TickChoosesTheAgeLimitFromTheLastInputTimes)
{
    // Times only grow between setting them and the pump reading the clock,
    // so these cases stay on their side of the limit: the first one until a
    // quarter of a second passes in between, the second one for good. The
    // exact edges are checked on the age limit itself.
    const struct {
        qint64 keyboardAgo;
        qint64 mouseAgo;
        int maxAge;
    } cases[] = {{0, 5000, 25}, {300, 251, 100}};
    for (const auto& c : cases) {
        // Read anew for each case, so that the time spent on the case before does not add to the
        // ages.
        const qint64 now = session->ElapsedTime();
        session->pump().setLastKeyboardInputTime(now - c.keyboardAgo);
        session->pump().setLastMouseInputTime(now - c.mouseAgo);
        session->OnRdpData(false, 0);
        // Has to be fatal, because last() must not be called on an empty list.
        ASSERT_FALSE(ops->recordingDetector.flushes.isEmpty());
        EXPECT_EQ(ops->recordingDetector.flushes.last(), c.maxAge) << c.keyboardAgo << " / " << c.mouseAgo;
    }
}

TEST_F(DataPump, TickWithoutHostDataStillSendsAnAgedFrameWithItsPacketSize)
{
    drawSomething();
    // A value no send can leave behind: finding it at 0 or more afterwards proves that the pass
    // wrote the time.
    ops->flags.lastSendTime = -1;
    session->OnRdpData(false, 0);

    // No host bytes are available, so the pass must go straight to the frames without a parse.
    EXPECT_FALSE(ops->recordingDetector.events.contains(QStringLiteral("parse")));
    EXPECT_EQ(opsLog->timerInterrupts, 1);
    const QList<QByteArray> sent = texts();
    // The drawing is completed by the fixture's hook during the flush and leaves as two messages,
    // the frame first and its packet size second.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0], QByteArray("[\"D\",\"FR\",[1]]"));
    EXPECT_TRUE(sent[1].startsWith("[\"C\",\"PS\",[1,")) << sent[1].constData();
    ASSERT_EQ(flowLog->sent.size(), 1);
    EXPECT_GE(ops->flags.lastSendTime, 0);
}

TEST_F(DataPump, HostDataIsParsedInsideTheDetectorsBracketAndCounted)
{
    ops->link.available = 100;
    // Of the 100 bytes the parse leaves 30, so 70 must be counted: what was consumed, not what was
    // announced.
    ops->leftAfterParse = 30;
    ops->flags.debugTouch = true;
    session->OnRdpData(true, 100);

    const QStringList events = ops->recordingDetector.events;
    ASSERT_EQ(events.size(), 4) << qPrintable(events.join('|'));
    EXPECT_EQ(events.mid(0, 3), QStringList({"before", "parse", "after"}));
    EXPECT_TRUE(events[3].startsWith(QLatin1String("flush "))) << "frames are flushed after the run";
    EXPECT_EQ(ops->flags.parsedBytes, 70);
    // Arrived data is not the tick: the flow control's timer is left alone.
    EXPECT_EQ(opsLog->timerInterrupts, 0);
    EXPECT_EQ(ops->touchRefreshes, QList<bool>({true}));
}

TEST_F(DataPump, RunsOnlyOnceTheConnectionIsActiveForAWebBrowser)
{
    // Client type 0 waits for the active state. Type 1 is pumped during the connection sequence
    // already, but needs a connection context, without which even an active engine does not help.
    // The heartbeat is checked only for type 1, and only when the pass runs.
    const struct {
        const char* label;
        int clientType;
        bool context;
        IConnectionState::EngineState state;
        bool pumped;
        int heartbeatChecks;
    } cases[] = {
        {"web browser, connection sequence", 0, true, IConnectionState::EngineState::Connecting, false, 0},
        {"web browser, active", 0, true, IConnectionState::EngineState::Active, true, 0},
        {"native client, connection sequence", 1, true, IConnectionState::EngineState::Connecting, true, 1},
        {"native client, no connection context", 1, false, IConnectionState::EngineState::Active, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // New fakes for each case start with empty counters, so the expectations below can be
        // absolute numbers. The states are set after hello(), just before the pass they are meant
        // for.
        ops = std::make_shared<OperationsRdpSession>();
        rdp = ops;
        makeOperationsSession();
        hello(c.clientType);
        ops->context = c.context;
        ops->engine = c.state;
        ops->link.available = 10;
        session->OnRdpData(true, 10);
        EXPECT_EQ(ops->recordingDetector.events.contains(QStringLiteral("parse")), c.pumped);
        EXPECT_EQ(ops->recordingDetector.flushes.size(), c.pumped ? 1 : 0);
        EXPECT_EQ(ops->heartbeatChecks, c.heartbeatChecks);
    }
}

TEST_F(DataPump, WithoutAnRdpSessionNothingHappens)
{
    dropOperationsSession();
    session->OnRdpData(false, 10);
    EXPECT_TRUE(socketLog->written.isEmpty());
    EXPECT_EQ(opsLog->timerInterrupts, 0);
}

TEST_F(DataPump, SessionAssertionBecomesOneErrorAndTheNextTickPumpsAgain)
{
    bool failOnce = true;
    // Replaces the hook from SetUp, so nothing completes frames during a flush any more; the
    // second half of the test calls frameCompleted itself. Streaming EndOfSessionAssertion is what
    // raises the failure, and it does so only once.
    ops->recordingDetector.onFlush = [&](int) {
        if (failOnce) {
            failOnce = false;
            traceStream() << StartOfDebugMessage("flushAllFrames") << "frame list out of order"
                          << EndOfSessionAssertion();
        }
    };
    session->OnRdpData(false, 0);
    QList<QByteArray> sent = texts();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].startsWith("[\"C\",\"M\",[")) << sent[0].constData();
    EXPECT_TRUE(sent[0].contains("frame list out of order")) << sent[0].constData();
    EXPECT_TRUE(sent[0].contains(",true]")) << "an error, not a warning: " << sent[0].constData();

    // Drops the error message, so that the texts read below come from the second pass alone.
    clearWritten();
    drawSomething();
    session->frameCompleted(false);
    session->OnRdpData(false, 0);
    // The flush that failed is counted as well. The frame sent next is still number 1, as the
    // failed pass sent none.
    EXPECT_EQ(flushes(), 2);
    sent = texts();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0], QByteArray("[\"D\",\"FR\",[1]]"));
}

TEST_F(DataPump, TickAfterCloseDoesNothing)
{
    session->Close(QStringLiteral("done"));
    // Removes whatever Close itself sent. A finished frame and ten host bytes are then put in
    // place, so that a pump still running would have something to show.
    clearWritten();
    drawSomething();
    session->frameCompleted(false);
    ops->link.available = 10;
    session->OnRdpData(false, 10);
    EXPECT_TRUE(ops->recordingDetector.events.isEmpty());
    EXPECT_TRUE(socketLog->written.isEmpty());
    EXPECT_EQ(opsLog->timerInterrupts, 0);
}

TEST_F(DataPump, SessionClosedByTheStackSendsNoFramesAfterwards)
{
    drawSomething();
    session->frameCompleted(false);
    ops->link.available = 10;
    // The close happens in the middle of the pass, after it has begun and before its flush. The
    // frame completed above would be ready to go, yet the message with the closing reason must be
    // the only thing written.
    ops->onParse = [this] { session->Close(QStringLiteral("host lost")); };
    session->OnRdpData(true, 10);

    EXPECT_EQ(flushes(), 0);
    const QList<QByteArray> sent = texts();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].startsWith("[\"P\",\"C\",[\"host lost\"]")) << sent[0].constData();
}

// A parse of the host's PDUs ended by an exception ends the pass: nothing
// is flushed after it, and the socket still hears whether another pass is
// pending. A session found inconsistent becomes the user's error and the
// session goes on; anything else goes back to the driver.
TEST_F(DataPump, AParseEndedByAnExceptionEndsThePass)
{
    const struct {
        const char* label;
        bool corrupted;
    } cases[] = {{"the session found inconsistent", true}, {"another failure", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        clearWritten();
        // Both cases run on the same session, so the flushes are compared with the count before
        // the pass and the report counter is set back to zero.
        const int flushesBefore = flushes();
        socketLog->passReports = 0;
        ops->link.available = 10;
        ops->onParse = [&c] {
            if (c.corrupted)
                traceStream() << StartOfDebugMessage("parse") << "update out of order" << EndOfSessionAssertion();
            throw std::runtime_error("unreadable PDU");
        };
        bool reachedTheDriver = false;
        // Only the runtime_error may arrive here. The session assertion has to be handled inside
        // OnRdpData, and reachedTheDriver tells the two apart.
        try {
            session->OnRdpData(true, 10);
        } catch (const std::runtime_error&) {
            reachedTheDriver = true;
        }
        EXPECT_EQ(reachedTheDriver, !c.corrupted);
        EXPECT_EQ(flushes(), flushesBefore);
        // Exactly one report in both cases, so the socket is told even while an exception is on
        // its way out.
        EXPECT_EQ(socketLog->passReports, 1);
        const QList<QByteArray> sent = texts();
        if (c.corrupted) {
            ASSERT_EQ(sent.size(), 1);
            EXPECT_TRUE(sent[0].startsWith("[\"C\",\"M\",[")) << sent[0].constData();
            EXPECT_TRUE(sent[0].contains("update out of order")) << sent[0].constData();
        } else {
            // A failure handed to the driver puts no message on the socket from here.
            EXPECT_TRUE(sent.isEmpty());
        }
    }
    // The next pass runs whole again.
    ops->onParse = nullptr;
    const int flushesBefore = flushes();
    session->OnRdpData(true, 10);
    EXPECT_EQ(flushes(), flushesBefore + 1);
}

TEST_F(DataPump, QueuedDebugCommandsApplyBeforeTheFramesAreFlushed)
{
    session->debugCommand(4); // announces debug mode, not applied
    session->debugCommand(4); // traceMessageSizes
    // Each flush notes the flag as it stands at that moment. The first recorded event is a flush
    // with limit 0, and the last note must already see the flag on, which places the switch
    // between the two.
    ops->recordingDetector.onFlush = [this](int) {
        ops->recordingDetector.events << (ops->flags.traceMessageSizes ? "flag on" : "flag off");
    };
    session->OnRdpData(false, 0);
    EXPECT_TRUE(ops->flags.traceMessageSizes);
    // The pass has to empty the queue, or the command would be applied again by the next one.
    EXPECT_EQ(session->debugCommands().size(), 0);
    ASSERT_FALSE(ops->recordingDetector.events.isEmpty());
    EXPECT_EQ(ops->recordingDetector.events.first(), QStringLiteral("flush 0")) << "SendAllData before the switch";
    EXPECT_EQ(ops->recordingDetector.events.last(), QStringLiteral("flag on"));
}

TEST_F(DataPump, DebugTraceNamesTheAgeLimitAndTheAmounts)
{
    ops->flags.debugOnRdpData = true;
    const qint64 now = session->ElapsedTime();
    // Typing 10 ms ago against a mouse idle for ten seconds gives the short limit for the
    // keyboard's sake alone, so the trace must show 25 with forKbd true and forMouse false.
    session->pump().setLastKeyboardInputTime(now - 10);
    session->pump().setLastMouseInputTime(now - 10000);
    MessageCapture capture;
    session->OnRdpData(false, 0);
    const QString all = capture.messages().join(QLatin1Char('|'));
    for (const char* part : {"OnRdpData", "maxAge= 25", "forMouse= false", "forKbd= true", "dataLen= 0",
                             "dataSent= false"})
        EXPECT_TRUE(all.contains(QLatin1String(part))) << part << ": " << qPrintable(all);
}

// After every pass the socket hears whether another one has work; its
// 20 ms tick stops while none has.
TEST_F(DataPump, EveryPassTellsTheSocketWhetherAnotherOneIsPending)
{
    // The cases share one session, and touches are not reset between them: touch 3 is still held
    // when the next case begins. That case reports 3 as down a second time and lifts it once,
    // which must be enough, so touches have to be tracked by number. A plain count of downs and
    // ups would stay at one.
    const struct {
        const char* label;
        std::function<void()> arrange;
        bool pending;
    } cases[] = {
        {"nothing waits", [] {}, false},
        {"host bytes the parse left", [this] { ops->leftAfterParse = 7; }, true},
        {"a frame waits for its age", [this] { ops->recordingDetector.pending = true; }, true},
        {"a touch is held", [this] { session->pump().noteTouch(3, true); }, true},
        {"the touch ended",
         [this] {
             session->pump().noteTouch(3, true);
             session->pump().noteTouch(5, true);
             session->pump().noteTouch(3, false);
             session->pump().noteTouch(5, false);
         },
         false},
        {"the connection sequence runs", [this] { ops->engine = IConnectionState::EngineState::Connecting; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Back to a state in which nothing waits, before arrange() adds the one reason this case
        // is about.
        ops->leftAfterParse = 0;
        ops->recordingDetector.pending = false;
        ops->engine = IConnectionState::EngineState::Active;
        c.arrange();
        ops->link.available = 20;
        session->OnRdpData(true, 20);
        EXPECT_EQ(socketLog->lastPassPending, c.pending) << "after host data";
        // Set to the wrong answer first, so the check after the tick cannot pass on the value left
        // by the pass before.
        socketLog->lastPassPending = !c.pending;
        socketLog->passReports = 0;
        session->OnRdpData(false, ops->link.available);
        EXPECT_EQ(socketLog->passReports, 1);
        EXPECT_EQ(socketLog->lastPassPending, c.pending) << "after a tick";
    }
    // A native client's heartbeat is checked on every pass.
    ops = std::make_shared<OperationsRdpSession>();
    rdp = ops;
    makeOperationsSession();
    hello(1);
    // Nothing else waits here, so the true expected after the tick comes from the native client's
    // heartbeat.
    socketLog->lastPassPending = false;
    session->OnRdpData(false, 0);
    EXPECT_TRUE(socketLog->lastPassPending);
    // A closed session says nothing: its tick is stopped for good.
    session->Close(QStringLiteral("done"));
    socketLog->passReports = 0;
    session->OnRdpData(false, 0);
    EXPECT_EQ(socketLog->passReports, 0);
}

TEST_F(DataPump, HeartbeatFromTheBrowserReachesTheRdpSession)
{
    session->inboundOperations().OnHeartbeat();
    EXPECT_EQ(ops->calls, QStringList({"heartbeat"}));
    // With the RDP session gone, the second heartbeat only has to return; no result is checked.
    dropOperationsSession();
    session->inboundOperations().OnHeartbeat(); // nothing to reach, no crash
}

} // namespace
