/*
 * A test holds a FakeSession in a shared_ptr, calls makeContext, and drives the core through the
 * context it gets back. The core in turn reaches the host connection, the browser session and the
 * graphics factory through the session's accessors. The fakes answer from public fields that a
 * test may set beforehand, and they count or store calls for it to check afterwards. LogCapture
 * stands apart: it gathers Qt log lines between its construction and its destruction.
 */
#pragma once

// Fakes of the layers above the protocol core: a session that records what
// the core asks of it, a host connection fed by the test in chunks of its
// choice, and a browser session that records what would reach the browser.

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Services.h"
#include "rdp/settings/Settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <memory>

// Bytes the host has sent and the session has buffered.
class FakeHostConnection : public IHostConnection {
public:
    void arrive(const QByteArray& bytes) { m_buffered.append(bytes); }
    // Hands out at most what is buffered and removes it: with 4 bytes buffered, a request for 10
    // returns 4 and the next one returns 0. An empty buffer therefore gives 0, not an error.
    int read_bytes(char* data, int count) override {
        const int n = std::min(count, static_cast<int>(m_buffered.size()));
        if (n > 0)
            std::memcpy(data, m_buffered.constData(), static_cast<size_t>(n));
        m_buffered.remove(0, n);
        return n;
    }
    int bytes_available() const override { return static_cast<int>(m_buffered.size()); }
    // Each accepted call becomes one entry in `sent`, so a test can count writes as well as
    // compare bytes. A refused call returns -1 and leaves `sent` as it was.
    qint64 Send(const QByteArray& data) override {
        if (failSends)
            return -1;
        sent.append(data);
        return data.size();
    }
    void close() override { ++closed; }

    QVector<QByteArray> sent;
    int closed = 0;
    bool failSends = false;  // the layer below refuses every send

private:
    QByteArray m_buffered;
};

class FakeBrowserSession : public IBrowserSession {
public:
    int ClientType() const override { return clientType; }
    int NativeRdpProtocol() const override { return nativeRdpProtocol; }
    void NativeRdp(const QByteArray& pdu) override { nativeRdp.append(pdu); }
    void ControlError(const QString& text) override { errors.append(text); }

    int clientType = 0;
    int nativeRdpProtocol = 0;
    QVector<QByteArray> nativeRdp;
    QStringList errors;
};

class FakeChannels : public IRdpChannels {
public:
    void rdpc_channels_pre_connect() override { ++preConnects; }
    void setPassThroughChannelId(int channelId) override { keptChannel = channelId; }
    int preConnects = 0;
    // -1 until the core names a channel, which tells "not called" from channel 0.
    int keptChannel = -1;
};

// Counts resizes in an integer owned by the factory that made it, so that factory must outlive the
// update.
class FakeUpdate : public IRdpUpdate {
public:
    explicit FakeUpdate(int* resizes) : m_resizes(resizes) {}
    void update_register_client_callbacks() override {}
    void DesktopResize() override { ++*m_resizes; }

private:
    int* m_resizes;
};

class FakeGraphicsFactory : public IRdpGraphicsFactory {
public:
    // All updates made here share one counter, so the count carries on when the core replaces its
    // update object.
    std::unique_ptr<IRdpUpdate> update_new(rdpRdp&) override {
        return std::make_unique<FakeUpdate>(&desktopResizes);
    }
    std::shared_ptr<rdpCache> cache_new(std::shared_ptr<rdpSettings>) override {
        ++cachesMade;
        // Any non-null owner stands for the caches; the core never looks inside.
        return std::shared_ptr<rdpCache>(reinterpret_cast<rdpCache*>(new int(0)),
                                         [](rdpCache* p) { delete reinterpret_cast<int*>(p); });
    }
    std::shared_ptr<rdpGraphics> graphics_new(rdpContext&) override { return nullptr; }
    std::shared_ptr<rdp_mppc_dec> mppc_dec_new() override { return nullptr; }
    std::shared_ptr<rdp_mppc_enc> mppc_enc_new(int) override { return nullptr; }

    int desktopResizes = 0;
    int cachesMade = 0;
};

// The session must already be owned by a shared_ptr when makeContext runs, because
// shared_from_this throws std::bad_weak_ptr otherwise. The host connection, state and graphics
// factory are handed out as pointers to members and are valid only while the session lives.
class FakeSession : public IRdpSession, public std::enable_shared_from_this<FakeSession> {
public:
    StateJumper& stateJumper() override { return slot; }
    bool closedByRdpProtocol() const override { return closed; }
    // Marks the session closed as well as keeping the text, so closedByRdpProtocol answers true
    // from here on.
    void rdp_error(const QString& text) override {
        closed = true;
        errorText = text;
    }
    void setRdpContext(std::shared_ptr<rdpContext> c) override { context = std::move(c); }
    rdpState* displayState() override { return &state; }
    rdpRedirection* redirection() override { return nullptr; }
    rdpArcCookie* autoReconnectCookie() override { return nullptr; }
    QString CorvanFerrowClient() const override { return productName; }
    std::weak_ptr<RdpGdi> gdi() override { return {}; }
    IHostConnection* hostConnection() override { return &host; }
    std::shared_ptr<IBrowserSession> browserSession() override { return browser; }
    IRdpGraphicsFactory* graphicsFactory() override { return &graphics; }
    int rdpc_client_start(std::shared_ptr<rdpContext>) override { return clientStartResult; }
    bool hallmoorSetupActive() const override { return hallmoor; }
    void forceHallmoorSetup1(rdpContext&) override { ++hallmoorFills; }
    int rdpc_client_parse_command_line_arguments(rdpContext&, const QStringList& a) override {
        parsedArguments = a;
        return parseResult;
    }
    void PostConnectInternalChannels(rdpContext&) override { ++postConnects; }
    void OnDisconnect(rdpContext&) override { ++disconnects; }
    void ReleaseResources(rdpContext&) override {}

    // Builds a context over this session; the session keeps it.
    rdpContext* makeContext(const QStringList& arguments = {QStringLiteral("prog")}) {
        // The result is the pointer stored by setRdpContext, and null if nothing was stored. It is
        // borrowed: the session's shared_ptr is what the caller relies on to keep the context
        // alive.
        if (!rdpContext::New(shared_from_this(), arguments))
            return context.get();
        return context.get();
    }

    StateJumper slot;
    bool closed = false;
    QString errorText;
    std::shared_ptr<rdpContext> context;
    rdpState state;
    QString productName = QStringLiteral("Corvan Portavo");
    FakeHostConnection host;
    std::shared_ptr<FakeBrowserSession> browser = std::make_shared<FakeBrowserSession>();
    FakeGraphicsFactory graphics;
    int clientStartResult = 0;
    bool hallmoor = false;
    int hallmoorFills = 0;
    int parseResult = 0;
    QStringList parsedArguments;
    int postConnects = 0;
    int disconnects = 0;
};

// Collects the log lines written while it lives.
class LogCapture {
public:
    // Takes over the process-wide Qt message handler; the destructor puts the earlier one back.
    // Keep one capture alive at a time, since the target and the saved handler are single globals.
    LogCapture();
    ~LogCapture();
    bool contains(const QString& text) const;
    QStringList lines;
};
