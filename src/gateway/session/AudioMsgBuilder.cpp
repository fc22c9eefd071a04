/*
 * Opens an immediate audio instruction and stamps the session's last sound time, which
 * BrowserOutput copies into each display packet's record.
 */
#include "gateway/session/AudioMsgBuilder.h"

#include "gateway/session/ChannelName.h"
#include "gateway/session/PortavoSession.h"

AudioMsgBuilder::AudioMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName,
                                 const char* shortName)
    : MsgBuilder(true, sessionBuffer(session, true), session, ChannelName::audio(), longName, shortName, true)
{
    // The parameter hides the session() method, hence this->.
    if (PortavoSession* s = this->session())
        s->sound().setLastSoundTime(s->ElapsedTime());
}
