// The host's clipboard PDUs (MS-RDPECLIP) on "cliprdr", with the browser's
// calls in between (its text format list, a paste request, an answer with
// data): every PDU the client sends in return must be whole, its dataLen
// the bytes after its header, and of a type the client sends.
//
// Record: a 16-bit length and that many bytes, one PDU handed to the
// channel as one message; a length of 0xFFFF makes the next byte a browser
// call (0: text format list, 1: paste request, 2: an answer of the next
// byte's count of bytes, 3: a failed answer).

#include "ChannelFuzzSupport.h"

#include "channels/clipboard/Cliprdr.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fuzz_channels::fail;

void checkSent(const QVector<QByteArray>& sent) {
    fuzz_channels::forEachSentMessage(sent, [&](const QByteArray& message) {
        if (message.size() < 8)
            fail("clipboard PDU shorter than its header");
        uint16_t type = 0;
        uint32_t dataLen = 0;
        std::memcpy(&type, message.constData(), 2);
        std::memcpy(&dataLen, message.constData() + 4, 4);
        if (dataLen + 8 != uint32_t(message.size()))
            fail("dataLen differs from the PDU");
        if (type < CB_FORMAT_LIST || type > CB_CLIP_CAPS || type == CB_TEMP_DIRECTORY)
            fail("a PDU type the client does not send");
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_channels::Connection c;
    if (!c.context)
        return 0;
    c.context->rdp()->settings()->RedirectClipboard = true;
    c.manager->rdpc_client_load_static_channel_addin({QStringLiteral("cliprdr")});
    c.connect();
    IRdpClipboardChannel* clipboard = c.manager->clipboardChannel();
    if (!clipboard)
        fail("no clipboard channel");

    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = data[at] | size_t(data[at + 1]) << 8;
        at += 2;
        if (length == 0xFFFF) {
            if (at >= size)
                break;
            const uint8_t call = data[at++];
            switch (call & 3) {
            case 0:
                clipboard->cliprdr_send_text_format_list();
                break;
            case 1:
                clipboard->setRequestedFormatId(CF_UNICODETEXT);
                clipboard->cliprdr_send_format_data_request(CF_UNICODETEXT);
                break;
            case 2: {
                const size_t n = std::min<size_t>(call >> 2, size - at);
                clipboard->cliprdr_send_format_data_response(data + at, uint32_t(n));
                at += n;
                break;
            }
            default:
                clipboard->cliprdr_send_format_data_response(nullptr, 0);
                break;
            }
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
        c.dropSent();
    }
    c.manager->rdpc_channels_close();
    return 0;
}
