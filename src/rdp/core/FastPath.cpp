/*
 * Turns fast-path PDUs from the host into calls on the update and pointer receivers, and frames
 * fast-path input events for sending. On receipt, the PDU header is read, the body decrypted if
 * flagged, and the body then split into updates. Each of these is decompressed if needed, gathered
 * if it came in fragments, and handed to the reader for its code. The fragment state and the
 * reassembly stream live on between PDUs, so one update may span several of them. For input, an
 * init call reserves header space, the caller appends its events, and the send call goes back to
 * fill in the header, signature and encryption.
 */
#include "rdp/core/FastPath.h"

#include "rdp/core/IRdpBulkDecompressor.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/Headers.h"
#include "rdp/core/IRdpPointerReceiver.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "rdp/core/Security.h"
#include "rdp/core/Transport.h"
#include "rdp/core/IRdpUpdate.h"
#include "rdp/crypto/per.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <algorithm>
#include <cstring>

// The reassembly stream starts with no capacity; the first fragment of an update grows it. The
// engine is held for later calls, so it has to outlive this object.
rdpFastPath::rdpFastPath(rdpRdp& rdp, const rdpRoutes& routes)
    : m_rdp(rdp), m_routes(routes), m_updateData(std::make_unique<wStream>(wStream::Stack, 0u)) {}

rdpFastPath::~rdpFastPath() = default;

// `rdp` is dereferenced at once and must not be null.
std::unique_ptr<rdpFastPath> fastpath_new(rdpRdp* rdp, const rdpRoutes& routes) {
    return std::make_unique<rdpFastPath>(*rdp, routes);
}

// Leaves the caller's pointer null, so a second call does nothing.
void fastpath_free(std::unique_ptr<rdpFastPath>& fastpath) {
    fastpath.reset();
}

// ---- receive ------------------------------------------------------------------

bool rdpFastPath::fastpath_read_header_rdp(wStreamView* s, uint16_t* length) {
    // fpOutputHeader: action (2 bits), reserved (4), flags (2).
    uint8_t header = 0;
    if (!has_bytes("fast-path header", s, 1))
        return false;
    header = Stream_Get_U8(s);
    // The flags are the top two bits: a header of 0x80 gives 2, and 0xC0 gives 3. They are kept in
    // a member because the caller tests them only after the length has been read.
    m_encryptionFlags = static_cast<uint8_t>((header >> 6) & 0x03);
    m_numberEvents = static_cast<uint8_t>((header >> 2) & 0x0F);
    uint16_t pduLength = 0;
    if (!per_read_length(s, &pduLength, m_rdp.rdp_read_fault()))
        return false;
    // The announced length counts the header itself, whose size depends on how many bytes the PER
    // length took. With 2 bytes consumed, an announced 10 leaves a body of 8.
    const size_t consumed = Stream_Offset(s);
    // Without this check the subtraction below would wrap: an announced 1 after 2 consumed bytes
    // would become 65535. An equal length passes here and yields 0, which rdp_recv_fastpath_pdu
    // refuses.
    if (pduLength < consumed) {
        if (fault_starts())
            RDP_REFUSAL(m_rdp) << "length" << pduLength << "shorter than the fast-path header";
        m_rdp.rdp_note_failure(QStringLiteral("the fast-path length %1 is shorter than its header").arg(pduLength));
        return false;
    }
    *length = static_cast<uint16_t>(pduLength - consumed);
    return true;
}

