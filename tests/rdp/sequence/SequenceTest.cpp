// The whole client connection sequence against a scripted host: what the
// client sends at each step, parking and resuming between arrivals, the
// channel joins, licensing aborted, PDUs out of sequence, re-activation,
// and that every failure reaches the session as a failure, never as
// success.

#include "ScriptedHost.h"
#include "SequenceDriver.h"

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

void deliver(SequenceDriver& d, const QVector<QByteArray>& pdus, Delivery how) {
    if (how == Delivery::AllAtOnce) {
        QByteArray all;
        for (const QByteArray& p : pdus)
            all += p;
        d.arrive(all);
        return;
    }
    for (const QByteArray& p : pdus) {
        if (how == Delivery::WholePdus) {
            d.arrive(p);
            continue;
        }
        for (char c : p)
            d.arrive(QByteArray(1, c));
    }
}

struct SentPdus {
    QVector<ClientPdu> pdus;
    // The share data PDUs on the I/O channel as (pduType2, body).
    QVector<std::pair<int, QByteArray>> dataPdus() const {
        QVector<std::pair<int, QByteArray>> out;
        for (const ClientPdu& p : pdus) {
            const QByteArray& b = p.body;
            if (p.channelId != 1003 || b.size() < 18 || (get16(b, 2) & 0x0F) != 7)
                continue;
            out.append({static_cast<uint8_t>(b[14]), b.mid(18)});
        }
        return out;
    }
    int countShareControl(int type) const {
        int n = 0;
        for (const ClientPdu& p : pdus)
            if (p.channelId == 1003 && p.body.size() >= 6 && !(p.securityFlags & 0x00C1) &&
                static_cast<int>(get16(p.body, 2) & 0x0F) == type)
                ++n;
        return n;
    }
};

SentPdus readSent(SequenceDriver& d, int from = 0) {
    ClientPduReader reader(*d.rdp);
    SentPdus out;
    const QVector<QByteArray>& sent = d.session->host.sent;
    for (int i = 0; i < sent.size(); ++i) {
        ClientPdu p = reader.read(sent[i]);
        if (i >= from)
            out.pdus.append(p);
    }
    return out;
}

void connectClient(SequenceDriver& d) {
    auto settings = d.rdp->settings();
    settings->Username = QStringLiteral("alice");
    settings->Password = QStringLiteral("secret");
    d.start();
}

// ---------------------------------------------------------------- the whole road
//
// Every scripted Demand Active carries each set the client reads at its
// minimum length, the pointer set in its 8-byte form.

TEST(Sequence, ReachesTheActiveStateHoweverTheBytesArrive) {
    for (Delivery how : {Delivery::WholePdus, Delivery::ByteByByte, Delivery::AllAtOnce}) {
        SCOPED_TRACE(static_cast<int>(how));
        SequenceDriver d;
        connectClient(d);
        ASSERT_FALSE(d.session->slot.empty()) << "the start parks for the Connection Confirm";
        ASSERT_EQ(d.session->host.sent.size(), 1) << "the X.224 Connection Request";
        deliver(d, wholeSequence(), how);
        EXPECT_TRUE(d.active()) << d.report();
        EXPECT_EQ(d.session->connected, 1) << d.report();
        EXPECT_TRUE(d.failures.isEmpty() && d.session->cancels.isEmpty()) << d.report();
        EXPECT_EQ(d.rdp->license->state, LICENSE_STATE_COMPLETED);
        EXPECT_EQ(d.rdp->finalizeScPdus, uint32_t(FINALIZE_SC_COMPLETE));
        EXPECT_TRUE(d.session->slot.empty());
        EXPECT_EQ(d.session->preConnects, 1);
        EXPECT_EQ(d.session->postConnects, 1);
    }
}

