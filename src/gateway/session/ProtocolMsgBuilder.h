#pragma once

#include "gateway/session/MsgBuilder.h"

#include <memory>

// An instruction of the protocol channel, immediate or part of the frame.
class ProtocolMsgBuilder : public MsgBuilder {
public:
    ProtocolMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName, const char* shortName,
                       bool immediate);
};
