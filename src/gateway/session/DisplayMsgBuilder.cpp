/*
 * Ties the general message builder to the display channel; the immediate flag also goes into the
 * choice of session buffer.
 */
#include "gateway/session/DisplayMsgBuilder.h"

#include "gateway/session/ChannelName.h"

DisplayMsgBuilder::DisplayMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName,
                                     const char* shortName, bool lock, bool immediate)
    : MsgBuilder(immediate, sessionBuffer(session, immediate), session, ChannelName::display(), longName, shortName,
                 lock)
{
}
