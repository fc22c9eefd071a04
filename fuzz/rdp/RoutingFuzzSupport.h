#pragma once

// What the routing fuzz targets share: a session over an empty host
// connection, and receivers that read every byte they are handed (so an
// over-read shows up) and answer as the input's control bits say.

#include "FuzzSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/Info.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "rdp/core/RoutingServices.h"
#include "rdp/core/Services.h"
#include "rdp/settings/ConfigReads.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace routing_fuzz {


class Session : public fuzz_rdp::Session {
public:
    Session() { cookieRecord = &cookie; }
    rdpArcCookie cookie;
};

// Sums every byte left, so that each one is read.
inline bool consume(wStreamView* s, bool ok) {
    volatile unsigned sum = 0;
    while (Stream_Left(s) > 0)
        sum = sum + Stream_Get_U8(s);
    return ok;
}

class Receivers : public IRdpUpdateReceiver,
                  public IRdpPointerReceiver,
                  public IRdpBulkDecompressor,
                  public IRdpChannelReceiver,
                  public IRdpSessionInfo {
public:
    bool update_recv(wStreamView* s) override { return consume(s, ok); }
    bool update_recv_play_sound(wStreamView* s) override { return consume(s, ok); }
    void update_reset_state() override {}
    bool update_recv_orders(wStreamView* s, int) override { return consume(s, ok); }
    bool update_read_bitmap(wStreamView* s) override { return consume(s, ok); }
    void BitmapUpdate() override {}
    bool update_read_palette(wStreamView* s) override { return consume(s, ok); }
    void Palette() override {}
    void Synchronize() override {}
    int update_recv_surfcmds(uint32_t, wStreamView* s) override { return consume(s, ok) ? 0 : -1; }
    void BeginPaint() override {}
    void EndPaint() override {}

    bool update_recv_pointer(wStreamView* s) override { return consume(s, ok); }
    bool update_read_pointer_position(wStreamView* s) override { return consume(s, ok); }
    void PointerPosition() override {}
    bool update_read_pointer_color(wStreamView* s) override { return consume(s, ok); }
    void PointerColor() override {}
    bool update_read_pointer_cached(wStreamView* s) override { return consume(s, ok); }
    void PointerCached() override {}
    bool update_read_pointer_new(wStreamView* s) override { return consume(s, ok); }
    void PointerNew() override {}

    // Doubles the input; fails for input that starts with 0xFF.
    bool decompress_rdp(const uint8_t* data, uint32_t length, uint32_t, const uint8_t** out,
                        uint32_t* count) override {
        if (length > 0 && data[0] == 0xFF)
            return false;
        history = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(length)).repeated(2);
        *out = reinterpret_cast<const uint8_t*>(history.constData());
        *count = static_cast<uint32_t>(history.size());
        return true;
    }

    bool rdpc_channel_process(wStreamView* s, uint16_t) override { return consume(s, ok); }

    void Cancel(int, const QString&, int) override {}
    void SetStateMessage(int, const QString&, int) override {}
    void ClearStateMessage() override {}
    void reset_R_R() override {}
    void AutoReconnectCookie(const QByteArray&) override {}
    QString tcp_get_address() override { return QStringLiteral("127.0.0.1"); }
    int seamlessType() const override { return 1; }
    void LogonErrorInfo(uint32_t, uint32_t) override {}
    void ui_set_null_cursor() override {}
    void ui_set_default_cursor() override {}

    bool ok = true;
    QByteArray history;
};

inline void setup_once() { fuzz_rdp::quietDefaults(); }

// A connection with routing over the receivers; null when it cannot be built.
struct Connection {
    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::shared_ptr<Receivers> receivers = std::make_shared<Receivers>();
    std::shared_ptr<rdpRouting> routing;
    rdpRdp* rdp = nullptr;

    bool build() {
        if (!rdpContext::New(session, {QStringLiteral("fuzz")}) || !session->context)
            return false;
        rdp = session->context->rdp();
        rdpReceivers r;
        r.update = receivers;
        r.pointer = receivers;
        r.bulk = receivers;
        r.channels = receivers;
        r.session = receivers;
        auto take = [this](wStreamView* s) { return consume(s, receivers->ok); };
        r.sequence.recv_server_control_pdu = take;
        r.sequence.recv_synchronize_pdu = take;
        r.sequence.recv_font_map_pdu = take;
        r.sequence.recv_enhanced_security_redirection_packet = take;
        r.sequence.recv_deactivate_all = [this](wStreamView* s, StateJumper&) { return consume(s, receivers->ok); };
        routing = rdpRouting::install(*rdp, r);
        return true;
    }
};

}  // namespace routing_fuzz
