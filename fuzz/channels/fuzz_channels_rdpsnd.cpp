// The host's sound PDUs (MS-RDPEA) on "rdpsnd": format lists, training,
// Wave Info and Wave pairs, volume and close, with the browser's answers in
// between. Every PDU the client sends must be whole (BodySize the bytes
// after its header) and of a type the client sends; the announced formats
// are the host's 16-bit PCM formats of one or two channels, and the format
// in use is one of them.
//
// Record: a 16-bit length and that many bytes, one PDU handed to the
// channel as one message; a length of 0xFFFF makes the next byte a browser
// answer (even: training confirm, odd: wave confirm).

#include "ChannelFuzzSupport.h"

#include "channels/sound/Rdpsnd.h"
#include "runtime/Stream.h"
#include "channels/sound/RdpsndPlugin.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fuzz_channels::fail;

void checkSent(const QVector<QByteArray>& sent) {
    fuzz_channels::forEachSentMessage(sent, [&](const QByteArray& message) {
        if (message.size() < 4)
            fail("sound PDU shorter than its header");
        const uint8_t type = uint8_t(message[0]);
        uint16_t bodySize = 0;
        std::memcpy(&bodySize, message.constData() + 2, 2);
        if (bodySize + 4 != message.size())
            fail("BodySize differs from the PDU");
        if (type != SNDC_FORMATS && type != SNDC_QUALITYMODE && type != SNDC_TRAINING && type != SNDC_WAVECONFIRM)
            fail("a PDU type the client does not send");
    });
}

void checkState(const rdpsndPlugin& p) {
    for (const AUDIO_FORMAT& f : p.clientFormats) {
        if (!rdpsnd_html_format_supported(f))
            fail("announced a format the browser cannot carry");
        if (f.data.size() != f.cbSize)
            fail("extra format bytes differ from cbSize");
    }
    if (p.clientFormats.size() > p.serverFormats.size())
        fail("more client formats than the host offered");
    if (p.currentFormat < -1 || p.currentFormat >= p.clientFormats.size())
        fail("format in use is no client format");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_channels::Connection c;
    if (!c.context)
        return 0;
    c.manager->rdpc_client_load_static_channel_addin({QStringLiteral("rdpsnd")});
    c.connect();
    auto* sound = static_cast<rdpsndPlugin*>(c.manager->sound);
    if (!sound)
        fail("no sound channel");

    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = data[at] | size_t(data[at + 1]) << 8;
        at += 2;
        if (length == 0xFFFF) {
            if (at >= size)
                break;
            const uint8_t call = data[at++];
            if (call & 1)
                sound->rdpsnd_send_wave_confirm_pdu(uint16_t(call * 257), uint8_t(call));
            else
                sound->rdpsnd_send_training_confirm_pdu(uint16_t(call), uint16_t(call * 8));
        } else {
            const size_t take = std::min(length, size - at);
            // Exactly the PDU's bytes on the heap behind a channel header.
            std::vector<uint8_t> pdu(8 + take);
            const uint32_t total = uint32_t(take), flags = 0x03;
            std::memcpy(pdu.data(), &total, 4);
            std::memcpy(pdu.data() + 4, &flags, 4);
            std::memcpy(pdu.data() + 8, data + at, take);
            at += take;
            wStreamView s(pdu.data(), uint32_t(pdu.size()));
            c.manager->rdpc_channel_process(&s, 1004);
        }
        checkSent(c.session->host.sent);
        checkState(*sound);
        c.dropSent();
    }
    c.manager->rdpc_channels_close();
    return 0;
}
