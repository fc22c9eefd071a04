// Fast-path output receive: dispatch of every update code, reassembly of
// fragmented updates across PDUs, decompression, and refusal of what does
// not fit.

#include "RoutingFakes.h"

#include "rdp/core/FastPath.h"

#include <gtest/gtest.h>

namespace {

class RdpFastPath : public RoutingFixture {
protected:
    int receive(const QByteArray& pdu) {
        wStream s(pdu.constData(), static_cast<uint32_t>(pdu.size()));
        return routing->fastpath().rdp_recv_fastpath_pdu(&s);
    }
    QStringList names() const {
        QStringList out;
        for (const Call& c : update->calls)
            out << c.name;
        return out;
    }
};

TEST_F(RdpFastPath, EveryUpdateCodeReachesItsConsumer) {
    struct Case {
        int code;
        QByteArray data;
        QStringList calls;
        QStringList cursors;
    };
    const QByteArray payload = bytes({0xDE, 0xAD});
    const Case cases[] = {
        {0, le16(3) + payload, {"orders"}, {}},
        {1, le16(1) + payload, {"read_bitmap", "BitmapUpdate"}, {}},
        {2, le16(2) + payload, {"read_palette", "Palette"}, {}},
        {3, bytes({0, 0}), {"Synchronize"}, {}},
        {4, payload, {"surfcmds"}, {}},
        {5, QByteArray(), {}, {"null"}},
        {6, QByteArray(), {}, {"default"}},
        {8, payload, {"read_position", "PointerPosition"}, {}},
        {9, payload, {"read_color", "PointerColor"}, {}},
        {10, payload, {"read_cached", "PointerCached"}, {}},
        {11, payload, {"read_new", "PointerNew"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        update->calls.clear();
        update->cursors.clear();
        EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(c.code, 0, c.data))), 0);
        EXPECT_EQ(names(), c.calls);
        EXPECT_EQ(update->cursors, c.cursors);
    }
}

// A bitmap or palette update repeats its code as updateType: another
// type is no such update, refused as a reader failure would be.
TEST_F(RdpFastPath, AnUpdateTypeThatIsNotTheCodesFailsThePdu) {
    for (const auto& c : {std::make_pair(1, 7), std::make_pair(1, 2), std::make_pair(2, 1)}) {
        SCOPED_TRACE(c.first * 100 + c.second);
        update->calls.clear();
        EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(c.first, 0, le16(uint32_t(c.second)) + bytes({1})))), -1);
        EXPECT_TRUE(update->calls.isEmpty());
    }
}

TEST_F(RdpFastPath, ReaderFailuresFailThePdu) {
    update->ok = false;
    for (int code : {0, 1, 2, 4, 8, 9, 10, 11}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(code, 0, le16(1) + bytes({1})))), -1);
    }
    EXPECT_EQ(update->beginPaints, update->endPaints);
}

TEST_F(RdpFastPath, OrdersCarryTheirCountAndSurfaceCommandsTheirSize) {
    EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(0, 0, le16(0x0102) + bytes({9})))), 0);
    EXPECT_EQ(update->lastCount, 0x0102);
    EXPECT_EQ(update->calls.last().data, bytes({9}));
    EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(4, 0, bytes({1, 2, 3, 4, 5})))), 0);
    EXPECT_EQ(update->lastCount, 5);
}

TEST_F(RdpFastPath, UnknownCodeIsSkippedAndTheNextUpdateHandled) {
    // Also: a handler that reads less than its size does not shift the next
    // update, and 2 bytes of padding end the PDU without error.
    LogCapture log;
    const QByteArray updates = fastPathUpdate(7, 0, bytes({1, 2, 3})) + fastPathUpdate(3, 0, bytes({0, 0, 0, 0})) +
                               fastPathUpdate(6, 0, QByteArray()) + bytes({0, 0});
    EXPECT_EQ(receive(fastPathPdu(updates)), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("unknown updateCode 7")));
    EXPECT_EQ(names(), QStringList{QStringLiteral("Synchronize")});
    EXPECT_EQ(update->cursors, QStringList{QStringLiteral("default")});
    EXPECT_EQ(update->beginPaints, 1);
    EXPECT_EQ(update->endPaints, 1);
}

