#pragma once

// Capture files of surface commands in the classic pcap format (magic
// 0xA1B2C3D4, version 2.4, all fields little-endian): written while a
// connection records, read back to replay it.

#include <cstdint>
#include <cstdio>

#include <QString>

#pragma pack(push, 1)
struct pcap_header {
    uint32_t magic_number;
    uint16_t version_major;
    uint16_t version_minor;
    int32_t thiszone;
    uint32_t sigfigs;
    uint32_t snaplen;
    uint32_t network;
};

struct pcap_record_header {
    uint32_t ts_sec;
    uint32_t ts_usec;
    uint32_t incl_len;  // stored length: the data bytes that follow
    uint32_t orig_len;  // full length on capture (the same here)
};
#pragma pack(pop)

struct pcap_record {
    pcap_record_header header;
    void* data;       // not owned
    uint32_t length;  // data length
    pcap_record* next;
};

struct rdpPcap {
    FILE* file;
    QString name;
    bool write;
    int64_t fileSize;  // the file's size when opened for reading
    pcap_header header;
    pcap_record* head;
    pcap_record* tail;
    pcap_record* pending;  // first record not yet written
    bool failed;           // a write failed: nothing more is written
    bool failureReported;
};

// Opens a capture for writing (write != 0: the header is written at once) or
// reading (the header is read). Null, after a report on standard error,
// when the file cannot be opened, cannot take the header, or is too short
// for a header or not of this format (another magic number). A capture
// written here is created with owner-only permissions and never through a
// symbolic link.
rdpPcap* pcap_open(const QString& path, int write);
// Queues a record stamped with the current time; `data` is not copied and
// must stay valid until the next flush.
void pcap_add_record(rdpPcap* pcap, const void* data, uint32_t length);
// Writes every pending record and flushes the file. False, after one report
// on standard error, when a write failed, then or at an earlier flush: from
// then on nothing more is written and queued records are dropped.
bool pcap_flush(rdpPcap* pcap);
// Flushes, closes the file and frees the capture.
void pcap_close(rdpPcap* pcap);

// True when more than a record header is left to read.
bool pcap_has_next_record(rdpPcap* pcap);
// Reads the next record header and sets record->length. False when no
// record is left, or when the header is short or announces more data than
// the file still holds (nothing is then read beyond the header).
bool pcap_get_next_record_header(rdpPcap* pcap, pcap_record* record);
// Reads record->length bytes into record->data, a buffer of at least that
// size. False on a short read.
bool pcap_get_next_record_content(rdpPcap* pcap, pcap_record* record);
// Header and data; the data in a new block (release with free). False as
// for the two above.
bool pcap_get_next_record(rdpPcap* pcap, pcap_record* record);

// Single-block transfers: the C library's count of whole blocks moved.
size_t pcap_read_header(rdpPcap* pcap, pcap_header* header);
size_t pcap_write_header(rdpPcap* pcap, const pcap_header* header);
size_t pcap_read_record_header(rdpPcap* pcap, pcap_record_header* header);
size_t pcap_write_record_header(rdpPcap* pcap, const pcap_record_header* header);
size_t pcap_read_record(rdpPcap* pcap, pcap_record* record);
size_t pcap_write_record(rdpPcap* pcap, const pcap_record* record);
