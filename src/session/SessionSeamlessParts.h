#pragma once

#include "session/SessionSeamless.h"

#include <memory>

class SeamlessAgent;

// The one seamless protocol object under each contract it plays: the
// session's and the browser gateway's (handed out by RdpSide::velisseProtocol()).
struct SessionSeamlessParts {
    std::shared_ptr<SessionSeamless> protocol;
    std::shared_ptr<SeamlessAgent> agent;
};
