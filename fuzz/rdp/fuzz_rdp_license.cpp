// The licensing PDU reader: the input is a run of licensing-phase PDUs,
// each a 16-bit little-endian length and that many bytes of MCS user data
// (security header, preamble, message), handed in order to one licensing
// object. Its randoms are fixed so that seeds can carry a platform
// challenge and a licence encrypted with the keys a seeded licence request
// leads to. The session has no data folder: nothing on disk is touched.

#include "FuzzSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/License.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <memory>
#include <vector>

namespace {



}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 70000)
        return 0;

    auto session = fuzz_rdp::make_session();
    if (!session)
        return 0;
    session->uuid = QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}");
    rdpRdp* rdp = session->context->rdp();
    std::unique_ptr<rdpLicense, decltype(&license_free)> license(license_new(rdp), &license_free);
    if (!license)
        return 0;
    license->clientRandom.fill(0x01);
    license->premasterSecret.fill(0x02);
    license->readHeader = [](wStreamView* s, uint16_t* length, uint16_t* channelId, bool* disconnected) {
        *length = static_cast<uint16_t>(Stream_Left(s));
        *channelId = 1003;
        *disconnected = false;
        return true;
    };
    license->recvOutOfSequencePdu = [](wStreamView* s) { return Stream_Left(s) % 2 == 0; };

    size_t offset = 0;
    for (int pdus = 0; pdus < 8 && offset + 2 <= size; ++pdus) {
        const size_t length = data[offset] | (size_t(data[offset + 1]) << 8);
        offset += 2;
        if (length > size - offset || length > 0xFFFF)
            break;
        // An exactly sized copy: the reader decrypts in place, and any read
        // past the PDU lands outside the allocation.
        std::vector<uint8_t> pdu(data + offset, data + offset + length);
        offset += length;
        wStream s(pdu.data(), static_cast<uint32_t>(pdu.size()));
        if (!license->license_recv(&s))
            break;
    }
    return 0;
}
