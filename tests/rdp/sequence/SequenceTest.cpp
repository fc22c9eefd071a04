// The whole client connection sequence against a scripted host that
// speaks standard RDP security in its own role: what the client sends at
// each step and which MAC it carries, parking and resuming between
// arrivals, the channel joins, PDUs before the Demand Active, licensing
// aborted, re-activation, and that every failure reaches the session with
// its step and cause, never as success.

#include "ScriptedHost.h"
#include "SequenceDriver.h"
#include "Traces.h"

#include "rdp/core/Headers.h"
#include "rdp/core/Info.h"
#include "rdp/core/License.h"
#include "rdp/core/Mcs.h"
#include "rdp/core/Security.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace host;

// How a test hands the host's PDUs to the client.
enum class Delivery { WholePdus, ByteByByte, AllAtOnce };

const char* deliveryName(Delivery how) {
    switch (how) {
    case Delivery::WholePdus:
        return "whole PDUs";
    case Delivery::ByteByByte:
        return "byte by byte";
    case Delivery::AllAtOnce:
        return "all at once";
    }
    return "?";
}

// Hands the host's PDUs to the client. The host sees what the client sent
// before each of its PDUs, as a real host would have; "all at once" sends
// everything the host can build in one block, which is up to the first PDU
// it cannot protect before the client's Security Exchange, then the rest.
void deliver(SequenceDriver& d, ScriptedHost& h, const QVector<HostPdu>& pdus, Delivery how) {
    QByteArray pending;
    for (const HostPdu& p : pdus) {
        if (d.ended())
            break;
        h.observe(d.session->host.sent);
        if (!h.ready(p) && !pending.isEmpty()) {
            d.arrive(pending);
            pending.clear();
            h.observe(d.session->host.sent);
        }
        if (!h.ready(p)) {
            ADD_FAILURE() << "the host has no keys for its next PDU; " << d.report();
            return;
        }
        const QByteArray wire = h.wire(p);
        switch (how) {
        case Delivery::WholePdus:
            d.arrive(wire);
            break;
        case Delivery::ByteByByte:
            for (char c : wire)
                d.arrive(QByteArray(1, c));
            break;
        case Delivery::AllAtOnce:
            pending += wire;
            break;
        }
    }
    if (!pending.isEmpty() && !d.ended())
        d.arrive(pending);
    h.observe(d.session->host.sent);
}

// The share data PDUs on the I/O channel as (pduType2, body).
QVector<std::pair<int, QByteArray>> dataPdus(const QVector<ClientPdu>& pdus) {
    QVector<std::pair<int, QByteArray>> out;
    for (const ClientPdu& p : pdus) {
        const QByteArray& b = p.body;
        if (p.channelId != 1003 || b.size() < 18 || (get16(b, 2) & 0x0F) != 7)
            continue;
        out.append({static_cast<uint8_t>(b[14]), b.mid(18)});
    }
    return out;
}

int countShareControl(const QVector<ClientPdu>& pdus, int type) {
    int n = 0;
    for (const ClientPdu& p : pdus)
        if (p.channelId == 1003 && p.body.size() >= 6 && !(p.securityFlags & 0x00C1) &&
            static_cast<int>(get16(p.body, 2) & 0x0F) == type)
            ++n;
    return n;
}

void connectClient(SequenceDriver& d) {
    auto settings = d.rdp->settings();
    settings->Username = QStringLiteral("alice");
    settings->Password = QStringLiteral("secret");
    d.start();
}

ScriptedHost::Options hostOptions(uint32_t method, bool saltedMacs, bool announceSalted = true) {
    ScriptedHost::Options o;
    o.method = method;
    o.saltedMacs = saltedMacs;
    o.announceSaltedChecksum = announceSalted;
    return o;
}

// ---------------------------------------------------------------- the whole road
//
// Every scripted Demand Active carries each set the client reads at its
// minimum length, the pointer set in its 8-byte form.

TEST(Sequence, ReachesTheActiveStateHoweverTheBytesArrive) {
    const struct {
        const char* name;
        ScriptedHost::Options options;
    } hosts[] = {
        {"128-bit, plain MACs", hostOptions(host_security::kMethod128Bit, false)},
        {"128-bit, salted MACs", hostOptions(host_security::kMethod128Bit, true)},
        {"40-bit, plain MACs", hostOptions(host_security::kMethod40Bit, false)},
    };
    for (const auto& c : hosts) {
        for (Delivery how : {Delivery::WholePdus, Delivery::ByteByByte, Delivery::AllAtOnce}) {
            SCOPED_TRACE(std::string(c.name) + ", " + deliveryName(how));
            SequenceDriver d;
            ScriptedHost h(c.options);
            connectClient(d);
            ASSERT_FALSE(d.session->slot.empty()) << "the start parks for the Connection Confirm";
            ASSERT_EQ(d.session->host.sent.size(), 1) << "the X.224 Connection Request";
            deliver(d, h, h.wholeSequence(), how);
            EXPECT_TRUE(d.active()) << d.report();
            EXPECT_EQ(d.session->connected, 1) << d.report();
            EXPECT_TRUE(d.failures.isEmpty() && d.session->cancels.isEmpty()) << d.report();
            EXPECT_EQ(d.rdp->license->state, LICENSE_STATE_COMPLETED);
            EXPECT_EQ(d.rdp->sequence.finalizeScPdus, uint32_t(FINALIZE_SC_COMPLETE));
            EXPECT_TRUE(d.session->slot.empty());
            EXPECT_EQ(d.session->preConnects, 1);
            EXPECT_EQ(d.session->postConnects, 1);
            EXPECT_EQ(h.clientRandom().size(), 32) << "the host read the client random with its own key";
        }
    }
}

