#pragma once

// The route from graphics decoding to the drawing surface: the context's
// session, locked for the call, and the session's drawing surface, held by
// a shared reference of its own while the call runs. When either is gone
// the call is skipped without a word (parsing goes on), so a session that
// ends while its last PDUs are parsed draws nothing more.

#include "graphics/GdiContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/SessionContract.h"

#include <memory>
#include <utility>

// Runs call(gdi) once on the context's drawing surface; false when there
// was none to call.
template <class Call>
bool gdi_call(const rdpContext& context, Call&& call)
{
    const std::shared_ptr<IRdpSession> session = context.session().lock();
    if (!session)
        return false;
    const std::shared_ptr<IRdpGdi> gdi = session->gdi().lock();
    if (!gdi)
        return false;
    std::forward<Call>(call)(*gdi);
    return true;
}
