#pragma once

// A quiet session for the fuzz targets of the first connection phase: host
// bytes handed in by the target, a static channel list, a redirection record,
// and a state machine that only counts what it is asked.

#include "FuzzSession.h"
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

class Session : public fuzz_rdp::Session, public IRdpSessionControl {
public:
    Session() {
        redirectionRecord = &record;
        browser = std::make_shared<Browser>();
    }
    void SetStateMessage(int, const QString&, int) override {}
    void Cancel(int, const QString&, int) override { ++cancels; }
    void Redirect() override { ++redirects; }
    void setServerLacksExtendedClientData(bool) override {}
    int seamlessType() const override { return 3; }
    void setSeamlessType(int) override {}

    rdpRedirection record;
    int cancels = 0;
    int redirects = 0;
};

inline void init_once() { fuzz_rdp::quietDefaults(); }

// A session with its context, or null.
inline std::shared_ptr<Session> make_session() {
    auto session = std::make_shared<Session>();
    if (!rdpContext::New(session, {QStringLiteral("fuzz")}) || !session->context)
        return nullptr;
    return session;
}

}  // namespace fuzz_connect
