// The host's display control PDUs (MS-RDPEDISP) on the display control
// channel, with resize requests in between: every monitor layout the client
// writes must be whole (Length = 16 + 40 x NumMonitors), hold at least one
// and at most the host's number of monitors, and each monitor a size above
// 0 within the host's limits.
//
// Record: a byte; even: a 16-bit length and that many bytes, one host PDU;
// odd: a resize to the next two signed 16-bit values.

#include "channels/disp/Disp.h"
#include "runtime/Stream.h"
#include "channels/disp/DispClientContext.h"
#include "channels/disp/DispChannelCallback.h"
#include "channels/disp/DispListenerCallback.h"
#include "channels/disp/DispPlugin.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_channels_disp: %s\n", what);
    std::abort();
}

struct RecordingChannel : IWTSVirtualChannel {
    std::vector<std::vector<uint8_t>> written;
};

int recordWrite(IWTSVirtualChannel* channel, uint32_t size, const uint8_t* data, void*) {
    static_cast<RecordingChannel*>(channel)->written.emplace_back(data, data + size);
    return 0;
}

uint32_t at32(const std::vector<uint8_t>& pdu, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, pdu.data() + offset, 4);
    return v;
}

void check(const std::vector<uint8_t>& pdu, const DISP_PLUGIN& plugin) {
    if (pdu.size() < 16)
        fail("layout shorter than its header");
    const uint32_t count = at32(pdu, 12);
    if (at32(pdu, 0) != DISPLAYCONTROL_PDU_TYPE_MONITOR_LAYOUT || at32(pdu, 8) != 40)
        fail("not a monitor layout");
    if (at32(pdu, 4) != pdu.size() || pdu.size() != 16 + 40ull * count)
        fail("layout length does not match its monitors");
    if (count == 0 || count > plugin.MaxNumMonitors)
        fail("monitor count outside 1 .. the host's maximum");
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t width = at32(pdu, 16 + 40 * i + 12);
        const uint32_t height = at32(pdu, 16 + 40 * i + 16);
        if (width == 0 || height == 0 || (width & 1) != 0)
            fail("monitor of size 0 or of odd width");
        if (width > plugin.MaxMonitorAreaFactorA || height > plugin.MaxMonitorAreaFactorB)
            fail("monitor beyond the host's limits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {}), true);
    (void)quiet;
    auto* plugin = new DISP_PLUGIN;
    plugin->context = new DispClientContext(plugin);
    plugin->listener_callback = new DISP_LISTENER_CALLBACK;
    plugin->listener_callback->plugin = plugin;
    RecordingChannel channel;
    channel.Write = &recordWrite;
    auto* callback = new DISP_CHANNEL_CALLBACK;
    callback->plugin = plugin;
    callback->channel = &channel;
    plugin->listener_callback->channel_callback = callback;

    size_t offset = 0;
    while (offset < size) {
        const uint8_t op = data[offset++];
        if ((op & 1) == 0) {
            if (size - offset < 2)
                break;
            const size_t length = std::min<size_t>(size_t(data[offset]) | size_t(data[offset + 1]) << 8,
                                                   size - offset - 2);
            offset += 2;
            // An exact heap copy, so that a read past the PDU is caught.
            std::vector<uint8_t> pdu(data + offset, data + offset + length);
            offset += length;
            wStreamView s(pdu.data(), uint32_t(pdu.size()));
            disp_recv_pdu(callback, &s);
        } else {
            if (size - offset < 4)
                break;
            const int16_t width = int16_t(uint16_t(data[offset] | data[offset + 1] << 8));
            const int16_t height = int16_t(uint16_t(data[offset + 2] | data[offset + 3] << 8));
            offset += 4;
            const size_t before = channel.written.size();
            const bool sent = AskForNewDesktopSize(plugin->context, width, height);
            if (sent != (channel.written.size() == before + 1))
                fail("the answer does not tell whether the layout went out");
            if (sent)
                check(channel.written.back(), *plugin);
        }
    }
    delete callback;
    plugin->listener_callback->channel_callback = nullptr;
    delete plugin;
    return 0;
}
