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
#include "rdp/core/Services.h"
#include "rdp/settings/ConfigReads.h"
#include "rdp/settings/Settings.h"

#include <QtGlobal>

#include <memory>
#include <vector>

namespace {


class Session : public fuzz_rdp::Session, public IRdpCapabilitySession {
public:
    Session() { closeOnError = true; }
    void sendServerSettings() override {}
    void setTitle() override {}
    bool can_resize_local_screen() override { return true; }
    void setSeamlessType(int) override {}
    bool reconnectAllowed() const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_rdp::quietDefaults();
    if (size < 1 || size > 65536)
        return 0;

    auto session = std::make_shared<Session>();
    if (!rdpContext::New(session, {QStringLiteral("fuzz")}) || !session->context)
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
        rdpRouting routing(rdp, rdpReceivers{});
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
