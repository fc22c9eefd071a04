#pragma once

// One of the RDP session's stand-ins for the objects of the layers above it
// (session/Unconnected.h tells when they are used).

#include "session/SessionPaintScheduler.h"

class UnconnectedPaintScheduler final : public SessionPaintScheduler {};
