// Framing of the host's byte stream into PDUs: TPKT, fast-path with one-
// and two-byte lengths and TSRequest, fed in arbitrary chunks.

#include "RdpFakes.h"

#include "rdp/core/Transport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace {

// Feeds hand-built host bytes through a fake session into the transport and checks which PDUs
// reach the receive callback and what check_fds answers. Small builders make the TPKT, fast-path
// and TSRequest frames; the fixture records what is delivered and lets a test choose the
// callback's answer through onPdu. A positive answer is the size of one framed PDU, 0 means that
// nothing was completed, and a negative one is an error. The remaining tests cover writing, the
// header helpers on bare streams and the options of a real socket.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

QByteArray tpkt(int payloadLength, char fill = 'a') {
    // The length field counts its own 4 header bytes and is sent high byte first: a payload of 12
    // gives 3, 0, 0, 16, and one of 40000 gives 40004, sent as 0x9C, 0x44.
    const int length = payloadLength + 4;
    return bytes({3, 0, length >> 8, length & 0xFF}) + QByteArray(payloadLength, fill);
}

// A fast-path output PDU of `length` bytes in total.
QByteArray fastpath(int length, char fill = 'f') {
    // Below 0x80 the length takes one byte and the header two. From 0x80 on, the high bit marks a
    // two-byte length: 300 is 0x12C and becomes 0x81, 0x2C, followed by 297 fill bytes. Fifteen
    // bits remain for the value, so 0x7FFF is the largest.
    if (length < 0x80)
        return bytes({0x00, length}) + QByteArray(length - 2, fill);
    return bytes({0x00, 0x80 | (length >> 8), length & 0xFF}) + QByteArray(length - 3, fill);
}

// The 0x81 form has a single length byte, so contentLength may be at most 255. It does not count
// the 3 header bytes: a content of 200 makes a PDU of 203.
QByteArray tsrequest81(int contentLength) {
    return bytes({0x30, 0x81, contentLength}) + QByteArray(contentLength, 't');
}

class RdpTransport : public ::testing::Test {
protected:
    // Tests also call this inside their loops to start a case afresh, so it resets what an earlier
    // case may have left. Replacing the session makes the old context and transport pointers
    // stale, which is why both are fetched again.
    void SetUp() override {
        delivered.clear();
        onPdu = nullptr;
        session = std::make_shared<FakeSession>();
        context = session->makeContext();
        ASSERT_NE(context, nullptr);
        transport = context->rdp()->transport().get();
        transport->setRecvCallback(&RdpTransport::callback, this);
    }

    // The fixture comes back through extra, as passed to setRecvCallback. The whole buffer is
    // copied, header included, so an entry can be compared with the PDU that was fed. Recording
    // happens before onPdu runs, so an outer PDU is listed ahead of one read from within its
    // callback.
    static int callback(wStreamView* s, void* extra) {
        auto* self = static_cast<RdpTransport*>(extra);
        self->delivered.append(QByteArray(reinterpret_cast<const char*>(Stream_Buffer(s)),
                                          static_cast<int>(Stream_Length(s))));
        return self->onPdu ? self->onPdu(s) : 0;
    }

    // Feeds the stream `chunk` bytes at a time, calling check_fds after each
    // arrival until it answers 0; returns every non-zero result in order.
    QVector<int> feed(const QByteArray& stream, int chunk) {
        QVector<int> results;
        for (int at = 0; at < stream.size(); at += chunk) {
            session->host.arrive(stream.mid(at, chunk));
            // One arrival can complete several PDUs while a call delivers only one, so the loop
            // goes on until 0.
            for (;;) {
                const int r = transport->check_fds();
                if (r == 0)
                    break;
                results.append(r);
                // Nothing more is fed after an error, which makes the error the last result; the
                // test of bad lengths relies on that.
                if (r < 0)
                    return results;
            }
        }
        return results;
    }

    std::shared_ptr<FakeSession> session;
    rdpContext* context = nullptr;
    rdpTransport* transport = nullptr;
    QVector<QByteArray> delivered;
    std::function<int(wStreamView*)> onPdu;
};

struct FramingCase {
    const char* name;
    QByteArray pdu;
};