TEST_F(RdpFastPath, FragmentsAcrossPdusAreDispatchedOnceWhenComplete) {
    EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(1, 2, le16(1) + bytes({1})))), 0);
    EXPECT_EQ(routing->fastpath().fragmentation(), FASTPATH_FRAGMENT_FIRST);
    EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(1, 3, bytes({2, 3})))), 0);
    EXPECT_TRUE(update->calls.isEmpty());
    EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(1, 1, bytes({4})))), 0);
    EXPECT_EQ(routing->fastpath().fragmentation(), -1);
    ASSERT_EQ(names(), (QStringList{"read_bitmap", "BitmapUpdate"}));
    EXPECT_EQ(update->calls[0].data, bytes({1, 2, 3, 4}));
}

TEST_F(RdpFastPath, FragmentsInTheWrongStateAreRefused) {
    struct Case {
        bool open;  // a fragmented update is open before the fragment
        int fragmentation;
        const char* warning;
    };
    const Case cases[] = {
        {false, 3, "Unexpected FASTPATH_FRAGMENT_NEXT"},
        {false, 1, "Unexpected FASTPATH_FRAGMENT_LAST"},
        {true, 2, "Unexpected FASTPATH_FRAGMENT_FIRST"},
        {true, 0, "Unexpected FASTPATH_FRAGMENT_SINGLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        RoutingFixture::TearDown();
        SetUp();
        if (c.open) {
            ASSERT_EQ(receive(fastPathPdu(fastPathUpdate(1, 2, le16(1)))), 0);
        }
        LogCapture log;
        EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(1, c.fragmentation, bytes({1})))), -1);
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning)));
        // An open update that lost the thread is dropped: no later
        // fragment can complete it with bytes of another.
        EXPECT_EQ(routing->fastpath().fragmentation(), -1);
        EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(1, 1, bytes({2})))), -1);
        EXPECT_TRUE(update->calls.isEmpty());
    }
}

TEST_F(RdpFastPath, ReassemblyStopsAtTheAdvertisedRequestSize) {
    rdp->settings()->MultifragMaxRequestSize = 0xFFFF;
    const QByteArray chunk(30000, 'x');
    EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(4, 2, chunk))), 0);
    EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(4, 3, chunk))), 0);
    // 90000 bytes would exceed 65535: the open update is dropped.
    EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(4, 3, chunk))), -1);
    EXPECT_EQ(routing->fastpath().fragmentation(), -1);
    EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(4, 1, chunk))), -1);
    EXPECT_TRUE(update->calls.isEmpty());

    // A host that raised the setting gets its size, up to the ceiling.
    rdp->settings()->MultifragMaxRequestSize = 0xFFFFFFFF;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(receive(fastPathPdu(fastPathUpdate(4, i == 0 ? 2 : 3, chunk))), 0);
    EXPECT_EQ(receive(fastPathPdu(fastPathUpdate(4, 1, chunk))), 0);
    EXPECT_EQ(update->lastCount, 4 * 30000);
}

TEST_F(RdpFastPath, CompressedUpdateIsDispatchedWithItsDecompressedLength) {
    bulk->output = bytes({1, 2, 3, 4, 5, 6});
    // Compression field 2 adds a compressionFlags byte (PACKET_COMPRESSED | type 1).
    const QByteArray compressed = bytes({4 | (2 << 6), 0x21}) + le16(2) + bytes({0xAB, 0xCD});
    EXPECT_EQ(receive(fastPathPdu(compressed + fastPathUpdate(3, 0, QByteArray()))), 0);
    ASSERT_EQ(bulk->inputs.size(), 1);
    EXPECT_EQ(bulk->inputs[0], bytes({0xAB, 0xCD}));
    EXPECT_EQ(names(), (QStringList{"surfcmds", "Synchronize"}));
    EXPECT_EQ(update->lastCount, 6);
    EXPECT_EQ(update->calls[0].data, bulk->output);
}

