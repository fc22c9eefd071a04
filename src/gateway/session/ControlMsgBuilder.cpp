/*
 * Binds the general message builder to the session's buffer and the control channel, adding no
 * behaviour of its own.
 */
#include "gateway/session/ControlMsgBuilder.h"

#include "gateway/session/ChannelName.h"

ControlMsgBuilder::ControlMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName,
                                     const char* shortName)
    : MsgBuilder(true, sessionBuffer(session, true), session, ChannelName::control(), longName, shortName, true)
{
}
