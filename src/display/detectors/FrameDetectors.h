#pragma once

// The frame detectors a drawing surface installs, by algorithm, for
// makeSessionDisplayFactories: the immediate detector for algorithm 0. The
// region-based detector (algorithm 1) is not among them yet: for it the
// surface gets no detector and paints unreported, as with no factory.

#include "display/surface/FrameDetector.h"

FrameDetectorFactory frameDetectors();
