// Transport framing: the host's byte stream, cut into arrivals of varying
// size, framed into PDUs by check_fds. The first input byte chooses the
// arrival sizes, pass-through mode, what the receive callback answers and
// whether it reads the next PDU itself, as the re-activation loop does.

#include "FuzzSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "rdp/settings/Settings.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace {

struct Run {
    rdpTransport* transport = nullptr;
    uint8_t control = 0;
    int depth = 0;
    unsigned checksum = 0;
};

int on_pdu(wStreamView* s, void* extra) {
    auto* run = static_cast<Run*>(extra);
    // Touch every byte the transport claims to have delivered.
    uint8_t byte = 0;
    while (Stream_Read_U8(s, byte))
        run->checksum += byte;
    if ((run->control & 0x40) && run->depth == 0) {
        ++run->depth;
        run->transport->check_fds();
        --run->depth;
    }
    switch ((run->control >> 4) & 0x3) {
    case 0: return RDP_PROCESS_DONE;
    case 1: return RDP_PROCESS_FAILED;
    default: return RDP_PROCESS_FORWARD;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000)
        return 0;

    auto session = fuzz_rdp::make_session();
    if (!session)
        return 0;
    Run run;
    run.control = data[0];
    run.transport = session->context->rdp()->transport().get();
    run.transport->setRecvCallback(&on_pdu, &run);
    session->context->rdp()->passThrough = (run.control & 0x80) != 0;

    const size_t chunk = size_t(1) << (run.control & 0x0F);
    for (size_t at = 1; at < size; at += chunk) {
        session->host.arrive(QByteArray(reinterpret_cast<const char*>(data + at), int(std::min(chunk, size - at))));
        int result = 0;
        int guard = 0;
        while ((result = run.transport->check_fds()) > 0 && ++guard < 100000) {
        }
        if (result < 0)
            break;
    }
    return 0;
}
