#pragma once

// For the first phase of a connection: a session with a context, its
// engine, a redirection record and a static channel list, and the host
// certificate fixture.

#include "PduBuilders.h"
#include "RdpFakes.h"

#include "rdp/core/Gcc.h"
#include "rdp/core/Nego.h"
#include "rdp/core/Redirection.h"

#include <QFile>
#include <QString>
#include <QVector>

#include <initializer_list>

inline QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(CRYPTO_FIXTURES_DIR "/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// An X.509 server certificate chain (MS-RDPBCGR 2.2.1.4.3.1, MS-RDPELE
// 2.2.1.4.2) of the host fixture: the licence server's certificate, then the
// host's with its 2048-bit key.
inline QByteArray hostCertificateChain() {
    QByteArray out;
    put32(out, 2);  // CERT_CHAIN_VERSION_2
    put32(out, 2);
    for (const char* name : {"license-server.der", "host.der"}) {
        const QByteArray der = fixture(name);
        put32(out, static_cast<uint32_t>(der.size()));
        out.append(der);
    }
    out.append(QByteArray(16, '\0'));
    return out;
}

// A session with a context, its engine and a static channel list.
struct ConnectFixture {
    ConnectFixture() {
        session = std::make_shared<FakeSession>();
        session->withRedirection = true;
        session->seamless = 0;
        session->channels = std::make_shared<FakeChannels>();
        channels = session->channels;
        context = session->makeContext();
        rdp = context->rdp();
    }
    void addChannels(std::initializer_list<const char*> names) { channels->addChannels(names); }

    std::shared_ptr<FakeSession> session;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
    std::shared_ptr<FakeChannels> channels;
};
