/*
 * Picks the frame detector for a surface: the caller gets a function, and each call of it builds
 * one new detector.
 */
#include "display/detectors/FrameDetectorFactory.h"

#include "display/detectors/FrameDetectionRegionBased3.h"
#include "display/detectors/FrameDetectorImmediate.h"

FrameDetectorFactory frameDetectors()
{
    // Captures nothing, so the returned function may be kept and called at any later time.
    return [](FrameDetectionAlgorithm algorithm, RdpGdi* surface, std::weak_ptr<IDisplaySession> session,
              std::weak_ptr<RdpApiDisplay> displayApi) -> std::unique_ptr<FrameDetector> {
        if (algorithm == FrameDetectionImmediate)
            return createFrameDetectorImmediate(surface, std::move(session), std::move(displayApi));
        // Every value but FrameDetectionImmediate ends here, including one added to the enum
        // later.
        return createFrameDetectionRegionBased3(surface, std::move(session), std::move(displayApi));
    };
}