// Handles one whole PDU: 0 when its updates were read, -1 when the header, the decryption or an
// update failed. A PDU without a body counts as a failure too.
int rdpFastPath::rdp_recv_fastpath_pdu(wStreamView* s) {
    uint16_t length = 0;
    if (!fastpath_read_header_rdp(s, &length))
        return -1;
    if (length == 0 || length > Stream_Left(s)) {
        if (fault_starts())
            RDP_REFUSAL(m_rdp) << "length" << length << "does not fit the" << Stream_Left(s) << "bytes left";
        m_rdp.rdp_note_failure(
            QStringLiteral("the fast-path length %1 does not fit the %2 bytes left").arg(length).arg(Stream_Left(s)));
        return -1;
    }
    // Bytes behind the announced length belong to no update.
    Stream_SetLength(s, static_cast<uint32_t>(Stream_Offset(s) + length));

    if (m_encryptionFlags & FASTPATH_OUTPUT_ENCRYPTED) {
        // The PDU's checksum bit is translated to the security header's flag, the form rdp_decrypt
        // takes.
        const uint16_t flags =
            (m_encryptionFlags & FASTPATH_OUTPUT_SECURE_CHECKSUM) ? SEC_SECURE_CHECKSUM : 0;
        // The decryption logs its own cause under the same run.
        if (!m_rdp.security.rdp_decrypt(s, length, flags, m_updateFaults)) {
            if (fault_starts())
                RDP_REFUSAL(m_rdp) << "rdp_decrypt failed";
            m_rdp.rdp_note_failure(QStringLiteral("the host's fast-path PDU could not be decrypted"));
            return -1;
        }
    }
    return fastpath_recv_updates(s);
}

// Brackets the PDU's updates in one BeginPaint/EndPaint pair. The first update that fails ends the
// loop and the rest of the PDU is left unread, but EndPaint still runs so that the pair stays
// balanced.
int rdpFastPath::fastpath_recv_updates(wStreamView* s) {
    IRdpUpdate* update = m_routes.update.get();
    if (update)
        update->BeginPaint();
    // Up to 2 trailing bytes are padding, never an update header.
    while (Stream_Left(s) > 2) {
        if (fastpath_recv_update_data(s) < 0) {
            if (update)
                update->EndPaint();
            return -1;
        }
    }
    if (update)
        update->EndPaint();
    return 0;
}

// The most bytes a fragmented update may gather: the advertised request size, raised to at least
// 65535 and then capped at the ceiling. An advertised 1000, or no settings at all, gives 65535.
uint32_t rdpFastPath::reassembly_limit() const {
    auto settings = m_rdp.settings();
    const uint32_t advertised = settings ? settings->MultifragMaxRequestSize : 0xFFFF;
    return std::min(std::max<uint32_t>(advertised, 0xFFFF), kFastPathReassemblyCeiling);
}

// Returns to the idle state, where -1 means that no update is open. The stream's offset doubles as
// the count of bytes gathered so far, so it has to go back to 0 as well.
void rdpFastPath::drop_fragments() {
    m_fragmentation = -1;
    Stream_SetOffset(m_updateData.get(), 0);
    Stream_SetLength(m_updateData.get(), 0);
}

bool rdpFastPath::has_bytes(const char* tag, const wStreamView* s, size_t needed) {
    // Checked quietly once the episode's fault has been logged, unless the
    // failure report takes the cause.
    if (Stream_Left(s) >= needed)
        return true;
    ReadFault* const fault = m_rdp.rdp_read_fault();
    // fault_starts() stands first because calling it also records the failure in the run; with the
    // operands swapped, a non-null `fault` would skip that.
    if (fault_starts() || fault)
        Stream_CheckRequiredLength(tag, tag, s, needed, fault);
    return false;
}

// Records a failure and tells whether it opens a new run, in which case the caller logs it. It
// changes state, so call it once per failure. The run ends when dispatched() sees an update
// succeed.
bool rdpFastPath::fault_starts() {
    return m_updateFaults.refused();
}

// Wraps the result of an update's reader: success ends the run of failures, failure is logged if
// it opens one and is noted for the failure report. The result is passed through unchanged.
int rdpFastPath::dispatched(uint8_t updateCode, uint32_t size, int result) {
    if (result >= 0) {
        m_updateFaults.taken();
        return result;
    }
    if (fault_starts())
        RDP_REFUSAL(m_rdp) << "update code" << updateCode << "of" << size
                           << "bytes could not be read and is dropped; later updates that fail until one is read are "
                              "not logged";
    // What the update's reader noted, if anything, follows.
    m_rdp.rdp_note_failure(QStringLiteral("the fast-path update of code %1 (%2 %3) could not be read")
                               .arg(updateCode)
                               .arg(size)
                               .arg(size == 1 ? QStringLiteral("byte") : QStringLiteral("bytes")));
    return result;
}

