/*
 * Renders a scripted desktop, writes its changes to a capture file as surface commands, and plays
 * such a file back through an update dispatcher. Desktop computes a pixel's colour from a few
 * numbers: characters typed, scroll offset, window positions. writeOfficeRecording changes those
 * numbers, repaints the affected area of one image and appends a begin marker, the encoded area
 * and an end marker. readCapture turns the file back into timed commands, which Player feeds to
 * the dispatcher in order. State must change before its area is painted, and the area must cover
 * each changed pixel, since the rest of the image is kept.
 */
#include "OfficeRecording.h"

#include "RdpFakes.h"
#include "RfxTestEncoder.h"

#include "graphics/cache/Cache.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/GraphicsFactory.h"
#include "graphics/update/Update.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "runtime/Pcap.h"
#include "runtime/Stream.h"

#include <algorithm>
#include <cstdlib>

namespace replay {

namespace {

constexpr int kCell = 8, kLine = 16, kTitle = 24;
constexpr int kTerminalColumns = 60;
constexpr QRgb kBackground = 0xFF3A6EA5u, kTitleBar = 0xFFC0C4C8u, kPaper = 0xFFFFFFFFu, kInk = 0xFF202020u;

// A glyph's strokes in its 8 x 16 cell; glyph 0 is a blank.
bool stroke(int glyph, int cx, int cy)
{
    // Strokes stay within columns 0 to 5 and rows 3 to 12, which leaves gaps between characters
    // and lines. Glyph 1, for example, is a vertical bar at column 4 crossed by a horizontal one
    // at row 6.
    return glyph > 0 && cy > 2 && cy < 13 && cx < 6 && ((cx + glyph) % 5 == 0 || (cy + glyph) % 7 == 0);
}

// The desktop at one moment: a terminal window over a document window.
struct Desktop {
    QSize size;
    QPoint terminal = QPoint(80, 80);
    QSize terminalSize = QSize(808, kTitle + 31 * kLine);
    QRect document = QRect(1000, 120, 840, kTitle + 50 * kLine);
    int typed = 0;      // characters typed into the terminal
    int docScroll = 0;  // pixels the document has scrolled

    QRect terminalRect() const { return QRect(terminal, terminalSize); }
    QRect terminalBody() const { return terminalRect().adjusted(0, kTitle, 0, 0); }
    QRect documentBody() const { return document.adjusted(0, kTitle, 0, 0); }
    int terminalTopLine() const { return std::max(0, typed / kTerminalColumns - 30); }

    int terminalGlyph(int line, int column) const
    {
        const int index = line * kTerminalColumns + column;
        // Adding 1 keeps typed characters off the blank glyph 0; cells past column 59 or past the
        // typed text stay blank.
        return column < kTerminalColumns && index < typed ? (index * 7) % 11 + 1 : 0;
    }
    int documentGlyph(int line, int column) const
    {
        // Lines are 20 to 99 characters long and each sixth column is a space. The result depends
        // only on line and column, so text keeps its shape while it scrolls.
        const int length = 20 + (line * 37) % 80;
        return column < length && column % 6 != 5 ? (line * 13 + column) % 11 + 1 : 0;
    }
    QRgb windowPixel(const QRect& window, int x, int y, bool isTerminal) const
    {
        const int wx = x - window.left(), wy = y - window.top();
        if (wy < kTitle)
            return wy == kTitle - 1 || (wx > 8 && wx < 200 && wy > 8 && wy < 16) ? kInk : kTitleBar;
        const int by = wy - kTitle + (isTerminal ? 0 : docScroll);
        const int line = by / kLine, cy = by % kLine;
        const int column = (wx - 4) / kCell, cx = (wx - 4) % kCell;
        // The margin must return before the glyph lookup: left of it wx - 4 is negative, and so
        // would be cx.
        if (wx < 4)
            return kPaper;
        const int glyph = isTerminal ? terminalGlyph(terminalTopLine() + line, column) : documentGlyph(line, column);
        return stroke(glyph, cx, cy) ? kInk : kPaper;
    }
    QRgb pixel(int x, int y) const
    {
        // The terminal is tested first because it lies on top when it is dragged over the
        // document.
        if (terminalRect().contains(x, y))
            return windowPixel(terminalRect(), x, y, true);
        if (document.contains(x, y))
            return windowPixel(document, x, y, false);
        return kBackground;
    }
    void render(QImage& image, const QRect& area) const
    {
        const QRect r = area.intersected(image.rect());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            // Writing whole QRgb values needs an image with 32 bits per pixel.
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = r.left(); x <= r.right(); ++x)
                row[x] = pixel(x, y);
        }
    }
};

