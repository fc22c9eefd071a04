/*
 * Binds MsgBuilder to the protocol channel; the immediate flag also picks the session buffer that
 * the instruction is written to.
 */
#include "gateway/session/ProtocolMsgBuilder.h"

#include "gateway/session/ChannelName.h"

ProtocolMsgBuilder::ProtocolMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName,
                                       const char* shortName, bool immediate)
    : MsgBuilder(immediate, sessionBuffer(session, immediate), session, ChannelName::protocol(), longName, shortName,
                 true)
{
}