// The client's side of the road, PDU by PDU as the host opens them, with
// the finalization bodies and the MAC each PDU carries: the plain MAC up
// to the Demand Active, the salted one from the Confirm Active on when the
// host announced it in its General Capability Set.
TEST(Sequence, ClientSendsEachStepInOrderWithTheMacTheHostAllows) {
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "host announces the salted MAC" : "host does not");
        SequenceDriver d;
        ScriptedHost h(hostOptions(host_security::kMethod128Bit, false, announced));
        connectClient(d);
        deliver(d, h, h.wholeSequence(), Delivery::WholePdus);
        ASSERT_TRUE(d.active()) << d.report();

        const QVector<ClientPdu>& sent = h.clientPdus();
        ASSERT_EQ(sent.size(), 14);
        EXPECT_EQ(static_cast<uint8_t>(sent[0].raw[5]), 0xE0) << "X.224 Connection Request";
        EXPECT_EQ(sent[1].raw.mid(7, 2).toHex(), QByteArray("7f65")) << "MCS Connect-Initial";
        EXPECT_EQ(sent[2].raw.toHex(), QByteArray("0300000c02f0800401000100")) << "Erect Domain Request";
        EXPECT_EQ(sent[3].raw.toHex(), QByteArray("0300000802f08028")) << "Attach User Request";
        EXPECT_EQ(sent[4].raw.toHex(), QByteArray("0300000c02f08038000603ef")) << "join of the user channel 1007";
        EXPECT_EQ(sent[5].raw.toHex(), QByteArray("0300000c02f08038000603eb")) << "join of the I/O channel";
        EXPECT_EQ(sent[6].securityFlags, SEC_EXCHANGE_PKT) << "the security exchange";
        EXPECT_EQ(sent[7].securityFlags, SEC_INFO_PKT | SEC_ENCRYPT) << "Client Info with the plain MAC";
        const uint32_t infoFlags = get32(sent[7].body, 4);
        EXPECT_EQ(infoFlags & 0x33u, 0x33u);
        EXPECT_TRUE(infoFlags & INFO_AUTOLOGON) << "user and password given under standard security";
        EXPECT_EQ(countShareControl(sent, 3), 1) << "one Confirm Active";
        for (int i = 7; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(sent[i].securityFlags & SEC_ENCRYPT);
            EXPECT_TRUE(sent[i].macValid) << "the host checked the MAC with its own keys";
            EXPECT_EQ((sent[i].securityFlags & SEC_SECURE_CHECKSUM) != 0, announced && i >= 8);
        }

        const auto data = dataPdus(sent);
        ASSERT_EQ(data.size(), 5);
        const std::pair<int, QByteArray> expected[] = {
            {31, QByteArray::fromHex("0100ea03")},  // Synchronize to the Demand Active's source 1002
            {20, QByteArray::fromHex("0400000000000000")},  // Control cooperate
            {20, QByteArray::fromHex("0100000000000000")},  // Control request control
            {43, QByteArray::fromHex("00000000000000000000" "00000000000000000000" "03000000")},
            {39, QByteArray::fromHex("0000000003003200")},  // Font List, flags 3, entry size 50
        };
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(data[i].first, expected[i].first);
            EXPECT_EQ(data[i].second.toHex(), expected[i].second.toHex());
        }
    }
}

// A Windows host's own PDUs as MS-RDPBCGR 4.1.12 and 4.1.19 to 4.1.22
// print them (re-encrypted with the scripted host's keys) carry the client
// to the active state.
TEST(Sequence, PublishedWindowsHostPdusCarryTheSequence) {
    const QByteArray demand = publishedPdu("12-demand-active.decrypted.hex");
    ASSERT_EQ(demand.size(), 359);
    SequenceDriver d;
    ScriptedHost h;
    connectClient(d);
    QVector<HostPdu> pdus = h.wholeSequence().mid(0, 6);
    pdus.append(ScriptedHost::io(demand));
    for (const char* name : {"19-server-synchronize.decrypted.hex", "20-server-control-cooperate.decrypted.hex",
                             "21-server-control-granted.decrypted.hex", "22-server-font-map.decrypted.hex"}) {
        const QByteArray pdu = publishedPdu(name);
        ASSERT_FALSE(pdu.isEmpty()) << name;
        pdus.append(ScriptedHost::io(pdu));
    }
    deliver(d, h, pdus, Delivery::WholePdus);
    EXPECT_TRUE(d.active()) << d.report();
    EXPECT_EQ(d.rdp->settings()->ShareId, 0x000103EAu);
    EXPECT_EQ(d.rdp->security.doSecureChecksum, 1) << "the Windows host announces ENC_SALTED_CHECKSUM";
    for (const ClientPdu& p : h.clientPdus().mid(7))
        EXPECT_TRUE(p.macValid);
}

