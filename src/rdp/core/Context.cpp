#include "rdp/core/Context.h"

#include "rdp/core/BrowserContract.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/GraphicsContract.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/SessionContract.h"
#include "rdp/settings/Settings.h"

rdpCodecs::~rdpCodecs() {
    // Reverse order of creation: interleaved first, RemoteFX last.
    interleaved.reset();
    planar.reset();
    progressive.reset();
    clear.reset();
    h264.reset();
    nsc.reset();
    rfx.reset();
}

rdpContext::rdpContext(rdpReceivers wiring, const QStringList& arguments)
    : channels(wiring.channels), codecs(std::weak_ptr<IRdpGdi>()), m_wiring(std::move(wiring)) {
    auto owner = m_wiring.session.lock();
    if (owner)
        codecs.gdi = owner->gdi();
    m_rdp = rdpRdp::New(*this);

    if (owner) {
        if (auto browser = owner->browserSession()) {
            m_rdp->type1 = browser->ClientType() == 1;
            m_rdp->passThrough = m_rdp->type1 && browser->NativeRdpProtocol() <= 2;
        }
    }
    IRdpGraphicsFactory* factory = m_wiring.graphics.get();
    if (m_rdp->passThrough) {
        if (factory)
            cache = factory->cache_new(m_rdp->settings());
        m_rdp->rdp_set_blocking_mode(false);
        m_rdp->SetConnectionState(CS_PASS_THROUGH);
    }
    if (factory)
        graphics = factory->graphics_new(*this);
    if (m_rdp->update())
        m_rdp->update()->update_register_client_callbacks();
    m_arguments = arguments;
}

rdpContext::~rdpContext() {
    if (m_rdp)
        m_rdp->unregisterInputCallbacks();
    if (auto owner = m_wiring.session.lock()) {
        owner->OnDisconnect(*this);
        owner->ReleaseResources(*this);
    }
    rdp_free(m_rdp);
    graphics.reset();
    rail.reset();
    // The codec holder releases its contexts in its own destructor.
    cache.reset();
    channels.reset();
}

bool rdpContext::New(rdpReceivers wiring, const QStringList& arguments) {
    auto owner = wiring.session.lock();
    if (!owner) {
        RDP_LOG_LOCK_FAILED("New");
        return false;
    }
    std::shared_ptr<rdpContext> context(new rdpContext(std::move(wiring), arguments));
    context->m_self = context;
    if (!context->init())
        return false;

    if (owner->hallmoorSetupActive()) {
        owner->forceHallmoorSetup1(*context);
        return true;
    }
    return owner->rdpc_client_parse_command_line_arguments(*context, arguments) == 0;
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

void rdpc_get_version(int* major, int* minor, int* revision) {
    if (major)
        *major = 1;
    if (minor)
        *minor = 1;
    if (revision)
        *revision = 0;
}
