#pragma once

// The route from graphics decoding to the drawing surface: a weak
// reference to the session's surface, handed to graphics decoding's
// objects when the session wires its connection (the graphics factory of
// the session, makeRdpGraphicsFactory). The surface is held by a shared
// reference of its own while a call runs. When it is gone the call is
// skipped without a word (parsing goes on), so a session that ends while
// its last PDUs are parsed draws nothing more.

#include "graphics/IRdpGdi.h"

#include <memory>
#include <utility>

// Runs call(gdi) once on the drawing surface; false when there was none to
// call.
template <class Call>
bool gdi_call(const std::weak_ptr<IRdpGdi>& surface, Call&& call)
{
    const std::shared_ptr<IRdpGdi> gdi = surface.lock();
    if (!gdi)
        return false;
    std::forward<Call>(call)(*gdi);
    return true;
}