TEST(Sequence, ChannelsAreJoinedOneAfterAnotherInListOrder) {
    SequenceDriver d;
    ScriptedHost h;
    d.addChannels({"rdpsnd", "cliprdr", "drdynvc"});
    connectClient(d);
    deliver(d, h, {connectionConfirm(), h.connectResponse({1004, 1005, 1006}), attachUserConfirm()},
            Delivery::WholePdus);
    const auto joinRequested = [&](int channel) {
        return d.session->host.sent.last().right(2) == bytes({channel >> 8, channel & 0xFF});
    };
    ASSERT_TRUE(joinRequested(kUserId));
    for (int channel : {kUserId, 1003, 1004, 1005}) {
        SCOPED_TRACE(channel);
        const int before = d.session->host.sent.size();
        d.arrive(channelJoinConfirm(channel));
        ASSERT_EQ(d.session->host.sent.size(), before + 1) << "one request per confirm";
        EXPECT_TRUE(joinRequested(channel == kUserId ? 1003 : channel + 1));
    }
    EXPECT_EQ(d.rdp->state, CS_AWAIT_CHANNEL_JOIN_CONFIRM);
    d.arrive(channelJoinConfirm(1006));
    EXPECT_EQ(d.rdp->state, CS_LICENSING) << "security exchange and Client Info after the last join";
    for (const rdpChannelDef& c : d.channels->list)
        EXPECT_TRUE(c.joined) << c.name.constData();
    EXPECT_TRUE(d.failures.isEmpty()) << d.report();
}

// The host may allocate fewer channels than asked for (MS-RDPBCGR
// 2.2.1.4.4: an id of 0, or no id at all for the last ones). The client
// joins the channels the host returned (3.2.5.3.8) and never channel 0.
TEST(Sequence, ChannelsTheHostDidNotAllocateAreNotJoined) {
    const struct {
        const char* name;
        QVector<int> ids;
        QVector<int> joined;  // the static channels joined, in order
    } cases[] = {
        {"fewer ids than channels", {1004}, {1004}},
        {"the middle one refused", {1004, 0, 1006}, {1004, 1006}},
        {"the first one refused", {0, 1005}, {1005}},
        {"none allocated", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceDriver d;
        ScriptedHost h;
        d.addChannels({"rdpsnd", "cliprdr", "drdynvc"});
        connectClient(d);
        QVector<HostPdu> pdus = {connectionConfirm(), h.connectResponse(c.ids), attachUserConfirm(),
                                 channelJoinConfirm(kUserId), channelJoinConfirm(1003)};
        for (int id : c.joined)
            pdus.append(channelJoinConfirm(id));
        deliver(d, h, pdus, Delivery::WholePdus);
        EXPECT_EQ(d.rdp->state, CS_LICENSING) << d.report();
        EXPECT_TRUE(d.failures.isEmpty() && d.session->stateMessages.isEmpty()) << d.report();
        QVector<int> requested;
        for (const QByteArray& p : d.session->host.sent)
            if (p.size() == 12 && static_cast<uint8_t>(p[7]) == (14 << 2))  // Channel Join Request
                requested.append(static_cast<uint8_t>(p[10]) << 8 | static_cast<uint8_t>(p[11]));
        EXPECT_EQ(requested, QVector<int>({kUserId, 1003}) + c.joined);
    }
}

// ---------------------------------------------------------------- the host's other PDUs

// Share control PDUs a host may send while the client waits for the Demand
// Active are handled once, in place: each is decrypted once, so the RC4
// stream stays in step and the Demand Active behind them still opens.
TEST(Sequence, PdusBeforeTheDemandActiveAreHandledInPlace) {
    const QByteArray redirection = publishedPdu("redirection-enhanced-security.hex");
    ASSERT_EQ(redirection.size(), 540);
    struct Case {
        const char* name;
        QByteArray data;
        std::function<void(const SequenceDriver&)> check;
    } cases[] = {
        {"Set Error Info", setErrorInfoData(0x0000010C),
         [](const SequenceDriver& d) {
             ASSERT_FALSE(d.session->stateMessages.isEmpty()) << "the code is kept for the end message";
             EXPECT_EQ(d.session->stateMessages.last().code, 0x10C);
         }},
        {"flow test", flowTestData(), [](const SequenceDriver&) {}},
        // MS-RDPBCGR 4.6, its share control PDU behind the security header.
        {"enhanced security server redirection", redirection.mid(15),
         [](const SequenceDriver& d) {
             EXPECT_EQ(d.session->redirects, 1);
             EXPECT_EQ(d.session->record.Username, QStringLiteral("administrator"));
         }},
    };
    for (bool saltedMacs : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (saltedMacs ? ", salted MACs" : ", plain MACs"));
            SequenceDriver d;
            ScriptedHost h(hostOptions(host_security::kMethod128Bit, saltedMacs));
            connectClient(d);
            const QVector<HostPdu> road = h.wholeSequence();
            const int demand = road.size() - 5;
            deliver(d, h, road.mid(0, demand), Delivery::WholePdus);
            ASSERT_EQ(d.rdp->state, CS_AWAIT_DEMAND_ACTIVE) << d.report();
            deliver(d, h, {ScriptedHost::io(c.data)}, Delivery::WholePdus);
            EXPECT_EQ(d.rdp->state, CS_AWAIT_DEMAND_ACTIVE) << d.report();
            EXPECT_TRUE(d.failures.isEmpty()) << d.report();
            c.check(d);
            deliver(d, h, road.mid(demand), Delivery::WholePdus);
            EXPECT_TRUE(d.active()) << d.report();
        }
    }
}

