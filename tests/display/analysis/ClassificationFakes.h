#pragma once

// A session for the region classification whose switches a test sets and
// whose uses it counts, and a canvas that records the overlay outlines.

#include <vector>

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include "display/FerrowJpeg.h"
#include "display/analysis/CompressionSegmentation.h"

class FakeClassificationSession : public IClassificationSession {
public:
    ClassificationSettings classificationSettings() const override
    {
        ++settingsReads;
        return settings;
    }
    // Not owned: the test's compressor outlives the session.
    std::shared_ptr<IImageCompressor> jpegCompressor() override
    {
        return jpeg ? std::shared_ptr<IImageCompressor>(std::shared_ptr<void>(), jpeg) : nullptr;
    }
    void writeConnectionLog(const QString& text) override { connectionLog.append(text); }
    QSize desktopSize() const override { return desktop; }

    ClassificationSettings settings;
    FerrowJpeg* jpeg = nullptr;
    QSize desktop{1920, 1080};
    QStringList connectionLog;
    // One read per rectangle classified by the session's version (a 64 x 64
    // tile reads once per quadrant it classifies).
    mutable int settingsReads = 0;
};

class RecordingCanvas : public IClassificationCanvas {
public:
    struct Outline {
        QRect rect;
        QColor colour;
        int thickness;
        bool completeFrame;
    };
    void drawRect(const QRect& rect, QColor colour, int thickness, bool completeFrame) override
    {
        outlines.push_back({rect, colour, thickness, completeFrame});
    }
    std::vector<Outline> outlines;
};
