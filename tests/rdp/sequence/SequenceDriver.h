#pragma once

// A test driver that plays the session layer around the protocol core for
// whole connection sequences: a session that records what the core asks of
// its state machine, recording consumers of the routed PDUs, and the receive
// step of the session (resume the parked step, else process the buffered
// PDUs). `failures` holds what the core reported to the session's receive
// step (a false start, a negative result, an exception with its text); the
// driver adds none of its own.

#include "../connect/ConnectFakes.h"

#include "rdp/core/Capabilities.h"
#include "rdp/core/Input.h"
#include "rdp/core/License.h"
#include "runtime/Stream.h"

#include <QString>
#include <QVector>

#include <exception>
#include <memory>

// Bitmap updates as far as the core hands them on: every TS_BITMAP_DATA
// header (MS-RDPBCGR 2.2.9.1.1.3.1.2.2) is walked for its size; the other
// updates are counted and skipped.
class RecordingUpdates : public RecordingUpdate {
public:
    struct Rect {
        int left;
        int top;
        int width;
        int height;
        int bpp;
    };

    bool update_recv(wStreamView* s) override {
        ++slowPathUpdates;
        if (Stream_Left(s) < 2)
            return false;
        const uint16_t type = Stream_Get_U16(s);
        if (type == 1) {  // UPDATETYPE_BITMAP
            const bool ok = update_read_bitmap(s);
            if (ok)
                BitmapUpdate();
            return ok;
        }
        if (type == 0)
            ++orderUpdates;
        Stream_Skip(s, Stream_Left(s));
        return true;
    }
    bool update_recv_play_sound(wStreamView* s) override { return skip(s); }
    void update_reset_state() override { ++resets; }
    bool update_recv_orders(wStreamView* s, int) override {
        ++orderUpdates;
        return skip(s);
    }
    bool update_read_bitmap(wStreamView* s) override {
        if (Stream_Left(s) < 2)
            return false;
        const uint16_t count = Stream_Get_U16(s);
        for (uint16_t i = 0; i < count; ++i) {
            if (Stream_Left(s) < 18)
                return false;
            const int left = Stream_Get_U16(s);
            const int top = Stream_Get_U16(s);
            Stream_Skip(s, 4);  // destRight, destBottom
            const int width = Stream_Get_U16(s);
            const int height = Stream_Get_U16(s);
            const int bpp = Stream_Get_U16(s);
            Stream_Skip(s, 2);  // flags
            const uint16_t length = Stream_Get_U16(s);
            if (Stream_Left(s) < length)
                return false;
            Stream_Skip(s, length);
            rects.append({left, top, width, height, bpp});
        }
        return true;
    }
    void BitmapUpdate() override { ++bitmapUpdates; }
    bool update_read_palette(wStreamView* s) override { return skip(s); }
    void Palette() override {}
    void Synchronize() override { ++synchronizes; }
    int update_recv_surfcmds(uint32_t, wStreamView* s) override { return skip(s) ? 0 : -1; }
    void BeginPaint() override {}
    void EndPaint() override {}

    bool update_recv_pointer(wStreamView* s) override { return pointer(s); }
    bool update_read_pointer_position(wStreamView* s) override { return pointer(s); }
    void PointerPosition() override {}
    bool update_read_pointer_color(wStreamView* s) override { return pointer(s); }
    void PointerColor() override {}
    bool update_read_pointer_cached(wStreamView* s) override { return pointer(s); }
    void PointerCached() override {}
    bool update_read_pointer_new(wStreamView* s) override { return pointer(s); }
    void PointerNew() override {}

    int bitmapUpdates = 0;
    int slowPathUpdates = 0;
    int orderUpdates = 0;
    int synchronizes = 0;
    int pointerUpdates = 0;
    int resets = 0;
    QVector<Rect> rects;

private:
    static bool skip(wStreamView* s) {
        Stream_Skip(s, Stream_Left(s));
        return true;
    }
    bool pointer(wStreamView* s) {
        ++pointerUpdates;
        return skip(s);
    }
};

