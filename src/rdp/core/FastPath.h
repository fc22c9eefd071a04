#pragma once

// Fast-path output receive (MS-RDPBCGR 2.2.9.1.2): header, decryption,
// the update loop, bulk decompression, reassembly of fragmented updates and
// their dispatch to graphics decoding; and the framing of fast-path input
// PDUs (MS-RDPBCGR 2.2.8.1.2) that the input senders use.
//
// The header framing helpers fastpath_header_length and fastpath_read_header
// live with the transport.

#include "runtime/WarningEpisode.h"

#include <cstdint>
#include <memory>

class rdpRdp;
struct rdpRoutes;
struct wStream;
struct wStreamView;

enum FASTPATH_FRAGMENT : int32_t {
    FASTPATH_FRAGMENT_SINGLE = 0,
    FASTPATH_FRAGMENT_LAST = 1,
    FASTPATH_FRAGMENT_FIRST = 2,
    FASTPATH_FRAGMENT_NEXT = 3,
};

enum FASTPATH_UPDATETYPE : uint8_t {
    FASTPATH_UPDATETYPE_ORDERS = 0,
    FASTPATH_UPDATETYPE_BITMAP = 1,
    FASTPATH_UPDATETYPE_PALETTE = 2,
    FASTPATH_UPDATETYPE_SYNCHRONIZE = 3,
    FASTPATH_UPDATETYPE_SURFCMDS = 4,
    FASTPATH_UPDATETYPE_PTR_NULL = 5,
    FASTPATH_UPDATETYPE_PTR_DEFAULT = 6,
    FASTPATH_UPDATETYPE_PTR_POSITION = 8,
    FASTPATH_UPDATETYPE_COLOR = 9,
    FASTPATH_UPDATETYPE_CACHED = 10,
    FASTPATH_UPDATETYPE_POINTER = 11,
};

enum : uint8_t {
    FASTPATH_OUTPUT_SECURE_CHECKSUM = 0x1,
    FASTPATH_OUTPUT_ENCRYPTED = 0x2,
    FASTPATH_OUTPUT_COMPRESSION_USED = 0x2,
    FASTPATH_INPUT_SECURE_CHECKSUM = 0x40,
    FASTPATH_INPUT_ENCRYPTED = 0x80,
};

// Fast-path input event codes (MS-RDPBCGR 2.2.8.1.2.2).
enum : uint8_t {
    FASTPATH_INPUT_EVENT_SCANCODE = 0,
    FASTPATH_INPUT_EVENT_MOUSE = 1,
    FASTPATH_INPUT_EVENT_MOUSEX = 2,
    FASTPATH_INPUT_EVENT_SYNC = 3,
    FASTPATH_INPUT_EVENT_UNICODE = 4,
};

// A fragmented update may not grow beyond the multifragment request size
// the client advertises (MS-RDPBCGR 2.2.7.2.6), and never beyond this
// ceiling, since a host's capability can raise that setting.
constexpr uint32_t kFastPathReassemblyCeiling = 16 * 1024 * 1024;
// At most 15 events fit the 4-bit count of fpInputHeader.
constexpr int kFastPathMaxInputEvents = 15;
constexpr int kFastPathMaxPduLength = 0x7FFF;

class rdpFastPath {
public:
    // The routes are the routing's; they must outlive this object.
    rdpFastPath(rdpRdp& rdp, const rdpRoutes& routes);
    ~rdpFastPath();
    rdpFastPath(const rdpFastPath&) = delete;
    rdpFastPath& operator=(const rdpFastPath&) = delete;

    // The first byte (encryption flags, event count) and the PER length;
    // *length is the PDU length less the bytes read from the stream's start.
    bool fastpath_read_header_rdp(wStreamView* s, uint16_t* length);
    // A complete fast-path output PDU; 0 or -1.
    int rdp_recv_fastpath_pdu(wStreamView* s);
    int fastpath_recv_updates(wStreamView* s);
    int fastpath_recv_update_data(wStreamView* s);
    int fastpath_recv_update(uint8_t updateCode, uint32_t size, wStreamView* s);

    // ---- fast-path input framing ----
    // The transport's send stream with room for the header and, when the
    // connection encrypts, the signature.
    wStream* fastpath_input_pdu_init_header();
    // The same plus one event header byte.
    wStream* fastpath_input_pdu_init(uint8_t eventFlags, uint8_t eventCode);
    bool fastpath_send_input_pdu(wStream* s);
    bool fastpath_send_multiple_input_pdu(wStream* s, int count);

    int32_t fragmentation() const { return m_fragmentation; }
    uint8_t encryptionFlags() const { return m_encryptionFlags; }
    uint8_t numberEvents() const { return m_numberEvents; }

private:
    bool fastpath_recv_orders(wStreamView* s);
    bool fastpath_recv_update_common(wStreamView* s, uint16_t expectedType);
    uint32_t reassembly_limit() const;
    void drop_fragments();
    // The result of a dispatched update, with the warning of a failed one:
    // one for the first of a run of failed updates, none for the others of
    // the run, which the next update that is read ends. Where the failure is
    // reported with its cause (rdpRdp::rdp_failure_reported) the line is
    // detail and the update, with its reader's cause, is noted for the report.
    int dispatched(uint8_t updateCode, uint32_t size, int result);
    // Whether a fault of the host's updates (framing, decryption,
    // decompression, fragments, an update that cannot be read) is the first
    // of its episode and is logged: a host that sends well-framed but wrong
    // PDUs in a loop gets one warning, not one per PDU, until an update is
    // read again.
    bool fault_starts();
    // Stream_CheckAndLogRequiredLength under the same rule; where the
    // failure is reported with its cause, always noted there.
    bool has_bytes(const char* tag, const wStreamView* s, size_t needed);

    rdpRdp& m_rdp;
    const rdpRoutes& m_routes;
    std::unique_ptr<wStream> m_updateData;  // the reassembly stream
    int32_t m_fragmentation = -1;
    uint8_t m_encryptionFlags = 0;
    uint8_t m_numberEvents = 0;
    // The run of the host's faults (see fault_starts).
    WarningEpisode m_updateFaults;
    // The unknown update codes already reported (one bit per code).
    uint16_t m_unknownCodesLogged = 0;
};

std::unique_ptr<rdpFastPath> fastpath_new(rdpRdp* rdp, const rdpRoutes& routes);
void fastpath_free(std::unique_ptr<rdpFastPath>& fastpath);
