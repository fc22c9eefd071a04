// The protocol core's view of the decompressor: output pointer and count
// inside the history, a refused PDU leaves nothing behind.
#include "BulkTestSupport.h"

#include "graphics/bulk/RdpBulkDecompressor.h"

#include <gtest/gtest.h>

using namespace bulktest;

// Tests the wrapper through which the protocol core decompresses PDUs, calling it mainly by its
// interface and looking at the decoder behind it to check state. A successful call hands out a
// pointer into the decoder's history and a count, not a separate buffer, so the bytes should be
// used before a later PDU can overwrite them. A refused call returns false and clears the output.
// The decoder can also be passed in from outside, and then both users advance the same history.
TEST(RdpBulkDecompressor, HandsOutTheHistoryBytesOfEachPdu) {
    RdpBulkDecompressor bulk;
    IRdpBulkDecompressor& core = bulk;
    MppcCompressor compressor(true);
    const Bytes first = text("for.whom.the.bell.tolls,.the.bell.tolls.for.thee!");
    const Bytes second = text("the.bell.tolls.again");
    for (const Bytes& input : {first, second}) {
        const Packet packet = compressor.compress(input.data(), input.size());
        const uint8_t* output = nullptr;
        uint32_t count = 0;
        ASSERT_TRUE(core.decompress_rdp(packet.data.data(), uint32_t(packet.data.size()), packet.flags, &output, &count));
        ASSERT_EQ(count, input.size());
        EXPECT_EQ(Bytes(output, output + count), input);
        // The output ends where the history pointer now stands: 49 after the first PDU, 49 + 20 =
        // 69 after the second.
        EXPECT_EQ(output + count, bulk.decompressor().history() + bulk.decompressor().historyOffset());
    }

    // A full 64 KiB output is handed out whole.
    MsbBitWriter w;
    // FLUSHED returns the pointer from 69 to 0, without which 1 + 65535 bytes would not fit. The
    // resulting count, 65,536, is one more than 16 bits can hold.
    mppcLiteral(w, 'q');
    mppcCopy(w, 1, 65535, true);
    const uint8_t* output = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(core.decompress_rdp(w.bytes().data(), uint32_t(w.bytes().size()),
                                    bulk::PACKET_COMPR_TYPE_64K | bulk::PACKET_COMPRESSED | bulk::PACKET_FLUSHED,
                                    &output, &count));
    EXPECT_EQ(count, 65536u);
    EXPECT_EQ(output, bulk.decompressor().history());
}

TEST(RdpBulkDecompressor, RefusedPdusGiveNoOutput) {
    RdpBulkDecompressor bulk;
    IRdpBulkDecompressor& core = bulk;
    const Bytes data = {0x41, 0x42};
    // Both outputs start out set, so the checks below prove that a refusal clears them.
    const uint8_t* output = data.data();
    uint32_t count = 9;
    EXPECT_FALSE(core.decompress_rdp(data.data(), 2, bulk::PACKET_COMPR_TYPE_RDP61 | bulk::PACKET_COMPRESSED, &output,
                                     &count));
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(count, 0u);
    // This size does not fit a signed int, the length type of the decoder's own calls, and must be
    // refused before any of the two real bytes is read.
    EXPECT_FALSE(core.decompress_rdp(data.data(), 0x80000000u, bulk::PACKET_COMPR_TYPE_64K, &output, &count));
    EXPECT_FALSE(core.decompress_rdp(data.data(), 2, bulk::PACKET_COMPR_TYPE_64K, nullptr, &count));
}

TEST(RdpBulkDecompressor, CanServeTheEnginesDecompressor) {
    // The protocol engine's own decompressor behind the core's interface:
    // one history for both.
    std::shared_ptr<rdp_mppc_dec> engine(mppc_dec_new(), mppc_dec_free);
    ASSERT_TRUE(engine);
    RdpBulkDecompressor bulk(engine);
    MppcCompressor compressor(true);
    const Bytes input = text("shared history, shared history");
    const Packet packet = compressor.compress(input.data(), input.size());
    const uint8_t* output = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(bulk.decompress_rdp(packet.data.data(), uint32_t(packet.data.size()), packet.flags, &output, &count));
    EXPECT_EQ(Bytes(output, output + count), input);
    // The engine's own pointer has moved by the 30 input bytes, which shows that the wrapper
    // worked on this decoder and not on one of its own.
    EXPECT_EQ(engine->historyOffset(), input.size());
}
