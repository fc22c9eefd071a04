#pragma once

#include "runtime/ByteArray.h"

class IHostLink;

// What travels to the host in whole units the browser hands over: whole
// PDUs, static and dynamic channel data, frame acknowledgements; and the
// link that holds the host's own bytes.
class IHostTraffic {
public:
    virtual ~IHostTraffic() = default;

    // Share control and share data PDUs with the bytes as body; true when
    // the write succeeded.
    virtual bool rdp_send_pdu(unsigned short type, const ByteArray& data) = 0;
    virtual bool rdp_send_data_pdu(unsigned short type, const ByteArray& data) = 0;
    // Static virtual channel data by channel id or by channel name.
    virtual bool rdp_send_channel_data(int channelId, const unsigned char* data, int length) = 0;
    virtual bool rdp_send_channel_data(const char* channelName, const unsigned char* data, int length) = 0;
    // Dynamic virtual channel data through the channel manager plugin.
    virtual bool drdynvc_write_data(unsigned int channelId, const unsigned char* data, unsigned int length) = 0;
    virtual void SurfaceFrameAcknowledge(unsigned int frameId) = 0;
    // The main socket layer of the host connection; null while there is none.
    virtual IHostLink* hostLink() = 0;
};
