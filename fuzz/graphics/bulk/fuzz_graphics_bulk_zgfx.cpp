// The graphics pipeline's decompressor over a sequence of messages on one
// history (each a 16-bit length and its bytes). A decompressed message is
// at most one segment's output (single) or exactly its announced total
// (multipart), never above the message limit; a refused one hands out
// nothing.
#include "FuzzInput.h"

#include "graphics/bulk/Zgfx.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20))
        return 0;
    bulkfuzz::Chunks in(data, size);
    // One context for the process, emptied for every input as a new one
    // would be: making 2.5 MB of history per input would be most of the time.
    static ZGFX_CONTEXT* const ctx = new ZGFX_CONTEXT();
    ctx->reset(true);
    while (in.more()) {
        size_t n = in.u16();
        const uint8_t* message = in.take(&n);
        uint8_t* out = reinterpret_cast<uint8_t*>(&n);
        uint32_t outSize = 0xFFFFFFFF;
        const int rc = zgfx_decompress(ctx, message, uint32_t(n), &out, &outSize, 0);
        if (rc == 1) {
            if (outSize > zgfx::kMaxMessageBytes || (outSize && !out) || (!outSize && out))
                std::abort();
            if (message[0] == zgfx::ZGFX_SEGMENTED_SINGLE && outSize > zgfx::kSegmentBytes)
                std::abort();
            if (message[0] == zgfx::ZGFX_SEGMENTED_MULTIPART) {
                const uint32_t total = uint32_t(message[3]) | uint32_t(message[4]) << 8 |
                                       uint32_t(message[5]) << 16 | uint32_t(message[6]) << 24;
                if (outSize != total)
                    std::abort();
            }
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < outSize; ++i)
                sum = uint8_t(sum + out[i]);
            zgfx_free(out);
        } else if (rc != -1 || out || outSize) {
            std::abort();
        }
        if (ctx->historyIndex() >= zgfx::kHistoryBytes)
            std::abort();
    }
    return 0;
}
