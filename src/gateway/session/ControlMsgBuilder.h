#pragma once

#include "gateway/session/MsgBuilder.h"

#include <memory>

// An immediate instruction of the control channel.
class ControlMsgBuilder : public MsgBuilder {
public:
    ControlMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName, const char* shortName);
};
