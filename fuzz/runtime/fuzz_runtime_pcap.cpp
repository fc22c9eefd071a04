// Replays an arbitrary capture file through both record readers.
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include <QString>

#include "runtime/Pcap.h"

// The input is copied into an anonymous in-memory file, and one of the two readers then walks it
// until the records end or a call fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("capture", MFD_CLOEXEC);
    if (fd < 0) return 0;
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Opening this path gives a new file offset at 0, although the writes left fd's own at the
    // end.
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    // The last byte stays part of the capture: 0x03 picks the allocating reader, 0x02 the fixed
    // buffer, as does empty input.
    const bool allocating = size > 0 && (data[size - 1] & 1);

    if (rdpPcap* pcap = pcap_open(path, 0)) {
        uint8_t buffer[4096];
        while (pcap_has_next_record(pcap)) {
            pcap_record record{};
            if (allocating) {
                if (!pcap_get_next_record(pcap, &record)) break;
                // The caller owns the data of each record read this way.
                std::free(record.data);
                continue;
            }
            if (!pcap_get_next_record_header(pcap, &record)) break;
            // A caller with a fixed buffer reads only records that fit it.
            if (record.length > sizeof buffer) break;
            record.data = buffer;
            if (!pcap_get_next_record_content(pcap, &record)) break;
        }
        pcap_close(pcap);
    }
    close(fd);
    return 0;
}
