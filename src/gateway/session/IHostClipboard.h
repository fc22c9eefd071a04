#pragma once

// The clipboard channel of the connection context (MS-RDPECLIP) as the
// browser's clipboard reaches it.
class IHostClipboard {
public:
    virtual ~IHostClipboard() = default;

    virtual bool hasClipboardChannel() const = 0;
    // Format List PDU announcing CF_UNICODETEXT (13) alone.
    virtual void cliprdr_send_text_format_list() = 0;
    // The format the channel expects in the host's Format Data Response.
    virtual void setClipboardRequestedFormat(unsigned int format) = 0;
    virtual void cliprdr_send_format_data_request(unsigned int format) = 0;
    // CB_RESPONSE_OK with the data when length is 1 .. 0x1FFFFFF, else
    // CB_RESPONSE_FAIL without data.
    virtual void cliprdr_send_format_data_response(const void* data, unsigned int length) = 0;
};
