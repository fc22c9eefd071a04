#pragma once

// Decompression of graphics pipeline messages: the RDP 8.0 bulk compression
// of MS-RDPEGFX 2.2.5 and 3.1.9.1 (ZGFX). A message is one segment or a
// multipart list of segments; each segment is raw or prefix-coded against a
// 2,500,000-byte history that spans all messages of the channel. Bytes in,
// one message out: the context owns no socket and writes no log.

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zgfx {

// RDP_SEGMENTED_DATA descriptors (MS-RDPEGFX 2.2.5.1).
constexpr uint8_t ZGFX_SEGMENTED_SINGLE = 0xE0;
constexpr uint8_t ZGFX_SEGMENTED_MULTIPART = 0xE1;
// RDP8_BULK_ENCODED_DATA header bit (MS-RDPEGFX 2.2.5.3); the compression
// type in the low bits is not looked at.
constexpr uint8_t ZGFX_PACKET_COMPRESSED = 0x20;

// The history of the channel (MS-RDPEGFX 3.1.9.1).
constexpr uint32_t kHistoryBytes = 2500000;
// Most bytes one segment may produce: the output buffer of a segment.
constexpr uint32_t kSegmentBytes = 65536;
// Most bytes one multipart message may announce. The largest pipeline
// message is an uncompressed surface command; 64 MiB holds a 4096 x 4096
// picture of 4-byte pixels, more than any surface of the desktops served
// here, while a few hundred bytes of segments could otherwise ask for up to
// 4 GiB before a single one is decoded.
constexpr uint32_t kMaxMessageBytes = 64u * 1024 * 1024;

// Why one message or segment did or did not decompress.
enum class ZgfxResult {
    Ok,
    BadArgument,    // no context, no data, size 0 or no output pointer
    BadDescriptor,  // neither 0xE0 nor 0xE1
    Truncated,      // a header, size or segment runs past the message, or a segment has no header byte
    TotalTooLarge,  // the multipart total exceeds its segments' room or kMaxMessageBytes
    TotalMismatch,  // the segments produce more or fewer bytes than the total
    SegmentTooLarge, // a segment would produce more than kSegmentBytes
    BitsShort,      // a token needs bits the segment does not have
    OutOfMemory,    // the result buffer could not be allocated
};

} // namespace zgfx

// Frees a buffer that zgfx_decompress handed out; null is accepted.
void zgfx_free(uint8_t* buffer);

struct ZgfxFree {
    void operator()(uint8_t* buffer) const { zgfx_free(buffer); }
};
// The owning form of a decompressed message.
using ZgfxBuffer = std::unique_ptr<uint8_t[], ZgfxFree>;

// The decompressor of one graphics pipeline channel.
class ZGFX_CONTEXT {
public:
    // Throws std::bad_alloc when the history cannot be allocated.
    ZGFX_CONTEXT();
    ZGFX_CONTEXT(const ZGFX_CONTEXT&) = delete;
    ZGFX_CONTEXT& operator=(const ZGFX_CONTEXT&) = delete;

    // History index to 0; with flush the history is also zero-filled.
    void reset(bool flush);

    // One whole message. On Ok, out holds *outSize bytes (null when 0).
    zgfx::ZgfxResult decompress(const uint8_t* data, uint32_t size, ZgfxBuffer& out, uint32_t& outSize);
    // One segment (its header byte first); on Ok its bytes are output().
    zgfx::ZgfxResult decompressSegment(const uint8_t* segment, uint32_t size);

    const uint8_t* output() const { return m_output.get(); }
    uint32_t outputCount() const { return m_outputCount; }

    // The history ring. A write of more than the ring holds keeps only its
    // last bytes (the index moves as if all were written); a read copies
    // `count` bytes that start `distance` bytes before the index, repeating
    // the last `distance` bytes when count is larger.
    void historyWrite(const uint8_t* src, uint32_t count);
    void historyRead(uint32_t distance, uint8_t* dst, uint32_t count) const;
    uint32_t historyIndex() const { return m_historyIndex; }
    const uint8_t* history() const { return m_history.get(); }

private:
    // Pages of their own for the history: a private mapping, zero when made
    // and after zero(), so that a channel pays only for the pages its
    // messages reach and gives them back when it closes (an allocator would
    // keep a block this large in its heap and zero-fill all of it for the
    // next channel). Inaccessible pages lie on both sides; the block ends
    // where the one after begins, so a read or write past its end faults.
    class HistoryPages {
    public:
        // Throws std::bad_alloc when the pages cannot be mapped.
        explicit HistoryPages(size_t bytes);
        ~HistoryPages();
        HistoryPages(const HistoryPages&) = delete;
        HistoryPages& operator=(const HistoryPages&) = delete;
        uint8_t* get() const { return m_data; }
        void zero();

    private:
        uint8_t* m_mapping = nullptr;
        size_t m_mappingBytes = 0;
        size_t m_pageBytes = 0;
        uint8_t* m_data = nullptr;
    };

    std::unique_ptr<uint8_t[]> m_output;  // kSegmentBytes and a few bytes the decoder may overwrite
    uint32_t m_outputCount = 0;
    // kHistoryBytes and a few readable bytes.
    HistoryPages m_history;
    uint32_t m_historyIndex = 0;
    const uint32_t m_historySize = zgfx::kHistoryBytes;
};

// The entry points of the graphics pipeline channel. zgfx_decompress
// returns 1 with *out a new buffer of *outSize bytes (freed with zgfx_free;
// null when the message is empty), or -1 with *out null and *outSize 0.
// flags is not used.
int zgfx_decompress(ZGFX_CONTEXT* ctx, const uint8_t* data, uint32_t size, uint8_t** out, uint32_t* outSize,
                    uint32_t flags);
// Returns 1, or -1 on failure; the output is in the context's output().
int zgfx_decompress_segment(ZGFX_CONTEXT* ctx, const uint8_t* segment, uint32_t size);
void zgfx_history_buffer_ring_write(ZGFX_CONTEXT* ctx, const uint8_t* src, uint32_t count);
void zgfx_history_buffer_ring_read(ZGFX_CONTEXT* ctx, uint32_t distance, uint8_t* dst, uint32_t count);
