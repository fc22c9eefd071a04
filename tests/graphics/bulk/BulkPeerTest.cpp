// xrdp with bulk compression, asked for in the Client Info (64 KiB MPPC):
// every compressed PDU it sends, slow-path or fast-path, decompresses with
// the connection's decompressor into PDUs the core parses, and the desktop's
// bitmaps arrive whole.

#include "rdp/sequence/HostSocket.h"
#include "rdp/sequence/PeerLogin.h"

#include "graphics/bulk/Mppc.h"
#include "graphics/bulk/RdpBulkDecompressor.h"
#include "harness/PeerConnection.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Routing.h"
#include "rdp/settings/Settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

using namespace std::chrono_literals;

// The connection's decompressor, counting what passes through it.
class CountingBulk : public IRdpBulkDecompressor {
public:
    bool decompress_rdp(const uint8_t* data, uint32_t length, uint32_t flags, const uint8_t** output,
                        uint32_t* count) override {
        ++pdus;
        ++types[flags & bulk::PACKET_COMPR_TYPE_MASK];
        if (flags & bulk::PACKET_FLUSHED)
            ++flushed;
        if (flags & bulk::PACKET_AT_FRONT)
            ++atFront;
        const bool ok = inner.decompress_rdp(data, length, flags, output, count);
        if (ok) {
            compressedBytes += length;
            outputBytes += *count;
        } else {
            ++failures;
        }
        return ok;
    }

    RdpBulkDecompressor inner;
    int pdus = 0;
    int failures = 0;
    int flushed = 0;
    int atFront = 0;
    std::map<uint32_t, int> types;
    uint64_t compressedBytes = 0;
    uint64_t outputBytes = 0;
};

struct BulkPeer : SocketSequence {
    bool open() {
        auto settings = rdp->settings();
        const auto port = usePeerLogin(*settings);
        if (!port)
            return false;
        settings->CompressionEnabled = true;
        addChannels({"rdpsnd", "cliprdr"});

        // The connection's decompressor in place of the one the graphics
        // factory made.
        rdpRoutes routes = rdp->rdp_default_routes();
        routes.bulk = bulk;
        rdp->rdp_install_routes(std::move(routes));
        return connectAndStart(*port);
    }

    std::string bulkReport() const {
        std::string out = "compressed PDUs " + std::to_string(bulk->pdus) + ", failed " +
                          std::to_string(bulk->failures) + ", flushed " + std::to_string(bulk->flushed) +
                          ", at front " + std::to_string(bulk->atFront) + ", " +
                          std::to_string(bulk->compressedBytes) + " -> " + std::to_string(bulk->outputBytes) +
                          " bytes; ";
        return out + report();
    }

    std::shared_ptr<CountingBulk> bulk = std::make_shared<CountingBulk>();
};

// MS-RDPBCGR 2.2.11.2: Refresh Rect for the whole desktop.
bool refreshAll(rdpRdp& rdp) {
    wStream* s = rdp_data_pdu_init(rdp);
    Stream_EnsureRemainingCapacity(s, 12);
    Stream_Put_U8(s, 1);
    Stream_Put_U8(s, 0);
    Stream_Put_U16(s, 0);
    Stream_Put_U16(s, 0);
    Stream_Put_U16(s, 0);
    Stream_Put_U16(s, static_cast<uint16_t>(rdp.settings()->DesktopWidth - 1));
    Stream_Put_U16(s, static_cast<uint16_t>(rdp.settings()->DesktopHeight - 1));
    return rdp_send_data_pdu(rdp, s, DATA_PDU_TYPE_REFRESH_RECT);
}

TEST(BulkPeer, EveryCompressedPduDecompresses) {
    BulkPeer peer;
    ASSERT_TRUE(peer.open()) << peer.bulkReport();
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.active(); }, 10s)) << peer.bulkReport();
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.updates->bitmapUpdates >= 1; }, 10s)) << peer.bulkReport();

    // Three repaints of the whole desktop run the history past its end.
    for (int round = 0; round < 3 && !peer.ended(); ++round) {
        const int before = peer.updates->bitmapUpdates;
        ASSERT_TRUE(refreshAll(*peer.rdp));
        EXPECT_TRUE(peer.pumpUntil([&] { return peer.updates->bitmapUpdates > before; }, 10s)) << peer.bulkReport();
        // Let the repaint finish.
        for (int quiet = 0; quiet < 20; ++quiet) {
            const int seen = peer.updates->bitmapUpdates;
            peer.pumpUntil([] { return false; }, 300ms);
            if (peer.updates->bitmapUpdates == seen)
                break;
        }
    }

    EXPECT_GT(peer.bulk->pdus, 0) << peer.bulkReport();
    EXPECT_EQ(peer.bulk->failures, 0) << peer.bulkReport();
    // Asked for 64 KiB MPPC, xrdp sends only that.
    for (const auto& type : peer.bulk->types)
        EXPECT_EQ(type.first, bulk::PACKET_COMPR_TYPE_64K) << type.second << " PDUs";
    EXPECT_GT(peer.bulk->outputBytes, peer.bulk->compressedBytes) << peer.bulkReport();
    EXPECT_TRUE(peer.failures.isEmpty() && peer.session->cancels.isEmpty()) << peer.bulkReport();
    std::printf("%s\n", peer.bulkReport().c_str());
}

}  // namespace
