/*
 * Passes what the session's parts report on to the session's state machine, which is looked up on
 * each call; nothing is stored here and the arguments go through unchanged.
 */
#include "session/SessionCancellerAdapter.h"

#include "session/RdpSession.h"
#include "session/SessionStateMachine.h"

namespace sessionadapters {

void SessionCancellerAdapter::Cancel(SessionMessageType type, const QString& details, int code)
{
    m_session.stateMachine()->Cancel(type, details, code);
}

void SessionCancellerAdapter::SetStateMessage(SessionMessageType type, const QString& details, int code)
{
    m_session.stateMachine()->SetStateMessage(type, details, code);
}

void SessionCancellerAdapter::ClearStateMessage()
{
    m_session.stateMachine()->ClearStateMessage();
}

} // namespace sessionadapters
