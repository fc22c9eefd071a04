// The X.224 Connection Confirm and the RDP Negotiation Response or Failure
// inside it, as the negotiation receives them: the request goes out, the
// host's bytes arrive in chunks whose size the first input byte chooses,
// and the parked step is resumed after each chunk until it finishes.

#include "fuzz_rdp_connect_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    auto session = fuzz_connect::make_session();
    if (!session)
        return 0;
    rdpRdp& rdp = *session->context->rdp();

    const uint8_t control = data[0];
    rdpNego nego(rdp.transport());
    nego.reset();
    nego.set_target(QStringLiteral("host"), 3389);
    nego.enable_rdp((control & 0x10) == 0);
    nego.enable_tls((control & 0x20) != 0);
    int connected = 0;
    nego.onConnected = [&](StateJumper&) { ++connected; };
    nego.connect(session->slot);

    const size_t chunk = size_t(1) << (control & 0x07);
    for (size_t at = 1; at < size && !session->slot.empty(); at += chunk) {
        session->host.arrive(QByteArray(reinterpret_cast<const char*>(data + at), int(std::min(chunk, size - at))));
        session->slot.resume();
    }

    // The reader on its own, over the whole input.
    wStream s(data + 1, uint32_t(size - 1));
    nego.recv(&s);
    return 0;
}
