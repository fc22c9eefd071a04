#pragma once

// What the RDP core's fuzz targets share: a quiet session over the shared
// test double, whose host link serves the bytes a target queues. Graphics
// decoding is absent unless a target adds it; the session keeps going after
// a protocol error unless a target wants the parser to see it closed.

#include "RdpFakes.h"

#include <memory>

namespace fuzz_rdp {

// A session with its context, or null.
inline std::shared_ptr<FakeSession> make_session(bool errorsClose = false) {
    quietLog();
    auto session = std::make_shared<FakeSession>();
    session->graphics = nullptr;
    session->errorsClose = errorsClose;
    if (!session->makeContext({QStringLiteral("fuzz")}))
        return nullptr;
    return session;
}

}  // namespace fuzz_rdp