// Reads one update and leaves the stream at the start of the next; -1 makes the caller give up the
// rest of the PDU.
int rdpFastPath::fastpath_recv_update_data(wStreamView* s) {
    // TS_FP_UPDATE: updateHeader (1), compressionFlags (1, optional), size (2).
    if (!has_bytes("fast-path update header", s, 1))
        return -1;
    const uint8_t updateHeader = Stream_Get_U8(s);
    // Three fields share the byte: 0x24 gives code 4, fragmentation 2 and compression 0. The top
    // two bits decide whether a flags byte follows, which shifts the size field by one.
    const uint8_t updateCode = updateHeader & 0x0F;
    const int32_t fragmentation = (updateHeader >> 4) & 0x03;
    const uint8_t compression = (updateHeader >> 6) & 0x03;
    uint8_t compressionFlags = 0;
    if (compression == FASTPATH_OUTPUT_COMPRESSION_USED) {
        if (!has_bytes("fast-path compression flags", s, 1))
            return -1;
        compressionFlags = Stream_Get_U8(s);
    }
    if (!has_bytes("fast-path update size", s, 2))
        return -1;
    uint32_t size = Stream_Get_U16(s);
    if (Stream_Left(s) < size) {
        if (fault_starts())
            RDP_REFUSAL(m_rdp) << "update size" << size << "beyond the" << Stream_Left(s) << "bytes left";
        m_rdp.rdp_note_failure(
            QStringLiteral("the fast-path update's size %1 runs past the %2 bytes left").arg(size).arg(Stream_Left(s)));
        return -1;
    }
    // Fixed before decompression, because `size` is then replaced by the decompressed count. With
    // the data at offset 4 and a size of 10, the next update starts at 14 even if the data grows
    // to 50 bytes.
    const size_t next = Stream_Offset(s) + size;

    // The update's data: its own bytes, or what the decompressor made of them.
    wStreamView raw(Stream_Pointer(s), size);
    wStreamView* data = &raw;
    // A flags byte may be present without this bit; the data is then used as it came.
    if (compressionFlags & PACKET_COMPRESSED) {
        IRdpBulkDecompressor* bulk = m_routes.bulk.get();
        const uint8_t* output = nullptr;
        uint32_t count = 0;
        // A failed decompression leaves the shared history out of step with
        // the host's, so every later compressed update would be garbage.
        if (!bulk || !bulk->decompress_rdp(Stream_Pointer(s), size, compressionFlags, &output, &count)) {
            if (fault_starts())
                RDP_REFUSAL(m_rdp) << "decompress_rdp() failed";
            m_rdp.rdp_note_failure(QStringLiteral("the fast-path update could not be decompressed"));
            return -1;
        }
        wStream* decompressed = m_rdp.transport()->decompressionStream();
        Stream_EnsureCapacity(decompressed, count);
        Stream_SetOffset(decompressed, 0);
        Stream_Put_Bytes(decompressed, output, count);
        // Writing moved the offset to the end, so the length is set to what was written and the
        // offset rewound for the reader.
        Stream_SetLength(decompressed, count);
        Stream_SetOffset(decompressed, 0);
        data = decompressed;
        size = count;
    }

    wStream* reassembly = m_updateData.get();
    // m_fragmentation is -1 while no update is open, otherwise FIRST or NEXT after the last
    // fragment taken. A single or first fragment needs -1; a next or last one needs an open
    // update. Fragments are gathered after decompression, so the sizes counted here are
    // decompressed ones.
    switch (fragmentation) {
    case FASTPATH_FRAGMENT_SINGLE:
        if (m_fragmentation != -1) {
            if (fault_starts())
                RDP_REFUSAL(m_rdp) << "Unexpected FASTPATH_FRAGMENT_SINGLE";
            m_rdp.rdp_note_failure(QStringLiteral("a whole fast-path update came inside a fragmented one"));
            // The open update lost its fragments: nothing may complete it.
            drop_fragments();
            return -1;
        }
        if (dispatched(updateCode, size, fastpath_recv_update(updateCode, size, data)) != 0)
            return -1;
        break;
    case FASTPATH_FRAGMENT_FIRST:
        if (m_fragmentation != -1) {
            if (fault_starts())
                RDP_REFUSAL(m_rdp) << "Unexpected FASTPATH_FRAGMENT_FIRST";
            m_rdp.rdp_note_failure(QStringLiteral("a fast-path update's first fragment came inside another one"));
            // Neither the open update nor this one can be trusted to be
            // whole: the fragments that follow would be glued to the first
            // one's and drawn as a corrupted picture.
            drop_fragments();
            return -1;
        }
        // Checked before the state changes, so an oversized first fragment opens nothing.
        if (size > reassembly_limit()) {
            if (fault_starts())
                RDP_REFUSAL(m_rdp) << "fragmented update of" << size << "bytes beyond the limit" << reassembly_limit();
            m_rdp.rdp_note_failure(QStringLiteral("a fragmented fast-path update of %1 bytes runs past %2 bytes")
                                       .arg(size)
                                       .arg(reassembly_limit()));
            return -1;
        }
        m_fragmentation = FASTPATH_FRAGMENT_FIRST;
        Stream_SetOffset(reassembly, 0);
        Stream_EnsureCapacity(reassembly, size);
        // Copying advances the reassembly offset by `size`, which is how later fragments find the
        // place to append.
        Stream_Put_Bytes(reassembly, Stream_Pointer(data), size);
        break;
    case FASTPATH_FRAGMENT_NEXT:
    case FASTPATH_FRAGMENT_LAST: {
        if (m_fragmentation != FASTPATH_FRAGMENT_FIRST && m_fragmentation != FASTPATH_FRAGMENT_NEXT) {
            if (fault_starts())
                RDP_REFUSAL(m_rdp) << (fragmentation == FASTPATH_FRAGMENT_NEXT ? "Unexpected FASTPATH_FRAGMENT_NEXT"
                                                                                : "Unexpected FASTPATH_FRAGMENT_LAST");
            m_rdp.rdp_note_failure(QStringLiteral("a fast-path update's fragment came without its first one"));
            return -1;
        }
        // With a limit of 65535, 60000 gathered bytes and a fragment of 6000 make 66000, and the
        // update is dropped. The test comes before the copy, so the buffer never grows past the
        // limit.
        const size_t total = Stream_Offset(reassembly) + size;
        if (total > reassembly_limit()) {
            drop_fragments();
            // A host that goes on with a chain past every size it may send
            // would push fragments for ever; its stream is not followed on.
            if (const std::shared_ptr<rdpTransport> transport = m_rdp.transport())
                transport->noteBrokenStream(
                    QStringLiteral("a fragmented fast-path update runs past %1 bytes").arg(reassembly_limit()));
            if (fault_starts())
                RDP_REFUSAL(m_rdp) << "fragmented update of" << total << "bytes beyond the limit" << reassembly_limit();
            return -1;
        }
        Stream_EnsureCapacity(reassembly, total);
        Stream_Put_Bytes(reassembly, Stream_Pointer(data), size);
        if (fragmentation == FASTPATH_FRAGMENT_NEXT) {
            m_fragmentation = FASTPATH_FRAGMENT_NEXT;
            break;
        }
        // Closed before the reader runs, so that a failed read does not leave the update open and
        // the next single or first fragment is accepted.
        m_fragmentation = -1;
        Stream_SetLength(reassembly, static_cast<uint32_t>(total));
        Stream_SetOffset(reassembly, 0);
        // The code in the last fragment's header selects the reader for the whole update.
        if (dispatched(updateCode, static_cast<uint32_t>(total),
                       fastpath_recv_update(updateCode, static_cast<uint32_t>(total), reassembly)) < 0)
            return -1;
        break;
    }
    default:
        break;
    }

    // Jumps by the announced size instead of trusting the reader's position: a reader that stops
    // early, or an unknown code, does not put the following update out of step.
    Stream_SetOffset(s, next);
    return 0;
}

