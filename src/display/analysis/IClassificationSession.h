#pragma once

// What the classification needs of its RDP session, with the switches it
// reads (a plain record).

#include <QSize>
#include <QString>

#include <memory>

class IImageCompressor;

// The session's switches the classification reads, as they stand at the
// time of the call.
struct ClassificationSettings {
    // Classifier version 1 to 5 (the "compressionAlgorithm" debug command
    // cycles it); any other value runs version 5.
    int classifierVersion = 5;
    // Text tiles are outlined in the overlay (blue) while this is on.
    bool textOverlay = true;
    // Size traces of version 1 and of the segmentation.
    bool traceClassification = false;
};

// What the classification needs of its RDP session. The session layer
// implements it; the classification holds it weakly and locks it per call.
class IClassificationSession {
public:
    virtual ~IClassificationSession() = default;
    virtual ClassificationSettings classificationSettings() const = 0;
    // The JPEG compressor of the session's browser session (the one its
    // image payloads go through), held for as long as the caller keeps the
    // pointer; null when there is none.
    virtual std::shared_ptr<IImageCompressor> jpegCompressor() = 0;
    // One line in the log of the session's browser connection.
    virtual void writeConnectionLog(const QString& text) = 0;
    // The desktop size in pixels: the size the session's screen image was
    // made with, which everything sized by the desktop takes.
    virtual QSize desktopSize() const = 0;
};
