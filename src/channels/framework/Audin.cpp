/*
 * Passes recorded sound to the host in two writes on one dynamic channel, the second only after
 * the first succeeded.
 */
#include "channels/framework/Audin.h"

#include "channels/framework/Drdynvc.h"
#include "runtime/Stream.h"

namespace {

// MS-RDPEAI 2.2.1 MessageId values.
constexpr uint8_t MSG_SNDIN_DATA_INCOMING = 0x05;
constexpr uint8_t MSG_SNDIN_DATA = 0x06;

}  // namespace

bool audin_receive_wave_data(drdynvcPlugin* plugin, uint32_t channelId, const QByteArray& data) {
    // The message byte makes the PDU one longer than the sound; the sum is taken in 64 bits and
    // must fit the 32-bit length.
    if (!plugin || uint64_t(data.size()) + 1 > UINT32_MAX)
        return false;
    const uint8_t incoming = MSG_SNDIN_DATA_INCOMING;
    if (plugin->drdynvc_write_data(channelId, &incoming, 1) != 0)
        return false;
    wStream s(wStream::Heap, uint32_t(data.size()) + 1);
    Stream_Put_U8(&s, MSG_SNDIN_DATA);
    Stream_Put_Bytes(&s, data.constData(), size_t(data.size()));
    return plugin->drdynvc_write_data(channelId, Stream_Buffer(&s), uint32_t(Stream_Offset(&s))) == 0;
}
