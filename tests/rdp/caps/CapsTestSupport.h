#pragma once

// A connection over a recording session for the capability exchange, and
// builders of the host's capability sets and Demand Active PDUs.

#include "rdp/core/Fakes.h"

#include "rdp/core/Capabilities.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "rdp/settings/Settings.h"

#include <QByteArray>

#include <initializer_list>
#include <memory>
#include <vector>

// Graphics decoding as the capability exchange drives it.
class CapsUpdate : public IRdpUpdate, public IRdpCapabilityUpdate {
public:
    CapsUpdate(int* resizes, int* glyphV2) : m_resizes(resizes), m_glyphV2(glyphV2) {}
    void update_register_client_callbacks() override {}
    void DesktopResize() override { ++*m_resizes; }
    void update_set_glyph_v2_support(bool v2) override { *m_glyphV2 = v2 ? 1 : 0; }

private:
    int* m_resizes;
    int* m_glyphV2;
};

class CapsGraphics : public FakeGraphicsFactory {
public:
    std::unique_ptr<IRdpUpdate> update_new(rdpRdp&) override {
        return std::make_unique<CapsUpdate>(&desktopResizes, &glyphV2);
    }
    int glyphV2 = -1;  // -1: never told
};

class CapsSession : public FakeSession, public IRdpCapabilitySession {
public:
    IRdpGraphicsFactory* graphicsFactory() override { return &capsGraphics; }
    void sendServerSettings() override { ++serverSettingsSent; }
    void setTitle() override { ++titles; }
    bool can_resize_local_screen() override { return canResize; }
    void setSeamlessType(int type) override { seamlessType = type; }
    bool reconnectAllowed() const override { return reconnect; }

    CapsGraphics capsGraphics;
    int serverSettingsSent = 0;
    int titles = 0;
    bool canResize = true;
    int seamlessType = -1;
    bool reconnect = true;
};

// One connection with the settings as the session's pre-connect step
// leaves them before the capability exchange.
struct CapsConnection {
    CapsConnection() {
        session = std::make_shared<CapsSession>();
        context = session->makeContext();
        settings = context->rdp()->settings();
        settings->OrderSupport.fill(false);
        for (int order : {0, 1, 2, 3, 8, 11, 22})
            settings->OrderSupport[order] = true;
        settings->OsMajorType = 1;
        settings->OsMinorType = 3;
        settings->GlyphSupportLevel = 0;
        routing = std::make_unique<rdpRouting>(*context->rdp(), rdpReceivers{});
    }
    rdpRdp& rdp() { return *context->rdp(); }

    std::shared_ptr<CapsSession> session;
    rdpContext* context = nullptr;
    std::shared_ptr<rdpSettings> settings;
    std::unique_ptr<rdpRouting> routing;
};

// ---- bytes

inline QByteArray le16(uint16_t v) {
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    return QByteArray(b, 2);
}
inline QByteArray le32(uint32_t v) {
    return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16));
}
inline QByteArray u8(uint8_t v) { return QByteArray(1, char(v)); }
inline QByteArray zeros(int n) { return QByteArray(n, '\0'); }

// A capability set with a header that tells the truth about its body.
inline QByteArray capset(uint16_t type, const QByteArray& body) {
    return le16(type) + le16(uint16_t(body.size() + 4)) + body;
}
// A capability set whose lengthCapability says `length` whatever follows.
inline QByteArray capsetLying(uint16_t type, uint16_t length, const QByteArray& body) {
    return le16(type) + le16(length) + body;
}

// TS_DEMAND_ACTIVE_PDU after the share control header.
inline QByteArray demandActiveBody(uint32_t shareId, uint16_t count, const QByteArray& sets,
                                   const QByteArray& sourceDescriptor = QByteArray("RDP", 4)) {
    return le32(shareId) + le16(uint16_t(sourceDescriptor.size())) + le16(uint16_t(sets.size() + 4)) +
           sourceDescriptor + le16(count) + le16(0) + sets + le32(0) /* sessionId */;
}

// TPKT, X.224 Data and MCS Send Data Indication around `userData`, then
// the given bytes (MS-RDPBCGR 2.2.8.1.1.1).
inline QByteArray slowPath(const QByteArray& userData, uint16_t channelId = 1003) {
    QByteArray mcs = u8(26 << 2) + QByteArray("\x00\x06", 2);
    mcs += char(channelId >> 8);
    mcs += char(channelId & 0xFF);
    mcs += char(0x70);
    mcs += char(0x80 | (userData.size() >> 8));
    mcs += char(userData.size() & 0xFF);
    const QByteArray x224("\x02\xF0\x80", 3);
    const int total = 4 + x224.size() + mcs.size() + userData.size();
    QByteArray tpkt("\x03\x00", 2);
    tpkt += char(total >> 8);
    tpkt += char(total & 0xFF);
    return tpkt + x224 + mcs + userData;
}

inline QByteArray shareControl(uint16_t pduType, uint16_t pduSource, const QByteArray& body) {
    return le16(uint16_t(body.size() + 6)) + le16(uint16_t(pduType | 0x10)) + le16(pduSource) + body;
}

inline QByteArray demandActivePdu(const QByteArray& body, uint16_t pduSource = 0x03EA,
                                  uint16_t pduType = 1, uint16_t channelId = 1003) {
    return slowPath(shareControl(pduType, pduSource, body), channelId);
}

// The bytes in a heap block of exactly their size, so that the sanitizer
// sees any read behind them.
struct ExactBytes {
    explicit ExactBytes(const QByteArray& bytes) : data(bytes.begin(), bytes.end()) {}
    std::vector<uint8_t> data;
};

// Reads `bytes` as a block of `count` host sets.
inline bool readSets(CapsConnection& c, const QByteArray& bytes, uint16_t count) {
    ExactBytes exact(bytes);
    wStream s(exact.data.data(), uint32_t(exact.data.size()));
    return rdp_read_capability_sets(c.rdp(), &s, count);
}

inline bool recvDemandActive(CapsConnection& c, const QByteArray& pdu) {
    ExactBytes exact(pdu);
    wStream s(exact.data.data(), uint32_t(exact.data.size()));
    return rdp_recv_demand_active(*c.routing, &s);
}
