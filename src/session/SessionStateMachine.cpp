/*
 * Routes each event through a table of source, event id and target, and keeps the reason the
 * session ends with. The constructor builds the session, then the states, then the table; nothing
 * runs until Configure enters the current state. From there the states' work raises further events
 * through the same lookup, or has them queued while the RDP core is busy. The reason travels
 * beside the events: it is stored first, may be copied into the lost cause during a reconnect, and
 * is used up when its text is formatted.
 */
#include "session/SessionStateMachine.h"

#include "gateway/session/RdpApiControl.h"
#include "session/RdpSession.h"
#include "session/SessionEndTexts.h"
#include "session/SessionCancelledState.h"
#include "session/SessionConnectedState.h"
#include "session/SessionConnectingState.h"
#include "session/SessionFallbackState.h"
#include "session/SessionReconnectRetryState.h"
#include "session/SessionReconnectStartingState.h"
#include "session/SessionRedirectingState.h"
#include "session/SessionStartingState.h"
#include "session/SessionState.h"
#include "session/SessionStateView.h"
#include "settings/RdpConfiguration.h"

#include <QDebug>

SessionStateMachine::SessionStateMachine(const BrowserSide& browser, const RdpSessionServices& services)
{
    ClearStateMessage();
    m_session = std::make_shared<RdpSession>(browser, this, services);
    m_session->init();
    // Taken after init() and before any state exists, because SessionState::view() dereferences it
    // without a check.
    m_stateView = std::make_unique<SessionStateView>(m_session->stateView());

    // The raw pointer is read before the move empties the unique_ptr. It stays valid while
    // m_states grows, since the vector moves the owners and not the states.
    auto add = [this](auto state) {
        SessionState* raw = state.get();
        AddState(std::move(state));
        return raw;
    };
    SessionState* starting = add(std::make_unique<SessionStartingState>(this));
    SessionState* connecting = add(std::make_unique<SessionConnectingState>(this));
    SessionState* connected = add(std::make_unique<SessionConnectedState>(this));
    SessionState* reconnectStarting = add(std::make_unique<SessionReconnectStartingState>(this));
    SessionState* reconnectRetry = add(std::make_unique<SessionReconnectRetryState>(this));
    SessionState* redirecting = add(std::make_unique<SessionRedirectingState>(this));
    SessionState* fallback = add(std::make_unique<SessionFallbackState>(this));
    SessionState* cancelled = add(std::make_unique<SessionCancelledState>(this));

    // The 26 transitions, in the order in which each state tries them. A
    // host's redirect is followed from every state that runs a connection
    // sequence: the core has written its target into the settings already.
    addTransition(starting, kSuccessEvent, connecting);
    addTransition(starting, kCancelEvent, cancelled);
    addTransition(connecting, kSuccessEvent, connected);
    addTransition(connecting, kFailureEvent, cancelled);
    addTransition(connecting, kCancelEvent, cancelled);
    addTransition(connecting, kFallbackEvent, fallback);
    addTransition(connecting, kRedirectEvent, redirecting);
    // Losing a connected session leads to a reconnect, while a failure in Connecting, Redirecting
    // or Fallback ends in Cancelled.
    addTransition(connected, kFailureEvent, reconnectStarting);
    addTransition(connected, kCancelEvent, cancelled);
    addTransition(connected, kRedirectEvent, redirecting);
    // The one transition for a resize: in every other state a resize has no effect. It shares the
    // redirect's target, so the has-been-connected flag is cleared on the way.
    addTransition(connected, kResizeEvent, redirecting);
    addTransition(reconnectStarting, kSuccessEvent, reconnectRetry);
    // ReconnectStarting has no failure transition, so a failure raised there is ignored;
    // HeartbeatLost looks this up before it stores a reason.
    addTransition(reconnectStarting, kCancelEvent, cancelled);
    addTransition(reconnectRetry, kSuccessEvent, connected);
    // A transition to itself still runs the exit and entry work, so a failed attempt stops its
    // socket timer and enters the state afresh.
    addTransition(reconnectRetry, kFailureEvent, reconnectRetry);
    addTransition(reconnectRetry, kCancelEvent, cancelled);
    addTransition(reconnectRetry, kRedirectEvent, redirecting);
    addTransition(redirecting, kSuccessEvent, connected);
    addTransition(redirecting, kFailureEvent, cancelled);
    addTransition(redirecting, kCancelEvent, cancelled);
    addTransition(redirecting, kRedirectEvent, redirecting);
    addTransition(fallback, kSuccessEvent, connected);
    addTransition(fallback, kFailureEvent, cancelled);
    addTransition(fallback, kCancelEvent, cancelled);
    addTransition(fallback, kRedirectEvent, redirecting);
    // The way out of Cancelled: a success there enters Starting again, whose entry work resets the
    // machine before the configuration is started.
    addTransition(cancelled, kSuccessEvent, starting);

    // Only marks Starting as current; its onEntry is not called here.
    SetCurrentState(starting);
}

