/*
 * Reaches the settings through the context's RDP core, null when either is missing.
 */
#include "session/SessionStateView.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"

std::shared_ptr<rdpSettings> SessionStateView::settings() const
{
    return context && context->rdp() ? context->rdp()->settings() : nullptr;
}
