#pragma once

// The display pipeline's objects of one RDP session, made through the
// session layer's wiring: the debug flags, the drawing surface (one RdpGdi
// under its three roles), the JPEG compressor and the paint scheduler.
// src/server puts the result into RdpSessionServices::display.
//
// The surface, its frame detectors and the paint scheduler reach the RDP
// session through one display view of it per session, held weakly: the
// view shares the session's life, so once the session is gone every lock
// of it fails and the step that needs it does nothing. The compressor the
// session hands the browser gateway is the one the region classification
// sizes its estimates with.

#include "display/surface/FrameDetector.h"
#include "session/DisplayContract.h"

// detectors: the frame detectors the surfaces install (empty: none, so
// orders are painted and reported to nobody).
SessionDisplayFactories makeSessionDisplayFactories(FrameDetectorFactory detectors = FrameDetectorFactory());
