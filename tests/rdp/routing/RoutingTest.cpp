// Receive routing of slow-path and fast-path PDUs: every PDU type reaches
// its consumer, hostile headers fail the PDU, and pass-through mode hands
// the raw PDU on.

#include "RoutingFakes.h"

#include "rdp/core/Headers.h"
#include "rdp/core/Security.h"
#include "rdp/crypto/crypto.h"
#include "rdp/core/Transport.h"

#include <gtest/gtest.h>

namespace {

class RdpRouting : public RoutingFixture {};

TEST_F(RdpRouting, EveryDataPduTypeReachesItsConsumer) {
    struct Case {
        int pduType2;
        const char* consumer;
        bool sequenceHandler;
    };
    const Case cases[] = {
        {2, "update_recv", false},      {20, "control", true},        {27, "pointer", false},
        {31, "synchronize", true},      {34, "play_sound", false},    {40, "font_map", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pduType2);
        update->calls.clear();
        sequence.clear();
        const QByteArray body = bytes({0xAA, c.pduType2, 0xBB});
        EXPECT_EQ(route(mcsPdu(shareData(c.pduType2, body))), RDP_PROCESS_DONE);
        const QVector<Call>& seen = c.sequenceHandler ? sequence : update->calls;
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen[0], (Call{QString::fromLatin1(c.consumer), body}));
    }
}

TEST_F(RdpRouting, SessionInfoPdusReachTheSession) {
    // Set Error Info and a Save Session Info (plain notify) are consumed here.
    EXPECT_EQ(route(mcsPdu(shareData(47, le32(0x1192)))), RDP_PROCESS_DONE);
    EXPECT_EQ(texts(session->stateMessages), QStringList{QStringLiteral("7||4498")});
    EXPECT_EQ(route(mcsPdu(shareData(38, le32(2) + QByteArray(576, 0)))), RDP_PROCESS_DONE);
    EXPECT_EQ(session->clears, 1);
}

TEST_F(RdpRouting, ConsumerFailureFailsThePdu) {
    update->ok = false;
    EXPECT_EQ(route(mcsPdu(shareData(2, bytes({1, 2})))), RDP_PROCESS_FAILED);
    sequenceOk = false;
    EXPECT_EQ(route(mcsPdu(shareData(20, bytes({1, 2})))), RDP_PROCESS_FAILED);
}

TEST_F(RdpRouting, UnknownDataPduIsLoggedByNameAndSkipped) {
    LogCapture log;
    EXPECT_EQ(route(mcsPdu(shareData(36, QByteArray()))), RDP_PROCESS_DONE);
    EXPECT_TRUE(log.contains(QStringLiteral("0x24 Shutdown Request length: 0")));
    EXPECT_TRUE(update->calls.isEmpty());
}

TEST_F(RdpRouting, SeveralSharePdusInOneTpktAreHandledInOrder) {
    // An unknown share control type and a flow-control PDU in between are
    // skipped; 3 trailing bytes are ignored.
    const QByteArray flow = le16(0x8000) + bytes({0x42, 0x00, 0x01, 0x02}) + le16(1002);
    const QByteArray pdus = shareData(31, bytes({1})) + shareControl(5, bytes({9, 9})) + flow +
                            shareData(20, bytes({2})) + bytes({0, 0, 0});
    EXPECT_EQ(route(mcsPdu(pdus)), RDP_PROCESS_DONE);
    ASSERT_EQ(sequence.size(), 2);
    EXPECT_EQ(sequence[0], (Call{QStringLiteral("synchronize"), bytes({1})}));
    EXPECT_EQ(sequence[1], (Call{QStringLiteral("control"), bytes({2})}));
    EXPECT_EQ(rdp->settings()->PduSource, 1002u);
}

