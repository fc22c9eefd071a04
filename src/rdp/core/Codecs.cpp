#include "rdp/core/Codecs.h"

rdpCodecs::~rdpCodecs() {
    // Reverse order of creation: interleaved first, RemoteFX last.
    interleaved.reset();
    planar.reset();
    progressive.reset();
    clear.reset();
    h264.reset();
    nsc.reset();
    rfx.reset();
}
