#pragma once

#include "channels/rail/Rail.h"
#include "channels/framework/SvcPlugin.h"
#include "graphics/WindowOrderRecords.h"

#include <QString>
#include <cstdint>
#include <memory>

struct wStream;
struct wStreamView;

class railPlugin final : public rdpSvcPlugin {
public:
    explicit railPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints);
    ~railPlugin() override;

    // One PDU of a received message: false when its header is short or its
    // reader failed (unknown types are true).
    bool rail_order_recv(wStreamView* s);

    bool rail_recv_handshake_order(wStreamView* s);
    bool rail_recv_exec_result_order(wStreamView* s);
    bool rail_recv_server_sysparam_order(wStreamView* s);
    bool rail_recv_server_minmaxinfo_order(wStreamView* s);
    bool rail_recv_server_localmovesize_order(wStreamView* s);
    bool rail_recv_langbar_info_order(wStreamView* s);
    bool rail_recv_server_get_appid_resp_order(wStreamView* s);

    bool rail_read_handshake_order(wStreamView* s);
    bool rail_read_server_exec_result_order(wStreamView* s);
    bool rail_read_server_sysparam_order(wStreamView* s);
    bool rail_read_server_minmaxinfo_order(wStreamView* s);
    bool rail_read_server_localmovesize_order(wStreamView* s);
    bool rail_read_langbar_info_order(wStreamView* s);
    bool rail_read_server_get_appid_resp_order(wStreamView* s);

    // The senders: each builds its PDU from the order record and sends it;
    // nothing while the channel has not connected.
    void rail_send_handshake_order();
    void rail_send_client_status_order();
    // False (nothing sent) when a string does not fit the PDU's 16-bit
    // lengths or the settings are gone.
    bool rail_send_client_exec_order();
    void rail_send_client_sysparam_order();
    void rail_send_client_sysparams_order();
    void rail_send_desktop_resize(uint16_t width, uint16_t height);
    void rail_send_client_activate_order(uint32_t windowId, bool enabled);
    void rail_send_client_sysmenu_order();
    void rail_send_client_syscommand_order();
    void rail_send_window_close(uint32_t windowId);
    void rail_send_window_maximize(uint32_t windowId);
    void rail_send_window_minimize(uint32_t windowId);
    void rail_send_window_restore(uint32_t windowId);
    void rail_send_client_notify_event_order();
    void rail_send_client_window_move_order();
    void rail_send_client_get_appid_req_order(uint32_t windowId);
    void rail_send_client_langbar_info_order();

    // Fills the Client Execute from the settings and sends it; false when
    // nothing went out.
    bool rail_client_execute();

    // Writes orderType and the length of what was written at the start of
    // the stream and sends those bytes.
    void rail_send_pdu(wStream* s, uint16_t orderType);
    void rail_send_channel_data(const void* data, int length);

    // Absent until the channel connects.
    std::unique_ptr<rdpRailOrder, void (*)(rdpRailOrder*)> order{nullptr, &rail_order_free};
};
