#pragma once

#include <cstdint>

// The clipboard channel of a connection (MS-RDPECLIP, text only) as the
// session calls it for its browser; the virtual channels implement it.
class IRdpClipboardChannel {
public:
    virtual ~IRdpClipboardChannel() = default;
    // The browser's clipboard holds text: announce it to the host.
    virtual void cliprdr_send_text_format_list() = 0;
    // The format of the one request the browser has outstanding (0: none).
    virtual void setRequestedFormatId(uint32_t formatId) = 0;
    // The browser pastes: ask the host for its data in that format.
    virtual void cliprdr_send_format_data_request(uint32_t formatId) = 0;
    // The browser's answer to the host's request: the bytes, or a failure
    // for no data (or more than the channel takes).
    virtual void cliprdr_send_format_data_response(const void* data, uint32_t length) = 0;
};