// Reads the order count and leaves the orders themselves to the update receiver; false without a
// receiver.
bool rdpFastPath::fastpath_recv_orders(wStreamView* s) {
    IRdpUpdate* update = m_routes.update.get();
    if (!update || !Stream_CheckRequiredLength("fast-path orders", "fast-path orders update's numberOrders", s, 2,
                                               m_rdp.rdp_read_fault()))
        return false;
    const uint16_t numberOrders = Stream_Get_U16(s);
    return update->update_recv_orders(s, numberOrders);
}

bool rdpFastPath::fastpath_recv_update_common(wStreamView* s, uint16_t expectedType) {
    IRdpUpdate* update = m_routes.update.get();
    if (!update || !Stream_CheckRequiredLength("fast-path update type", "fast-path update's updateType", s, 2,
                                               m_rdp.rdp_read_fault()))
        return false;
    const uint16_t updateType = Stream_Get_U16(s);
    // TS_FP_UPDATE_BITMAP and TS_FP_UPDATE_PALETTE repeat their update code
    // as updateType (MS-RDPBCGR 2.2.9.1.2.1.1, 2.2.9.1.2.1.2): any other
    // value is no such update, as after a decompression gone wrong.
    if (updateType != expectedType)
        return false;
    if (updateType == 1) {  // UPDATETYPE_BITMAP
        if (!update->update_read_bitmap(s))
            return false;
        // Runs only after a complete read, so a truncated bitmap is not painted.
        update->BitmapUpdate();
    } else if (updateType == 2) {  // UPDATETYPE_PALETTE
        if (!update->update_read_palette(s))
            return false;
        update->Palette();
    }
    return true;
}

