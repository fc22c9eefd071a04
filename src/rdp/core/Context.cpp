/*
 * Ties one RDP connection to its session: it builds the engine and graphics decoding, starts the
 * connection sequence and takes everything down again. The session is held weakly, so methods lock
 * it when they need it and have a result for when it is gone. New constructs the context and then
 * attaches it to the channel manager and the session, before the settings filler runs.
 * rdpc_connect starts the sequence and reads its outcome from the session's continuation slot,
 * while rdpc_connect_2 does the work that follows a connection, including playback of a capture
 * file.
 */
#include "rdp/core/Context.h"

#include "rdp/core/IBrowserSession.h"
#include "rdp/core/IRdpChannels.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/IRdpGraphicsFactory.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/core/IRdpUpdate.h"
#include "rdp/settings/Settings.h"
#include "runtime/Pcap.h"
#include "runtime/Stream.h"

namespace {

// The keyboard layout of a Japanese IME that needs the Japanese keyboard
// type (MS-RDPBCGR 2.2.1.3.2 keyboardType 7, subtype 2, 12 function keys).
constexpr uint32_t kJapaneseImeLayout = 0xE0010411;

}  // namespace

// Members initialize in declaration order, so channels has to stay declared ahead of m_wiring: it
// is copied from wiring, which the move then empties.
rdpContext::rdpContext(rdpReceivers wiring, const QStringList& arguments)
    : channels(wiring.channels), m_wiring(std::move(wiring)) {
    auto owner = m_wiring.session.lock();
    IRdpGraphicsFactory* factory = m_wiring.graphics.get();
    // Graphics decoding's part first: the engine's update dispatcher is
    // made over it.
    if (factory)
        m_graphics = factory->connection_new(*this);
    m_rdp = rdpRdp::New(*this);

    // Pass-through needs client type 1 and a native protocol of at most 2. Type 1 with protocol 2
    // sets both flags; type 1 with protocol 3 sets type1 alone. Without a session or browser
    // session neither flag is touched here.
    if (owner) {
        if (auto browser = owner->browserSession()) {
            m_rdp->type1 = browser->ClientType() == 1;
            m_rdp->passThrough = m_rdp->type1 && browser->NativeRdpProtocol() <= 2;
        }
    }
    if (m_rdp->passThrough) {
        if (m_graphics)
            m_graphics->cache_new(m_rdp->settings());
        m_rdp->rdp_set_blocking_mode(false);
        m_rdp->SetConnectionState(CS_PASS_THROUGH);
    }
    if (m_rdp->update())
        m_rdp->update()->update_register_client_callbacks();
    m_arguments = arguments;
}

// The order matters: input callbacks go first so that no input reaches an engine being torn down,
// and the session is told while m_rdp still exists. A session that is already gone is skipped, and
// the rest is still released.
rdpContext::~rdpContext() {
    if (m_rdp)
        m_rdp->unregisterInputCallbacks();
    if (auto owner = m_wiring.session.lock()) {
        owner->OnDisconnect(*this);
        owner->ReleaseResources(*this);
    }
    rdp_free(m_rdp);
    // Graphics decoding's part after the engine that used it: its caches,
    // its colour converter, then its codec contexts.
    m_graphics.reset();
    channels.reset();
}

bool rdpContext::New(rdpReceivers wiring, const QStringList& arguments) {
    auto owner = wiring.session.lock();
    if (!owner) {
        RDP_LOG_LOCK_FAILED("New");
        return false;
    }
    std::shared_ptr<rdpContext> context(new rdpContext(std::move(wiring), arguments));
    // A constructor has no shared_ptr to its own object yet, so the weak self reference is set
    // here, before init hands it out.
    context->m_self = context;
    if (!context->init())
        return false;

    const rdpSettingsFiller& fill = context->m_wiring.fillSettings;
    // A missing filler counts as success; otherwise the filler's result decides.
    return !fill || fill(*context, arguments);
}

bool rdpContext::init() {
    auto owner = m_wiring.session.lock();
    if (!owner) {
        RDP_LOG_LOCK_FAILED("init");
        return false;
    }
    // The manager learns its context before anything reaches it.
    if (channels)
        channels->rdpc_channels_attach(m_self);
    owner->setRdpContext(m_self.lock());
    return true;
}

int rdpContext::rdpc_check_fds() {
    return m_rdp ? m_rdp->rdp_check_fds() : 0;
}

