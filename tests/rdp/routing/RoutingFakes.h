#pragma once

// Recording fakes of what received PDUs are routed to (graphics decoding,
// the bulk decompressor, the channels, the session), an engine fixture that
// wires them, and builders of host PDUs.

#include "rdp/core/Fakes.h"

#include "rdp/core/Info.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Routing.h"
#include "rdp/core/RoutingServices.h"
#include "runtime/Stream.h"

#include <gtest/gtest.h>

#include <functional>

#include <QByteArray>
#include <QStringList>

#include <initializer_list>
#include <memory>

inline QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

inline QByteArray le16(int v) { return bytes({v & 0xFF, (v >> 8) & 0xFF}); }
inline QByteArray le32(uint32_t v) {
    return bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int((v >> 24) & 0xFF)});
}
inline QByteArray utf16(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// What one consumer saw: its name and the bytes left in its stream.
struct Call {
    QString name;
    QByteArray data;
    bool operator==(const Call& o) const { return name == o.name && data == o.data; }
};

inline QByteArray rest(wStreamView* s) {
    return QByteArray(reinterpret_cast<const char*>(Stream_Pointer(s)), static_cast<int>(Stream_Left(s)));
}

// Records every call; the readers consume all they are given and answer
// `ok` (false makes them report unusable data).
class RecordingUpdate : public IRdpUpdateReceiver, public IRdpPointerReceiver {
public:
    bool take(const char* name, wStreamView* s) {
        calls.append({QString::fromLatin1(name), rest(s)});
        Stream_Skip(s, Stream_Left(s));
        return ok;
    }
    void note(const char* name) { calls.append({QString::fromLatin1(name), {}}); }

    bool update_recv(wStreamView* s) override { return take("update_recv", s); }
    bool update_recv_play_sound(wStreamView* s) override { return take("play_sound", s); }
    void update_reset_state() override { note("reset_state"); }
    bool update_recv_orders(wStreamView* s, int count) override {
        lastCount = count;
        return take("orders", s);
    }
    bool update_read_bitmap(wStreamView* s) override { return take("read_bitmap", s); }
    void BitmapUpdate() override { note("BitmapUpdate"); }
    bool update_read_palette(wStreamView* s) override { return take("read_palette", s); }
    void Palette() override { note("Palette"); }
    void Synchronize() override { note("Synchronize"); }
    int update_recv_surfcmds(uint32_t size, wStreamView* s) override {
        lastCount = static_cast<int>(size);
        return take("surfcmds", s) ? 0 : -1;
    }
    void BeginPaint() override { ++beginPaints; }
    void EndPaint() override { ++endPaints; }

    bool update_recv_pointer(wStreamView* s) override { return take("pointer", s); }
    bool update_read_pointer_position(wStreamView* s) override { return take("read_position", s); }
    void PointerPosition() override { note("PointerPosition"); }
    bool update_read_pointer_color(wStreamView* s) override { return take("read_color", s); }
    void PointerColor() override { note("PointerColor"); }
    bool update_read_pointer_cached(wStreamView* s) override { return take("read_cached", s); }
    void PointerCached() override { note("PointerCached"); }
    bool update_read_pointer_new(wStreamView* s) override { return take("read_new", s); }
    void PointerNew() override { note("PointerNew"); }

    QVector<Call> calls;
    bool ok = true;
    int lastCount = -1;
    int beginPaints = 0;
    int endPaints = 0;
};

// "Decompresses" by answering a fixed output; records its inputs.
class FakeBulk : public IRdpBulkDecompressor {
public:
    bool decompress_rdp(const uint8_t* data, uint32_t length, uint32_t flags, const uint8_t** out,
                        uint32_t* count) override {
        inputs.append(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(length)));
        lastFlags = flags;
        if (!ok)
            return false;
        *out = reinterpret_cast<const uint8_t*>(output.constData());
        *count = static_cast<uint32_t>(output.size());
        return true;
    }
    QVector<QByteArray> inputs;
    QByteArray output;
    uint32_t lastFlags = 0;
    bool ok = true;
};

class RecordingChannels : public IRdpChannelReceiver {
public:
    bool rdpc_channel_process(wStreamView* s, uint16_t channelId) override {
        calls.append({QString::number(channelId), rest(s)});
        return ok;
    }
    QVector<Call> calls;
    bool ok = true;
};

class FakeSessionInfo : public IRdpSessionInfo {
public:
    void Cancel(int type, const QString& details, int code) override {
        cancels.append(QStringLiteral("%1|%2|%3").arg(type).arg(details).arg(code));
    }
    void SetStateMessage(int type, const QString& details, int code) override {
        messages.append(QStringLiteral("%1|%2|%3").arg(type).arg(details).arg(code));
    }
    void ClearStateMessage() override { ++clears; }
    void reset_R_R() override { ++resets; }
    void AutoReconnectCookie(const QByteArray& cookie) override { cookies.append(cookie); }
    QString tcp_get_address() override { return address; }
    int seamlessType() const override { return seamless; }
    void LogonErrorInfo(uint32_t type, uint32_t data) override { logonErrors.append({type, data}); }
    void ui_set_null_cursor() override { cursors.append(QStringLiteral("null")); }
    void ui_set_default_cursor() override { cursors.append(QStringLiteral("default")); }

