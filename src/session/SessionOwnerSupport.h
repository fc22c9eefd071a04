#pragma once

// What the session's owners share: the debug line of a weak reference that
// could not be locked, the current context's settings and the browser
// session's RdpApi.

#include <memory>

class PortavoSession;
class RdpApi;
class rdpContext;
class rdpSettings;

namespace sessionowners {

// The failed-lock line of the session object's operations.
void lockNotAcquired(int line, const char* function);
// The context's settings; null without a context or core.
std::shared_ptr<rdpSettings> settingsOf(const std::shared_ptr<rdpContext>& context);
// The browser session's RdpApi, or null.
std::shared_ptr<RdpApi> browserApi(const std::weak_ptr<PortavoSession>& weak);

} // namespace sessionowners
