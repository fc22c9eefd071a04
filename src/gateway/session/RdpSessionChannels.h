#pragma once

// What the sound, microphone and clipboard instructions need of the RDP
// session's virtual channels. The defaults stand for a connection without
// those channels.

class QByteArray;

class RdpSessionChannels {
public:
    virtual ~RdpSessionChannels() = default;

    // The sound redirection mode the browser asked for.
    virtual void setAudioMode(int /*mode*/) {}

    // Whether the RDP session has a connection context now, through which
    // its channels are reached; it is made anew for every connect.
    virtual bool hasChannelContext() const { return false; }

    // The clipboard channel of the connection context (MS-RDPECLIP).
    virtual bool hasClipboardChannel() const { return false; }
    // Format List PDU announcing CF_UNICODETEXT (13) alone.
    virtual void cliprdr_send_text_format_list() {}
    // The format the channel expects in the host's Format Data Response.
    virtual void setClipboardRequestedFormat(unsigned int /*format*/) {}
    virtual void cliprdr_send_format_data_request(unsigned int /*format*/) {}
    // CB_RESPONSE_OK with the data when length is 1 .. 0x1FFFFFF, else
    // CB_RESPONSE_FAIL without data.
    virtual void cliprdr_send_format_data_response(const void* /*data*/, unsigned int /*length*/) {}

    // One piece of microphone PCM for the host's audio input channel
    // (MS-RDPEAI Data Incoming and Data PDUs), under the format number the
    // browser chose; false when nothing could be written.
    virtual bool audin_receive_wave_data(int /*formatIndex*/, const QByteArray& /*wave*/) { return false; }
};
