#pragma once

#include "gateway/session/MsgBuilder.h"

#include <memory>

// An immediate pointer instruction of the display channel.
class CursorMsgBuilder : public MsgBuilder {
public:
    CursorMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName, const char* shortName);
};
