#pragma once

#include "gateway/session/DisplayContract.h"
#include "session/ISessionSurface.h"

#include <memory>

class IRdpGdi;

// The one drawing surface object under each contract it plays. All three
// point to the same object (aliasing shared pointers are fine); gdi may be
// null while graphics decoding has no surface contract to give.
struct SessionSurfaces {
    std::shared_ptr<ISessionSurface> surface;
    std::shared_ptr<IDrawingSurface> drawing;
    std::shared_ptr<IRdpGdi> gdi;
};