// Picks the reader by code; a negative result is a failure. Updates that carry data fail when
// their receiver is absent, while synchronize and the null and default pointers need no data and
// succeed without one.
int rdpFastPath::fastpath_recv_update(uint8_t updateCode, uint32_t size, wStreamView* s) {
    IRdpUpdate* update = m_routes.update.get();
    IRdpPointerReceiver* pointer = m_routes.pointer.get();
    switch (updateCode) {
    case FASTPATH_UPDATETYPE_ORDERS:
        return fastpath_recv_orders(s) ? 0 : -1;
    case FASTPATH_UPDATETYPE_BITMAP:
        return fastpath_recv_update_common(s, 1) ? 0 : -1;  // UPDATETYPE_BITMAP
    case FASTPATH_UPDATETYPE_PALETTE:
        return fastpath_recv_update_common(s, 2) ? 0 : -1;  // UPDATETYPE_PALETTE
    case FASTPATH_UPDATETYPE_SYNCHRONIZE:
        // The two bytes are optional here: a shorter update still synchronizes.
        if (Stream_Left(s) >= 2)
            Stream_Skip(s, 2);
        if (update)
            update->Synchronize();
        return 0;
    case FASTPATH_UPDATETYPE_SURFCMDS:
        return update ? update->update_recv_surfcmds(size, s) : -1;
    case FASTPATH_UPDATETYPE_PTR_NULL:
        if (pointer)
            pointer->PointerNull();
        return 0;
    case FASTPATH_UPDATETYPE_PTR_DEFAULT:
        if (pointer)
            pointer->PointerDefault();
        return 0;
    case FASTPATH_UPDATETYPE_PTR_POSITION:
        if (!pointer || !pointer->update_read_pointer_position(s))
            return -1;
        pointer->PointerPosition();
        return 0;
    case FASTPATH_UPDATETYPE_COLOR:
        if (!pointer || !pointer->update_read_pointer_color(s))
            return -1;
        pointer->PointerColor();
        return 0;
    case FASTPATH_UPDATETYPE_CACHED:
        if (!pointer || !pointer->update_read_pointer_cached(s))
            return -1;
        pointer->PointerCached();
        return 0;
    case FASTPATH_UPDATETYPE_POINTER:
        if (!pointer || !pointer->update_read_pointer_new(s))
            return -1;
        pointer->PointerNew();
        return 0;
    default:
        // Skipped and not a fault: each code is reported once a connection.
        if (!(m_unknownCodesLogged & (1u << (updateCode & 0x0F)))) {
            m_unknownCodesLogged |= uint16_t(1u << (updateCode & 0x0F));
            RDP_WARN() << "unknown updateCode" << updateCode;
        }
        // dispatched() counts this 0 as a success, so an unknown code also ends a run of failures.
        return 0;
    }
}

// ---- input framing ------------------------------------------------------------------

