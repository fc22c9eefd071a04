// The session state machine: the whole transition table with the order of
// exit and entry work, where events raised inside state work are
// dispatched, the reason store rule, Configure, and the has-been-connected
// flag.

#include "SessionTestSupport.h"

#include "session/SessionStates.h"

#include <QAbstractSocket>

#include <functional>
#include <vector>

namespace {

const QStringList kStates = {QStringLiteral("Starting"),          QStringLiteral("Connecting"),
                             QStringLiteral("Connected"),         QStringLiteral("ReconnectStarting"),
                             QStringLiteral("ReconnectRetry"),    QStringLiteral("Redirecting"),
                             QStringLiteral("Fallback"),          QStringLiteral("Cancelled")};

void raise(SessionStateMachine& m, int event)
{
    switch (event) {
    case SessionStateMachine::kSuccessEvent: m.Success(); break;
    case SessionStateMachine::kFailureEvent: m.Failure(0); break;
    case SessionStateMachine::kCancelEvent: m.Cancel(eClosedByUser, QString(), 0); break;
    case SessionStateMachine::kRedirectEvent: m.Redirect(); break;
    case SessionStateMachine::kFallbackEvent: m.Fallback(); break;
    case SessionStateMachine::kResizeEvent: m.Resize(); break;
    }
}

// The state lines of the log ("exit X" / "entry Y") in order.
QStringList stateLines(const LogCapture& log)
{
    QStringList out;
    for (const QString& line : log.messages()) {
        if (line.startsWith(QLatin1String("Session state exit: ")))
            out << QStringLiteral("exit ") + line.mid(20);
        else if (line.startsWith(QLatin1String("Session state entry: ")))
            out << QStringLiteral("entry ") + line.mid(21);
    }
    return out;
}

class StateMachineTest : public SessionTest {};

TEST_F(StateMachineTest, EveryStateAndEventPair)
{
    // source -> {event -> target}; absent: the event is ignored there.
    const QMap<QString, QMap<int, QString>> table = {
        {QStringLiteral("Starting"), {{1001, QStringLiteral("Connecting")}, {1003, QStringLiteral("Cancelled")}}},
        {QStringLiteral("Connecting"),
         {{1001, QStringLiteral("Connected")}, {1002, QStringLiteral("Cancelled")}, {1003, QStringLiteral("Cancelled")},
          {1004, QStringLiteral("Redirecting")}, {1005, QStringLiteral("Fallback")}}},
        {QStringLiteral("Connected"),
         {{1002, QStringLiteral("ReconnectStarting")}, {1003, QStringLiteral("Cancelled")},
          {1004, QStringLiteral("Redirecting")}, {1006, QStringLiteral("Redirecting")}}},
        {QStringLiteral("ReconnectStarting"),
         {{1001, QStringLiteral("ReconnectRetry")}, {1003, QStringLiteral("Cancelled")}}},
        {QStringLiteral("ReconnectRetry"),
         {{1001, QStringLiteral("Connected")}, {1002, QStringLiteral("ReconnectRetry")},
          {1003, QStringLiteral("Cancelled")}, {1004, QStringLiteral("Redirecting")}}},
        // A host's redirect is followed wherever a connection sequence runs.
        {QStringLiteral("Redirecting"),
         {{1001, QStringLiteral("Connected")}, {1002, QStringLiteral("Cancelled")}, {1003, QStringLiteral("Cancelled")},
          {1004, QStringLiteral("Redirecting")}}},
        {QStringLiteral("Fallback"),
         {{1001, QStringLiteral("Connected")}, {1002, QStringLiteral("Cancelled")}, {1003, QStringLiteral("Cancelled")},
          {1004, QStringLiteral("Redirecting")}}},
        {QStringLiteral("Cancelled"), {{1001, QStringLiteral("Starting")}}},
    };
    int transitions = 0;
    for (const QString& source : kStates) {
        for (int event = 1001; event <= 1006; ++event) {
            SCOPED_TRACE((source + QStringLiteral(" / %1").arg(event)).toStdString());
            auto m = makeMachine();
            m->SetCurrentState(m->state(source));
            LogCapture log;
            raise(*m, event);
            const QStringList lines = stateLines(log);
            EXPECT_TRUE(log.contains(QStringLiteral("EventImpl %1").arg(event)));
            const QString target = table.value(source).value(event);
            if (target.isEmpty()) {
                EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char(',')).toStdString();
                EXPECT_EQ(m->currentState()->objectName(), source);
                continue;
            }
            ++transitions;
            // The old state's exit first, then the new state's entry; what
            // that entry work raises comes after.
            ASSERT_GE(lines.size(), 2);
            EXPECT_EQ(lines[0], QStringLiteral("exit ") + source);
            EXPECT_EQ(lines[1], QStringLiteral("entry ") + target);
        }
    }
    EXPECT_EQ(transitions, 26);
}