TEST_F(RdpTransport, EveryPduKindIsDeliveredOnceWholeInAnyChunking) {
    const FramingCase cases[] = {
        {"TPKT", tpkt(12)},
        {"TPKT large, beyond the inline receive buffer", tpkt(40000)},
        {"fast-path one-byte length", fastpath(0x7F)},
        {"fast-path two-byte length", fastpath(0x80)},
        {"fast-path two-byte length, long", fastpath(0x7FFF)},
        {"TSRequest short form", bytes({0x30, 0x05, 1, 2, 3, 4, 5})},
        {"TSRequest 0x81 form", tsrequest81(200)},
        {"TSRequest 0x82 form", bytes({0x30, 0x82, 0x01, 0x00}) + QByteArray(256, 'n')},
    };
    for (const FramingCase& c : cases) {
        // A chunk of 1 cuts through the headers, while 1 << 20 exceeds the longest case, 40004
        // bytes, so that PDU arrives in one piece.
        for (int chunk : {1, 2, 3, 5, 4096, 1 << 20}) {
            SetUp();
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            // A TSRequest whose length byte is below 0x80 is framed by its DER
            // length but classified as fast-path (no high bit), whose length
            // is that byte.
            const bool shortDer = c.pdu[0] == 0x30 && !(c.pdu[1] & 0x80);
            const QVector<int> results = feed(c.pdu, chunk);
            ASSERT_EQ(results, QVector<int>{static_cast<int>(c.pdu.size())});
            ASSERT_EQ(delivered.size(), 1);
            // For the short TSRequest 30 05 01 02 03 04 05, check_fds answers the 7 bytes framed
            // by the DER length, but the callback receives only the first 5.
            EXPECT_EQ(delivered[0], shortDer ? c.pdu.left(c.pdu[1]) : c.pdu);
            // The whole frame has left the host's queue, even where the callback saw less than all
            // of it.
            EXPECT_EQ(session->host.bytes_available(), 0);
        }
    }
}

TEST_F(RdpTransport, JoinedAndSplitPdusAreDeliveredOneAtATime) {
    const QByteArray first = tpkt(10, 'x');
    const QByteArray second = fastpath(300, 'y');
    const QByteArray third = tpkt(3, 'z');
    const QByteArray all = first + second + third;

    // All three in one arrival: one PDU per call, never more.
    session->host.arrive(all);
    EXPECT_EQ(transport->check_fds(), first.size());
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_EQ(transport->check_fds(), second.size());
    EXPECT_EQ(transport->check_fds(), third.size());
    EXPECT_EQ(transport->check_fds(), 0);
    EXPECT_EQ(delivered, (QVector<QByteArray>{first, second, third}));

    // Arrivals that cut across PDU boundaries.
    delivered.clear();
    // The PDUs measure 14, 300 and 7 bytes and end at 14, 314 and 321. Chunks of 7 meet the first
    // end exactly and cross the second; 13 and 17 cross both. The rounds share one transport, so
    // bytes left over from one would spoil the next.
    for (int chunk : {7, 13, 17}) {
        delivered.clear();
        EXPECT_EQ(feed(all, chunk),
                  (QVector<int>{int(first.size()), int(second.size()), int(third.size())}));
        EXPECT_EQ(delivered, (QVector<QByteArray>{first, second, third}));
    }
}

TEST_F(RdpTransport, LengthsThatCannotFrameAPduFailInsteadOfWaiting) {
    // A total of 4 bytes is refused for all three kinds: TPKT length 4, fast-path length 4, and a
    // TSRequest with 2 header and 2 content bytes.
    const FramingCase cases[] = {
        {"TPKT length 4: header only", bytes({3, 0, 0, 4})},
        {"TPKT length 4 followed by data", bytes({3, 0, 0, 4, 9, 9, 9})},
        {"TPKT length 3", bytes({3, 0, 0, 3, 0})},
        {"TPKT length 0", bytes({3, 0, 0, 0, 0})},
        {"fast-path length 0", bytes({0, 0, 0, 0})},
        {"fast-path length 4", bytes({0, 4, 1, 2})},
        {"fast-path two-byte length 2", bytes({0, 0x80, 2, 0})},
        {"TSRequest unsupported length form", bytes({0x30, 0x83, 0, 0, 1})},
        {"TSRequest length 4", bytes({0x30, 0x02, 0, 0})},
    };
    for (const FramingCase& c : cases) {
        for (int chunk : {1, 100}) {
            SetUp();
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            // Created after SetUp so that a message logged while the session is built cannot pass
            // for the reason of the failure.
            LogCapture log;
            const QVector<int> results = feed(c.pdu, chunk);
            // An empty list means that check_fds kept answering 0, that is, it waited for more
            // data. The ASSERT also guards the call to last() below.
            ASSERT_FALSE(results.isEmpty()) << "no error reported";
            EXPECT_LT(results.last(), 0);
            EXPECT_TRUE(delivered.isEmpty());
            EXPECT_FALSE(log.lines.isEmpty()) << "the reason is not logged";
        }
    }
}

