#pragma once

// A quiet session for the fuzz targets of the first connection phase: host
// bytes handed in by the target, a static channel list, a redirection record,
// and a state machine that only counts what it is asked.

#include "rdp/core/Context.h"
#include "rdp/core/Gcc.h"
#include "rdp/core/Nego.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Services.h"
#include "rdp/settings/ConfigReads.h"
#include "rdp/settings/Settings.h"
#include "rdp/crypto/certificate.h"
#include "runtime/Stream.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace fuzz_connect {

class Host : public IHostConnection {
public:
    QByteArray buffered;
    int read_bytes(char* data, int count) override {
        const int n = std::min(count, int(buffered.size()));
        if (n > 0)
            std::memcpy(data, buffered.constData(), size_t(n));
        buffered.remove(0, n);
        return n;
    }
    int bytes_available() const override { return int(buffered.size()); }
    qint64 Send(const QByteArray& data) override { return data.size(); }
    void close() override {}
};

class Browser : public IBrowserSession, public IServerDataBlocksSink {
public:
    int ClientType() const override { return 1; }
    int NativeRdpProtocol() const override { return 5; }
    void NativeRdp(const QByteArray&) override {}
    void ControlError(const QString&) override {}
    void ServerDataBlocks(const QByteArray& blocks) override { received += blocks.size(); }
    long received = 0;
};

class Channels : public IRdpChannels, public IRdpStaticChannels {
public:
    void rdpc_channels_pre_connect() override {}
    void setPassThroughChannelId(int) override {}
    QVector<rdpChannelDef>& staticChannels() override { return list; }
    QVector<rdpChannelDef> list;
};

class Session : public IRdpSession, public IRdpSessionControl, public std::enable_shared_from_this<Session> {
public:
    StateJumper& stateJumper() override { return slot; }
    bool closedByRdpProtocol() const override { return false; }
    void rdp_error(const QString&) override {}
    void setRdpContext(std::shared_ptr<rdpContext> c) override { context = std::move(c); }
    rdpState* displayState() override { return &state; }
    rdpRedirection* redirection() override { return &record; }
    rdpArcCookie* autoReconnectCookie() override { return nullptr; }
    QString CorvanFerrowClient() const override { return QStringLiteral("fuzz"); }
    std::weak_ptr<RdpGdi> gdi() override { return {}; }
    IHostConnection* hostConnection() override { return &host; }
    std::shared_ptr<IBrowserSession> browserSession() override { return browser; }
    IRdpGraphicsFactory* graphicsFactory() override { return nullptr; }
    int rdpc_client_start(std::shared_ptr<rdpContext>) override { return 0; }
    bool hallmoorSetupActive() const override { return false; }
    void forceHallmoorSetup1(rdpContext&) override {}
    int rdpc_client_parse_command_line_arguments(rdpContext&, const QStringList&) override { return 0; }
    void PostConnectInternalChannels(rdpContext&) override {}
    void OnDisconnect(rdpContext&) override {}
    void ReleaseResources(rdpContext&) override {}

    void SetStateMessage(int, const QString&, int) override {}
    void Cancel(int, const QString&, int) override { ++cancels; }
    void Redirect() override { ++redirects; }
    void setServerLacksExtendedClientData(bool) override {}
    int seamlessType() const override { return 3; }
    void setSeamlessType(int) override {}

    StateJumper slot;
    std::shared_ptr<rdpContext> context;
    rdpState state;
    rdpRedirection record;
    Host host;
    std::shared_ptr<Browser> browser = std::make_shared<Browser>();
    int cancels = 0;
    int redirects = 0;
};

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

inline void init_once() {
    static const bool once = [] {
        qInstallMessageHandler(quiet);
        rdp_set_config_reader([](const char*, const char*, int def) { return def; });
        return true;
    }();
    (void)once;
}

// A session with its context, or null.
inline std::shared_ptr<Session> make_session() {
    auto session = std::make_shared<Session>();
    if (!rdpContext::New(session, {QStringLiteral("fuzz")}) || !session->context)
        return nullptr;
    return session;
}

}  // namespace fuzz_connect