    QStringList cancels;
    QStringList messages;
    int clears = 0;
    int resets = 0;
    QVector<QByteArray> cookies;
    QString address = QStringLiteral("192.0.2.7");
    int seamless = 1;
    QVector<QPair<uint32_t, uint32_t>> logonErrors;
    QStringList cursors;
};

// A session that owns a cookie record and a redirection record, as the
// real one does.
class RecordsSession : public FakeSession {
public:
    rdpRedirection* redirection() override { return &redirectionRecord; }
    rdpArcCookie* autoReconnectCookie() override { return &cookie; }
    rdpRedirection redirectionRecord;
    rdpArcCookie cookie;
};

// An engine over the fakes, with routing installed.
class RoutingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_shared<RecordsSession>();
        context = session->makeContext();
        ASSERT_NE(context, nullptr);
        rdp = context->rdp();
        rdp->mcs.userId = 1007;
        info = std::make_shared<FakeSessionInfo>();
        update = std::make_shared<RecordingUpdate>();
        bulk = std::make_shared<FakeBulk>();
        channels = std::make_shared<RecordingChannels>();
        rdpReceivers receivers;
        receivers.update = update;
        receivers.pointer = update;
        receivers.bulk = bulk;
        receivers.channels = channels;
        receivers.session = info;
        auto record = [this](const char* name) {
            return [this, name](wStreamView* s) {
                sequence.append({QString::fromLatin1(name), rest(s)});
                Stream_Skip(s, Stream_Left(s));
                return sequenceOk;
            };
        };
        receivers.sequence.recv_server_control_pdu = record("control");
        receivers.sequence.recv_synchronize_pdu = record("synchronize");
        receivers.sequence.recv_font_map_pdu = record("font_map");
        receivers.sequence.recv_enhanced_security_redirection_packet = record("redirection");
        receivers.sequence.recv_deactivate_all = [this](wStreamView* s, StateJumper& slot) {
            sequence.append({QStringLiteral("deactivate_all"), rest(s)});
            if (duringDeactivate)
                duringDeactivate();
            if (parkOnDeactivate)
                slot.park(this, [](void*, StateJumper&) {});
            return sequenceOk;
        };
        routing = rdpRouting::install(*rdp, receivers);
    }

    // Runs one complete PDU through the engine's routing.
    int route(const QByteArray& pdu) {
        wStream s(pdu.constData(), static_cast<uint32_t>(pdu.size()));
        return routing->rdp_recv_pdu(&s, session->slot);
    }

    std::shared_ptr<RecordsSession> session;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
    std::shared_ptr<FakeSessionInfo> info;
    std::shared_ptr<RecordingUpdate> update;
    std::shared_ptr<FakeBulk> bulk;
    std::shared_ptr<RecordingChannels> channels;
    std::shared_ptr<rdpRouting> routing;
    QVector<Call> sequence;
    bool sequenceOk = true;
    bool parkOnDeactivate = false;
    std::function<void()> duringDeactivate;  // what the re-activation does meanwhile
};

// ---- host PDU builders ----------------------------------------------------------

// TPKT, X.224 Data and an MCS Send Data Indication around the user data.
inline QByteArray mcsPdu(const QByteArray& userData, int channelId = 1003, int domainPdu = 26) {
    QByteArray mcs = bytes({domainPdu << 2, 0x00, 0x06, channelId >> 8, channelId & 0xFF, 0x70});
    if (userData.size() < 0x80)
        mcs += bytes({userData.size()});
    else
        mcs += bytes({0x80 | (userData.size() >> 8), userData.size() & 0xFF});
    const int length = 4 + 3 + mcs.size() + userData.size();
    return bytes({3, 0, length >> 8, length & 0xFF, 2, 0xF0, 0x80}) + mcs + userData;
}

// A share control PDU: totalLength, pduType (version 1), pduSource 1002.
inline QByteArray shareControl(int type, const QByteArray& body) {
    return le16(6 + body.size()) + le16(type | 0x10) + le16(1002) + body;
}

// A share data PDU (share control type 7) of the given pduType2.
inline QByteArray shareData(int pduType2, const QByteArray& body, int compressedType = 0,
                            int compressedLength = 0) {
    const QByteArray header = le32(0x103EA) + bytes({0, 1}) + le16(body.size()) +
                              bytes({pduType2, compressedType}) + le16(compressedLength);
    return shareControl(7, header + body);
}

// A fast-path output PDU around its updates (no encryption).
inline QByteArray fastPathPdu(const QByteArray& updates) {
    const int length = updates.size() + 3;
    return bytes({0x00, 0x80 | (length >> 8), length & 0xFF}) + updates;
}

// One fast-path update: header byte (code, fragmentation), size, data.
inline QByteArray fastPathUpdate(int code, int fragmentation, const QByteArray& data) {
    return bytes({code | (fragmentation << 4)}) + le16(data.size()) + data;
}
