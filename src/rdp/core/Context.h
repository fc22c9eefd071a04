#pragma once

// The RDP context: the root of everything that belongs to one RDP client
// connection. The session holds the owning reference; the context owns the
// protocol engine, which owns the settings record.

#include "rdp/core/Wiring.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>

class IRdpChannels;
class IRdpConnectionGraphics;
class IRdpGraphicsFactory;
class IRdpSession;
class IRdpTouchInput;
class rdpRdp;

class rdpContext {
public:
    // Builds the context over its wiring, hands it to the session and
    // fills its settings (rdpReceivers::fillSettings). False when the
    // session is gone or the settings step fails.
    static bool New(rdpReceivers wiring, const QStringList& arguments);

    ~rdpContext();
    rdpContext(const rdpContext&) = delete;
    rdpContext& operator=(const rdpContext&) = delete;

    // Starts the connection sequence: true while it is under way (a step
    // is parked), false when it failed at once; the caller then posts the
    // session's failure.
    bool rdpc_connect();
    // The post-connect work once the connection is active.
    bool rdpc_connect_2();
    // Processes received data: the engine's result, 0 without an engine.
    int rdpc_check_fds();
    // True when the session already ended the connection, or is gone.
    bool rdpc_shall_disconnect();
    // Unregisters the engine's input callbacks, if there is an engine.
    static void Destroy(std::shared_ptr<rdpContext> context);

    void PostConnectInternalChannels();
    // Static channel data by MCS channel id through the engine
    // (rdpRdp::rdp_send_channel_data); false without an engine.
    bool SendChannelData(uint16_t channelId, const uint8_t* data, size_t size);

    std::shared_ptr<rdpContext> shared() const { return m_self.lock(); }
    const std::weak_ptr<IRdpSession>& session() const { return m_wiring.session; }
    const rdpReceivers& wiring() const { return m_wiring; }
    IRdpGraphicsFactory* graphicsFactory() const { return m_wiring.graphics.get(); }
    const QStringList& arguments() const { return m_arguments; }

    rdpRdp* rdp() const { return m_rdp.get(); }
    // Graphics decoding's part of this connection, made by the graphics
    // factory before the engine; null without a factory.
    IRdpConnectionGraphics* connectionGraphics() const { return m_graphics.get(); }

    // The touch input channel, set by its entry when it is loaded.
    std::weak_ptr<IRdpTouchInput> rdpei;
    // The static channel manager the context was wired with.
    std::shared_ptr<IRdpChannels> channels;

private:
    rdpContext(rdpReceivers wiring, const QStringList& arguments);
    bool init();

    std::weak_ptr<rdpContext> m_self;
    rdpReceivers m_wiring;
    QStringList m_arguments;
    std::shared_ptr<IRdpConnectionGraphics> m_graphics;
    std::unique_ptr<rdpRdp> m_rdp;
};

// Reports the core's version (1, 1, 0); null pointers are skipped.
void rdpc_get_version(int* major, int* minor, int* revision);
