// The frame detector of a session the server's own services make: the
// region-based one unless the session asks for another.

#include "SessionTestSupport.h"

#include "display/detectors/FrameDetectionRegionBased3.h"
#include "server/ServerContext.h"

#include "gateway/session/DisplayContract.h"

class ServerDetector : public SessionTest {};

TEST_F(ServerDetector, ADefaultSessionGetsTheRegionBasedDetectorAndCanSwitchToTheImmediateOne)
{
    makeBrowserSession(makeRdpSessionServices(), {}, &makeBrowserImageCompressor);
    const std::shared_ptr<ISessionSurface> surface = rdp().surface();
    ASSERT_NE(surface, nullptr);
    IFrameDetection* detector = surface->frameDetector();
    ASSERT_NE(detector, nullptr);
    EXPECT_NE(dynamic_cast<FrameDetectionRegionBased3*>(detector), nullptr);
    EXPECT_TRUE(detector->supportsCollapseMode());

    surface->initFrameDetection(true, FrameDetectionImmediate);
    ASSERT_NE(surface->frameDetector(), nullptr);
    EXPECT_EQ(dynamic_cast<FrameDetectionRegionBased3*>(surface->frameDetector()), nullptr);
    EXPECT_FALSE(surface->frameDetector()->supportsCollapseMode());
    // The session remembers the choice: a resize reinstalls it.
    surface->initFrameDetection(false, -1);
    EXPECT_FALSE(surface->frameDetector()->supportsCollapseMode());
}