TEST_F(RdpTransport, RefusedPduGoesRawToThePassThroughBrowserElseFails) {
    const QByteArray pdu = tpkt(20, 'p');
    onPdu = [](wStreamView*) { return RDP_PROCESS_FORWARD; };

    session->host.arrive(pdu);
    EXPECT_EQ(transport->check_fds(), -1);
    EXPECT_TRUE(session->browser->nativeRdp.isEmpty());

    // With passThrough set, the same refusal hands over the complete 24 bytes, TPKT header
    // included, and counts as a processed PDU. Without it the PDU above failed with -1 and the
    // browser received nothing.
    context->rdp()->passThrough = true;
    session->host.arrive(pdu);
    EXPECT_EQ(transport->check_fds(), pdu.size());
    ASSERT_EQ(session->browser->nativeRdp.size(), 1);
    EXPECT_EQ(session->browser->nativeRdp[0], pdu);

    // Without a browser session to hand it to, nothing is sent.
    session->browser.reset();
    session->host.arrive(pdu);
    EXPECT_EQ(transport->check_fds(), 0);
}

TEST_F(RdpTransport, ParkedStepMakesCheckFdsAnswerZeroWhateverTheCallbackSaid) {
    static int dummy;
    onPdu = [this](wStreamView*) {
        // The slot is filled from within the callback, so check_fds finds a parked step on return
        // and answers 0 instead of reporting the failure. The step's body is empty because the
        // test only checks that it stays parked.
        session->slot.park(&dummy, [](void*, StateJumper&) {});
        return RDP_PROCESS_FAILED;
    };
    session->host.arrive(tpkt(8));
    EXPECT_EQ(transport->check_fds(), 0);
    EXPECT_FALSE(session->slot.empty());
}

TEST_F(RdpTransport, NestedReadKeepsTheOuterPduIntact) {
    const QByteArray outer = tpkt(30, 'o');
    const QByteArray inner = tpkt(50, 'i');
    QByteArray outerSeenAfter;
    int depth = 0;
    onPdu = [&](wStreamView* s) {
        // The nested check_fds enters this same callback for the inner PDU; the counter makes that
        // second call return at once instead of reading further.
        if (depth++ == 0) {
            EXPECT_EQ(transport->check_fds(), inner.size());
            // Read after the nested call on purpose: had the inner PDU been received into the same
            // buffer, its 'i' bytes would show up here.
            outerSeenAfter = QByteArray(reinterpret_cast<const char*>(Stream_Buffer(s)),
                                        static_cast<int>(Stream_Length(s)));
        }
        return 0;
    };
    session->host.arrive(outer + inner);
    // The outer call still answers its own 34 bytes, not the 54 of the PDU read inside it.
    EXPECT_EQ(transport->check_fds(), outer.size());
    EXPECT_EQ(outerSeenAfter, outer);
    EXPECT_EQ(delivered, (QVector<QByteArray>{outer, inner}));
}

TEST_F(RdpTransport, WriteSendsUpToThePositionAndRewinds) {
    wStream* s = transport->init_send_stream(16);
    Stream_Put_U32(s, 0x11223344);
    // The bytes from the start of the stream to its position are sent, 4 here, in little-endian
    // order for this value. The rewind lets the same stream be filled again for the next PDU.
    EXPECT_EQ(transport->write(s), 4);
    EXPECT_EQ(Stream_Offset(s), 0u);
    ASSERT_EQ(session->host.sent.size(), 1);
    EXPECT_EQ(session->host.sent[0], bytes({0x44, 0x33, 0x22, 0x11}));

    // A send the connection layer refuses is a failed write, not a sent PDU.
    session->host.failSends = true;
    Stream_Put_U16(s, 7);
    EXPECT_EQ(transport->write(s), -1);
    // The rewind happens on failure too; otherwise the two unsent bytes would precede the next
    // PDU.
    EXPECT_EQ(Stream_Offset(s), 0u);
    // Sending works again from here, so the next -1 can only come from clearOutput. The final
    // count of 1 shows that neither failed write reached the host.
    session->host.failSends = false;

    transport->clearOutput();
    Stream_Put_U16(s, 7);
    EXPECT_EQ(transport->write(s), -1);
    EXPECT_EQ(Stream_Offset(s), 0u);
    EXPECT_EQ(session->host.sent.size(), 1);
}

TEST_F(RdpTransport, ReadsWithoutSessionCountAsNoData) {
    session->host.arrive(tpkt(4));
    std::shared_ptr<rdpContext> keep = session->context;  // outlives the session
    // Confirms that the session is really destroyed. If some other owner kept it alive, the queued
    // PDU would still be readable and the test would prove nothing.
    std::weak_ptr<FakeSession> gone = session;
    session->context.reset();
    session.reset();
    ASSERT_TRUE(gone.expired());
    EXPECT_EQ(keep->rdp()->transport()->check_fds(), 0);
}