// A session that is gone counts as a request to disconnect, so a caller polling this stops.
bool rdpContext::rdpc_shall_disconnect() {
    auto owner = m_wiring.session.lock();
    if (!owner) {
        RDP_LOG_LOCK_FAILED("rdpc_shall_disconnect");
        return true;
    }
    return owner->closedByRdpProtocol();
}

void rdpContext::Destroy(std::shared_ptr<rdpContext> context) {
    if (context && context->m_rdp)
        context->m_rdp->unregisterInputCallbacks();
}

void rdpContext::PostConnectInternalChannels() {
    if (auto owner = m_wiring.session.lock())
        owner->PostConnectInternalChannels(*this);
    else
        RDP_LOG_LOCK_FAILED("PostConnectInternalChannels");
}

// ---- the start ------------------------------------------------------------------------

bool rdpContext::rdpc_connect() {
    if (!m_rdp)
        return false;
    if (!channels) {
        auto owner = m_wiring.session.lock();
        if (!owner) {
            RDP_LOG_LOCK_FAILED("rdpc_connect");
            return false;
        }
        owner->rdp_error(QStringLiteral("%1 version 3 can't connect to older version of Ferrow Server")
                             .arg(owner->CorvanFerrowClient()));
        return false;
    }
    if (auto owner = m_wiring.session.lock())
        owner->PreConnect(*this);

    auto settings = m_rdp->settings();
    // Checked after PreConnect, so a layout chosen there is covered as well.
    if (settings->KeyboardLayout == kJapaneseImeLayout) {
        settings->KeyboardType = 7;
        settings->KeyboardSubType = 2;
        settings->KeyboardFunctionKey = 12;
    }

    auto owner = m_wiring.session.lock();
    if (!owner) {
        RDP_LOG_LOCK_FAILED("rdpc_connect");
        return false;
    }
    StateJumper& slot = owner->stateJumper();
    // A filled slot means a continuation is already pending, so a repeated call reports success
    // without starting a second sequence.
    if (!slot.empty())
        return true;
    // Default routes go in only when none are installed, which keeps any set earlier.
    if (!m_rdp->routesInstalled())
        m_rdp->rdp_install_routes(m_rdp->rdp_default_routes());

    if (!m_rdp->sequence.start(slot))
        return false;
    // start returning true only rules out a receive error. An empty slot means that nothing was
    // left waiting to continue, so the connection did not get under way.
    return !slot.empty();
}

bool rdpContext::rdpc_connect_2() {
    auto settings = m_rdp->settings();
    rdpRouting* routing = m_rdp->routing();
    IRdpUpdate* update = routing ? routing->routes().update.get() : nullptr;

    PostConnectInternalChannels();
    if (m_rdp->update())
        m_rdp->update()->update_post_connect();

    // Replays recorded surface commands, each record as its own paint. A file that does not open,
    // or a record that cannot be read, ends only the playback; the result stays true.
    if (settings->PlayFromCaptureFile && update) {
        rdpPcap* pcap = pcap_open(settings->CaptureFileToRead, 0);
        if (pcap) {
            pcap_record record{};
            while (pcap_has_next_record(pcap)) {
                if (!pcap_get_next_record_header(pcap, &record))
                    break;
                wStream s(wStream::Stack, record.length);
                // The record's data pointer is aimed at the stream's own buffer, sized from the
                // header just read, so the content lands there without another copy.
                record.data = Stream_Buffer(&s);
                if (!pcap_get_next_record_content(pcap, &record))
                    break;
                Stream_SetLength(&s, record.length);
                // Parsing has to begin at the record's first byte: a 1500-byte record is handed
                // over with length 1500 and offset 0.
                Stream_SetOffset(&s, 0);
                update->BeginPaint();
                update->update_recv_surfcmds(record.length, &s);
                update->EndPaint();
            }
            pcap_close(pcap);
        }
    }
    return true;
}

bool rdpContext::SendChannelData(uint16_t channelId, const uint8_t* data, size_t size) {
    return m_rdp && m_rdp->rdp_send_channel_data(channelId, data, size);
}

// Reports 1.1.0; a caller may pass null for any part it does not need.
void rdpc_get_version(int* major, int* minor, int* revision) {
    if (major)
        *major = 1;
    if (minor)
        *minor = 1;
    if (revision)
        *revision = 0;
}
