// Chunks of several static channels as the host sends them (MS-RDPBCGR
// 2.2.6.1): records of a channel, flags, an announced total and a chunk,
// interleaved at will, through the manager's channel PDU handling. Three
// recording plugins and the dynamic channel plugin take the messages.
// Every message a plugin gets must be exactly the chunks since the last
// first chunk of its channel, as long as that chunk announced, and within
// the message limit.
//
// Record: channel (1 byte: id 1004 + value % 5, 1008 being no channel),
// flags (1 byte), total (1 byte, or 4 bytes when the flags' bit 0x80 is set),
// chunk length (2 bytes), the chunk. A record whose flags are 0xFF hands
// the rest of the record's bytes to the PDU handling as they are (shorter
// than a header, or anything).

#include "ChannelFuzzSupport.h"

#include "channels/framework/SvcPlugin.h"
#include "runtime/Stream.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>
#include <cstring>

namespace {

using fuzz_channels::fail;

struct Model {
    QByteArray since;  // the chunks since the last first chunk
    uint32_t total = 0;
    int delivered = 0;
};

Model g_models[3];

class CheckedPlugin : public rdpSvcPlugin {
public:
    CheckedPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints, const QByteArray& name, int index)
        : rdpSvcPlugin(entryPoints, name, 0xC0000000), index(index) {
        receive_callback = [](rdpSvcPlugin* p, wStreamView* s) {
            auto* self = static_cast<CheckedPlugin*>(p);
            const Model& model = g_models[self->index];
            if (Stream_Offset(s) != 0)
                fail("message not at its start");
            if (Stream_Length(s) != model.total)
                fail("message length differs from its announced total");
            if (Stream_Length(s) > kMaxChannelMessageBytes)
                fail("message beyond the limit");
            if (QByteArray(reinterpret_cast<const char*>(Stream_Buffer(s)), int(Stream_Length(s))) != model.since)
                fail("message differs from its chunks");
            ++g_models[self->index].delivered;
            return 1;
        };
    }
    int index;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_channels::Connection c;
    if (!c.context)
        return 0;
    for (int i = 0; i < 3; ++i) {
        g_models[i] = Model();
        CHANNEL_ENTRY_POINTS_EX entryPoints;
        entryPoints.channels = c.manager.get();
        auto* plugin = new CheckedPlugin(&entryPoints, QByteArray("chan") + char('a' + i), i);
        if (!plugin->registered())
            delete plugin;
    }
    c.manager->rdpc_client_load_static_channel_addin({QStringLiteral("drdynvc")});
    c.connect();

    size_t at = 0;
    while (at + 2 <= size) {
        const uint16_t channelId = static_cast<uint16_t>(1004 + data[at] % 5);
        const uint8_t flagByte = data[at + 1];
        at += 2;
        if (flagByte == 0xFF) {
            const size_t n = at < size ? data[at] : 0;
            at += 1;
            const size_t take = std::min(n, size - std::min(at, size));
            std::vector<uint8_t> raw(data + at, data + at + take);
            const int index = channelId - 1004;
            if (raw.size() >= 8 && index < 3) {
                uint32_t total = 0, flags = 0;
                std::memcpy(&total, raw.data(), 4);
                std::memcpy(&flags, raw.data() + 4, 4);
                Model& model = g_models[index];
                if (!(flags & 0x60)) {
                    if (flags & 0x01) {
                        model.since.clear();
                        model.total = total;
                    }
                    model.since += QByteArray(reinterpret_cast<const char*>(raw.data() + 8), int(raw.size() - 8));
                }
            }
            wStreamView s(raw.data(), static_cast<uint32_t>(raw.size()));
            c.manager->rdpc_channel_process(&s, channelId);
            at += take;
            continue;
        }
        uint32_t total = 0;
        if (flagByte & 0x80) {
            if (at + 4 > size)
                break;
            std::memcpy(&total, data + at, 4);
            at += 4;
        } else {
            if (at + 1 > size)
                break;
            total = data[at++];
        }
        if (at + 2 > size)
            break;
        const size_t length = std::min<size_t>(data[at] | size_t(data[at + 1]) << 8, size - at - 2);
        at += 2;
        const uint32_t flags = flagByte & 0x73;
        const QByteArray chunk(reinterpret_cast<const char*>(data + at), int(length));
        at += length;

        const int index = channelId - 1004;
        // Suspend and resume chunks never reach the reassembly.
        if (index < 3 && !(flags & 0x60)) {
            Model& model = g_models[index];
            if (flags & 0x01) {
                model.since.clear();
                model.total = total;
            }
            model.since += chunk;
        }
        QByteArray pdu(8 + chunk.size(), '\0');
        std::memcpy(pdu.data(), &total, 4);
        std::memcpy(pdu.data() + 4, &flags, 4);
        std::memcpy(pdu.data() + 8, chunk.constData(), size_t(chunk.size()));
        // Exactly the PDU's bytes on the heap: a read past them fails.
        std::vector<uint8_t> exact(pdu.begin(), pdu.end());
        wStreamView s(exact.data(), static_cast<uint32_t>(exact.size()));
        c.manager->rdpc_channel_process(&s, channelId);
        c.dropSent();
    }
    c.manager->rdpc_channels_close();
    return 0;
}
