#pragma once

// The frame detectors a drawing surface installs, by algorithm, for
// makeSessionDisplayFactories: the immediate detector for algorithm 0, the
// region-based detector for every other value (the default; the browser
// session's data pump expects a detector).

#include "display/surface/FrameDetector.h"

FrameDetectorFactory frameDetectors();