SessionStateMachine::~SessionStateMachine()
{
    // Releasing the configuration closes the browser session when it is
    // still there.
    m_configuration.reset();
    // The states reset while the session and its view are still alive, because Starting's Reset
    // reaches the record and the context through the view.
    for (const auto& state : m_states)
        state->Reset();
    // With no current state, an event raised during the rest of the teardown finds no source and
    // is dropped. The states go before the view they read, and the view before its session.
    m_current = nullptr;
    m_transitions.clear();
    m_states.clear();
    m_stateView.reset();
    m_session.reset();
}

bool SessionStateMachine::Configure(const QByteArray& setupData)
{
    if (m_configuration)
        return false;
    // Stored before the entry work runs, since Starting reads it back from the machine and cancels
    // when it is null.
    m_configuration = std::make_shared<RdpConfiguration>(m_session->clientSessionAdapter(), m_session->clientBrowserAdapter(), setupData);
    // Runs the start and whatever it sets off before returning, so the true below means that the
    // setup was taken, not that the session started.
    m_current->onEntry(nullptr);
    return true;
}

void SessionStateMachine::Resize()
{
    EventImpl(ControlledEvent{kResizeEvent, 0});
}

RdpSide SessionStateMachine::rdpSide() const
{
    return m_session ? m_session->rdpSide() : RdpSide();
}

bool SessionStateMachine::isCancelled() const
{
    return m_current && m_current->isCancelled();
}

bool SessionStateMachine::isReconnecting() const
{
    return m_current && m_current->isReconnecting();
}

void SessionStateMachine::Cancel(MessageType type, const QString& details, int code)
{
    // Stored ahead of the event so that the entry work of the target can already read it. It is
    // stored even if the event is then queued or has no transition.
    SetStateMessage(type, details, code);
    EventImpl(ControlledEvent{kCancelEvent, 0});
}

void SessionStateMachine::SetStateMessage(MessageType type, QString const& details, int code)
{
    qDebug().noquote() << QStringLiteral("%1 (details: \"%2\", %3)").arg(GetMessageText(type), details).arg(code);
    // A close by the user is as weak as no reason: a later, more specific one replaces type,
    // details and code together.
    if (m_messageType == eNoMessage || m_messageType == eClosedByUser) {
        m_messageType = type;
        m_messageDetails = details;
        m_messageCode = code;
    } else if (m_messageType == eClosedByRdpProtocol && code != 0 && isMessageInfoIgnored(m_messageCode)) {
        // Only the code is taken; the incoming type and details are dropped. With 11 stored and a
        // report of code 5 following, the protocol type and its details stay and the code becomes
        // 5.
        m_messageCode = code;
    }
}

void SessionStateMachine::ClearStateMessage()
{
    m_messageType = eNoMessage;
    m_messageDetails.clear();
    m_messageCode = 0;
}

void SessionStateMachine::Success()
{
    EventImpl(ControlledEvent{kSuccessEvent, 0});
}

void SessionStateMachine::Failure(int delayMs)
{
    EventImpl(ControlledEvent{kFailureEvent, delayMs});
}

void SessionStateMachine::Redirect()
{
    EventImpl(ControlledEvent{kRedirectEvent, 0});
}

void SessionStateMachine::Fallback()
{
    EventImpl(ControlledEvent{kFallbackEvent, 0});
}

void SessionStateMachine::Reset()
{
    // The current state, the transitions and the configuration are left alone. Events still queued
    // are dropped, so none from the earlier run reaches the new one.
    m_hasBeenConnected = false;
    m_lostCause.clear();
    ClearStateMessage();
    m_stateJumper.clear();
    m_deferred.clear();
    for (const auto& state : m_states)
        state->Reset();
}

QString SessionStateMachine::GetMessageText(MessageType type)
{
    return ::GetMessageText(type);
}

bool SessionStateMachine::isMessageInfoIgnored(int code)
{
    return ::isMessageInfoIgnored(code);
}

StateMessageFacts SessionStateMachine::messageFacts() const
{
    StateMessageFacts facts;
    facts.hasBeenConnected = m_hasBeenConnected;
    if (m_session) {
        const SessionHostFacts& host = m_session->hostFacts();
        facts.hostLacksMultiMonitor = m_session->record().hostLacksMultiMonitor;
        facts.hostType = host.HostType();
        facts.hostName = host.hostName();
        facts.connectAddress = host.GetFerrowConnectAddress();
        // The port dialled: a port setting of 0 connects to 3389.
        const int port = host.GetFerrowConnectPort();
        facts.connectPort = port == 0 ? int(SessionConnectionRecord::sm_default_rdp_port) : port;
    }
    return facts;
}

