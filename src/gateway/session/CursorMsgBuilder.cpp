/*
 * Binds the general message builder to the session's buffer and the display channel, adding
 * nothing else.
 */
#include "gateway/session/CursorMsgBuilder.h"

#include "gateway/session/ChannelName.h"

CursorMsgBuilder::CursorMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName,
                                   const char* shortName)
    : MsgBuilder(true, sessionBuffer(session, true), session, ChannelName::display(), longName, shortName, true)
{
}
