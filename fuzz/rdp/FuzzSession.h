#pragma once

// What the RDP core's fuzz targets share: a host connection that serves the
// bytes a target queues, and a session that answers every query with the
// quiet defaults an engine needs to run. Targets derive from it to add the
// small interfaces their layer looks for.

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Services.h"
#include "rdp/settings/ConfigReads.h"
#include "rdp/settings/Settings.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <memory>

namespace fuzz_rdp {

class Host : public IHostConnection {
public:
    QByteArray buffered;
    int read_bytes(char* data, int count) override {
        const int n = std::min(count, int(buffered.size()));
        std::memcpy(data, buffered.constData(), size_t(n));
        buffered.remove(0, n);
        return n;
    }
    int bytes_available() const override { return int(buffered.size()); }
    qint64 Send(const QByteArray& data) override { return data.size(); }
    void close() override {}
};

class Session : public IRdpSession, public std::enable_shared_from_this<Session> {
public:
    StateJumper& stateJumper() override { return slot; }
    bool closedByRdpProtocol() const override { return closed; }
    void rdp_error(const QString&) override { closed = closeOnError; }
    void setRdpContext(std::shared_ptr<rdpContext> c) override { context = std::move(c); }
    rdpState* displayState() override { return &state; }
    rdpRedirection* redirection() override { return redirectionRecord; }
    rdpArcCookie* autoReconnectCookie() override { return cookieRecord; }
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

    StateJumper slot;
    std::shared_ptr<rdpContext> context;
    rdpState state;
    Host host;
    std::shared_ptr<IBrowserSession> browser;
    rdpRedirection* redirectionRecord = nullptr;
    rdpArcCookie* cookieRecord = nullptr;
    // A session the protocol closed on its first error, when a target wants
    // the parser to see that.
    bool closeOnError = false;
    bool closed = false;
};

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Once per process: no log output, and every configuration read answers
// its default.
inline void quietDefaults() {
    static const bool once = [] {
        qInstallMessageHandler(quiet);
        rdp_set_config_reader([](const char*, const char*, int def) { return def; });
        return true;
    }();
    (void)once;
}

}  // namespace fuzz_rdp
