#pragma once

#include <memory>

struct RFX_CONTEXT;
struct NSC_CONTEXT;
struct H264_CONTEXT;
class CLEAR_CONTEXT;
struct PROGRESSIVE_CONTEXT;
struct BITMAP_PLANAR_CONTEXT;
struct BITMAP_INTERLEAVED_CONTEXT;

// The codec contexts of a connection, created on demand by graphics
// decoding (which hands each the drawing surface it paints on) and
// released in reverse order.
struct rdpCodecs {
    rdpCodecs() = default;
    ~rdpCodecs();
    rdpCodecs(const rdpCodecs&) = delete;
    rdpCodecs& operator=(const rdpCodecs&) = delete;

    std::shared_ptr<RFX_CONTEXT> rfx;
    std::shared_ptr<NSC_CONTEXT> nsc;
    std::shared_ptr<H264_CONTEXT> h264;
    std::shared_ptr<CLEAR_CONTEXT> clear;
    std::shared_ptr<PROGRESSIVE_CONTEXT> progressive;
    std::shared_ptr<BITMAP_PLANAR_CONTEXT> planar;
    std::shared_ptr<BITMAP_INTERLEAVED_CONTEXT> interleaved;
};
