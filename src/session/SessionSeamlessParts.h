#pragma once

#include "session/ISessionSeamless.h"

#include <memory>

class ISeamlessAgent;

// The one seamless protocol object under each contract it plays: the
// session's (RdpSession::velisseProtocol()) and the browser gateway's
// (ISessionParts::seamlessAgent()).
struct SessionSeamlessParts {
    std::shared_ptr<ISessionSeamless> protocol;
    std::shared_ptr<ISeamlessAgent> agent;
};
