#pragma once

// The state machine of one browser session: where its RDP client side
// stands (starting, connecting, connected, reconnecting, redirected,
// falling back, cancelled), the one reason the session will end with, and
// the continuation slot of the RDP connection sequence. Other parts never
// switch states; they raise one of six events, which the machine handles
// at once, on the connection thread, depth first: the raising call returns
// after the old state's exit work and the new state's entry work, and
// whatever further events that work raised, have run. A caller must not
// keep state across such a call that the chain may change.
//
// The machine owns the session's RdpSession and, once the browser has sent
// its setup, its RdpConfiguration.

#include "gateway/session/BrowserSide.h"
#include "gateway/session/SessionContract.h"
#include "rdp/core/Types.h"
#include "session/ControlledEvent.h"
#include "session/RdpSessionServices.h"
#include "shell/SessionEnd.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class RdpConfiguration;
class RdpSession;
class SessionState;
struct SessionStateView;
struct StateMessageFacts;

class SessionStateMachine final : public ISessionLifecycle, public std::enable_shared_from_this<SessionStateMachine> {
public:
    using MessageType = SessionMessageType;

    // The event ids.
    static constexpr int kSuccessEvent = 1001;
    static constexpr int kFailureEvent = 1002;
    static constexpr int kCancelEvent = 1003;
    static constexpr int kRedirectEvent = 1004;
    static constexpr int kFallbackEvent = 1005;
    static constexpr int kResizeEvent = 1006;

    // Builds the RdpSession over the browser session's families (wired by
    // `services`), the eight states and their transitions; Starting is
    // current, its entry work runs in Configure.
    explicit SessionStateMachine(const BrowserSide& browser, const RdpSessionServices& services = {});
    ~SessionStateMachine() override;
    SessionStateMachine(const SessionStateMachine&) = delete;
    SessionStateMachine& operator=(const SessionStateMachine&) = delete;

    // ---- the browser session's side (ISessionLifecycle)
    // Takes the browser's setup once: makes the configuration and runs the
    // current state's entry work (Starting's starts the configuration).
    // False, doing nothing, when a configuration exists.
    bool Configure(const QByteArray& setupData) override;
    void Resize() override;
    // The gateway's view of the RdpSession; null once it is gone.
    RdpSide rdpSide() const override;
    bool isCancelled() const override;

    // ---- the reason store (ISessionCanceller)
    // Stores the reason by the rule of SetStateMessage, then raises cancel.
    void Cancel(MessageType type, const QString& details, int code) override;
    // Stores the reason without an event: a stored eNoMessage or
    // eClosedByUser is replaced whole; a stored eClosedByRdpProtocol whose
    // code carries no reason (0, 11, 12) takes a non-zero code; otherwise
    // the first reason stays.
    void SetStateMessage(MessageType type, const QString& details, int code) override;
    void ClearStateMessage() override;

    // ---- the other events
    void Success();
    void Failure(int delayMs);
    void Redirect();
    void Fallback();

    bool isReconnecting() const;
    // The continuation slot of the RDP connection sequence.
    StateJumper* stateJumper() { return &m_stateJumper; }

    // ---- events raised while the RDP core runs
    // An event raised during a turn of the RDP core (a server redirection,
    // the host's disconnect, a failed step's cancel) would replace or
    // release the context whose code is still on the stack; it is kept
    // here, in order, and dispatched once the turn is over. The reason of a
    // cancel is stored at once, so the core sees it at once.
    bool hasDeferredEvents() const { return !m_deferred.empty(); }
    // Dispatches the kept events against the then current state, in the
    // order they were raised; nothing while the core still runs.
    void dispatchDeferred();
    // True while a kept event is dispatched: the state's work then knows
    // that the core has already worked off what it was given.
    bool dispatchingDeferred() const { return m_dispatchingDeferred; }
    // Clears the flags, the reason and the slot, and resets every state.
    void Reset();

    // ---- the user text of the stored reason
    static QString GetMessageText(MessageType type);
    static bool isMessageInfoIgnored(int code);
    // The user text of the stored reason; the reason is cleared.
    void FormatStateMessage(QString& text);
    // Formats the user text and, when there is one, sends it to the browser
    // as an error message.
    void ShowStateMessage();
    // The connected session was lost and a reconnect starts, or an attempt
    // of the reconnect failed: the host's reason stored for it (a failed
    // re-activation, a Demand Active refused, a host that stopped, the
    // reason of the host's error info, an attempt's failed connect in the
    // words of a first connect's) is kept in place of the one before, so
    // that a session whose reconnect ends without a session tells the user
    // the last cause, below the text of the end; a reconnect that succeeds
    // drops it.
    void noteSessionLost();

    // ---- what the session's parts and the states read
    const std::shared_ptr<RdpSession>& session() const { return m_session; }
    // What the states drive of the session; only while the session is.
    const SessionStateView& stateView() const { return *m_stateView; }
    const std::shared_ptr<RdpConfiguration>& configuration() const { return m_configuration; }
    SessionState* currentState() const { return m_current; }
    // The state of that object name; null when there is none.
    SessionState* state(const QString& name) const;
    bool hasBeenConnected() const { return m_hasBeenConnected; }
    MessageType storedType() const { return m_messageType; }
    const QString& storedDetails() const { return m_messageDetails; }
    int storedCode() const { return m_messageCode; }

    // ---- inside the session lifecycle
    // Makes the state current; "Connected" sets the has-been-connected
    // flag, "Redirecting" clears it.
    void SetCurrentState(SessionState* state);
    // The machine takes the state over.
    void AddState(std::unique_ptr<SessionState> state);
    // Adds a transition from source to target on the event id; the
    // transitions of a state are tried in the order they were added.
    void addTransition(SessionState* source, int eventId, SessionState* target);
    // The target of source's first transition for the event id; null when
    // it has none.
    SessionState* transitionTarget(const SessionState* source, int eventId) const;
    // Dispatches the event against the current state: the first transition
    // of the current state for its id runs the current state's exit work,
    // then the target's entry work. An event the current state has no
    // transition for has no effect.
    void EventImpl(const ControlledEvent& event);

private:
    struct Transition {
        SessionState* source;
        int eventId;
        SessionState* target;
    };

    // What the user texts say of the host and the session.
    StateMessageFacts messageFacts() const;

    std::shared_ptr<RdpSession> m_session;
    std::unique_ptr<SessionStateView> m_stateView;
    std::shared_ptr<RdpConfiguration> m_configuration;
    SessionState* m_current = nullptr;
    std::vector<std::unique_ptr<SessionState>> m_states;
    std::vector<Transition> m_transitions;
    StateJumper m_stateJumper;
    std::vector<ControlledEvent> m_deferred;
    bool m_dispatchingDeferred = false;
    bool m_hasBeenConnected = false;
    MessageType m_messageType = eNoMessage;
    QString m_messageDetails;
    int m_messageCode = 0;
    // Why the connected session was lost, or why the last attempt to
    // reconnect it failed (noteSessionLost); empty when it was not, or the
    // reconnect succeeded.
    QString m_lostCause;
};