TEST_F(RdpRouting, ConsumersSeeOnlyTheirOwnPdu) {
    // A data PDU's consumer may read everything it is given: that must end
    // at its totalLength, not run into the next PDU.
    const QByteArray pdus = shareData(2, bytes({1, 2})) + shareData(27, bytes({3}));
    EXPECT_EQ(route(mcsPdu(pdus)), RDP_PROCESS_DONE);
    ASSERT_EQ(update->calls.size(), 2);
    EXPECT_EQ(update->calls[0].data, bytes({1, 2}));
    EXPECT_EQ(update->calls[1].data, bytes({3}));
}

TEST_F(RdpRouting, BrokenShareControlLengthsFailInsteadOfLooping) {
    // totalLength 0 once made the loop stand still; 5 has no room for the
    // pduSource; 200 runs past the PDU; a flow-control PDU needs 8 bytes.
    const QByteArray cases[] = {
        le16(0) + le16(0x17) + le16(1002) + bytes({0, 0}),
        le16(5) + le16(0x17) + le16(1002) + bytes({0, 0}),
        le16(200) + le16(0x17) + le16(1002) + bytes({0, 0}),
        le16(0x8000) + bytes({0x42, 0x00}),
    };
    for (const QByteArray& body : cases) {
        SCOPED_TRACE(body.toHex().constData());
        EXPECT_EQ(route(mcsPdu(body)), RDP_PROCESS_FAILED);
    }
}

TEST_F(RdpRouting, CompressedDataPduIsDecompressedBeforeDispatch) {
    bulk->output = bytes({7, 7, 7, 7});
    const QByteArray compressed = bytes({0xC0, 0xFF, 0xEE});
    // compressedLength counts the 18 header bytes in front of the data.
    const QByteArray pdu = shareData(2, compressed + bytes({0x55}), 0x21, 18 + compressed.size());
    EXPECT_EQ(route(mcsPdu(pdu)), RDP_PROCESS_DONE);
    ASSERT_EQ(bulk->inputs.size(), 1);
    EXPECT_EQ(bulk->inputs[0], compressed);
    EXPECT_EQ(bulk->lastFlags, 0x21u);
    ASSERT_EQ(update->calls.size(), 1);
    EXPECT_EQ(update->calls[0].data, bulk->output);
}

