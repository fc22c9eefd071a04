// MS-RDPEDYC PDUs as the host sends them inside "drdynvc", every command:
// capabilities, create requests (to a recording plugin's listeners and to
// browser proxies, whose browser is gone), data first and data (fragmented
// messages), close requests and unknown commands, with writes of the server
// in between. Every message a channel gets must be within the message
// limit, and a fragmented one exactly its data-first's length and the
// fragments since it.
//
// Record: a length byte and that many bytes, one drdynvc PDU handed to the
// plugin as one static channel message; a length byte of 0xFF makes the
// next three bytes a write (channel id byte, 16-bit size) of the server.

#include "ChannelFuzzSupport.h"

#include "channels/framework/Drdynvc.h"
#include "channels/framework/Dvcman.h"
#include "runtime/Stream.h"
#include "channels/framework/DvcmanChannel.h"

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <cstring>

namespace {

using fuzz_channels::fail;

struct Collecting {
    QByteArray since;
    uint64_t total = 0;
    bool active = false;
};
QHash<uint32_t, Collecting> g_collecting;
// The data of the PDU being handed over (a message of one piece).
QByteArray g_current;
uint32_t g_currentChannel = 0;

struct Callback : IWTSVirtualChannelCallback {
    IWTSVirtualChannel* channel = nullptr;
};
struct Listener : IWTSListenerCallback {};
struct Plugin : IWTSPlugin {
    Listener listener;
};

int onData(IWTSVirtualChannelCallback* base, uint32_t size, const uint8_t* data) {
    auto* callback = static_cast<Callback*>(base);
    const uint32_t id = static_cast<DVCMAN_CHANNEL*>(callback->channel)->channelId;
    if (size > kMaxChannelMessageBytes)
        fail("message beyond the limit");
    const QByteArray message(reinterpret_cast<const char*>(data), int(size));
    Collecting& c = g_collecting[id];
    if (c.active) {
        if (size != c.total)
            fail("fragmented message differs from its data-first length");
        if (message != c.since)
            fail("fragmented message differs from its fragments");
        c.active = false;
    } else if (id != g_currentChannel || message != g_current) {
        fail("message of one piece differs from its PDU");
    }
    return 0;
}

int entry(IDRDYNVC_ENTRY_POINTS* entryPoints) {
    auto* plugin = new Plugin();
    plugin->Initialize = [](IWTSPlugin* base, IWTSVirtualChannelManager* manager) {
        auto* self = static_cast<Plugin*>(base);
        self->listener.OnNewChannelConnection = [](IWTSListenerCallback*, IWTSVirtualChannel* channel,
                                                   const uint8_t*, int* accept, IWTSVirtualChannelCallback** out) {
            // Channels named "R..." are refused.
            if (static_cast<DVCMAN_CHANNEL*>(channel)->channelName.startsWith('R')) {
                *accept = 0;
                return 0;
            }
            auto* callback = new Callback();
            callback->channel = channel;
            callback->OnDataReceived = &onData;
            callback->OnClose = [](IWTSVirtualChannelCallback* cb) {
                delete static_cast<Callback*>(cb);
                return 0;
            };
            *out = callback;
            return 0;
        };
        for (const char* name : {"A", "B", "R"})
            manager->CreateListener(manager, name, 0, &self->listener, nullptr);
        return 0;
    };
    plugin->Terminated = [](IWTSPlugin* base) {
        delete static_cast<Plugin*>(base);
        return 0;
    };
    return entryPoints->RegisterPlugin(entryPoints, "fuzz", plugin);
}

rdpAddinEntry provider(const QString& name, const QString& subsystem, const QString& type, uint32_t flags) {
    if (name == QLatin1String("fuzz")) {
        rdpAddinEntry e;
        e.dvcPlugin = &entry;
        return e;
    }
    return rdpc_channels_load_static_addin_entry(name, subsystem, type, flags);
}

// What the assembler will do with this PDU, as far as the oracle needs it.
void model(const DrdynvcPdu& pdu) {
    Collecting& c = g_collecting[pdu.channelId];
    const QByteArray data(reinterpret_cast<const char*>(pdu.data), int(pdu.size));
    g_current = data;
    g_currentChannel = pdu.channelId;
    if (pdu.command == DRDYNVC_DATA_FIRST) {
        c.active = pdu.length <= kMaxChannelMessageBytes;
        c.total = pdu.length;
        c.since = data;
        if (c.active && uint64_t(c.since.size()) > c.total)
            c.active = false;
    } else if (pdu.command == DRDYNVC_DATA && c.active) {
        c.since += data;
        if (uint64_t(c.since.size()) > c.total)
            c.active = false;  // discarded
    } else if (pdu.command == DRDYNVC_CLOSE_REQUEST) {
        c.active = false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_channels::Connection c;
    if (!c.context)
        return 0;
    rdpc_register_addin_provider(&provider, 0);
    c.manager->rdpc_client_load_static_channel_addin({QStringLiteral("drdynvc")});
    c.context->rdp()->settings()->DynamicChannelArray = {
        {QStringLiteral("fuzz")},
        {QStringLiteral("echo"), QStringLiteral("P"), QStringLiteral("proxy")},
        {QStringLiteral("echo"), QStringLiteral("P"), QStringLiteral("proxy")},
    };
    c.connect();
    drdynvcPlugin* plugin = c.manager->drdynvc;
    if (!plugin)
        fail("no dynamic channel plugin");
    g_collecting.clear();

    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        if (length == 0xFF) {
            if (at + 3 > size)
                break;
            const uint32_t id = data[at];
            const size_t bytes = (data[at + 1] | size_t(data[at + 2]) << 8) % 5000;
            at += 3;
            std::vector<uint8_t> payload(bytes, 0x5A);
            plugin->drdynvc_write_data(id, payload.data(), uint32_t(payload.size()));
            c.dropSent();
            continue;
        }
        const size_t take = std::min(length, size - at);
        std::vector<uint8_t> pdu(data + at, data + at + take);
        at += take;

        wStreamView peek(pdu.data(), uint32_t(pdu.size()));
        DrdynvcPdu parsed;
        if (drdynvc_read_pdu(&peek, &parsed) == DrdynvcRead::Ok) {
            if (parsed.size > pdu.size() || (parsed.data && (parsed.data < pdu.data() ||
                                                             parsed.data + parsed.size > pdu.data() + pdu.size())))
                fail("PDU data outside the PDU");
            if (uint32_t(parsed.channelName.size()) >= pdu.size() && parsed.command == DRDYNVC_CREATE_REQUEST)
                fail("channel name longer than its PDU");
            // Only an open channel reassembles; a new one starts afresh.
            const bool open = plugin->dvcman() && plugin->dvcman()->dvcman_find_channel_by_id(parsed.channelId);
            if (!open)
                g_collecting.remove(parsed.channelId);
            else if (parsed.command != DRDYNVC_CREATE_REQUEST)
                model(parsed);
        }
        wStreamView s(pdu.data(), uint32_t(pdu.size()));
        plugin->drdynvc_process_receive(&s);
        c.dropSent();
    }
    c.manager->rdpc_channels_close();
    return 0;
}