// ---- the framing helpers on hostile bytes ------------------------------------------

TEST(RdpFramingHelpers, ShortOrForeignHeadersAreRefusedWithoutReadingPastTheEnd) {
    struct Case {
        const char* name;
        QByteArray data;
        std::function<bool(wStream*)> read;
        bool ok;
    };
    // The numeric readers answer 0 on refusal, which the lambdas turn into false. "tpkt fine"
    // announces 9 bytes but supplies only the 4 of the header: the reader judges the header and
    // does not require the payload to be there.
    const Case cases[] = {
        {"tpkt header short", bytes({3, 0, 0}), [](wStreamView* s) { return tpkt_read_header(s) != 0; },
         false},
        {"tpkt wrong version", bytes({2, 0, 0, 9}), [](wStreamView* s) { return tpkt_read_header(s) != 0; },
         false},
        {"tpkt fine", bytes({3, 0, 0, 9}), [](wStreamView* s) { return tpkt_read_header(s) == 9; }, true},
        {"tpdu header of 2 bytes", bytes({2, 0xF0}), [](wStreamView* s) { return tpdu_read_data(s) != 0; },
         false},
        {"data tpdu", bytes({2, 0xF0, 0x80}), [](wStreamView* s) { return tpdu_read_data(s) == 2; }, true},
        {"confirm with short fixed part", bytes({6, 0xD0, 0, 0, 0}),
         [](wStreamView* s) { return tpdu_read_connection_confirm(s); }, false},
        {"request read as confirm", bytes({6, 0xE0, 0, 0, 0, 0, 0}),
         [](wStreamView* s) { return tpdu_read_connection_confirm(s); }, false},
        {"nla header short", bytes({0x30}), [](wStreamView* s) { return nla_read_header(s) != 0; }, false},
        {"nla 0x82 cut", bytes({0x30, 0x82, 1}), [](wStreamView* s) { return nla_read_header(s) != 0; },
         false},
        {"fast-path two-byte length cut", bytes({0, 0x81}),
         [](wStreamView* s) { return fastpath_read_header(s) != 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A heap copy of exactly the bytes, so that ASan sees any over-read.
        std::unique_ptr<uint8_t[]> heap(new uint8_t[c.data.size()]);
        std::memcpy(heap.get(), c.data.constData(), static_cast<size_t>(c.data.size()));
        wStream s(heap.get(), static_cast<uint32_t>(c.data.size()));
        EXPECT_EQ(c.read(&s), c.ok);
    }
}

TEST(RdpFramingHelpers, WritersProduceTheWireForms) {
    wStream s(wStream::Stack, 64);
    // Writing into one stream also pins the size of each piece: 4 bytes of TPKT header, 3 of data
    // TPDU and 7 of connection request, whose first byte is the 14 passed in.
    tpkt_write_header(&s, 0x1234);
    tpdu_write_data(&s);
    tpdu_write_connection_request(&s, 14);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(Stream_Buffer(&s)), int(Stream_Offset(&s))),
              bytes({3, 0, 0x12, 0x34, 2, 0xF0, 0x80, 14, 0xE0, 0, 0, 0, 0, 0}));
}

TEST(RdpTcpOptions, ReceiveBufferIsRaisedButNeverLowered) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int small = 4096;
    // Shrinks the buffer first, since a new socket's default might already be large enough for the
    // helper to leave alone. On Linux 4096 is stored as 8192, hence the comparison with twice the
    // value.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    tcp_ensure_min_rcv_buf_size(fd);
    int size = 0;
    socklen_t length = sizeof size;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
    // Linux doubles the value it stores and caps it at rmem_max; either way
    // it grew from the small value.
    EXPECT_GT(size, 2 * small);

    int big = 4 * kTcpMinReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    int before = 0;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &before, &length);
    tcp_ensure_min_rcv_buf_size(fd);
    int after = 0;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &after, &length);
    // The system may cap the large request, so the value read back decides. Only a buffer already
    // at or above the minimum has to stay unchanged.
    if (before >= kTcpMinReceiveBuffer) {
        EXPECT_EQ(after, before);
    }

    EXPECT_TRUE(tcp_set_nodelay(fd));
    int nodelay = 0;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length);
    EXPECT_NE(nodelay, 0);
    // The first number is the idle time in seconds before probing starts, read back below as
    // TCP_KEEPIDLE.
    EXPECT_TRUE(tcp_set_keepalive_values(fd, 7, 3));
    int idle = 0;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
    EXPECT_EQ(idle, 7);
    close(fd);
}

}  // namespace
