#pragma once

#include "session/ISessionSeamless.h"

#include <memory>

class ISeamlessAgent;

// The one seamless protocol object under each contract it plays: the
// session's and the browser gateway's (handed out by IRdpSide::velisseProtocol()).
struct SessionSeamlessParts {
    std::shared_ptr<ISessionSeamless> protocol;
    std::shared_ptr<ISeamlessAgent> agent;
};
