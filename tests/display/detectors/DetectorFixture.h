#pragma once

// A drawing surface whose detectors are the display pipeline's (the
// immediate one for algorithm 0) and, for an algorithm it has none for, a
// recording stand-in, joined to a real browser session.

#include "DisplayFakes.h"
#include "display/detectors/FrameDetectorImmediate.h"
#include "display/detectors/FrameDetectorFactory.h"

#include <QThread>

#include <functional>

namespace displaytest {

// The RDP side with a connection in its active state, whose host data run
// is a function of the test: the browser session's data pump drives the
// detector around it.
class PumpSide : public DisplayRdpSide {
public:
    EngineState engineState() const override { return EngineState::Active; }
    void parse()
    {
        if (onParse)
            onParse();
    }
    std::function<void()> onParse;
};

class DetectorFixture : public SurfaceFixture {
protected:
    DetectorFixture()
    {
        side = pump;
        rdp = side;
    }

    void SetUp() override
    {
        SurfaceFixture::SetUp();
        // The display pipeline's own factory, with a recording stand-in
        // where it has no detector yet.
        std::shared_ptr<DetectorLog> log = detectors;
        FrameDetectorFactory factory = [log, own = frameDetectors()](
                                           FrameDetectionAlgorithm algorithm, RdpGdi* gdi,
                                           std::weak_ptr<IDisplaySession> link,
                                           std::weak_ptr<RdpApiDisplay> api) -> std::unique_ptr<FrameDetector> {
            log->algorithms << algorithm;
            if (std::unique_ptr<FrameDetector> made = own(algorithm, gdi, link, api))
                return made;
            return std::make_unique<RecordingDetector>(gdi, std::move(link), std::move(api), log);
        };
        surface = std::make_shared<RdpGdi>(display, factory, QThread::currentThread());
        side->surface = surface;
        display->flags.frameDetectionAlgorithm = FrameDetectionImmediate;
    }

    // The browser session's image quality and whether it takes LZ4 images.
    void setBrowser(int quality, bool lz4Images)
    {
        side->imageQuality = quality;
        side->setup.imageCompression = lz4Images ? QStringLiteral("lz4") : QString();
        session->SetInfo();
    }

    // One pass of the browser session's data pump over host data whose
    // run is `paints`.
    void pumpHostData(std::function<void()> paints)
    {
        pump->onParse = std::move(paints);
        drivePass(session->hostPduPass(), true, 1, [this] {
            pump->parse();
            return 0;
        });
        pump->onParse = nullptr;
    }

    // The installed detector when it is the immediate one.
    FrameDetectorImmediate* immediate() const
    {
        return dynamic_cast<FrameDetectorImmediate*>(surface->currentDetector());
    }

    std::shared_ptr<PumpSide> pump = std::make_shared<PumpSide>();
};

} // namespace displaytest