// A state of a test's own, whose entry and exit work run what it is given.
class ProbeState : public SessionState {
public:
    explicit ProbeState(SessionStateMachine* m) : SessionState(m, QStringLiteral("Probe")) {}
    std::function<void()> entry;
    std::function<void()> exit;

protected:
    void onEntryImpl(const ControlledEvent*) override
    {
        if (auto f = std::exchange(entry, nullptr))
            f();
    }
    void onExitImpl(const ControlledEvent*) override
    {
        if (auto f = std::exchange(exit, nullptr))
            f();
    }
};

TEST_F(StateMachineTest, EventsRaisedInEntryWorkMeetTheNewStateAndInExitWorkTheOld)
{
    {
        // Connected -(fallback)-> Probe, whose entry raises success: only the
        // probe (now current) has a success transition, to Connecting.
        auto m = makeMachine();
        auto probe = std::make_unique<ProbeState>(m.get());
        ProbeState* p = probe.get();
        m->AddState(std::move(probe));
        m->addTransition(m->state(QStringLiteral("Connected")), SessionStateMachine::kFallbackEvent, p);
        m->addTransition(p, SessionStateMachine::kSuccessEvent, m->state(QStringLiteral("Connecting")));
        p->entry = [&m] { m->Success(); };
        m->SetCurrentState(m->state(QStringLiteral("Connected")));
        LogCapture log;
        m->Fallback();
        EXPECT_EQ(stateLines(log), (QStringList{QStringLiteral("exit Connected"), QStringLiteral("entry Probe"),
                                                QStringLiteral("exit Probe"), QStringLiteral("entry Connecting")}));
        EXPECT_EQ(m->currentState()->objectName(), QStringLiteral("Connecting"));
    }
    {
        // Probe -(success)-> Connecting, whose exit raises cancel: the probe
        // is still current, so its cancel transition runs first, depth
        // first, and the outer entry follows.
        auto m = makeMachine();
        auto probe = std::make_unique<ProbeState>(m.get());
        ProbeState* p = probe.get();
        m->AddState(std::move(probe));
        m->addTransition(p, SessionStateMachine::kSuccessEvent, m->state(QStringLiteral("Connecting")));
        m->addTransition(p, SessionStateMachine::kCancelEvent, m->state(QStringLiteral("Cancelled")));
        p->exit = [&m] { m->Cancel(eClosedByUser, QString(), 0); };
        m->SetCurrentState(p);
        LogCapture log;
        m->Success();
        EXPECT_EQ(stateLines(log), (QStringList{QStringLiteral("exit Probe"), QStringLiteral("exit Probe"),
                                                QStringLiteral("entry Cancelled"), QStringLiteral("entry Connecting")}));
        EXPECT_EQ(m->currentState()->objectName(), QStringLiteral("Connecting"));
    }
}

TEST_F(StateMachineTest, ACancelInsideStartingsEntryLeavesTheLaterOneToCancelled)
{
    // The configuration's start cancels with its own reason inside Starting's
    // entry work; Starting's own eClosedByUser then meets Cancelled and is
    // ignored, its reason stored but never shown.
    makeBrowserSession();
    hello();
    LogCapture log;
    configure(QStringLiteral("username:s:bob\n"));
    EXPECT_EQ(stateLines(log), (QStringList{QStringLiteral("entry Starting"), QStringLiteral("exit Starting"),
                                            QStringLiteral("entry Cancelled")}));
    EXPECT_TRUE(machine().isCancelled());
    EXPECT_EQ(int(machine().storedType()), int(eClosedByUser));
    EXPECT_EQ(controlMessages().size(), 1);
}

struct StoreStep {
    SessionMessageType type;
    const char* details;
    int code;
};