TEST_F(RdpRouting, CompressedLengthsThatDoNotFitFailWithoutDecompressing) {
    struct Case {
        int compressedLength;
        const char* why;
    };
    const Case cases[] = {{17, "below the 18 header bytes"}, {0, "zero"}, {18 + 10, "beyond the PDU"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(route(mcsPdu(shareData(2, bytes({1, 2, 3}), 0x20, c.compressedLength))), RDP_PROCESS_FAILED);
    }
    EXPECT_TRUE(bulk->inputs.isEmpty());
    EXPECT_TRUE(update->calls.isEmpty());
}

TEST_F(RdpRouting, FailedSlowPathDecompressionFailsThePdu) {
    bulk->ok = false;
    EXPECT_EQ(route(mcsPdu(shareData(2, bytes({1, 2}), 0x20, 20))), RDP_PROCESS_FAILED);
    EXPECT_TRUE(update->calls.isEmpty());
}

TEST_F(RdpRouting, ShareControlTypesOfTheSequence) {
    EXPECT_EQ(route(mcsPdu(shareControl(6, bytes({1, 2, 3, 4})))), RDP_PROCESS_DONE);
    EXPECT_EQ(route(mcsPdu(shareControl(10, bytes({5, 6})))), RDP_PROCESS_DONE);
    ASSERT_EQ(sequence.size(), 2);
    EXPECT_EQ(sequence[0], (Call{QStringLiteral("deactivate_all"), bytes({1, 2, 3, 4})}));
    EXPECT_EQ(sequence[1], (Call{QStringLiteral("redirection"), bytes({5, 6})}));

    // A re-activation step that parked makes the PDU answer -1, so the outer
    // receive loop stops and leaves the slot alone.
    parkOnDeactivate = true;
    EXPECT_EQ(route(mcsPdu(shareControl(6, bytes({1})))), RDP_PROCESS_FAILED);
    EXPECT_FALSE(session->slot.empty());
}

TEST_F(RdpRouting, NothingBehindAReactivationIsRead) {
    // The re-activation reads the host's next PDUs into the receive stream
    // this PDU came in; here it overwrites the PDU that followed the
    // Deactivate All, which must not then be read as this PDU's.
    QByteArray buffer = mcsPdu(shareControl(6, bytes({1, 2, 3, 4})) + shareControl(10, bytes({5, 6})));
    char* raw = buffer.data();
    const int size = buffer.size();
    duringDeactivate = [raw, size] { std::memset(raw + size - 2, 7, 2); };
    EXPECT_EQ(route(buffer), RDP_PROCESS_DONE);
    EXPECT_EQ(sequence, QVector<Call>{(Call{QStringLiteral("deactivate_all"), bytes({1, 2, 3, 4})})});
}

TEST_F(RdpRouting, OtherChannelsGoToChannelProcessing) {
    EXPECT_EQ(route(mcsPdu(bytes({0x10, 0, 0, 0, 0xAB}), 1004)), RDP_PROCESS_DONE);
    ASSERT_EQ(channels->calls.size(), 1);
    EXPECT_EQ(channels->calls[0], (Call{QStringLiteral("1004"), bytes({0x10, 0, 0, 0, 0xAB})}));
    channels->ok = false;
    EXPECT_EQ(route(mcsPdu(bytes({1}), 1004)), RDP_PROCESS_FAILED);
}

TEST_F(RdpRouting, DisconnectProviderUltimatumCancelsTheSession) {
    // Reason rn-user-requested (3): low bit of the choice byte, high bit of the next.
    const QByteArray ultimatum = bytes({3, 0, 0, 9, 2, 0xF0, 0x80, (8 << 2) | 1, 0x80});
    LogCapture log;
    EXPECT_EQ(route(ultimatum), RDP_PROCESS_DONE);
    // Before the connection is active the details say how it ended.
    EXPECT_EQ(texts(session->cancels), QStringList{QStringLiteral("7|The host ended the connection at the start with an "
                                                                  "MCS Disconnect Provider Ultimatum (reason 3).|0")});
    EXPECT_TRUE(log.contains(QStringLiteral("RDP Disconnect reason: 3")));

    // Without the second byte the reason is read from the choice byte
    // alone, and nothing behind the PDU is read (route() hands over an
    // exactly sized buffer).
    session->cancels.clear();
    EXPECT_EQ(route(bytes({3, 0, 0, 8, 2, 0xF0, 0x80, (8 << 2) | 1})), RDP_PROCESS_DONE);
    EXPECT_EQ(texts(session->cancels), QStringList{QStringLiteral("7|The host ended the connection at the start with an "
                                                                  "MCS Disconnect Provider Ultimatum (reason 2).|0")});
    EXPECT_TRUE(log.contains(QStringLiteral("RDP Disconnect reason: 2")));
}

// An X.224 Disconnect Request (ITU-T X.224 13.5) is the host's disconnect
// too: the session ends as a disconnect, the PDU is no routing failure, and
// a request cut short after its code is read no further than it goes.
TEST_F(RdpRouting, X224DisconnectRequestEndsTheSessionAsADisconnect) {
    const QByteArray cases[] = {
        tpkt(bytes({6, 0x80, 0, 0, 0x12, 0x34, 0})),  // with DST-REF, SRC-REF and the reason
        tpkt(bytes({6, 0x80})),                         // cut after the code
    };
    for (const QByteArray& pdu : cases) {
        SCOPED_TRACE(pdu.toHex().constData());
        session->cancels.clear();
        LogCapture log;
        EXPECT_EQ(route(pdu), RDP_PROCESS_DONE);
        EXPECT_EQ(texts(session->cancels).size(), 1);
        EXPECT_TRUE(texts(session->cancels).value(0).startsWith(
            QStringLiteral("7|The host ended the connection at the start with an X.224 Disconnect Request (reason ")))
            << texts(session->cancels).join(' ').toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Incorrect RDP header"))) << log.all().toStdString();
    }
}

TEST_F(RdpRouting, BrokenLowerHeadersFail) {
    const QByteArray good = mcsPdu(shareData(2, bytes({1})));
    QByteArray wrongDomainPdu = good;
    wrongDomainPdu[7] = static_cast<char>(25 << 2);
    QByteArray longMcsLength = good;
    longMcsLength[13] = static_cast<char>(0x7F);
    const QByteArray cases[] = {wrongDomainPdu, longMcsLength, good.left(12), bytes({3, 0, 0, 7, 2, 0xF0, 0x80})};
    for (const QByteArray& pdu : cases) {
        SCOPED_TRACE(pdu.toHex().constData());
        EXPECT_EQ(route(pdu), RDP_PROCESS_FAILED);
    }
    EXPECT_TRUE(update->calls.isEmpty());
}

TEST_F(RdpRouting, FastPathPdusGoToTheFastPath) {
    EXPECT_EQ(route(fastPathPdu(fastPathUpdate(5, 0, QByteArray()))), RDP_PROCESS_DONE);
    EXPECT_EQ(update->cursors, QStringList{QStringLiteral("null")});
}

TEST_F(RdpRouting, OutOfSequencePdus) {
    auto outOfSequence = [this](const QByteArray& body) {
        wStream s(body.constData(), static_cast<uint32_t>(body.size()));
        return routing->rdp_recv_out_of_sequence_pdu(&s);
    };
    EXPECT_TRUE(outOfSequence(le16(0x8000) + bytes({0x41, 0, 0, 0}) + le16(1002)));
    EXPECT_TRUE(outOfSequence(shareData(31, bytes({1}))));
    EXPECT_TRUE(outOfSequence(shareControl(10, bytes({1, 2}))));
    EXPECT_FALSE(outOfSequence(shareControl(1, bytes({1, 2}))));
    EXPECT_FALSE(outOfSequence(le16(0) + le16(0x17)));
    ASSERT_EQ(sequence.size(), 2);
    EXPECT_EQ(sequence[1].name, QStringLiteral("redirection"));
}

TEST_F(RdpRouting, EncryptedPduSentByUsComesBackThroughTheSecurityStep) {
    // Both directions keyed alike, so what the engine sends it can receive:
    // the 12-byte security header, the MAC over the body and the MCS length
    // less the security header must agree on both sides.
    for (size_t i = 0; i < 16; ++i)
        rdp->security.encryptKey[i] = rdp->security.decryptKey[i] = rdp->security.signKey[i] = static_cast<uint8_t>(0x30 + i);
    rdp->security.rc4KeyLength = 16;
    rdp->security.rc4EncryptKey.reset(crypto_rc4_init(rdp->security.encryptKey.data(), 16));
    rdp->security.rc4DecryptKey.reset(crypto_rc4_init(rdp->security.decryptKey.data(), 16));
    rdp->security.doCrypt = 1;
    rdp->security.doSecureChecksum = 1;
    rdp->settings()->Encryption = true;
    rdp->settings()->EncryptionMethods = ENCRYPTION_METHOD_128BIT;

    for (const QByteArray& body : {bytes({0x21, 0x22, 0x23}), QByteArray(200, '\x44')}) {
        wStream* s = rdp_data_pdu_init(*rdp);
        Stream_Put_Bytes(s, body.constData(), static_cast<size_t>(body.size()));
        ASSERT_TRUE(rdp_send_data_pdu(*rdp, s, 2));
        QByteArray wire = session->host.sent.takeLast();
        EXPECT_EQ(wire.mid(15, 2), le16(SEC_ENCRYPT | SEC_SECURE_CHECKSUM));
        EXPECT_FALSE(wire.contains(body));
        wire[7] = static_cast<char>(26 << 2);  // as the host would send it: Send Data Indication
        update->calls.clear();
        EXPECT_EQ(route(wire), RDP_PROCESS_DONE);
        ASSERT_EQ(update->calls.size(), 1);
        EXPECT_EQ(update->calls[0].data, body);
    }

    // One flipped byte of the body fails the MAC check.
    wStream* s = rdp_data_pdu_init(*rdp);
    Stream_Put_U32(s, 0x01020304);
    ASSERT_TRUE(rdp_send_data_pdu(*rdp, s, 2));
    QByteArray wire = session->host.sent.takeLast();
    wire[7] = static_cast<char>(26 << 2);
    wire[wire.size() - 1] = static_cast<char>(wire[wire.size() - 1] ^ 0x01);
    EXPECT_EQ(route(wire), RDP_PROCESS_FAILED);
}

// ---- pass-through mode -------------------------------------------------------------

class RdpPassThroughRouting : public RoutingFixture {
protected:
    void SetUp() override {
        RoutingFixture::SetUp();
        rdp->passThrough = true;
        session->state.SoundOutputChannelId = 1005;
    }
};

TEST_F(RdpPassThroughRouting, WhatTheServerKeepsAndWhatGoesToTheBrowser) {
    struct Case {
        const char* what;
        QByteArray pdu;
        int result;
    };
    const Case cases[] = {
        {"update data PDU", mcsPdu(shareData(2, bytes({1}))), RDP_PROCESS_DONE},
        {"pointer data PDU", mcsPdu(shareData(27, bytes({1}))), RDP_PROCESS_DONE},
        {"kept static channel", mcsPdu(bytes({1, 2, 3, 4, 5}), 1005), RDP_PROCESS_DONE},
        {"save session info", mcsPdu(shareData(38, le32(2) + QByteArray(576, 0))), RDP_PROCESS_FORWARD},
        {"control data PDU", mcsPdu(shareData(20, bytes({1}))), RDP_PROCESS_FORWARD},
        {"other channel", mcsPdu(bytes({1, 2, 3, 4, 5}), 1004), RDP_PROCESS_FORWARD},
        {"deactivate all", mcsPdu(shareControl(6, bytes({1}))), RDP_PROCESS_FORWARD},
        {"broken lower headers", bytes({3, 0, 0, 9, 2, 0xF0, 0x80, 0x64, 0}), RDP_PROCESS_FORWARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(route(c.pdu), c.result);
    }
    EXPECT_EQ(update->calls.size(), 2);
    EXPECT_EQ(channels->calls.size(), 1);
    EXPECT_TRUE(sequence.isEmpty());
    EXPECT_EQ(session->clears, 0);
}

TEST_F(RdpPassThroughRouting, DemandActiveResetsTheUpdateStateAndIsForwarded) {
    EXPECT_EQ(route(mcsPdu(shareControl(1, bytes({1, 2})))), RDP_PROCESS_FORWARD);
    ASSERT_EQ(update->calls.size(), 1);
    EXPECT_EQ(update->calls[0].name, QStringLiteral("reset_state"));
}

TEST_F(RdpPassThroughRouting, TheTransportHandsForwardedPdusToTheBrowserRaw) {
    // The whole road: arrival, framing, routing in state 11, raw to the browser.
    const QByteArray forwarded = mcsPdu(shareData(20, bytes({1, 2})));
    const QByteArray consumed = mcsPdu(shareData(2, bytes({3})));
    rdp->rdp_set_blocking_mode(false);
    rdp->SetConnectionState(CS_PASS_THROUGH);
    session->host.arrive(forwarded + consumed);
    EXPECT_EQ(rdp->rdp_check_fds(), forwarded.size());
    EXPECT_EQ(rdp->rdp_check_fds(), consumed.size());
    EXPECT_EQ(session->browser->nativeRdp, QVector<QByteArray>{forwarded});
    ASSERT_EQ(update->calls.size(), 1);
    EXPECT_EQ(update->calls[0].data, bytes({3}));
}

}  // namespace