// The client's side of the road, PDU by PDU, with the finalization bodies.
TEST(Sequence, ClientSendsEachStepInOrderWithTheFinalizationBodies) {
    SequenceDriver d;
    connectClient(d);
    deliver(d, wholeSequence(), Delivery::WholePdus);
    ASSERT_TRUE(d.active()) << d.report();

    const SentPdus sent = readSent(d);
    const QVector<QByteArray>& raw = d.session->host.sent;
    ASSERT_EQ(raw.size(), 14);
    EXPECT_EQ(static_cast<uint8_t>(raw[0][5]), 0xE0) << "X.224 Connection Request";
    EXPECT_EQ(raw[1].mid(7, 2).toHex(), QByteArray("7f65")) << "MCS Connect-Initial";
    EXPECT_EQ(raw[2].toHex(), QByteArray("0300000c02f0800401000100")) << "Erect Domain Request";
    EXPECT_EQ(raw[3].toHex(), QByteArray("0300000802f08028")) << "Attach User Request";
    EXPECT_EQ(raw[4].toHex(), QByteArray("0300000c02f08038000603ef")) << "join of the user channel 1007";
    EXPECT_EQ(raw[5].toHex(), QByteArray("0300000c02f08038000603eb")) << "join of the I/O channel";
    EXPECT_EQ(sent.pdus[6].securityFlags, SEC_EXCHANGE_PKT) << "the security exchange";
    EXPECT_TRUE(sent.pdus[7].securityFlags & SEC_INFO_PKT) << "Client Info";
    const uint32_t infoFlags = get32(sent.pdus[7].body, 4);
    EXPECT_EQ(infoFlags & 0x33u, 0x33u);
    EXPECT_TRUE(infoFlags & INFO_AUTOLOGON) << "user and password given under standard security";
    EXPECT_EQ(sent.countShareControl(3), 1) << "one Confirm Active";
    // Every encrypted PDU carries the salted MAC by default, numbered from 0.
    for (int i = 7; i < sent.pdus.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sent.pdus[i].securityFlags & SEC_SECURE_CHECKSUM);
        EXPECT_TRUE(sent.pdus[i].macValid);
    }

    const auto data = sent.dataPdus();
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

