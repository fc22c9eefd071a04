#pragma once

// A connection around a real static channel manager: the core's session
// double with its host link (what the engine sends is recorded there), a
// real browser session (its recorded socket shows what the browser gets),
// a recording static plugin, and readers of the Virtual Channel PDUs the
// engine sent.

#include "PduBuilders.h"
#include "RdpFakes.h"
#include "SessionFakes.h"

#include "channels/framework/StaticChannels.h"
#include "channels/framework/SvcPlugin.h"
#include "gateway/session/RdpApi.h"
#include "runtime/Stream.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QVector>

#include <memory>

namespace chantest {

// What a recording plugin saw and answers.
struct PluginLog {
    QVector<QByteArray> messages;
    // Each message's position when it was handed over (0: at its start).
    QVector<size_t> positions;
    int connects = 0;
    int terminates = 0;
    int deletes = 0;
    int answer = 1;
};

class RecordingPlugin : public rdpSvcPlugin {
public:
    RecordingPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints, const QByteArray& name, uint32_t options,
                    std::shared_ptr<PluginLog> log)
        : rdpSvcPlugin(entryPoints, name, options), log(std::move(log)) {
        connect_callback = [](rdpSvcPlugin* p) { ++static_cast<RecordingPlugin*>(p)->log->connects; };
        receive_callback = [](rdpSvcPlugin* p, wStreamView* s) {
            auto* self = static_cast<RecordingPlugin*>(p);
            self->log->positions.append(Stream_Offset(s));
            self->log->messages.append(
                QByteArray(reinterpret_cast<const char*>(Stream_Buffer(s)), static_cast<int>(Stream_Length(s))));
            return self->log->answer;
        };
        terminate_callback = [](rdpSvcPlugin* p) { ++static_cast<RecordingPlugin*>(p)->log->terminates; };
    }
    ~RecordingPlugin() override { ++log->deletes; }

    std::shared_ptr<PluginLog> log;
};

// One Virtual Channel PDU the engine sent (MS-RDPBCGR 2.2.6.1), read back.
struct SentChunk {
    uint16_t channelId = 0;
    uint32_t length = 0;
    uint32_t flags = 0;
    QByteArray data;
};

// The engine writes no security header here: TPKT (4), X.224 Data (3),
// the MCS Send Data Request with a two-byte PER length (8), then the
// channel PDU header.
inline SentChunk readSentChunk(const QByteArray& pdu) {
    SentChunk c;
    if (pdu.size() < 23)
        return c;
    c.channelId = static_cast<uint16_t>((uint8_t(pdu[10]) << 8) | uint8_t(pdu[11]));
    c.length = get32(pdu, 15);
    c.flags = get32(pdu, 19);
    c.data = pdu.mid(23);
    return c;
}

// A channel PDU as the host sends it: CHANNEL_PDU_HEADER, then the chunk.
inline QByteArray channelPdu(uint32_t total, uint32_t flags, const QByteArray& chunk) {
    return le32(total) + le32(flags) + chunk;
}

// A browser session, an RDP connection with a real static channel manager
// between them, and the host link the engine writes to.
// The session's logon events, counted.
struct CountingLogon : IRdpLogonEvents {
    void mark_logged_in() override { ++loggedIn; }
    int loggedIn = 0;
};

class ChannelFixture : public sessiontest::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        rdpChannelsLinks links;
        std::weak_ptr<PortavoSession> browserSession = session;
        links.protocol = [browserSession]() -> std::shared_ptr<RdpApi::Protocol> {
            auto s = browserSession.lock();
            return s ? rdpApiFamily(s->rdpApi(), &RdpApi::protocol) : nullptr;
        };
        links.audio = [browserSession]() -> std::shared_ptr<RdpApi::Audio> {
            auto s = browserSession.lock();
            return s ? rdpApiFamily(s->rdpApi(), &RdpApi::audio) : nullptr;
        };
        links.clipboard = [browserSession]() -> std::shared_ptr<RdpApi::Clipboard> {
            auto s = browserSession.lock();
            return s ? rdpApiFamily(s->rdpApi(), &RdpApi::clipboard) : nullptr;
        };
        links.audioInputChannelCreated = [this](uint32_t id) { audioInputIds.append(id); };
        links.clearSeamlessChannel = [this] { ++seamlessClears; };
        links.logon = logonEvents;
        links.soundChannelChanged = [this](IRdpSoundChannel* channel) { soundChannels.append(channel); };
        links.debugTouch = [this] { return debugTouch; };
        manager = rdpc_channels_new(links);
        rdpSession = std::make_shared<FakeSession>();
        rdpSession->channelManager = manager;
        context = rdpSession->makeContext();
        ASSERT_NE(context, nullptr);
        rdp = context->rdp();
        rdp->mcs.userId = 1007;
        clearWritten();
    }

    void TearDown() override {
        // The context owns the manager; the session double owns the context.
        manager.reset();
        rdpSession.reset();
        SessionFixture::TearDown();
    }

    // A recording plugin registered under `name`; null when refused.
    RecordingPlugin* addPlugin(const QByteArray& name, uint32_t options = 0xC0000000,
                               std::shared_ptr<PluginLog> log = std::make_shared<PluginLog>()) {
        CHANNEL_ENTRY_POINTS_EX entryPoints;
        entryPoints.args = QStringList{QString::fromLatin1(name)};
        entryPoints.channels = manager.get();
        auto plugin = std::make_unique<RecordingPlugin>(&entryPoints, name, options, std::move(log));
        if (!plugin->registered())
            return nullptr;
        return plugin.release();
    }

    // The host's channel ids for the registered channels, from 1004 on in
    // slot order (as the server network data gives them).
    void assignChannelIds() {
        QVector<rdpChannelDef>& list = manager->staticChannels();
        for (int i = 0; i < list.size(); ++i)
            list[i].channelId = static_cast<uint16_t>(1004 + i);
    }

    // Channel ids assigned and the connection up: every channel open.
    void connect() {
        assignChannelIds();
        manager->rdpc_channels_post_connect(INIT_EVENT_INTERNAL_CHANNELS);
    }

    // One received channel PDU as the core hands it on.
    bool receive(uint16_t channelId, const QByteArray& pdu) {
        wStreamView s(reinterpret_cast<const uint8_t*>(pdu.constData()), static_cast<uint32_t>(pdu.size()));
        return manager->rdpc_channel_process(&s, channelId);
    }

    QVector<SentChunk> sentChunks() const {
        QVector<SentChunk> out;
        for (const QByteArray& pdu : rdpSession->host.sent)
            out.append(readSentChunk(pdu));
        return out;
    }

    // The browser's instructions (text frames) and binary items, in order.
    QList<QByteArray> browserTexts() const { return texts(); }
    QList<QByteArray> browserBinaries() const {
        QList<QByteArray> out;
        for (const sessiontest::SentFrame& frame : socketLog->written)
            if (frame.binary)
                out << frame.bytes;
        return out;
    }

    std::shared_ptr<rdpChannels> manager;
    std::shared_ptr<FakeSession> rdpSession;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
    QVector<uint32_t> audioInputIds;
    int seamlessClears = 0;
    std::shared_ptr<CountingLogon> logonEvents = std::make_shared<CountingLogon>();
    // What the sound channel handed the session, in order.
    QVector<IRdpSoundChannel*> soundChannels;
    // The session's "debugTouch" switch as the touch channel reads it.
    bool debugTouch = false;
};

}  // namespace chantest
