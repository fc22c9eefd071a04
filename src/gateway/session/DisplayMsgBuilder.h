#pragma once

#include "gateway/session/MsgBuilder.h"

#include <memory>

// An instruction of the display channel, immediate or part of the frame.
class DisplayMsgBuilder : public MsgBuilder {
public:
    DisplayMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName, const char* shortName,
                      bool lock, bool immediate);
};