void put16(QByteArray& out, uint32_t v)
{
    // Low byte first, as the protocol's integers are little-endian; bits above the lowest 16 are
    // dropped.
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// TS_FRAME_MARKER (MS-RDPBCGR 2.2.9.2.3) with its type field.
QByteArray frameMarker(uint32_t action, uint32_t frameId)
{
    QByteArray out;
    put16(out, 4);
    put16(out, action);
    put32(out, frameId);
    return out;
}

// TS_SURFCMD_SET_SURF_BITS (2.2.9.2.1) of a RemoteFX message for the area.
QByteArray remoteFxBits(const QImage& desktop, const QRect& area)
{
    // The encoder reads straight from the desktop image, starting at the area's corner and
    // stepping by the image's full row length in pixels. The area must be non-empty and inside the
    // image, which the caller's clipping ensures.
    const auto* first = reinterpret_cast<const uint32_t*>(desktop.constScanLine(area.top())) + area.left();
    const std::vector<uint8_t> message = rfx_test::encodeFrame(first, area.width(), area.height(),
                                                               desktop.bytesPerLine() / 4, RLGR3);
    QByteArray out;
    put16(out, 1);
    // Right and bottom are exclusive: a full 1920 x 1080 frame is written as 0, 0, 1920, 1080.
    for (int v : {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()})
        put16(out, uint32_t(v));
    out.append(char(32)).append(char(0)).append(char(0)).append(char(3));
    put16(out, uint32_t(area.width()));
    put16(out, uint32_t(area.height()));
    put32(out, uint32_t(message.size()));
    out.append(reinterpret_cast<const char*>(message.data()), int(message.size()));
    return out;
}

// Owns the open capture file and closes it on destruction. After a failed write m_ok stays false
// and further records are skipped, so one check of ok() at the end covers the whole recording.
class CaptureWriter {
public:
    explicit CaptureWriter(const QString& path) : m_pcap(pcap_open(path, 1)) {}
    ~CaptureWriter()
    {
        if (m_pcap)
            pcap_close(m_pcap);
    }
    bool ok() const { return m_pcap && m_ok; }
    void add(int64_t timeMs, const QByteArray& command, RecordingSummary& summary)
    {
        if (!ok())
            return;
        pcap_record record{};
        record.header.ts_sec = uint32_t(timeMs / 1000);
        // 12345 ms becomes 12 s and 345000 microseconds; readCapture reverses this.
        record.header.ts_usec = uint32_t((timeMs % 1000) * 1000);
        record.header.incl_len = record.header.orig_len = uint32_t(command.size());
        record.data = const_cast<char*>(command.constData());
        record.length = uint32_t(command.size());
        m_ok = pcap_write_record(m_pcap, &record) == 1;
        ++summary.records;
        summary.bytes += uint64_t(command.size());
    }

private:
    rdpPcap* m_pcap;
    bool m_ok = true;
};

} // namespace