TEST(Sequence, ChannelsAreJoinedOneAfterAnotherInListOrder) {
    SequenceDriver d;
    d.addChannels({"rdpsnd", "cliprdr", "drdynvc"});
    connectClient(d);
    deliver(d, {connectionConfirm(), connectResponse({1004, 1005, 1006}), attachUserConfirm()}, Delivery::WholePdus);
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

// ---------------------------------------------------------------- the host's other PDUs

TEST(Sequence, SetErrorInfoBeforeTheDemandActiveIsProcessedInPlace) {
    SequenceDriver d;
    connectClient(d);
    QVector<QByteArray> pdus = wholeSequence();
    const int demand = pdus.size() - 5;
    pdus.insert(demand, setErrorInfo(0x0000010C));  // ERRINFO_... a licensing error code
    deliver(d, pdus.mid(0, demand + 1), Delivery::WholePdus);
    EXPECT_EQ(d.rdp->state, CS_AWAIT_DEMAND_ACTIVE) << d.report();
    EXPECT_TRUE(d.failures.isEmpty()) << d.report();
    ASSERT_FALSE(d.session->stateMessages.isEmpty()) << "the code is kept for the session's end message";
    EXPECT_EQ(d.session->stateMessages.last().code, 0x10C);
    deliver(d, pdus.mid(demand + 1), Delivery::WholePdus);
    EXPECT_TRUE(d.active()) << d.report();
}

TEST(Sequence, DeactivateAllReactivatesAndTheFirstPduInFinalizationEndsIt) {
    for (Delivery how : {Delivery::WholePdus, Delivery::ByteByByte}) {
        SCOPED_TRACE(static_cast<int>(how));
        SequenceDriver d;
        connectClient(d);
        deliver(d, wholeSequence(), Delivery::WholePdus);
        ASSERT_TRUE(d.active()) << d.report();
        const int sentBefore = d.session->host.sent.size();

        deliver(d, {deactivateAll(0x000203EA)}, how);
        EXPECT_EQ(d.rdp->state, CS_AWAIT_DEMAND_ACTIVE);
        EXPECT_EQ(d.rdp->settings()->ShareId, 0x000203EAu);
        EXPECT_FALSE(d.session->slot.empty()) << "the re-activation waits in the slot";

        // A new Demand Active, then one bitmap update: the flags kept from
        // the first activation end the finalization at once.
        deliver(d, {demandActive(minimalSets(), 0x000303EA), bitmapUpdate()}, how);
        EXPECT_TRUE(d.active()) << d.report();
        EXPECT_TRUE(d.session->slot.empty());
        EXPECT_EQ(d.updates->bitmapUpdates, 1);
        EXPECT_EQ(d.updates->resets, 2) << "the update state is reset on each Demand Active";
        EXPECT_EQ(d.session->connected, 1) << "re-activation is no second connect";
        const SentPdus again = readSent(d, sentBefore);
        EXPECT_EQ(again.countShareControl(3), 1) << "a second Confirm Active";
        EXPECT_EQ(again.dataPdus().size(), 5) << "and the client finalization again";
        EXPECT_TRUE(d.failures.isEmpty() && d.session->cancels.isEmpty()) << d.report();
    }
}

TEST(Sequence, UpdatesAfterActivationReachGraphicsDecoding) {
    SequenceDriver d;
    connectClient(d);
    deliver(d, wholeSequence(), Delivery::WholePdus);
    deliver(d, {bitmapUpdate(), bitmapUpdate()}, Delivery::AllAtOnce);
    EXPECT_EQ(d.updates->bitmapUpdates, 2);
    ASSERT_EQ(d.updates->rects.size(), 2);
    EXPECT_EQ(d.updates->rects[0].width, 64);
    EXPECT_EQ(d.updates->rects[0].height, 32);
}

// ---------------------------------------------------------------- ends

TEST(Sequence, LicensingAbortedCancelsWithTheLicenceServerTextAndStopsTheArrival) {
    SequenceDriver d;
    connectClient(d);
    QVector<QByteArray> pdus = wholeSequence();
    const int license = pdus.size() - 6;
    pdus[license] = licenseErrorAlert(0x06, 0x01);  // ERR_NO_LICENSE_SERVER, ST_TOTAL_ABORT
    deliver(d, pdus.mid(0, license), Delivery::WholePdus);
    const int sentBefore = d.session->host.sent.size();
    // The Demand Active arrives with the alert and must not be answered.
    d.arrive(pdus[license] + pdus[license + 1]);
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
    QVector<QByteArray> pdus;
};

// Each of these leaves the sequence unable to go on: the session must get a
// failure report (or a cancel), never the connected report, and no step
// may stay parked as if waiting for more.
TEST(Sequence, BrokenHostAnswersEndInAFailureReport) {
    const QByteArray garbageTpkt = tpkt(bytes({2, 0xF0, 0x80, 0x99, 0x99}));
    const FailureCase cases[] = {
        {"Connect Response unreadable", {connectionConfirm(), garbageTpkt}},
        {"Attach User Confirm unreadable", {connectionConfirm(), connectResponse({}), garbageTpkt}},
        {"join confirm for another channel",
         {connectionConfirm(), connectResponse({}), attachUserConfirm(), channelJoinConfirm(1003)}},
        {"join confirm for the wrong I/O channel",
         {connectionConfirm(), connectResponse({}), attachUserConfirm(), channelJoinConfirm(kUserId),
          channelJoinConfirm(1004)}},
        {"licensing PDU refused",
         {connectionConfirm(), connectResponse({}), attachUserConfirm(), channelJoinConfirm(kUserId),
          channelJoinConfirm(1003), onChannel(1003, 0x0080, bytes({0xFF}))}},
        {"share control PDU in state 8 that is no Demand Active",
         [] {
             QVector<QByteArray> p = wholeSequence().mid(0, 6);
             p.append(onIoChannel(shareControl(3, QByteArray(8, '\0'))));
             return p;
         }()},
        {"broken PDU during re-activation",
         [] {
             QVector<QByteArray> p = wholeSequence();
             p.append(deactivateAll());
             p.append(onIoChannel(shareControl(1, QByteArray(3, '\0'))));
             return p;
         }()},
        {"Disconnect Provider Ultimatum during licensing",
         {connectionConfirm(), connectResponse({}), attachUserConfirm(), channelJoinConfirm(kUserId),
          channelJoinConfirm(1003), x224Data(bytes({0x21, 0x80}))}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceDriver d;
        connectClient(d);
        deliver(d, c.pdus, Delivery::WholePdus);
        EXPECT_TRUE(d.ended()) << d.report();
        // Only the re-activation case was connected before it broke.
        EXPECT_LE(d.session->connected, 1) << d.report();
        if (d.session->connected == 1) {
            EXPECT_FALSE(d.active()) << d.report();
        }
    }
}

// A host that hangs up mid-sequence: the session's lost connection is the
// report, the core has reported nothing as success and waits for nothing.
TEST(Sequence, HostClosingMidSequenceLeavesNoSuccess) {
    const QVector<QByteArray> all = wholeSequence();
    for (int cut = 1; cut < all.size(); ++cut) {
        SCOPED_TRACE(cut);
        SequenceDriver d;
        connectClient(d);
        QVector<QByteArray> part = all.mid(0, cut);
        part.append(all[cut].left(all[cut].size() / 2));  // and half of the next PDU
        deliver(d, part, Delivery::WholePdus);
        EXPECT_FALSE(d.ended()) << d.report();
        EXPECT_FALSE(d.active());
        d.hostClosed();
        EXPECT_EQ(d.session->connected, 0);
        ASSERT_EQ(d.failures.size(), 1);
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
        d.session->dataFolder = root.filePath(QStringLiteral("data"));
        d.rdp->settings()->LicenseClientMachineName = QString::fromLatin1(machine);
        connectClient(d);
        deliver(d,
                {connectionConfirm(), connectResponse({}), attachUserConfirm(), channelJoinConfirm(kUserId),
                 channelJoinConfirm(1003), onChannel(1003, 0x0080, bytes({0xFF}))},
                Delivery::WholePdus);
        EXPECT_TRUE(d.ended());
    }
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("keep"))));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("license.user."))));
}

}  // namespace