TEST_F(RdpFastPath, FailedDecompressionFailsThePdu) {
    // The history is out of step after a failure; later updates would be
    // garbage, so the PDU fails instead of passing as handled.
    bulk->ok = false;
    const QByteArray compressed = bytes({4 | (2 << 6), 0x21}) + le16(2) + bytes({0xAB, 0xCD});
    EXPECT_EQ(receive(fastPathPdu(compressed + fastPathUpdate(3, 0, QByteArray()))), -1);
    EXPECT_TRUE(update->calls.isEmpty());
}

TEST_F(RdpFastPath, LengthsThatDoNotFitAreRefused) {
    const QByteArray sync = fastPathUpdate(3, 0, QByteArray());
    const QByteArray cases[] = {
        bytes({0x00, 0x80, 0x40}) + sync,           // header length beyond the bytes
        bytes({0x00, 0x02}),                        // nothing after the header
        bytes({0x00, 0x80}),                        // two-byte length cut short
        fastPathPdu(bytes({3}) + le16(10) + bytes({0})),  // update size beyond the PDU
        fastPathPdu(bytes({4 | (2 << 6), 0x20, 0x05})),  // size cut short after compressionFlags
    };
    for (const QByteArray& pdu : cases) {
        SCOPED_TRACE(pdu.toHex().constData());
        EXPECT_EQ(receive(pdu), -1);
    }
    EXPECT_TRUE(update->calls.isEmpty());
}

// A host that sends well-framed but wrong PDUs in a loop: one warning for
// the first of the run, none for the rest, which the next update that is
// read ends; the next wrong one warns again. An unknown update code is
// skipped, not a fault, and named once a connection. These are the updates
// of the active session; in the connection sequence the sequence's own line
// names a refused update.
TEST_F(RdpFastPath, WrongPdusWarnOncePerEpisode) {
    const QByteArray good = fastPathPdu(fastPathUpdate(3, 0, QByteArray()));
    const QByteArray compressed = bytes({4 | (2 << 6), 0x21}) + le16(2) + bytes({0xAB, 0xCD});
    struct Case {
        const char* name;
        QByteArray pdu;
        bool failDecompression;
        bool failReaders;
        int warningsAfterGood;  // after a good update and two more wrong ones
    };
    const Case cases[] = {
        {"update size beyond the PDU", fastPathPdu(bytes({3}) + le16(10) + bytes({0})), false, false, 2},
        {"fragment without its first", fastPathPdu(fastPathUpdate(1, 3, bytes({1}))), false, false, 2},
        {"last fragment without its first", fastPathPdu(fastPathUpdate(1, 1, bytes({1}))), false, false, 2},
        {"update size cut short", fastPathPdu(bytes({4 | (2 << 6), 0x20, 0x05})), false, false, 2},
        {"failed decompression", fastPathPdu(compressed), true, false, 2},
        {"update that cannot be read", fastPathPdu(fastPathUpdate(1, 0, le16(1) + bytes({1}))), false, true, 2},
        {"unknown update code", fastPathPdu(fastPathUpdate(7, 0, bytes({1}))), false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingFixture::TearDown();
        SetUp();
        rdp->state = CS_ACTIVE;
        bulk->ok = !c.failDecompression;
        update->ok = !c.failReaders;
        LogCapture log;
        for (int i = 0; i < 50; ++i)
            receive(c.pdu);
        EXPECT_EQ(log.warnings().size(), 1) << log.all().toStdString();
        EXPECT_EQ(receive(good), 0);
        receive(c.pdu);
        receive(c.pdu);
        EXPECT_EQ(log.warnings().size(), c.warningsAfterGood) << log.all().toStdString();
    }
}

}  // namespace
