#pragma once

#include "gateway/session/DisplayContract.h"
#include "session/SessionSurface.h"

#include <memory>

class IRdpGdi;

// The one drawing surface object under each contract it plays. All three
// point to the same object (aliasing shared pointers are fine); gdi may be
// null while graphics decoding has no surface contract to give.
struct SessionSurfaces {
    std::shared_ptr<SessionSurface> surface;
    std::shared_ptr<DrawingSurface> drawing;
    std::shared_ptr<IRdpGdi> gdi;
};
