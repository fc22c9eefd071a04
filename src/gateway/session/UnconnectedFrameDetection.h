/*
 * Answers the frame detection interface with empty bodies and constants, so it holds no state of
 * its own and its calls may come in any order.
 */
#pragma once

#include "gateway/session/IFrameDetection.h"

#include <QImage>
#include <memory>

// A frame detector that defers nothing: it completes no frame, never
// collapses and draws no regions.
class UnconnectedFrameDetection final : public IFrameDetection {
public:
    void flushAllFrames(int) override {}
    void beforeParse() override {}
    void afterParse() override {}
    bool isInRdpFrame() override { return false; }
    void forceSendCurrentAfterEof() override {}
    void afterScreenSizeChanged() override {}
    bool supportsCollapseMode() override { return false; }
    void setCollapseFrameMode(bool) override {}
    // Stays false even after setCollapseFrameMode(true), in keeping with supportsCollapseMode().
    bool getCollapseFrameMode() override { return false; }
    void sendCollapsedFrames() override {}
    bool hasDeferredData() override { return false; }
    bool framesPending() const override { return false; }
    void showCompressionRegions(std::shared_ptr<ISessionParts>, const QImage&) override {}
    // Stays true however often it is asked, since no call here records that a frame has passed.
    bool first() const override { return true; }
};
