#pragma once

// Fakes for the first phase of a connection: a session that also records
// what the negotiation and the redirection ask of its state machine, a
// channel manager with a static channel list, a browser session that takes
// the host's data blocks, and byte helpers.

#include "rdp/core/Fakes.h"

#include "rdp/core/Gcc.h"
#include "rdp/core/Nego.h"
#include "rdp/core/Redirection.h"

#include <QFile>
#include <QString>
#include <QVector>

#include <initializer_list>

struct StateMessage {
    int type = 0;
    QString details;
    int code = 0;
};

class ConnectSession : public FakeSession, public IRdpSessionControl {
public:
    rdpRedirection* redirection() override { return &record; }

    void SetStateMessage(int type, const QString& details, int code) override {
        stateMessages.append({type, details, code});
    }
    void Cancel(int type, const QString& details, int code) override {
        cancels.append({type, details, code});
    }
    void Redirect() override { ++redirects; }
    void setServerLacksExtendedClientData(bool lacks) override { lacksExtendedData = lacks; }
    int seamlessType() const override { return seamless; }
    void setSeamlessType(int type) override { seamless = type; }

    rdpRedirection record;
    QVector<StateMessage> stateMessages;
    QVector<StateMessage> cancels;
    int redirects = 0;
    bool lacksExtendedData = false;
    int seamless = 0;
};

class StaticChannels : public FakeChannels, public IRdpStaticChannels {
public:
    QVector<rdpChannelDef>& staticChannels() override { return list; }
    QVector<rdpChannelDef> list;
};

class DataBlocksBrowser : public FakeBrowserSession, public IServerDataBlocksSink {
public:
    void ServerDataBlocks(const QByteArray& blocks) override { dataBlocks.append(blocks); }
    QVector<QByteArray> dataBlocks;
};

inline QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

inline void put16(QByteArray& b, uint32_t v) {
    b.append(static_cast<char>(v)).append(static_cast<char>(v >> 8));
}
inline void put32(QByteArray& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void put16be(QByteArray& b, uint32_t v) {
    b.append(static_cast<char>(v >> 8)).append(static_cast<char>(v));
}
inline uint32_t get16(const QByteArray& b, int at) {
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
inline uint32_t get32(const QByteArray& b, int at) {
    return get16(b, at) | (get16(b, at + 2) << 16);
}

inline QByteArray utf16(const QString& text, bool terminator = true) {
    QByteArray out;
    for (QChar c : text)
        put16(out, c.unicode());
    if (terminator)
        put16(out, 0);
    return out;
}

inline QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(CRYPTO_FIXTURES_DIR "/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// An X.509 server certificate chain (MS-RDPBCGR 2.2.1.4.3.1) of the host
// fixture: a 2048-bit key.
inline QByteArray hostCertificateChain() {
    const QByteArray der = fixture("host.der");
    QByteArray out;
    put32(out, 2);  // CERT_CHAIN_VERSION_2
    put32(out, 1);
    put32(out, static_cast<uint32_t>(der.size()));
    out.append(der);
    out.append(QByteArray(12, '\0'));
    return out;
}

// One server user data block.
inline QByteArray block(uint16_t type, const QByteArray& body) {
    QByteArray out;
    put16(out, type);
    put16(out, static_cast<uint32_t>(body.size() + 4));
    return out + body;
}

// A session with a context, its engine and a static channel list.
struct ConnectFixture {
    ConnectFixture() {
        session = std::make_shared<ConnectSession>();
        context = session->makeContext();
        rdp = context->rdp();
        channels = std::make_shared<StaticChannels>();
        context->channels = channels;
    }
    void addChannels(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            rdpChannelDef def;
            def.name = QByteArray(name);
            def.options = 0xC0000000;
            channels->list.append(def);
        }
    }

    std::shared_ptr<ConnectSession> session;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
    std::shared_ptr<StaticChannels> channels;
};
