#pragma once

#include "gateway/session/MsgBuilder.h"

#include <memory>

// An immediate instruction of the audio channel; it marks the time of the
// session's last sound.
class AudioMsgBuilder : public MsgBuilder {
public:
    AudioMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName, const char* shortName);
};
