#pragma once

// A quiet session for the fuzz targets of the first connection phase: host
// bytes handed in by the target, a redirection record, an accelerated
// browser that takes the host's data blocks, and a state machine that only
// records what it is asked.

#include "FuzzSession.h"

#include "rdp/core/Gcc.h"
#include "rdp/core/Nego.h"
#include "rdp/core/Redirection.h"
#include "rdp/crypto/certificate.h"
#include "runtime/Stream.h"

#include <memory>

namespace fuzz_connect {

// A session with its context, or null.
inline std::shared_ptr<FakeSession> make_session() {
    quietLog();
    auto session = std::make_shared<FakeSession>();
    session->graphics = nullptr;
    session->errorsClose = false;
    session->withRedirection = true;
    session->seamless = kSeamlessRemoteApp;
    session->browser->clientType = 1;
    session->browser->nativeRdpProtocol = 5;
    if (!session->makeContext({QStringLiteral("fuzz")}))
        return nullptr;
    return session;
}

}  // namespace fuzz_connect
