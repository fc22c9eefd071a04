// The engine's send half of the static virtual channels: one message in
// chunks of the chunk size behind CHANNEL_PDU_HEADERs, the show-protocol
// mark, the host's chunk size within MS-RDPBCGR's bounds, lookups by id
// and name, and a refused chunk that ends the message.

#include "PduBuilders.h"
#include "RdpFakes.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QVector>

namespace {

// One sent PDU taken apart: the channel id comes from the MCS layer, length and flags from the
// CHANNEL_PDU_HEADER, and data is what follows that header.
struct Chunk {
    uint16_t channelId;
    uint32_t length;
    uint32_t flags;
    QByteArray data;
};

class ChannelSend : public ::testing::Test {
protected:
    // Sets up three channels: 1004 without the show-protocol option bit 0x00200000, 1005 with it,
    // and one that was not joined and has id 0. A failed ASSERT here keeps the test body from
    // running on null pointers.
    void SetUp() override {
        session = std::make_shared<FakeSession>();
        session->channels = std::make_shared<FakeChannels>();
        session->channels->list = {{QByteArray("rdpdr"), 0xC0800000, 1004, true},
                                   {QByteArray("RIRUZAD"), 0x80200000, 1005, true},
                                   {QByteArray("cliprdr"), 0xC0A00000, 0, false}};
        context = session->makeContext();
        ASSERT_NE(context, nullptr);
        rdp = context->rdp();
        rdp->mcs.userId = 1007;
    }

    // TPKT, X.224 Data, the MCS Send Data Request with its two-byte PER
    // length (no security header here), then the channel PDU.
    QVector<Chunk> sent() const {
        QVector<Chunk> out;
        // The offsets add up as TPKT 4, X.224 3 and MCS 8 bytes, so the channel header starts at
        // 15 and its data at 23. The TPKT length and the MCS channel id are big-endian.
        for (const QByteArray& pdu : session->host.sent) {
            EXPECT_GE(pdu.size(), 23);
            EXPECT_EQ((uint8_t(pdu[2]) << 8) | uint8_t(pdu[3]), pdu.size()) << "TPKT length";
            out.append({static_cast<uint16_t>((uint8_t(pdu[10]) << 8) | uint8_t(pdu[11])), get32(pdu, 15),
                        get32(pdu, 19), pdu.mid(23)});
        }
        return out;
    }

    // The pattern repeats every 256 bytes, and 1600 is no multiple of that, so the second chunk
    // starts at a different value than the first. Swapped or repeated chunks therefore don't join
    // to the same message.
    static QByteArray message(int size) {
        QByteArray m(size, '\0');
        for (int i = 0; i < size; ++i)
            m[i] = static_cast<char>(i * 7 + 1);
        return m;
    }
    bool send(uint16_t id, const QByteArray& m) {
        return rdp->rdp_send_channel_data(id, reinterpret_cast<const uint8_t*>(m.constData()), size_t(m.size()));
    }

    std::shared_ptr<FakeSession> session;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
};

TEST_F(ChannelSend, MessagesAreCutAtTheChunkSizeWithTheirFlags) {
    // Flag 0x01 marks the first chunk and 0x02 the last, so a single chunk carries both and a
    // middle one neither. 3200 is an exact multiple and must not produce an empty third chunk.
    const struct {
        int size;
        QVector<uint32_t> flags;
        QVector<int> sizes;
    } cases[] = {
        {1, {0x03}, {1}},
        {1600, {0x03}, {1600}},
        {1601, {0x01, 0x02}, {1600, 1}},
        {3200, {0x01, 0x02}, {1600, 1600}},
        {4000, {0x01, 0x00, 0x02}, {1600, 1600, 800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The fake host keeps collecting PDUs, so the chunks of the previous case have to go
        // first.
        session->host.sent.clear();
        const QByteArray m = message(c.size);
        ASSERT_TRUE(send(1004, m));
        const QVector<Chunk> chunks = sent();
        ASSERT_EQ(chunks.size(), c.flags.size());
        QByteArray joined;
        for (int i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].channelId, 1004);
            EXPECT_EQ(chunks[i].length, uint32_t(c.size)) << "every chunk carries the whole message's length";
            EXPECT_EQ(chunks[i].flags, c.flags[i]);
            EXPECT_EQ(chunks[i].data.size(), c.sizes[i]);
            joined += chunks[i].data;
        }
        EXPECT_EQ(joined, m);
    }
}

TEST_F(ChannelSend, ShowProtocolChannelsMarkEveryChunk) {
    // 1700 bytes make chunks of 1600 and 100. The mark 0x10 is added to the usual flags: 0x01
    // becomes 0x11 and 0x02 becomes 0x12.
    ASSERT_TRUE(send(1005, message(1700)));
    const QVector<Chunk> chunks = sent();
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].flags, 0x11u);
    EXPECT_EQ(chunks[1].flags, 0x12u);
}