wStream* rdpFastPath::fastpath_input_pdu_init_header() {
    // Reserves 3 bytes, or 11 when encrypting, which fastpath_send_multiple_input_pdu fills in
    // later. What must happen at sending is left in secFlags, so the send has to follow before
    // another PDU sets them.
    wStream* s = m_rdp.transport()->init_send_stream(256);
    Stream_Skip(s, 3);  // fpInputHeader and the two-byte length
    if (m_rdp.security.doCrypt) {
        m_rdp.security.secFlags |= SEC_ENCRYPT;
        if (m_rdp.security.doSecureChecksum)
            m_rdp.security.secFlags |= SEC_SECURE_CHECKSUM;
        Stream_Skip(s, 8);  // dataSignature
    }
    return s;
}

wStream* rdpFastPath::fastpath_input_pdu_init(uint8_t eventFlags, uint8_t eventCode) {
    wStream* s = fastpath_input_pdu_init_header();
    // The flags take the low 5 bits and the code the top 3: flags 1 with code 4 give 0x81.
    Stream_Put_U8(s, static_cast<uint8_t>((eventFlags & 0x1F) | (eventCode << 5)));
    return s;
}

bool rdpFastPath::fastpath_send_input_pdu(wStream* s) {
    return fastpath_send_multiple_input_pdu(s, 1);
}

// Completes and sends a stream begun by fastpath_input_pdu_init_header. The offset must stand
// behind the last event, since it is taken as the PDU's length. False when a check, the encryption
// or the write fails.
bool rdpFastPath::fastpath_send_multiple_input_pdu(wStream* s, int count) {
    // Taken and cleared before any check can return, so that a refused PDU does not pass its flags
    // on to the next one.
    const uint32_t pending = m_rdp.security.secFlags;
    m_rdp.security.secFlags = 0;
    if (count > kFastPathMaxInputEvents)
        return false;
    const size_t length = Stream_Offset(s);
    // The two-byte length form has 15 bits for the value, hence 32767 at most.
    if (length > static_cast<size_t>(kFastPathMaxPduLength)) {
        RDP_WARN() << "length > Maximum FastPath PDU:" << length << "> 32767";
        return false;
    }
    const bool encrypt = (pending & SEC_ENCRYPT) != 0;
    if (encrypt && m_rdp.security.isFips()) {
        // FIPS switches fast-path input off; its 12-byte header never fits here.
        RDP_WARN() << "fast-path input under FIPS encryption";
        return false;
    }

    // The event count sits in bits 2 to 5: 3 events give 0x0C.
    uint8_t header = static_cast<uint8_t>((count & 0x0F) << 2);  // action 0 (FASTPATH_INPUT_ACTION_FASTPATH)
    if (encrypt)
        header |= FASTPATH_INPUT_ENCRYPTED;
    if (pending & SEC_SECURE_CHECKSUM)
        header |= FASTPATH_INPUT_SECURE_CHECKSUM;
    Stream_SetOffset(s, 0);
    Stream_Put_U8(s, header);
    // The length always in the two-byte PER form.
    Stream_Put_U8(s, static_cast<uint8_t>(0x80 | (length >> 8)));
    // A length of 300 (0x012C) goes out as 0x81 0x2C.
    Stream_Put_U8(s, static_cast<uint8_t>(length & 0xFF));

    if (encrypt) {
        uint8_t* signature = Stream_Pointer(s);
        uint8_t* data = signature + 8;
        // Leaves out the 3 header bytes and the 8 of the signature: a PDU of 20 bytes has 9 bytes
        // of events.
        const int dataLength = static_cast<int>(length) - 11;
        // The signature covers the plain events, so it is computed before security_encrypt
        // replaces them in place.
        if (pending & SEC_SECURE_CHECKSUM)
            m_rdp.security.security_salted_mac_signature(data, static_cast<uint32_t>(dataLength), 1, signature);
        else
            m_rdp.security.security_mac_signature(data, static_cast<uint32_t>(dataLength), signature);
        if (!m_rdp.security.security_encrypt(data, dataLength))
            return false;
    }

    // Writing the header left the offset near the front; length and offset are put back to the end
    // of the PDU before it is written.
    Stream_SetLength(s, static_cast<uint32_t>(length));
    Stream_SetOffset(s, length);
    return m_rdp.transport()->write(s) > 0;
}