TEST(Sequence, DeactivateAllReactivatesAndTheFirstPduInFinalizationEndsIt) {
    for (Delivery how : {Delivery::WholePdus, Delivery::ByteByByte}) {
        SCOPED_TRACE(deliveryName(how));
        SequenceDriver d;
        ScriptedHost h;
        connectClient(d);
        deliver(d, h, h.wholeSequence(), Delivery::WholePdus);
        ASSERT_TRUE(d.active()) << d.report();
        const int sentBefore = d.session->host.sent.size();

        deliver(d, h, {ScriptedHost::deactivateAll(0x000203EA)}, how);
        EXPECT_EQ(d.rdp->state, CS_AWAIT_DEMAND_ACTIVE);
        EXPECT_EQ(d.rdp->settings()->ShareId, 0x000203EAu);
        EXPECT_FALSE(d.session->slot.empty()) << "the re-activation waits in the slot";

        // A new Demand Active, then one bitmap update: the flags kept from
        // the first activation end the finalization at once.
        deliver(d, h, {h.demandActive(0x000303EA), ScriptedHost::bitmapUpdate()}, how);
        EXPECT_TRUE(d.active()) << d.report();
        EXPECT_TRUE(d.session->slot.empty());
        EXPECT_EQ(d.updates->bitmapUpdates, 1);
        EXPECT_EQ(d.updates->resets, 2) << "the update state is reset on each Demand Active";
        EXPECT_EQ(d.session->connected, 1) << "re-activation is no second connect";
        const QVector<ClientPdu> again = h.clientPdus().mid(sentBefore);
        EXPECT_EQ(countShareControl(again, 3), 1) << "a second Confirm Active";
        EXPECT_EQ(dataPdus(again).size(), 5) << "and the client finalization again";
        for (const ClientPdu& p : again)
            EXPECT_TRUE(p.macValid);
        EXPECT_TRUE(d.failures.isEmpty() && d.session->cancels.isEmpty()) << d.report();
    }
}

TEST(Sequence, UpdatesAfterActivationReachGraphicsDecoding) {
    SequenceDriver d;
    ScriptedHost h;
    connectClient(d);
    deliver(d, h, h.wholeSequence(), Delivery::WholePdus);
    deliver(d, h, {ScriptedHost::bitmapUpdate(), ScriptedHost::bitmapUpdate()}, Delivery::AllAtOnce);
    EXPECT_EQ(d.updates->bitmapUpdates, 2);
    ASSERT_EQ(d.updates->rects.size(), 2);
    EXPECT_EQ(d.updates->rects[0].width, 64);
    EXPECT_EQ(d.updates->rects[0].height, 32);
}

