#pragma once

// What the session's owners share: the debug line of a weak reference that
// could not be locked and the current context's settings.

#include <memory>

class rdpContext;
class rdpSettings;

namespace sessionowners {

// The failed-lock line of the session object's operations.
void lockNotAcquired(int line, const char* function);
// The context's settings; null without a context or core.
std::shared_ptr<rdpSettings> settingsOf(const std::shared_ptr<rdpContext>& context);

} // namespace sessionowners
