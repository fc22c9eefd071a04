#pragma once

// The display pipeline's objects of one RDP session, made through the
// session layer's wiring: the debug flags and the drawing surface (one
// RdpGdi under its three roles), with the paint scheduler beside it.
// src/server puts the result into RdpSessionServices::display.
//
// The surface, its frame detectors and the paint scheduler reach the RDP
// session through one display view of it per session, held weakly: the
// view shares the session's life, so once the session is gone every lock
// of it fails and the step that needs it does nothing. The region
// classification sizes its estimates with the browser session's own JPEG
// compressor, the one its image payloads go through.

#include "display/surface/FrameDetector.h"
#include "session/DisplayContract.h"

// detectors: the frame detectors the surfaces install (empty: none, so
// orders are painted and reported to nobody).
SessionDisplayFactories makeSessionDisplayFactories(FrameDetectorFactory detectors = FrameDetectorFactory());