// Virtual channel PDUs are protected like those of the I/O channel, in one
// count of PDUs per direction: the host's, salted or plain as each says,
// reach the channels interleaved with its I/O PDUs; the client's, a chunked
// message among them, carry the salted MAC exactly when the host announced
// it, and the host opens every one with its own keys.
TEST(Sequence, ChannelPdusCarryTheMacOfTheirDirection) {
    const struct {
        const char* name;
        bool announced;
        bool hostSalted;
    } cases[] = {
        {"salted both ways", true, true},
        {"client salted, host plain", true, false},
        {"plain both ways", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceDriver d;
        ScriptedHost h(hostOptions(host_security::kMethod128Bit, c.hostSalted, c.announced));
        d.addChannels({"chana", "chanb"});
        connectClient(d);
        deliver(d, h, h.wholeSequence(2), Delivery::WholePdus);
        ASSERT_TRUE(d.active()) << d.report();
        EXPECT_EQ(d.rdp->security.doSecureChecksum, c.announced ? 1 : 0);

        const auto chunk = [](const QByteArray& data) { return le32(uint32_t(data.size())) + le32(0x03) + data; };
        d.channels->calls.clear();
        deliver(d, h,
                {HostPdu::secured(chunk("one"), 1004), ScriptedHost::bitmapUpdate(),
                 HostPdu::secured(chunk("two"), 1005), HostPdu::secured(chunk("three"), 1004)},
                Delivery::WholePdus);
        EXPECT_TRUE(d.failures.isEmpty() && d.session->cancels.isEmpty()) << d.report();
        EXPECT_EQ(d.updates->bitmapUpdates, 1);
        EXPECT_EQ(d.channels->calls, (QVector<Call>{{"1004", chunk("one")}, {"1005", chunk("two")},
                                                   {"1004", chunk("three")}}));

        const int before = h.clientPdus().size();
        QByteArray big(4000, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i % 253);
        const auto send = [&](uint16_t id, const QByteArray& data) {
            return d.rdp->rdp_send_channel_data(id, reinterpret_cast<const uint8_t*>(data.constData()),
                                                size_t(data.size()));
        };
        EXPECT_TRUE(send(1005, "ab"));
        EXPECT_TRUE(send(1004, big));
        EXPECT_TRUE(send(1005, "cd"));
        h.observe(d.session->host.sent);
        const QVector<ClientPdu> sent = h.clientPdus().mid(before);
        ASSERT_EQ(sent.size(), 5) << "one PDU each, the big message in three chunks";
        QByteArray onA;
        for (const ClientPdu& p : sent) {
            EXPECT_TRUE(p.securityFlags & SEC_ENCRYPT);
            EXPECT_EQ((p.securityFlags & SEC_SECURE_CHECKSUM) != 0, c.announced) << p.channelId;
            EXPECT_TRUE(p.macValid) << p.channelId;
            if (p.channelId == 1004)
                onA += p.body.mid(8);
        }
        EXPECT_EQ(sent[0].channelId, 1005);
        EXPECT_EQ(sent[0].body, chunk("ab"));
        EXPECT_EQ(sent[4].body, chunk("cd"));
        EXPECT_EQ(onA, big);
    }
}

// ---------------------------------------------------------------- ends

TEST(Sequence, LicensingAbortedCancelsWithTheLicenceServerTextAndStopsTheArrival) {
    SequenceDriver d;
    ScriptedHost h;
    connectClient(d);
    QVector<HostPdu> pdus = h.wholeSequence();
    const int license = pdus.size() - 6;
    deliver(d, h, pdus.mid(0, license), Delivery::WholePdus);
    const int sentBefore = d.session->host.sent.size();
    // The Demand Active arrives with the alert and must not be answered.
    h.observe(d.session->host.sent);
    d.arrive(h.wire(ScriptedHost::licenseErrorAlert(0x06, 0x01)) +  // ERR_NO_LICENSE_SERVER, ST_TOTAL_ABORT
             h.wire(pdus[license + 1]));
    ASSERT_EQ(d.session->cancels.size(), 1) << d.report();
    EXPECT_EQ(d.session->cancels[0].type, eLicenseError);
    EXPECT_EQ(d.session->cancels[0].details,
              QString::fromLatin1(g_no_remote_desktop_license_servers_available_message));
    EXPECT_EQ(d.session->host.sent.size(), sentBefore) << "no Confirm Active";
    EXPECT_FALSE(d.session->slot.empty());
    EXPECT_EQ(d.session->connected, 0);
}

struct FailureCase {
    const char* name;
    QVector<HostPdu> pdus;
    QStringList reason;  // what the session is told, in parts
};

// Each of these leaves the sequence unable to go on. The session gets the
// report (or a cancel) with the step and the cause, the log has them at
// warning level, nothing reports success, and no step stays parked as if
// waiting for more.
TEST(Sequence, BrokenHostAnswersEndWithTheirStepAndCause) {
    ScriptedHost script;
    const QVector<HostPdu> road = script.wholeSequence();
    const QVector<HostPdu> toLicensing = road.mid(0, 5);
    const QVector<HostPdu> toDemandActive = road.mid(0, 6);
    const auto plus = [](QVector<HostPdu> pdus, std::initializer_list<HostPdu> more) {
        for (const HostPdu& p : more)
            pdus.append(p);
        return pdus;
    };
    const QByteArray garbageTpkt = tpkt(bytes({2, 0xF0, 0x80, 0x99, 0x99}));
    const QByteArray hostBlocks = serverCore() +
                                  serverSecurity(host_security::kMethod128Bit, 3, proprietaryCertificate()) +
                                  serverNetwork({});
    // The scripted Demand Active with a 16-bit field at `at` replaced:
    // totalLength at 0, lengthSourceDescriptor at 10, lengthCombinedCapabilities
    // at 12, numberCapabilities at 18 (behind the 4-byte source descriptor).
    const QByteArray demand = demandActiveData(minimalSets());
    const auto demandWith = [&](int at, int value) {
        QByteArray d = demand;
        d[at] = static_cast<char>(value & 0xFF);
        d[at + 1] = static_cast<char>(value >> 8);
        return plus(toDemandActive, {ScriptedHost::io(d)});
    };
    const int combined = static_cast<uint8_t>(demand[12]) | static_cast<uint8_t>(demand[13]) << 8;
    // A Server License Request (MS-RDPELE 2.2.2.1) without a certificate of
    // its own, with the scope list given.
    const auto licenseRequest = [&](const QByteArray& scopeList) {
        const QByteArray company = QByteArray("M\0S\0\0\0", 6);
        const QByteArray body = QByteArray(32, '\x5A') + le32(0x00060000) + le32(uint32_t(company.size())) + company +
                                le32(uint32_t(company.size())) + company + le16(0x0D) + le16(4) + le32(1) + le16(3) +
                                le16(0) + scopeList;
        return plus(toLicensing, {HostPdu::licensing(bytes({0x01, 0x03}) + le16(uint32_t(body.size() + 4)) + body)});
    };
    const QByteArray scope = le16(0x0E) + le16(4) + QByteArray("x.y", 4);
    const FailureCase cases[] = {
        {"licence request with no scope", licenseRequest(le32(0)), {"licensing", "ScopeCount is 0"}},
        {"licence request whose scope count is short", licenseRequest(le32(1) + scope + scope),
         {"licensing", "ScopeCount 1 leaves 8 bytes behind its scopes"}},
        {"GCC user data length short of the blocks",
         {connectionConfirm(), connectResponseWith(hostBlocks, -2)},
         {"MCS Connect Response", "GCC user data length"}},
        {"Demand Active with a totalLength short of its sessionId", demandWith(0, demand.size() - 2),
         {"Demand Active", "short of its sessionId"}},
        {"Demand Active whose source descriptor runs past the PDU", demandWith(10, demand.size()),
         {"Demand Active", "source descriptor"}},
        {"Demand Active whose source descriptor runs into its sets", demandWith(10, 12),
         {"Demand Active", "lengthSourceDescriptor 12 and lengthCombinedCapabilities"}},
        {"Demand Active whose capability count is short", demandWith(18, minimalSets().size() - 1),
         {"Demand Active", "lengthCombinedCapabilities"}},
        {"Demand Active whose combined capabilities length is 0", demandWith(12, 0),
         {"Demand Active", "lengthCombinedCapabilities 0"}},
        {"Demand Active whose combined capabilities length is short", demandWith(12, combined - 1),
         {"Demand Active", "lengthCombinedCapabilities"}},
        {"Demand Active whose combined capabilities length runs past", demandWith(12, combined + 40),
         {"Demand Active", QStringLiteral("lengthCombinedCapabilities %1 run past").arg(combined + 40)}},
        {"Demand Active whose combined capabilities length is huge", demandWith(12, 0xFFFF),
         {"Demand Active", "lengthCombinedCapabilities 65535"}},
        {"Connect Response unreadable", {connectionConfirm(), garbageTpkt},
         {"MCS Connect Response", "Connect-Response"}},
        {"Attach User Confirm unreadable", {connectionConfirm(), script.connectResponse({}), garbageTpkt},
         {"MCS Attach User Confirm", "not an Attach-User-Confirm"}},
        {"second Attach User Confirm",
         {connectionConfirm(), script.connectResponse({}), attachUserConfirm(), attachUserConfirm()},
         {"MCS Channel Join Confirm", "Attach-User-Confirm", "not a Channel-Join-Confirm"}},
        {"join confirm for another channel",
         {connectionConfirm(), script.connectResponse({}), attachUserConfirm(), channelJoinConfirm(1003)},
         {"MCS Channel Join Confirm", "channel 1003", "1007"}},
        {"join confirm for the wrong I/O channel",
         {connectionConfirm(), script.connectResponse({}), attachUserConfirm(), channelJoinConfirm(kUserId),
          channelJoinConfirm(1004)},
         {"MCS Channel Join Confirm", "channel 1004", "1003"}},
        {"licensing PDU refused", plus(toLicensing, {HostPdu::licensing(bytes({0xFF}))}),
         {"licensing", "licensing PDU"}},
        {"share control PDU in state 8 that is no Demand Active",
         plus(toDemandActive, {ScriptedHost::io(shareControl(3, QByteArray(8, '\0')))}),
         {"Demand Active", "type 3"}},
        {"Demand Active whose MAC does not match",
         plus(toDemandActive, {HostPdu(onChannel(1003, 0x0008, QByteArray(8, '\x11') +
                                                                host::demandActiveData(minimalSets())))}),
         {"Demand Active", "MAC"}},
        {"broken Demand Active during re-activation",
         [&] {
             QVector<HostPdu> p = road;
             p.append(ScriptedHost::deactivateAll());
             p.append(ScriptedHost::io(shareControl(1, QByteArray(3, '\0'))));
             return p;
         }(),
         {"re-activation", "Demand Active"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceDriver d;
        ScriptedHost h;
        connectClient(d);
        LogCapture log;
        deliver(d, h, c.pdus, Delivery::WholePdus);
        EXPECT_TRUE(d.ended()) << d.report();
        EXPECT_TRUE(d.session->slot.empty()) << d.report();
        // Only the re-activation case was connected before it broke.
        EXPECT_LE(d.session->connected, 1) << d.report();
        EXPECT_FALSE(d.active()) << d.report();
        for (const QString& part : c.reason) {
            EXPECT_TRUE(d.reasons().contains(part)) << part.toStdString() << " in: " << d.report();
            EXPECT_TRUE(log.warnings().join('\n').contains(part)) << part.toStdString() << " in the warnings";
        }
        ASSERT_FALSE(d.session->stateMessages.isEmpty()) << d.report();
        EXPECT_EQ(d.session->stateMessages[0].type, eClosedByRdpProtocol);
        EXPECT_TRUE(d.session->stateMessages[0].details.contains(c.reason[0])) << d.report();
    }
}

// The host ends the connection itself: an MCS Disconnect Provider
// Ultimatum or an X.224 Disconnect Request (ITU-T X.224 13.5). Either ends
// the session as a disconnect by the host (eClosedByRdpProtocol, no
// protocol failure), in the sequence and once active.
TEST(Sequence, HostDisconnectsEndTheSessionAsADisconnect) {
    const QByteArray ultimatum = x224Data(bytes({0x21, 0x80}));
    const QByteArray disconnectRequest = tpkt(bytes({6, 0x80, 0, 0, 0x12, 0x34, 0}));
    ScriptedHost script;
    const QVector<HostPdu> road = script.wholeSequence();
    const struct {
        const char* name;
        int prefix;
        QByteArray pdu;
        const char* step;  // where the sequence was
    } cases[] = {
        {"ultimatum during licensing", 5, ultimatum, "licensing"},
        {"ultimatum when active", road.size(), ultimatum, nullptr},
        {"disconnect request when active", road.size(), disconnectRequest, nullptr},
        {"disconnect request during licensing", 5, disconnectRequest, "licensing"},
        // In place of the MCS answers (before, the first was "no X.224 Data
        // TPDU" and the others "no Attach/Channel Join Confirm").
        {"disconnect request for the Connect Response", 1, disconnectRequest, "MCS Connect Response"},
        {"disconnect request for the Attach User Confirm", 2, disconnectRequest, "MCS Attach User Confirm"},
        {"disconnect request for the Channel Join Confirm", 3, disconnectRequest, "MCS Channel Join Confirm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceDriver d;
        ScriptedHost h;
        connectClient(d);
        deliver(d, h, road.mid(0, c.prefix), Delivery::WholePdus);
        ASSERT_TRUE(d.failures.isEmpty()) << d.report();
        LogCapture log;
        d.arrive(c.pdu);
        ASSERT_EQ(d.session->cancels.size(), 1) << d.report();
        EXPECT_EQ(d.session->cancels[0].type, eClosedByRdpProtocol);
        // In the sequence the browser is told where and how the host ended
        // it; once active the end is an ordinary one, without words.
        if (c.prefix == road.size()) {
            EXPECT_TRUE(d.session->cancels[0].details.isEmpty());
        } else {
            EXPECT_TRUE(d.session->cancels[0].details.startsWith(
                QStringLiteral("The host ended the connection at the %1 with ").arg(QLatin1String(c.step))))
                << d.session->cancels[0].details.toStdString();
        }
        EXPECT_TRUE(d.failures.isEmpty()) << "a disconnect is no failure: " << d.report();
        EXPECT_FALSE(log.contains(QStringLiteral("Incorrect RDP header"))) << log.all().toStdString();
    }
}

// A host that hangs up mid-sequence: the core's next read finds the link
// closed and reports it with the step it was in; nothing counts as success
// and nothing waits.
TEST(Sequence, HostClosingMidSequenceIsReportedWithItsStep) {
    ScriptedHost script;
    const QVector<HostPdu> all = script.wholeSequence();
    for (int cut = 0; cut < all.size(); ++cut) {
        SCOPED_TRACE(cut);
        SequenceDriver d;
        ScriptedHost h;
        connectClient(d);
        deliver(d, h, all.mid(0, cut), Delivery::WholePdus);
        h.observe(d.session->host.sent);
        const QByteArray next = h.wire(all[cut]);
        d.arrive(next.left(next.size() / 2));  // and half of the next PDU
        ASSERT_FALSE(d.ended()) << d.report();
        EXPECT_FALSE(d.active());
        d.hostClosed();
        EXPECT_TRUE(d.ended()) << d.report();
        EXPECT_TRUE(d.session->slot.empty()) << d.report();
        EXPECT_EQ(d.session->connected, 0);
        EXPECT_TRUE(d.reasons().contains(QStringLiteral("closed the connection"))) << d.report();
        if (cut == 0) {
            // Still negotiating: the negotiation's own end reason.
            ASSERT_EQ(d.session->cancels.size(), 1) << d.report();
            EXPECT_EQ(d.session->cancels[0].type, eRdpNegotiationError);
            EXPECT_TRUE(d.session->cancels[0].details.startsWith(QStringLiteral("NEGO_STATE_RDP")));
        } else {
            ASSERT_EQ(d.failures.size(), 1) << d.report();
            ASSERT_EQ(d.session->stateMessages.size(), 1) << d.report();
            EXPECT_EQ(d.session->stateMessages[0].type, eClosedByRdpProtocol);
        }
    }
}

TEST(Sequence, ConnectInitialThatCannotBeSentFailsTheResumedStep) {
    SequenceDriver d;
    connectClient(d);
    d.session->host.failSends = true;
    d.arrive(connectionConfirm());
    EXPECT_TRUE(d.ended()) << d.report();
    EXPECT_TRUE(d.session->slot.empty());
    EXPECT_EQ(d.session->connected, 0);
    EXPECT_TRUE(d.reasons().contains(QStringLiteral("MCS Connect Initial"))) << d.report();
}

TEST(Sequence, StartWithoutChannelManagerEndsTheSession) {
    SequenceDriver d;
    d.context->channels.reset();
    connectClient(d);
    ASSERT_EQ(d.failures.size(), 1) << "rdpc_connect answers false";
    ASSERT_EQ(d.session->cancels.size(), 1);
    EXPECT_EQ(d.session->cancels[0].type, eClosedByRdpProtocol);
    EXPECT_EQ(d.session->cancels[0].details,
              QStringLiteral("Corvan Portavo version 3 can't connect to older version of Ferrow Server"));
    EXPECT_TRUE(d.session->host.sent.isEmpty());
}

TEST(Sequence, JapaneseImeLayoutForcesItsKeyboardType) {
    SequenceDriver d;
    auto settings = d.rdp->settings();
    settings->KeyboardLayout = 0xE0010411;
    settings->KeyboardType = 4;
    settings->KeyboardSubType = 0;
    settings->KeyboardFunctionKey = 24;
    d.start();
    EXPECT_EQ(settings->KeyboardType, 7u);
    EXPECT_EQ(settings->KeyboardSubType, 2u);
    EXPECT_EQ(settings->KeyboardFunctionKey, 12u);
}

TEST(Sequence, AutoLogonNeedsBothUserAndPassword) {
    const struct {
        const char* user;
        const char* password;
        bool autoLogon;
    } cases[] = {{"alice", "secret", true}, {"alice", "", false}, {"", "secret", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        SequenceDriver d;
        d.rdp->settings()->Username = QString::fromLatin1(c.user);
        d.rdp->settings()->Password = QString::fromLatin1(c.password);
        d.start();
        d.arrive(connectionConfirm());
        EXPECT_EQ(d.rdp->settings()->AutoLogonEnabled, c.autoLogon);
    }
}

// ---------------------------------------------------------------- licence file names

TEST(LicenseFileName, OnlyPlainNamesInsideTheDataFolder) {
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"license.user.desk01", true},
        {"license.dev.0a1b.host.example", true},
        {"license.user.", false},           // no machine name
        {"license.dev..host", false},        // no hardware id
        {"license.user.../etc/passwd", false},
        {"license.user...", false},
        {"license.user.a/b", false},
        {"license.user.a\\b", false},
        {"license.dev.0a1b..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(license_file_name_is_safe(QString::fromLatin1(c.name)), c.safe);
    }
    EXPECT_FALSE(license_file_name_is_safe(QStringLiteral("license.user.a") + QChar(0) + QStringLiteral("b")));
}

// A refused licence PDU deletes the licence: with a host-chosen machine
// name of ".." nothing outside the data folder may be touched.
TEST(LicenseFileName, RefusedLicencePduDeletesNothingOutsideTheFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("data")));
    QFile outside(root.filePath(QStringLiteral("license.user.")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    QFile victim(root.filePath(QStringLiteral("keep")));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.close();

    for (const char* machine : {"..", "../keep", ""}) {
        SCOPED_TRACE(machine);
        SequenceDriver d;
        ScriptedHost h;
        d.session->dataFolder = root.filePath(QStringLiteral("data"));
        d.rdp->settings()->LicenseClientMachineName = QString::fromLatin1(machine);
        connectClient(d);
        QVector<HostPdu> pdus = h.wholeSequence().mid(0, 5);
        pdus.append(HostPdu::licensing(bytes({0xFF})));
        deliver(d, h, pdus, Delivery::WholePdus);
        EXPECT_TRUE(d.ended());
    }
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("keep"))));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("license.user."))));
}

}  // namespace
