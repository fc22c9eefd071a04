#pragma once

// The region-based frame detector on a real drawing surface, joined to a
// real browser session with a recording socket, with the test's clock, and
// a small paint-script format that drives it:
//
//   @1000                    the clock, ms
//   parse                    beforeParse (the start of a batch of host data)
//   image x,y,w,h SOURCE     an image paint (a codec tile) of the pixels
//   fill x,y,w,h RRGGBB      a solid fill, forwarded as a display command
//   cached x,y,w,h SOURCE    a memory blit of a bitmap of the host's cache
//                            (cache 2, the next index), new to the browser
//   restore x,y,w,h RRGGBB   a desktop restore the browser cannot do itself
//   copy x,y,w,h sx,sy       a screen-to-screen copy from (sx, sy)
//   begin | end              the host's frame markers
//   flush N                  flushAllFrames(N)
//   send                     the browser session sends its current output
//   collapse on|off          the flow control switches collapse mode
//   release                  the flow control asks for the collapsed frame
//   # ...                    a comment
// SOURCE: noise:SEED, RRGGBB (one colour), text (a terminal listing) or
// photo (a smooth picture). The pass order of the browser session is
// parse, the paints, flush, send; a script spells it out so that its age
// limit is fixed.

#include "DetectorFixture.h"
#include "display/detectors/FrameDetectionRegionBased3.h"
#include "graphics/RemoteImage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace displaytest {

class RegionFixture : public DetectorFixture {
protected:
    void SetUp() override
    {
        DetectorFixture::SetUp();
        useRegionDetector();
    }

    // The surface's detectors: the region-based one on the test's clock
    // for every algorithm but 0.
    void useRegionDetector()
    {
        std::shared_ptr<DetectorLog> log = detectors;
        uint64_t* time = &clock;
        FrameDetectorFactory factory = [log, time](FrameDetectionAlgorithm algorithm, RdpGdi* gdi,
                                                   std::weak_ptr<IDisplaySession> link,
                                                   std::weak_ptr<RdpApiDisplay> api) -> std::unique_ptr<FrameDetector> {
            log->algorithms << algorithm;
            if (algorithm == FrameDetectionImmediate)
                return createFrameDetectorImmediate(gdi, std::move(link), std::move(api));
            return std::make_unique<FrameDetectionRegionBased3>(gdi, std::move(link), std::move(api),
                                                              [time] { return *time; });
        };
        side->surface.reset();
        surface = std::make_shared<RdpGdi>(display, factory, QThread::currentThread());
        side->surface = surface;
        display->flags.frameDetectionAlgorithm = FrameDetectionRegionBased;
    }

    // A desktop of another size; before start().
    void desktop(int width, int height)
    {
        display->desktop = QSize(width, height);
        browser = model_browser::ModelBrowser(display->desktop);
    }

    FrameDetectionRegionBased3* region() const
    {
        return dynamic_cast<FrameDetectionRegionBased3*>(surface->currentDetector());
    }

    // Runs a paint script (format above); fails the test on a line it
    // cannot read.
    void run(const QString& script);

    // The instructions the socket wrote since the last call, one line
    // each: "channel/name" and the arguments, a payload as "img"; each
    // message ends with "|". The model browser applies them too.
    QStringList stream();

    // The pixels of a source of the script, w x h.
    static QImage source(const QString& name, int width, int height);

    // Whether the model browser's picture equals the screen image: exactly,
    // or within a mean and a largest channel difference.
    ::testing::AssertionResult browserMatches(double mean = 0, int largest = 0);

    uint64_t clock = 1000;
    // The bitmaps the script's memory blits name, alive as the host's
    // cache keeps them.
    std::vector<std::unique_ptr<RemoteImage>> cachedBitmaps;
};

} // namespace displaytest