TEST_F(ChannelSend, HostChunkSizesOutsideTheAllowedRangeCountAs1600) {
    // Both bounds, 1600 and 16256, are allowed themselves. A value outside them is not clamped to
    // the nearer bound: 16257 falls back to 1600.
    const struct {
        uint32_t setting;
        uint32_t used;
    } cases[] = {{0, 1600}, {1, 1600}, {1599, 1600}, {1600, 1600}, {8000, 8000},
                 {16256, 16256}, {16257, 1600}, {0xFFFFFFFF, 1600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // The setting changes between sends on the same connection, so the chunk size has to be
        // worked out anew for each message.
        rdp->settings()->VirtualChannelChunkSize = c.setting;
        EXPECT_EQ(rdp->channelChunkSize(), c.used);
        session->host.sent.clear();
        ASSERT_TRUE(send(1004, message(20000)));
        const QVector<Chunk> chunks = sent();
        ASSERT_FALSE(chunks.isEmpty());
        EXPECT_EQ(chunks[0].data.size(), int(c.used));
        // Rounds the division up: 20000 bytes take 13 chunks of 1600, 3 of 8000 or 2 of 16256. The
        // message is longer than the largest chunk, so the first one is always full.
        EXPECT_EQ(chunks.size(), int((20000 + c.used - 1) / c.used));
    }
}

TEST_F(ChannelSend, ARefusedChunkEndsTheMessageAndFails) {
    // The host accepts one PDU and refuses the next. 5000 bytes need four chunks, so the third and
    // fourth must not be tried after the second fails.
    session->host.sendsBeforeFailure = 1;
    LogCapture log;
    EXPECT_FALSE(send(1004, message(5000)));
    EXPECT_EQ(session->host.sent.size(), 1) << "nothing after the refused chunk";
    EXPECT_TRUE(log.contains(QStringLiteral("left unsent")));
}

TEST_F(ChannelSend, LookupsByIdAndName) {
    LogCapture log;
    EXPECT_FALSE(send(1009, message(5)));
    EXPECT_TRUE(log.contains(QStringLiteral("channel_id: 1009")));
    // The cliprdr record has id 0, so a plain search by id would find it; the send has to refuse 0
    // regardless.
    EXPECT_FALSE(send(0, message(5))) << "id 0 is a record the host gave no id";

    const QByteArray m = message(5);
    const auto* data = reinterpret_cast<const uint8_t*>(m.constData());
    EXPECT_TRUE(rdp->rdp_send_channel_data(QByteArray("RIRUZAD"), data, 5));
    EXPECT_FALSE(rdp->rdp_send_channel_data(QByteArray("nothere"), data, 5));
    EXPECT_TRUE(log.contains(QStringLiteral("channel_name: nothere")));
    EXPECT_FALSE(rdp->rdp_send_channel_data(QByteArray("cliprdr"), data, 5)) << "not joined: no id";
    // Of all the attempts so far only the one by name to RIRUZAD went out, under its id 1005; the
    // refused ones left nothing with the host.
    ASSERT_EQ(sent().size(), 1);
    EXPECT_EQ(sent()[0].channelId, 1005);

    // A message of no bytes sends nothing and is no failure.
    session->host.sent.clear();
    EXPECT_TRUE(send(1004, QByteArray()));
    EXPECT_TRUE(session->host.sent.isEmpty());
}

// The session gets no channel manager here, and both the engine's call and the context's own must
// report failure instead of using the null pointer.
TEST(ChannelSendWithoutManager, IsRefusedAndLogged) {
    auto session = std::make_shared<FakeSession>();
    rdpContext* context = session->makeContext();
    ASSERT_NE(context, nullptr);
    LogCapture log;
    // One real byte, because a message of no bytes counts as success and would not show the
    // refusal.
    const uint8_t byte = 1;
    EXPECT_FALSE(context->rdp()->rdp_send_channel_data(uint16_t(1004), &byte, 1));
    EXPECT_TRUE(log.contains(QStringLiteral("context.channels is NULL")));
    EXPECT_FALSE(context->SendChannelData(1004, &byte, 1));
}

}  // namespace
