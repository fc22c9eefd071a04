#pragma once

#include <cstdint>

// The sound output channel of a connection (MS-RDPEA) as the session
// calls it with the browser's answers; the virtual channels implement it.
// The channel hands itself to the session when its browser sound device is
// registered and takes itself back when it goes.
class IRdpSoundChannel {
public:
    virtual ~IRdpSoundChannel() = default;
    // The browser answered the host's Training PDU.
    virtual void rdpsnd_send_training_confirm_pdu(uint16_t timeStamp, uint16_t packSize) = 0;
    // The browser played a block.
    virtual void rdpsnd_send_wave_confirm_pdu(uint16_t timeStamp, uint8_t blockNo) = 0;
};
