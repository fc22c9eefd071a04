// The session-information PDUs the host sends after logon: the first input
// byte chooses Save Session Info (even) or Set Error Info (odd), the rest is
// the PDU body. With bit 1 set, the rest is read as the text of the option
// "auto-reconnect-cookie" instead; a cookie that was accepted is then
// written back into a Client Info.

#include "RoutingFuzzSupport.h"

#include "runtime/WarningEpisode.h"

#include <QString>

using namespace routing_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    if (size < 1 || size > 70000)
        return 0;
    Connection connection;
    if (!connection.build())
        return 0;
    rdpRdp& rdp = *connection.rdp;
    IRdpSession* session = connection.session.get();
    wStream s(data + 1, static_cast<uint32_t>(size - 1));
    WarningEpisode refused;
    if (data[0] & 0x02) {
        const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), int(size - 1));
        setAutoReconnectCookie(rdp, session, text);
        getAutoReconnectCookie(rdp);
    } else if (data[0] & 0x01) {
        rdp_recv_set_error_info_data_pdu(rdp, session, &s, refused);
    } else {
        rdp_recv_save_session_info(rdp, session, &s, refused);
    }
    if (connection.session->cookie.cbLen != 0) {
        wStream out(wStream::Stack, 0u);
        rdp_write_extended_info_packet(rdp, session, &out);
    }
    return 0;
}