bool writeOfficeRecording(const QString& path, const RecordingScript& script, RecordingSummary* summary)
{
    RecordingSummary local;
    RecordingSummary& out = summary ? *summary : local;
    out = RecordingSummary();
    CaptureWriter writer(path);
    if (!writer.ok())
        return false;

    Desktop desktop;
    desktop.size = script.desktop;
    QImage image(script.desktop, QImage::Format_RGB32);
    const QRect screen = image.rect();
    uint32_t frameId = 0;
    // Emits one frame for an area whose state has already changed. Its three records share one
    // time, and an area wholly off the screen produces no records and uses no frame number.
    const auto frame = [&](int64_t t, const QRect& changed) {
        const QRect area = changed.intersected(screen);
        if (area.isEmpty())
            return;
        desktop.render(image, area);
        writer.add(t, frameMarker(0, frameId), out);
        writer.add(t, remoteFxBits(image, area), out);
        writer.add(t, frameMarker(1, frameId), out);
        ++frameId;
        out.frames.push_back(RecordedFrame{t, {area}});
    };

    // The image has no defined content yet, so the first frame must paint all of it.
    frame(0, screen);
    const int third = std::max(1, script.durationMs / 3);
    // Typing: a character every 120 ms; a full terminal scrolls by a line.
    for (int t = 120; t < third; t += 120) {
        const int line = desktop.typed / kTerminalColumns, column = desktop.typed % kTerminalColumns;
        const int topBefore = desktop.terminalTopLine();
        ++desktop.typed;
        if (desktop.terminalTopLine() != topBefore)
            frame(t, desktop.terminalBody());
        else
            frame(t, QRect(desktop.terminalBody().left() + 4 + column * kCell,
                           desktop.terminalBody().top() + (line - topBefore) * kLine, kCell, kLine));
    }
    // Scrolling: the document moves by 8 pixels every 40 ms.
    for (int t = third; t < 2 * third; t += 40) {
        desktop.docScroll += 8;
        frame(t, desktop.documentBody());
    }
    // Dragging: the terminal moves 12 right and 4 down every 40 ms for 1.2 s,
    // rests 0.8 s, and comes back the same way.
    for (int t = 2 * third; t < script.durationMs; t += 40) {
        // Each 4000 ms cycle has 30 steps out and 30 back, 360 pixels right and 120 down, so the
        // window returns exactly to its start; a second rest fills the last 800 ms.
        const int phase = (t - 2 * third) % 4000;
        const int step = phase < 1200 ? 1 : phase >= 2000 && phase < 3200 ? -1 : 0;
        if (step == 0)
            continue;
        // The old position is kept so that the frame also repaints what the window uncovers; the
        // union is 820 x 524 for a window of 808 x 520.
        const QRect before = desktop.terminalRect();
        desktop.terminal += QPoint(12 * step, 4 * step);
        frame(t, before.united(desktop.terminalRect()));
    }
    out.finalDesktop = image;
    return writer.ok();
}

bool readCapture(const QString& path, std::vector<CaptureRecord>* records)
{
    // Old content is dropped first; when a later record is cut short, the records read before it
    // stay in the list.
    records->clear();
    rdpPcap* pcap = pcap_open(path, 0);
    if (!pcap)
        return false;
    bool ok = true;
    int64_t first = -1;
    while (pcap_has_next_record(pcap)) {
        pcap_record record{};
        if (!pcap_get_next_record(pcap, &record)) {
            ok = false;
            break;
        }
        const int64_t t = int64_t(record.header.ts_sec) * 1000 + record.header.ts_usec / 1000;
        if (first < 0)
            first = t;
        records->push_back(CaptureRecord{t - first, QByteArray(static_cast<const char*>(record.data),
                                                               int(record.length))});
        // The byte array above holds its own copy, so the record's buffer can be released here.
        std::free(record.data);
    }
    pcap_close(pcap);
    return ok;
}

struct Player::Connection {
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<IRdpGraphicsFactory> factory;
    // Borrowed from the session's context; null when the context could not be made.
    rdpUpdate* update = nullptr;
};

Player::Player(std::weak_ptr<IRdpGdi> surface) : m_connection(std::make_unique<Connection>())
{
    Connection& c = *m_connection;
    c.factory = makeRdpGraphicsFactory(std::move(surface));
    rdpReceivers wiring = c.session->wiring();
    // The real graphics factory replaces the fake session's before the context is built from the
    // wiring.
    wiring.graphics = c.factory;
    if (!rdpContext::New(wiring, {QStringLiteral("replay")}))
        return;
    rdpContext* context = c.session->context.get();
    c.update = static_cast<rdpUpdate*>(context->rdp()->update());
    c.update->connection().cache_new(context->rdp()->settings());
}

// Defined here, where Connection is a complete type, as the unique_ptr needs to delete it.
Player::~Player() = default;

int Player::playUntil(const std::vector<CaptureRecord>& records, int64_t timeMs)
{
    int played = 0;
    // Stops at the first record that is not yet due, so times must not decrease. m_next carries
    // over between calls, which must therefore pass the same records.
    while (m_next < records.size() && records[m_next].timeMs <= timeMs) {
        const QByteArray& command = records[m_next++].command;
        ++played;
        if (!m_connection->update) {
            // Without a dispatcher a record still counts as played, so finished() is reached and
            // failures() tells of the problem.
            ++m_failures;
            continue;
        }
        // The view reads the command's bytes in place, so the records must stay alive during the
        // call.
        wStreamView s(reinterpret_cast<const uint8_t*>(command.constData()), uint32_t(command.size()));
        m_connection->update->BeginPaint();
        if (m_connection->update->update_recv_surfcmds(uint32_t(command.size()), &s) != 0)
            ++m_failures;
        m_connection->update->EndPaint();
    }
    return played;
}

} // namespace replay
