#include "runtime/Pcap.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <QFile>

#include "runtime/Shims.h"

static_assert(sizeof(pcap_header) == 24, "pcap file header is 24 bytes");
static_assert(sizeof(pcap_record_header) == 16, "pcap record header is 16 bytes");

namespace {
constexpr uint32_t PcapMagic = 0xA1B2C3D4;
}

namespace {
// Surface commands carry the user's screen: the file is the service user's
// alone, and a symbolic link planted at the path is not followed.
FILE* createCaptureFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "w+");
    if (!file) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

int64_t bytesLeft(rdpPcap* pcap) {
    const long position = std::ftell(pcap->file);
    return position < 0 ? 0 : pcap->fileSize - position;
}

void freeRecords(rdpPcap* pcap) {
    for (pcap_record* r = pcap->head; r;) {
        pcap_record* next = r->next;
        delete r;
        r = next;
    }
    pcap->head = pcap->tail = pcap->pending = nullptr;
}
} // namespace

size_t pcap_read_header(rdpPcap* pcap, pcap_header* header) { return std::fread(header, sizeof *header, 1, pcap->file); }

size_t pcap_write_header(rdpPcap* pcap, const pcap_header* header) {
    return std::fwrite(header, sizeof *header, 1, pcap->file);
}

size_t pcap_read_record_header(rdpPcap* pcap, pcap_record_header* header) {
    return std::fread(header, sizeof *header, 1, pcap->file);
}

size_t pcap_write_record_header(rdpPcap* pcap, const pcap_record_header* header) {
    return std::fwrite(header, sizeof *header, 1, pcap->file);
}

size_t pcap_read_record(rdpPcap* pcap, pcap_record* record) {
    if (record->length == 0) return 1;
    return std::fread(record->data, record->length, 1, pcap->file);
}

size_t pcap_write_record(rdpPcap* pcap, const pcap_record* record) {
    if (pcap_write_record_header(pcap, &record->header) != 1) return 0;
    if (record->length == 0) return 1;
    return std::fwrite(record->data, record->length, 1, pcap->file);
}

rdpPcap* pcap_open(const QString& path, int write) {
    FILE* file = write ? createCaptureFile(path) : qfopen(path, "r");
    if (!file) {
        std::perror("opening pcap dump");
        return nullptr;
    }
    rdpPcap* pcap = new (std::nothrow) rdpPcap{};
    if (!pcap) {
        std::fclose(file);
        return nullptr;
    }
    pcap->file = file;
    pcap->name = path;
    pcap->write = write != 0;
    const char* refusal = nullptr;  // null: the system's error text
    bool opened;
    if (pcap->write) {
        pcap->header = pcap_header{PcapMagic, 2, 4, 0, 0, 0xFFFFFFFF, 0};
        // Flushed at once, so that a file that cannot take even the header
        // is refused here rather than lost silently later.
        opened = pcap_write_header(pcap, &pcap->header) == 1 && std::fflush(file) == 0;
    } else {
        long size = -1;
        if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
        pcap->fileSize = size < 0 ? 0 : size;
        opened = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
        if (opened && (pcap_read_header(pcap, &pcap->header) != 1 || pcap->header.magic_number != PcapMagic)) {
            refusal = "not a capture file";
            opened = false;
        }
    }
    if (!opened) {
        if (refusal)
            std::fprintf(stderr, "opening pcap dump: %s\n", refusal);
        else
            std::perror("opening pcap dump");
        std::fclose(file);
        delete pcap;
        return nullptr;
    }
    return pcap;
}

void pcap_add_record(rdpPcap* pcap, const void* data, uint32_t length) {
    pcap_record* record = new pcap_record{};
    timeval now{};
    gettimeofday(&now, nullptr);
    record->header.ts_sec = static_cast<uint32_t>(now.tv_sec);
    record->header.ts_usec = static_cast<uint32_t>(now.tv_usec);
    record->header.incl_len = length;
    record->header.orig_len = length;
    record->data = const_cast<void*>(data);  // only ever written out
    record->length = length;
    if (pcap->tail)
        pcap->tail->next = record;
    else
        pcap->head = record;
    pcap->tail = record;
    if (!pcap->pending) pcap->pending = record;
}

bool pcap_flush(rdpPcap* pcap) {
    // After a failed write the file may end inside a record; anything
    // appended behind it would be misread on playback, so nothing is.
    for (pcap_record* r = pcap->pending; r && !pcap->failed; r = r->next)
        if (pcap_write_record(pcap, r) != 1) pcap->failed = true;
    // Written records refer to caller data that need not outlive the flush.
    freeRecords(pcap);
    if (!pcap->failed && std::fflush(pcap->file) != 0) pcap->failed = true;
    if (pcap->failed && !pcap->failureReported) {
        std::perror("writing pcap dump");
        pcap->failureReported = true;
    }
    return !pcap->failed;
}

void pcap_close(rdpPcap* pcap) {
    if (!pcap) return;
    if (pcap->write) pcap_flush(pcap);
    freeRecords(pcap);
    std::fclose(pcap->file);
    delete pcap;
}

bool pcap_has_next_record(rdpPcap* pcap) {
    return bytesLeft(pcap) > static_cast<int64_t>(sizeof(pcap_record_header));
}

bool pcap_get_next_record_header(rdpPcap* pcap, pcap_record* record) {
    if (!pcap_has_next_record(pcap)) return false;
    if (pcap_read_record_header(pcap, &record->header) != 1) return false;
    // The stored length is outside input: a record that claims more than
    // the file still holds is refused before anyone sizes a buffer by it.
    if (record->header.incl_len > bytesLeft(pcap)) {
        record->length = 0;
        return false;
    }
    record->length = record->header.incl_len;
    return true;
}

bool pcap_get_next_record_content(rdpPcap* pcap, pcap_record* record) {
    if (record->length > bytesLeft(pcap)) return false;
    return pcap_read_record(pcap, record) == 1;
}

bool pcap_get_next_record(rdpPcap* pcap, pcap_record* record) {
    if (!pcap_get_next_record_header(pcap, record)) return false;
    record->data = std::malloc(record->length ? record->length : 1);
    if (!record->data) return false;
    if (!pcap_get_next_record_content(pcap, record)) {
        std::free(record->data);
        record->data = nullptr;
        return false;
    }
    return true;
}