// The session of one connection as the state machine answers it: an end
// of the session by the protocol is recorded as its cancel, and a cancel
// of that type ends the protocol's part.
class SequenceSession : public FakeSession {
public:
    SequenceSession() {
        withRedirection = true;
        canResize = false;
        address = QStringLiteral("127.0.0.1");
    }
    void rdp_error(const QString& text) override {
        FakeSession::rdp_error(text);
        cancels.append({eClosedByRdpProtocol, text, 0});
    }
    void Cancel(SessionMessageType type, const QString& details, int code) override {
        FakeSession::Cancel(type, details, code);
        if (type == eClosedByRdpProtocol)
            closed = true;
    }
};

// One connection driven as the session layer drives it.
struct SequenceDriver {
    SequenceDriver() {
        session = std::make_shared<SequenceSession>();
        updates = std::make_shared<RecordingUpdates>();
        session->graphics->update = updates;
        session->graphics->pointer = updates;
        channels = std::make_shared<FakeChannels>();
        session->channels = channels;
        session->makeContext();
        context = session->context.get();
        rdp = context->rdp();
        auto settings = rdp->settings();
        settings->ServerHostname = QStringLiteral("127.0.0.1");
        settings->ServerPort = 3389;
    }

    void addChannels(std::initializer_list<const char*> names) { channels->addChannels(names); }

    // The session's start on a connected host socket: a false answer of
    // the core becomes the failure event.
    void start() {
        try {
            if (!context->rdpc_connect())
                fail(QStringLiteral("rdpc_connect"));
        } catch (const std::exception& e) {
            fail(QStringLiteral("exception at start: ") + QString::fromLatin1(e.what()));
        }
    }

    // The session's reaction to arrived bytes: resume the parked step, else
    // process the buffered PDUs; a core error or exception is a failure.
    void arrive(const QByteArray& bytes) {
        session->host.arrive(bytes);
        receive();
    }
    void receive() {
        if (ended())
            return;
        try {
            for (int guard = 0; guard < 100000 && !ended(); ++guard) {
                if (!session->slot.empty()) {
                    const int before = session->host.bytes_available();
                    session->slot.resume();
                    if (!session->slot.empty() &&
                        (session->host.bytes_available() == before || session->host.bytes_available() == 0))
                        return;
                    continue;
                }
                // A closed link is for the core to notice and report.
                if (session->host.bytes_available() == 0 && !session->host.hungUp)
                    return;
                const int result = context->rdpc_check_fds();
                if (result < 0) {
                    fail(QStringLiteral("rdpc_check_fds"));
                    return;
                }
                if (result == 0 && session->slot.empty())
                    return;
                if (context->rdpc_shall_disconnect())
                    return;
            }
        } catch (const std::exception& e) {
            fail(QStringLiteral("exception: ") + QString::fromLatin1(e.what()));
        }
    }

    // The host closed the connection: the session's link reports it closed
    // and the core's next read must see that and report it.
    void hostClosed() {
        session->host.hangUp();
        receive();
    }

    void fail(const QString& reason) { failures.append(reason); }
    bool ended() const { return !failures.isEmpty() || !session->cancels.isEmpty(); }
    bool active() const { return rdp->state == CS_ACTIVE; }
    // Everything the session was told about why it ends: the core's reports
    // to the receive step, cancels and recorded end reasons.
    QString reasons() const {
        QStringList out = failures;
        for (const StateMessage& c : session->cancels)
            out << c.details;
        for (const StateMessage& m : session->stateMessages)
            out << m.details;
        return out.join(QLatin1Char('\n'));
    }

    // What the session was told, for failure messages.
    std::string report() const {
        QStringList out;
        out << QStringLiteral("state %1, connected %2").arg(rdp->state).arg(session->connected);
        for (const QString& f : failures)
            out << QStringLiteral("failure: ") + f;
        for (const StateMessage& c : session->cancels)
            out << QStringLiteral("cancel %1: %2").arg(c.type).arg(c.details);
        for (const StateMessage& m : session->stateMessages)
            out << QStringLiteral("state message %1: %2").arg(m.type).arg(m.details);
        return out.join(QStringLiteral("; ")).toStdString();
    }

    std::shared_ptr<SequenceSession> session;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
    std::shared_ptr<FakeChannels> channels;
    std::shared_ptr<RecordingUpdates> updates;
    QStringList failures;
};