TEST_F(StateMachineTest, ReasonStore)
{
    struct Case {
        const char* name;
        std::vector<StoreStep> steps;
        StoreStep stored;
    };
    const std::vector<Case> cases = {
        {"the first reason is taken", {{eConnectFailed, "a", 0}}, {eConnectFailed, "a", 0}},
        {"the first reason wins", {{eConnectFailed, "a", 0}, {eCmdLineArgError, "b", 4}}, {eConnectFailed, "a", 0}},
        {"none is replaced", {{eNoMessage, "", 0}, {eLicenseError, "x", 0}}, {eLicenseError, "x", 0}},
        {"closed by the user is replaced", {{eClosedByUser, "u", 0}, {eClosedByWebSocket, "w", 2}},
         {eClosedByWebSocket, "w", 2}},
        {"closed by the user is replaced by itself", {{eClosedByUser, "u1", 0}, {eClosedByUser, "u2", 0}},
         {eClosedByUser, "u2", 0}},
        {"a protocol reason without a code takes one", {{eClosedByRdpProtocol, "t", 0}, {eConnectFailed, "x", 3}},
         {eClosedByRdpProtocol, "t", 3}},
        {"a protocol reason of code 11 takes another", {{eClosedByRdpProtocol, "t", 11}, {eClosedByRdpProtocol, "y", 5}},
         {eClosedByRdpProtocol, "t", 5}},
        {"a protocol reason of code 12 takes another", {{eClosedByRdpProtocol, "t", 12}, {eClosedByRdpProtocol, "", 7}},
         {eClosedByRdpProtocol, "t", 7}},
        {"a protocol reason keeps a real code", {{eClosedByRdpProtocol, "t", 3}, {eClosedByRdpProtocol, "y", 5}},
         {eClosedByRdpProtocol, "t", 3}},
        {"a code of 0 completes nothing", {{eClosedByRdpProtocol, "t", 0}, {eConnectFailed, "x", 0}},
         {eClosedByRdpProtocol, "t", 0}},
        {"another reason's code is never completed", {{eConnectFailed, "a", 0}, {eClosedByRdpProtocol, "y", 5}},
         {eConnectFailed, "a", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool withEvent : {false, true}) {
            auto m = makeMachine();
            // Cancelled ignores the cancel events, so Cancel stores only.
            if (withEvent)
                m->SetCurrentState(m->state(QStringLiteral("Cancelled")));
            for (const StoreStep& s : c.steps) {
                if (withEvent)
                    m->Cancel(s.type, QString::fromLatin1(s.details), s.code);
                else
                    m->SetStateMessage(s.type, QString::fromLatin1(s.details), s.code);
            }
            EXPECT_EQ(int(m->storedType()), int(c.stored.type));
            EXPECT_EQ(m->storedDetails(), QString::fromLatin1(c.stored.details));
            EXPECT_EQ(m->storedCode(), c.stored.code);
        }
    }
}

TEST_F(StateMachineTest, ACancelBeforeConfigureAndASecondConfigure)
{
    makeBrowserSession();
    hello();
    {
        // The browser goes first: Starting is left for Cancelled at once.
        LogCapture log;
        browser->CloseHTML5Session();
        EXPECT_EQ(stateLines(log), (QStringList{QStringLiteral("exit Starting"), QStringLiteral("entry Cancelled")}));
    }
    EXPECT_TRUE(machine().isCancelled());
    {
        // A configure that still follows makes the configuration and runs
        // Cancelled's entry a second time; it starts nothing.
        LogCapture log;
        EXPECT_TRUE(machine().Configure(QByteArray("full address:s:host1\n")));
        EXPECT_EQ(stateLines(log), QStringList{QStringLiteral("entry Cancelled")});
    }
    ASSERT_TRUE(machine().configuration());
    EXPECT_FALSE(rdp().context());
    const auto first = machine().configuration();
    EXPECT_FALSE(machine().Configure(QByteArray("full address:s:host2\n")));
    EXPECT_EQ(machine().configuration(), first);
    // Closed by the browser before any connection: nothing to tell it.
    EXPECT_TRUE(controlMessages().isEmpty());
}

TEST_F(StateMachineTest, DestructionClosesTheBrowserSessionOnlyOnceConfigured)
{
    makeBrowserSession();
    hello();
    const auto closes = [this] {
        int n = 0;
        for (const QByteArray& t : texts())
            n += t.startsWith(R"(["P","C",)") ? 1 : 0;
        return n;
    };
    // Machines of the test's own, each the browser session's RDP side while
    // it goes (the close is urgent: it reaches the wire at once).
    {
        // Never configured: the browser session is left as it is.
        auto own = std::make_shared<SessionStateMachine>(browser->browserSide());
        browser->setRdpSession(own->rdpSide());
        own.reset();
        EXPECT_EQ(closes(), 0);
    }
    {
        // Configured (with a setup that cancels at once): the machine's end
        // closes the browser session with an empty reason.
        browser->setRdpSession(machine().rdpSide());
        auto own = std::make_shared<SessionStateMachine>(browser->browserSide());
        browser->setRdpSession(own->rdpSide());
        ASSERT_TRUE(own->Configure(QByteArray("username:s:bob\n")));
        ASSERT_TRUE(own->isCancelled());
        own.reset();
        EXPECT_EQ(closes(), 1);
        EXPECT_TRUE(texts().contains(QByteArray(R"(["P","C",[""],"!"])"))) << texts().join('|').toStdString();
    }
}

TEST_F(StateMachineTest, HasBeenConnectedFollowsConnectedAndRedirecting)
{
    auto m = makeMachine();
    EXPECT_FALSE(m->hasBeenConnected());
    m->SetCurrentState(m->state(QStringLiteral("Connecting")));
    m->Success();
    EXPECT_EQ(m->currentState()->objectName(), QStringLiteral("Connected"));
    EXPECT_TRUE(m->hasBeenConnected());
    // Failure in Connected: the reconnect states leave the flag alone.
    m->Failure(2000);
    EXPECT_TRUE(m->isReconnecting());
    EXPECT_TRUE(m->hasBeenConnected());
    m->SetCurrentState(m->state(QStringLiteral("ReconnectRetry")));
    EXPECT_TRUE(m->hasBeenConnected());
    m->Success();
    m->Redirect();
    EXPECT_EQ(m->currentState()->objectName(), QStringLiteral("Redirecting"));
    EXPECT_FALSE(m->hasBeenConnected());
    m->Success();
    EXPECT_TRUE(m->hasBeenConnected());
    // Reset forgets the flag, the reason and the parked step.
    int parked = 0;
    m->stateJumper()->park(&parked, [](void*, StateJumper&) {});
    m->SetStateMessage(eConnectFailed, QStringLiteral("x"), 0);
    m->Reset();
    EXPECT_FALSE(m->hasBeenConnected());
    EXPECT_TRUE(m->stateJumper()->empty());
    EXPECT_EQ(int(m->storedType()), int(eNoMessage));
}

TEST_F(StateMachineTest, StatesAnswerWhatTheyAre)
{
    auto m = makeMachine();
    const QStringList reconnecting = {QStringLiteral("ReconnectStarting"), QStringLiteral("ReconnectRetry"),
                                      QStringLiteral("Redirecting"), QStringLiteral("Fallback")};
    for (const QString& name : kStates) {
        m->SetCurrentState(m->state(name));
        EXPECT_EQ(m->isReconnecting(), reconnecting.contains(name)) << name.toStdString();
        EXPECT_EQ(m->isCancelled(), name == QLatin1String("Cancelled")) << name.toStdString();
    }
}

// A host socket stand-in with the three signals the states wire.
class FakeHostSocket : public QObject {
    Q_OBJECT
public:
    void emitConnected() { emit connected(); }
    void emitDisconnected() { emit disconnected(); }
signals:
    void connected();
    void error(QAbstractSocket::SocketError);
    void disconnected();
};

TEST_F(StateMachineTest, SocketSignalsReachTheCurrentStatesSlotsOnce)
{
    auto m = makeMachine();
    FakeHostSocket socket;
    m->session()->hostConnection().setHostSocket(&socket);
    SessionState* connecting = m->state(QStringLiteral("Connecting"));
    m->SetCurrentState(connecting);
    // Wired twice: still one connection per signal.
    connecting->useSocketConnectedSignal("1SocketConnected()", "1SocketFailure()");
    connecting->useSocketConnectedSignal("1SocketConnected()", "1SocketFailure()");
    EXPECT_TRUE(connecting->SocketTimerStarted());
    EXPECT_EQ(connecting->socketTimer().interval(), 300000);
    EXPECT_TRUE(connecting->socketTimer().isSingleShot());

    // Connected: the connect bookkeeping unwires the attempt's signals and
    // wires the drop; with no context nothing is started. The timer now
    // bounds the connection sequence.
    socket.emitConnected();
    EXPECT_TRUE(connecting->SocketTimerStarted());
    EXPECT_EQ(connecting->socketTimer().interval(), 300000);
    EXPECT_EQ(m->session()->record().connectionState, SessionConnectionRecord::ConfiguringRemoteSession);
    EXPECT_EQ(m->currentState(), connecting);

    // The drop reaches the slot once: Connecting's base handling is
    // Failure(0), which cancels.
    LogCapture log;
    socket.emitDisconnected();
    EXPECT_EQ(log.messages().filter(QStringLiteral("Socket disconnected at state")).size(), 1);
    EXPECT_TRUE(m->isCancelled());
    EXPECT_FALSE(connecting->SocketTimerStarted()) << "the state's exit ends its timer";
    // A host that closed before the sequence completed: a failed connect.
    EXPECT_TRUE(log.contains(QStringLiteral("eConnectFailed (details: \"\", 0)")));
    // Cancelled unwired everything.
    socket.emitDisconnected();
    EXPECT_EQ(log.messages().filter(QStringLiteral("Socket disconnected at state")).size(), 1);
}

} // namespace

#include "StateMachineTest.moc"
