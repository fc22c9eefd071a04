#pragma once

// How the session's adapters reach the browser session they serve: locked
// per use, and nothing happens when it is gone.

#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"

#include <memory>

namespace sessionadapters {

// f(browser session), or `otherwise` when it is gone.
template <typename F, typename T>
T withBrowser(const std::weak_ptr<PortavoSession>& weak, F f, T otherwise)
{
    const std::shared_ptr<PortavoSession> s = weak.lock();
    return s ? f(*s) : otherwise;
}

// f(its RdpApi), when the browser session and its RdpApi are there.
template <typename F>
void withApi(const std::weak_ptr<PortavoSession>& weak, F f)
{
    if (const std::shared_ptr<PortavoSession> s = weak.lock()) {
        if (const std::shared_ptr<RdpApi> api = s->rdpApi())
            f(*api);
    }
}

} // namespace sessionadapters
