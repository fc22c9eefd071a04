#pragma once

// A recorded office session for replay: scripted desktop content (typing in
// a terminal, a document scrolling, a window dragged across the desktop)
// encoded as RemoteFX surface bits between frame markers and written as a
// capture file, one surface command per record stamped with the scripted
// time; and the reader that plays such a file back into a connection's
// update dispatcher at its recorded pace.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class IRdpGdi;

namespace replay {

struct RecordingScript {
    QSize desktop = QSize(1920, 1080);
    // The whole activity, split into thirds: typing, scrolling, dragging.
    int durationMs = 60000;
};

struct RecordedFrame {
    int64_t timeMs = 0;
    QList<QRect> changed;  // the destination rectangles of its surface bits
};

struct RecordingSummary {
    std::vector<RecordedFrame> frames;
    uint64_t records = 0;
    uint64_t bytes = 0;
    // The desktop after the last frame.
    QImage finalDesktop;
};

// Writes the scripted session to path; false when the file cannot be made
// or written.
bool writeOfficeRecording(const QString& path, const RecordingScript& script, RecordingSummary* summary);

struct CaptureRecord {
    int64_t timeMs = 0;  // since the first record
    QByteArray command;  // one surface command from its type field on
};

// Every record of a capture file; false when it cannot be opened or a
// record is cut short.
bool readCapture(const QString& path, std::vector<CaptureRecord>* records);

// One connection's update dispatcher over the real graphics factory and
// codec set, drawing onto the given surface: records are handed to it as
// the connection's replay step hands them (surface commands between the
// start and end of a paint).
class Player {
public:
    explicit Player(std::weak_ptr<IRdpGdi> surface);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Plays every record due at timeMs not played yet; the count played.
    int playUntil(const std::vector<CaptureRecord>& records, int64_t timeMs);
    bool finished(const std::vector<CaptureRecord>& records) const { return m_next >= records.size(); }
    // Records the dispatcher refused.
    int failures() const { return m_failures; }

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    size_t m_next = 0;
    int m_failures = 0;
};

} // namespace replay
