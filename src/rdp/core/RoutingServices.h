#pragma once

// The consumers that received PDUs are routed to, as the protocol core sees
// them. Graphics decoding, the drawing surface, the virtual channels and the
// session sit above the core, so the core declares the calls it makes here
// and the layers above implement them; the server wires them into
// rdpReceivers when it builds a connection. Tests use recording fakes.

#include "rdp/core/Types.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct wStream;
struct wStreamView;

// The update decoders of graphics decoding. Each reader answers false when
// the data is unusable; the callbacks apply what the reader just read.
class IRdpUpdateReceiver {
public:
    virtual ~IRdpUpdateReceiver() = default;
    // An Update data PDU (orders, bitmap, palette, synchronize).
    virtual bool update_recv(wStreamView* s) = 0;
    virtual bool update_recv_play_sound(wStreamView* s) = 0;
    virtual void update_reset_state() = 0;
    virtual bool update_recv_orders(wStreamView* s, int count) = 0;
    virtual bool update_read_bitmap(wStreamView* s) = 0;
    virtual void BitmapUpdate() = 0;
    virtual bool update_read_palette(wStreamView* s) = 0;
    virtual void Palette() = 0;
    virtual void Synchronize() = 0;
    // 0 on success, -1 on an unknown or broken surface command.
    virtual int update_recv_surfcmds(uint32_t size, wStreamView* s) = 0;
    // Around the updates of one fast-path PDU.
    virtual void BeginPaint() = 0;
    virtual void EndPaint() = 0;
};

// The pointer decoders of graphics decoding.
class IRdpPointerReceiver {
public:
    virtual ~IRdpPointerReceiver() = default;
    // A slow-path Pointer data PDU.
    virtual bool update_recv_pointer(wStreamView* s) = 0;
    virtual bool update_read_pointer_position(wStreamView* s) = 0;
    virtual void PointerPosition() = 0;
    virtual bool update_read_pointer_color(wStreamView* s) = 0;
    virtual void PointerColor() = 0;
    virtual bool update_read_pointer_cached(wStreamView* s) = 0;
    virtual void PointerCached() = 0;
    virtual bool update_read_pointer_new(wStreamView* s) = 0;
    virtual void PointerNew() = 0;
};

// The bulk decompressor of the connection (MS-RDPBCGR 3.1.8). On success
// *output points at count decompressed bytes inside the decompressor's
// history, valid until the next call.
class IRdpBulkDecompressor {
public:
    virtual ~IRdpBulkDecompressor() = default;
    virtual bool decompress_rdp(const uint8_t* data, uint32_t length, uint32_t flags,
                                const uint8_t** output, uint32_t* count) = 0;
};

// The static channel manager's receive side.
class IRdpChannelReceiver {
public:
    virtual ~IRdpChannelReceiver() = default;
    // A received PDU of the static virtual channel; true when handled.
    virtual bool rdpc_channel_process(wStreamView* s, uint16_t channelId) = 0;
};

// What routing and the session-information PDUs ask of the session, its
// state machine, its browser session and its drawing surface.
class IRdpSessionInfo {
public:
    // Message types of the session's end message.
    enum MessageType : int {
        eNoMessage = 0,
        eClosedByRdpProtocol = 7,
        eClosedByUser = 11,
    };

    virtual ~IRdpSessionInfo() = default;

    // The state machine's cancel event, and its stored end message.
    virtual void Cancel(int messageType, const QString& details, int code) = 0;
    virtual void SetStateMessage(int messageType, const QString& details, int code) = 0;
    virtual void ClearStateMessage() = 0;
    // Resets the per-connection counters and texts of the session.
    virtual void reset_R_R() = 0;

    // Protocol instruction "ARC" to the browser (the raw cookie bytes; the
    // encoder sends them as Base64).
    virtual void AutoReconnectCookie(const QByteArray& cookie) = 0;
    // The address text of the session's TCP connection to the host.
    virtual QString tcp_get_address() = 0;
    // -1 not given, 0 the own seamless agent, 1 none, 3 RemoteApp.
    virtual int seamlessType() const = 0;
    // The hook for the host's logon errors.
    virtual void LogonErrorInfo(uint32_t notificationType, uint32_t notificationData) = 0;

    // The pointer updates that carry no data.
    virtual void ui_set_null_cursor() = 0;
    virtual void ui_set_default_cursor() = 0;
};

// The handlers that other steps of the protocol core contribute to the
// routing: the finalization PDUs and Deactivate All of the connection
// sequence, and the enhanced-security server redirection packet. A handler
// that is not installed fails its PDU.
struct rdpSequenceHandlers {
    std::function<bool(wStreamView* s)> recv_server_control_pdu;
    std::function<bool(wStreamView* s)> recv_synchronize_pdu;
    std::function<bool(wStreamView* s)> recv_font_map_pdu;
    std::function<bool(wStreamView* s, StateJumper& slot)> recv_deactivate_all;
    std::function<bool(wStreamView* s)> recv_enhanced_security_redirection_packet;
};

// Everything received PDUs are routed to. The session is held weakly (it
// owns the connection) and locked per use; the others belong to the
// connection.
struct rdpReceivers {
    std::shared_ptr<IRdpUpdateReceiver> update;
    std::shared_ptr<IRdpPointerReceiver> pointer;
    std::shared_ptr<IRdpBulkDecompressor> bulk;
    std::shared_ptr<IRdpChannelReceiver> channels;
    std::weak_ptr<IRdpSessionInfo> session;
    rdpSequenceHandlers sequence;
};
