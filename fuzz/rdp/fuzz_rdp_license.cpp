// The licensing PDU reader: the input is a name, then a run of
// licensing-phase PDUs. The name (a length byte and that many bytes of
// UTF-8) becomes the host and client machine names of the settings, the
// parts of the licence file name; each PDU is a 16-bit little-endian length
// and that many bytes of MCS user data (security header, preamble,
// message), handed in order to one licensing object. Its randoms are fixed
// so that seeds can carry a platform challenge and a licence encrypted with
// the keys a seeded licence request leads to. The session's data folder is
// a private temporary one, so that deleting a licence reaches the check of
// its file name; a file beside the folder must survive every input.

#include "FuzzSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/License.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// <temp>/data is the data folder; <temp>/outside and <temp>/data/keep must
// outlive every input (only a licence file inside the folder may go). The
// folder holds a directory named like a licence file, through which a name
// with a separator or a parent reference would lead out.
struct Folders {
    QTemporaryDir root;
    QString data = root.filePath(QStringLiteral("data"));
    QString outside = root.filePath(QStringLiteral("outside"));
    QString kept = root.filePath(QStringLiteral("data/keep"));
    Folders()
    {
        QDir(root.path()).mkpath(QStringLiteral("data/license.user.d"));
        for (const QString& path : {outside, kept}) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
        }
    }
};

Folders& folders()
{
    static Folders* f = new Folders;
    return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 70000)
        return 0;

    auto session = fuzz_rdp::make_session();
    if (!session)
        return 0;
    session->uuid = QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}");
    session->dataFolder = folders().data;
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
    if (size < 1 || size_t(data[0]) + 1 > size)
        return 0;
    if (data[0] > 0) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), data[0]);
        rdp->settings()->ServerHostname = name;
        rdp->settings()->LicenseClientMachineName = name;
    }
    offset = size_t(data[0]) + 1;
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
    // A licence file name that led out of the folder would have removed one
    // of these.
    if (!QFile::exists(folders().outside) || !QFile::exists(folders().kept))
        abort();
    return 0;
}
