// The host's Demand Active and its capability sets, then the client's
// Confirm Active written from the settings the host's sets left. The first
// input byte chooses whether the PDU comes with its slow-path headers or
// as the bare body, and a few client settings the readers depend on
// (RemoteApp mode, image quality, colour depth, the accelerated client).

#include "rdp/core/Capabilities.h"
#include "FuzzSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "rdp/settings/Settings.h"

#include <QtGlobal>

#include <memory>
#include <vector>

namespace {



}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536)
        return 0;

    // The protocol's errors close the session, so the parser sees that.
    auto session = fuzz_rdp::make_session(true);
    if (!session)
        return 0;
    rdpRdp& rdp = *session->context->rdp();
    auto settings = rdp.settings();
    const uint8_t control = data[0];
    settings->RemoteApplicationMode = (control & 0x02) != 0;
    settings->ImageQuality = (control & 0x04) ? 80 : 0;
    settings->ColorDepth = (control & 0x08) ? 16 : 32;
    settings->JpegCodec = (control & 0x10) != 0;
    rdp.type1 = (control & 0x20) != 0;
    settings->RdpVersion = (control & 0x40) ? 4 : 7;

    // An exact-size copy, so that any read behind the input is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    wStream s(bytes.data(), uint32_t(bytes.size()));
    bool ok = false;
    if (control & 0x01) {
        rdpRouting routing(rdp, rdpRoutes{});
        ok = rdp_recv_demand_active(routing, &s);
    } else if (bytes.size() >= 4) {
        Stream_Skip(&s, 4);  // stands for the share control header's type and source
        ok = rdp_read_demand_active_body(rdp, &s, bytes[0] & 0x0F, uint16_t(bytes[2] | (bytes[3] << 8)));
    }
    if (ok && !session->closed) {
        wStream out(wStream::Stack, 256);
        rdp_write_confirm_active(rdp, &out);
    }
    return 0;
}