void SessionStateMachine::FormatStateMessage(QString& text)
{
    text = formatStateMessage(m_messageType, m_messageDetails, m_messageCode, messageFacts());
    // A session that ends with a text after its reconnect failed names the
    // cause of the loss too, unless the text already does.
    if (!text.isEmpty() && !m_lostCause.isEmpty() && !text.contains(m_lostCause))
        text += QLatin1Char('\n') + m_lostCause;
    // Both are cleared even when the text came out empty, so a caller has to keep the text: a
    // second call no longer finds this reason or cause.
    m_lostCause.clear();
    ClearStateMessage();
}

void SessionStateMachine::noteSessionLost()
{
    // Details sent with a protocol close are kept word for word; only without them is a text built
    // from the code below. The stored reason itself is not changed here.
    if (m_messageType == eClosedByRdpProtocol && !m_messageDetails.isEmpty()) {
        m_lostCause = m_messageDetails;
        return;
    }
    if (m_messageType != eConnectFailed && m_messageType != eClosedByRdpProtocol)
        return;
    // A failed connect, or the reason of the host's error info, in the text
    // a first connection ends with, not as the end of a session that had
    // been connected. An error info with no text of its own (the user's own
    // disconnect or logoff) leaves the cause before.
    StateMessageFacts facts = messageFacts();
    // Changes the local copy only; m_hasBeenConnected keeps its value for the final text.
    facts.hasBeenConnected = false;
    const QString text = formatStateMessage(m_messageType, m_messageDetails, m_messageCode, facts);
    if (!text.isEmpty())
        m_lostCause = text;
}

void SessionStateMachine::ShowStateMessage()
{
    QString text;
    FormatStateMessage(text);
    if (text.isEmpty())
        return;
    qDebug().noquote() << text;
    if (!m_session)
        return;
    m_session->reports().log_session_info(text + QLatin1Char('\n'));
    // The control is held weakly: once it is gone, the text reaches the session log but no
    // browser, and the reason has been cleared all the same.
    if (const std::shared_ptr<RdpApiControl> control = m_session->browser().control.lock())
        control->Error(text);
}

SessionState* SessionStateMachine::state(const QString& name) const
{
    for (const auto& s : m_states) {
        if (s->objectName() == name)
            return s.get();
    }
    return nullptr;
}

void SessionStateMachine::SetCurrentState(SessionState* state)
{
    m_current = state;
    // The flags depend on the object name, so renaming a state changes them without an error.
    // Going from Connected through Redirecting to Cancelled ends with the flag false, whereas a
    // reconnect leaves it true.
    if (state->objectName() == QLatin1String("Connected")) {
        m_hasBeenConnected = true;
        m_lostCause.clear();
    }
    else if (state->objectName() == QLatin1String("Redirecting"))
        m_hasBeenConnected = false;
}

void SessionStateMachine::AddState(std::unique_ptr<SessionState> state)
{
    m_states.push_back(std::move(state));
}

SessionState* SessionStateMachine::transitionTarget(const SessionState* source, int eventId) const
{
    for (const Transition& t : m_transitions) {
        if (t.source == source && t.eventId == eventId)
            return t.target;
    }
    return nullptr;
}

void SessionStateMachine::addTransition(SessionState* source, int eventId, SessionState* target)
{
    // Duplicates are not rejected: a second transition for the same source and event id is never
    // reached, as the first match wins.
    m_transitions.push_back(Transition{source, eventId, target});
}

void SessionStateMachine::dispatchDeferred()
{
    if (m_dispatchingDeferred)
        return; // the loop below takes what this dispatch raises
    m_dispatchingDeferred = true;
    // Clears the flag on every way out, an exception included; left set, it would block all later
    // dispatches.
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{m_dispatchingDeferred};
    // The core is asked again before each event, because the work of one may start a new turn; the
    // rest then stay queued in order.
    while (!m_deferred.empty() && !(m_session && m_session->hostConnection().coreBusy())) {
        // Copied and removed before it is dispatched, since its work may append to the queue or
        // empty it through Reset. With a redirect and a failure queued in Connected, the first
        // enters Redirecting, and the failure is then judged there and leads to Cancelled.
        const ControlledEvent event = m_deferred.front();
        m_deferred.erase(m_deferred.begin());
        EventImpl(event);
    }
}

void SessionStateMachine::EventImpl(const ControlledEvent& event)
{
    if (m_session && m_session->hostConnection().coreBusy()) {
        qDebug().noquote() << QStringLiteral("EventImpl %1 after the RDP core's turn").arg(event.type);
        m_deferred.push_back(event);
        return;
    }
    qDebug().noquote() << QStringLiteral("EventImpl %1").arg(event.type);
    // Fixed for the whole lookup, because the work run below may move m_current on.
    SessionState* const source = m_current;
    if (!source)
        return;
    // A copy: the work of the states may add transitions while it runs.
    const std::vector<Transition> transitions = m_transitions;
    for (const Transition& t : transitions) {
        if (t.source != source || t.eventId != event.type)
            continue;
        source->onExit(&event);
        t.target->onEntry(&event);
        // Ends the lookup after one match. The entry work may already have led several states
        // further, so another transition of the old source must not run.
        return;
    }
}
