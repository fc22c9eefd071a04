/*
 * Cuts the host's byte stream into PDUs, hands them to the receive callback, and sends built PDUs
 * the other way. check_fds drives reception: read() collects the 4-byte prefix, derives the length
 * and gathers the rest over as many calls as needed; check_fds then parses the header again,
 * switches to the other receive stream and calls back. Between calls the position of the current
 * receive stream records the progress, so nothing else may move it while a PDU is incomplete. The
 * free functions at the end read and write the headers at a stream's position.
 */
#include "rdp/core/Transport.h"

#include "rdp/core/IBrowserSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"

#include <QByteArray>

namespace {

// A starting size, not a limit: read() and init_send_stream() ask for more when a PDU needs it.
constexpr uint32_t kReceiveStreamCapacity = 16384;

// A short hex dump of received bytes for the debug log.
void hex_dump(const uint8_t* data, size_t length) {
    const size_t shown = length < 64 ? length : 64;
    qDebug().noquote() << "transport bytes:"
                       << QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(shown))
                              .toHex(' ')
                       << (shown < length ? "..." : "");
}

// The PDU length announced by a 4-byte prefix; 0 for an unsupported form.
int prefix_pdu_length(const uint8_t* p) {
    // All four bytes at `p` must be present, since the forms below look as far as p[3]. 03 00 00
    // 13 announces 19 bytes, the TPKT header included.
    if (p[0] == 0x03)  // TPKT, RFC 1006: 16-bit big-endian total length
        return (p[2] << 8) | p[3];
    if (p[0] == 0x30) {  // TSRequest, DER SEQUENCE (X.690 8.1.3)
        // A DER length counts only the content, so the tag and length bytes are added: 30 82 01 0A
        // gives 266 + 4 = 270.
        if (p[1] < 0x80)
            return p[1] + 2;
        if (p[1] == 0x81)
            return p[2] + 3;
        if (p[1] == 0x82)
            return ((p[2] << 8) | p[3]) + 4;
        // Longer and indefinite length forms end here. The 0 is below kTransportMinPduLength, so
        // read() marks the stream as broken.
        qDebug("Error reading TSRequest!");
        return 0;
    }
    // Fast-path, MS-RDPBCGR 2.2.9.1.2: one length byte, or two with the
    // high bit of the first set.
    if (p[1] & 0x80)
        return ((p[1] & 0x7F) << 8) | p[2];
    // Both fast-path forms count the whole PDU, header included: length bytes 81 2C give (1 << 8)
    // | 44 = 300, a single 2C gives 44.
    return p[1];
}

}  // namespace

// ---- rdpTransport -------------------------------------------------------------

rdpTransport::rdpTransport(std::shared_ptr<rdpSettings> settings)
    : m_settings(settings), m_tcpIn(std::make_unique<rdpTcp>(settings)) {
    // Input and output share one rdpTcp; m_tcpOut only borrows it, and clearOutput() can null it
    // while reading goes on.
    m_tcpOut = m_tcpIn.get();
    for (auto& stream : m_recv) {
        stream = std::make_unique<wStream>(wStream::Stack, kReceiveStreamCapacity);
        Stream_SetLength(stream.get(), 0);
    }
    m_send = std::make_unique<wStream>(wStream::Stack, kReceiveStreamCapacity);
    m_decompress = std::make_unique<wStream>(wStream::Stack, kReceiveStreamCapacity);
    m_currentRecv = 0;
}

bool rdpTransport::connect(const QString& host, unsigned short port) {
    auto settings = m_settings.lock();
    if (!settings) {
        RDP_LOG_LOCK_FAILED("connect");
        return false;
    }
    asyncTransport = settings->NonBlockingTransport;
    const bool ok = m_tcpIn->connect(host, port);
    m_tcpOut = m_tcpIn.get();
    return ok;
}

bool rdpTransport::disconnect() {
    // No TLS layer towards the host: standard RDP security only.
    return m_tcpIn->disconnect();
}

wStream* rdpTransport::init_send_stream(int size) {
    if (size > 0)
        Stream_EnsureCapacity(m_send.get(), static_cast<size_t>(size));
    // There is one send stream, so a PDU still being built in it has to be written before the next
    // call rewinds it. The length opens to the full capacity; write() goes by the position
    // instead.
    Stream_SetOffset(m_send.get(), 0);
    Stream_SetLength(m_send.get(), Stream_Capacity(m_send.get()));
    return m_send.get();
}

int rdpTransport::write(wStream* s) {
    // The position marks the end of the PDU and has to be taken before the rewind. The rewind
    // precedes the checks, so a failed write leaves the stream at 0 too.
    const int length = static_cast<int>(Stream_Offset(s));
    Stream_SetOffset(s, 0);
    if (!m_tcpOut)
        return -1;
    // A send the layer below refused is a failed write, never a sent PDU.
    if (m_tcpOut->write(Stream_Buffer(s), length) < 0)
        return -1;
    return length;
}

int rdpTransport::read_layer(uint8_t* data, int count) {
    if (layer == TRANSPORT_LAYER_TCP)
        return m_tcpIn ? m_tcpIn->read(data, count) : -1;
    if (layer == TRANSPORT_LAYER_TLS)
        return -1;  // never started towards an RDP host
    return -2;
}

int rdpTransport::read(wStream* s) {
    size_t present = Stream_Offset(s);
    if (present < TPKT_HEADER_LENGTH) {
        Stream_EnsureCapacity(s, TPKT_HEADER_LENGTH);
        // Asks for no more than the missing prefix bytes: the PDU's length is still unknown, and
        // bytes of the next PDU must stay in the layer below. With 1 byte present it asks for 3.
        const int got = read_layer(Stream_Buffer(s) + present,
                                   static_cast<int>(TPKT_HEADER_LENGTH - present));
        if (got < 0)
            noteFailure(QStringLiteral("the host closed the connection"));
        if (got <= 0)
            return got;
        present += static_cast<size_t>(got);
        Stream_SetOffset(s, present);
        Stream_SetLength(s, static_cast<uint32_t>(present));
        if (present < TPKT_HEADER_LENGTH)
            return 0;
    }

    const int length = prefix_pdu_length(Stream_Buffer(s));
    // A length that does not even cover the prefix and one byte can never
    // complete; with exactly 4 it would wait forever for nothing.
    if (length < kTransportMinPduLength) {
        RDP_DEBUG() << "PDU length" << length << "shorter than its header";
        hex_dump(Stream_Buffer(s), present);
        noteBrokenStream(QStringLiteral("the PDU length %1 is shorter than its header").arg(length));
        return -1;
    }

    // With a length of 19 and 4 bytes present, 15 are missing. A negative result means that the
    // position already lies past the PDU's end.
    const long need = static_cast<long>(length) - static_cast<long>(present);
    if (need < 0) {
        RDP_DEBUG() << "PDU length" << length << "below the bytes already read" << present;
        noteBrokenStream(
            QStringLiteral("the PDU length %1 is below the %2 bytes already read").arg(length).arg(present));
        return -1;
    }
    if (need > 0) {
        Stream_EnsureCapacity(s, static_cast<size_t>(length));
        const int got = read_layer(Stream_Buffer(s) + present, static_cast<int>(need));
        if (got < 0)
            noteFailure(QStringLiteral("the host closed the connection"));
        // The position still counts the earlier bytes, so an empty read can simply be repeated.
        if (got <= 0)
            return got;
        present += static_cast<size_t>(got);
        Stream_SetLength(s, static_cast<uint32_t>(present));
    }

    if (present >= static_cast<size_t>(length)) {
        Stream_SetLength(s, static_cast<uint32_t>(length));
        Stream_SetOffset(s, 0);
        ++m_framedPdus;
        return length;
    }
    // If 10 of 15 missing bytes came after the prefix, the position becomes 14, and the next call
    // asks for the last 5.
    Stream_SetOffset(s, present);
    return 0;
}

size_t rdpTransport::pendingBytes() const {
    const wStream* s = m_recv[m_currentRecv].get();
    return s ? Stream_Offset(s) : 0;
}

int rdpTransport::read() {
    wStream* s = currentReceiveStream();
    const int status = read(s);
    // read(s) leaves a finished PDU rewound; moving to its end makes the position count its bytes
    // again. Until check_fds switches streams, another read() would find nothing missing and
    // answer the same PDU.
    if (status > 0)
        Stream_SetOffset(s, static_cast<size_t>(status));
    return status;
}

int rdpTransport::check_fds() {
    const int status = read();
    if (status <= 0)
        return status;

    wStreamView* received = currentReceiveStream();
    const size_t end = Stream_Offset(received);
    Stream_SetOffset(received, 0);
    const size_t present = Stream_Length(received);
    const uint8_t* p = Stream_Buffer(received);

    int length = 0;
    if (p[0] == 0x03) {
        length = tpkt_read_header(received);
    } else if (p[0] == 0x30 && (p[1] & 0x80)) {
        const int header = nla_header_length(received);
        if (header > 0 && present >= static_cast<size_t>(header))
            length = nla_read_header(received);
    } else {
        const int header = fastpath_header_length(received);
        if (present >= static_cast<size_t>(header))
            length = fastpath_read_header(received);
    }

    if (length == 0) {
        qDebug("check_fds: protocol error, not a TPKT or Fast Path header.");
        hex_dump(p, present);
        noteBrokenStream(QStringLiteral("the PDU has neither a TPKT nor a fast-path header"));
        return -1;
    }
    if (static_cast<size_t>(length) > present) {
        // read() said the PDU is complete; a longer inner length can only
        // be a lie, and waiting for it would never end.
        RDP_DEBUG() << "PDU length" << length << "beyond the" << present << "bytes framed";
        noteBrokenStream(QStringLiteral("the PDU length %1 runs past the %2 bytes framed").arg(length).arg(present));
        Stream_SetOffset(received, end);
        return -1;
    }

    // The next PDU goes into the other stream, so that a nested check_fds
    // of the callback leaves this one intact.
    m_currentRecv ^= 1;
    // Without this rewind, the position left from the other stream's last PDU would count as bytes
    // already read.
    Stream_SetOffset(currentReceiveStream(), 0);

    // The callback gets the PDU from its first byte, so the header skipped above is there to be
    // parsed again.
    Stream_SetLength(received, static_cast<uint32_t>(length));
    Stream_SetOffset(received, 0);
    Stream_ClearReadError(received);
    const int result = m_recvCallback ? m_recvCallback(received, m_recvExtra) : RDP_PROCESS_FAILED;

    // Locked after the callback, so a session that went away during it is noticed here; the
    // callback's result is then dropped.
    auto settings = m_settings.lock();
    auto session = settings ? settings->RdpSession().lock() : nullptr;
    if (!session) {
        RDP_LOG_LOCK_FAILED("check_fds");
        return 0;
    }
    if (!session->stateJumper().empty())
        return 0;  // a step parked itself; the session resumes it

    // Positive results count as unhandled too. In pass-through mode the PDU then goes to the
    // browser session whole, header included, and counts as consumed; otherwise the call fails.
    if (result != 0) {
        rdpRdp* rdp = settings->hasContext() ? settings->context().rdp() : nullptr;
        if (rdp && rdp->passThrough) {
            auto browser = session->browserSession();
            if (!browser) {
                RDP_LOG_LOCK_FAILED("check_fds");
                return 0;
            }
            browser->NativeRdp(
                QByteArray(reinterpret_cast<const char*>(Stream_Buffer(received)), length));
            return length;
        }
        return -1;
    }
    return status;
}

// ---- StartRdp -------------------------------------------------------------------

bool StartRdp(std::shared_ptr<rdpContext> context) {
    if (!context)
        return false;
    auto session = context->session().lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("StartRdp");
        return false;
    }
    // Only a negative status is a failure; zero and positive ones count as started.
    if (session->rdpc_client_start(context) < 0) {
        qWarning("Failed to start RDP session.");
        return false;
    }
    return true;
}

// ---- TPKT -------------------------------------------------------------------------

bool tpkt_verify_header(wStreamView* s) {
    return Stream_Left(s) >= 1 && *Stream_Pointer(s) == 3;
}

uint16_t tpkt_read_header(wStreamView* s) {
    if (Stream_Left(s) < TPKT_HEADER_LENGTH || !tpkt_verify_header(s))
        return 0;
    // Skips the version and the reserved byte. A length field of 0 also answers 0, but with the
    // position already past the header.
    Stream_Skip(s, 2);
    return Stream_Get_U16BE(s);
}

void tpkt_write_header(wStream* s, uint16_t length) {
    Stream_Put_U8(s, 3);
    Stream_Put_U8(s, 0);
    Stream_Put_U16BE(s, length);
}

// ---- X.224 ------------------------------------------------------------------------

bool tpdu_read_header(wStreamView* s, uint8_t* code, uint8_t* li, ReadFault* fault) {
    // Three bytes make the shortest header, that of a Data TPDU; the other kinds need 2 + 5 = 7,
    // which the second check covers.
    if (!Stream_CheckRequiredLength("tpdu_read_header", "X.224 header", s, 3, fault))
        return false;
    *li = Stream_Get_U8(s);
    *code = Stream_Get_U8(s);
    // Data TPDU: EOT byte; the others: DST-REF, SRC-REF and class option.
    const size_t rest = (*code == X224_TPDU_DATA) ? 1 : 5;
    if (!Stream_CheckRequiredLength("tpdu_read_header", "X.224 header", s, rest, fault))
        return false;
    Stream_Skip(s, rest);
    return true;
}

void tpdu_write_header(wStream* s, uint16_t length, uint8_t code) {
    // The indicator is one byte and does not count itself, so `length` must fit in 8 bits.
    Stream_Put_U8(s, static_cast<uint8_t>(length));
    Stream_Put_U8(s, code);
    if (code == X224_TPDU_DATA) {
        Stream_Put_U8(s, 0x80);  // EOT
    } else {
        Stream_Put_U16(s, 0);  // DST-REF
        Stream_Put_U16(s, 0);  // SRC-REF
        Stream_Put_U8(s, 0);   // class option
    }
}

bool tpdu_read_connection_request(wStreamView* s) {
    uint8_t code = 0;
    uint8_t li = 0;
    if (!tpdu_read_header(s, &code, &li)) {
        qDebug("Error: tpdu_read_header in tpdu_read_connection_request");
        return false;
    }
    if (code != X224_TPDU_CONNECTION_REQUEST) {
        qDebug("Error: expected X224_TPDU_CONNECTION_REQUEST (%x)", code);
        return false;
    }
    return true;
}

void tpdu_write_connection_request(wStream* s, uint16_t length) {
    tpdu_write_header(s, length, X224_TPDU_CONNECTION_REQUEST);
}

// The final check counts from the start of the stream: 4 bytes of TPKT, 1 for the indicator
// itself, then what it announces. An indicator of 14 needs a stream length of at least 19.
bool tpdu_read_connection_confirm(wStreamView* s, ReadFault* fault) {
    uint8_t code = 0;
    uint8_t li = 0;
    if (!tpdu_read_header(s, &code, &li, fault)) {
        qDebug("Error: tpdu_read_header in tpdu_read_connection_confirm");
        return false;
    }
    if (code != X224_TPDU_CONNECTION_CONFIRM) {
        qDebug("Error: expected X224_TPDU_CONNECTION_CONFIRM (%x)", code);
        return false;
    }
    // The TPDU must hold what its length indicator announces (TPKT + LI).
    return Stream_Length(s) >= static_cast<uint32_t>(li) + 5;
}

void tpdu_write_connection_confirm(wStream* s, uint16_t length) {
    tpdu_write_header(s, length, X224_TPDU_CONNECTION_CONFIRM);
}

void tpdu_write_disconnect_request(wStream* s, uint16_t length) {
    tpdu_write_header(s, length, X224_TPDU_DISCONNECT_REQUEST);
}

uint16_t tpdu_read_data(wStreamView* s, ReadFault* fault) {
    uint8_t code = 0;
    uint8_t li = 0;
    if (!tpdu_read_header(s, &code, &li, fault)) {
        qDebug("Error: tpdu_read_header in tpdu_read_data");
        return 0;
    }
    if (code != X224_TPDU_DATA) {
        qDebug("Error: expected X224_TPDU_DATA (%x)", code);
        return 0;
    }
    // The header 02 F0 80 answers 2, with the position at the user data. An indicator of 0 cannot
    // be told apart from a refusal.
    return li;
}

void tpdu_write_data(wStream* s) {
    tpdu_write_header(s, 2, X224_TPDU_DATA);
}

// ---- TSRequest ----------------------------------------------------------------------

bool nla_verify_header(wStreamView* s) {
    if (Stream_Left(s) < 2)
        return false;
    const uint8_t* p = Stream_Pointer(s);
    return p[0] == 0x30 && (p[1] & 0x80);
}

// The tag is not looked at, so the caller has to know that this is a TSRequest.
int nla_header_length(wStreamView* s) {
    if (Stream_Left(s) < 2)
        return 0;
    const uint8_t* p = Stream_Pointer(s);
    if (p[1] < 0x80)
        return 2;
    if (p[1] == 0x81)
        return 3;
    if (p[1] == 0x82)
        return 4;
    qDebug("Error reading TSRequest!");
    return 0;
}

int nla_read_header(wStreamView* s) {
    const int header = nla_header_length(s);
    if (header == 0 || Stream_Left(s) < static_cast<size_t>(header))
        return 0;
    const uint8_t* p = Stream_Pointer(s);
    int length = 0;
    if (header == 2)
        length = p[1] + 2;
    else if (header == 3)
        length = p[2] + 3;
    else
        length = ((p[2] << 8) | p[3]) + 4;
    Stream_Skip(s, static_cast<size_t>(header));
    return length;
}

// ---- fast-path header --------------------------------------------------------------

int fastpath_header_length(wStreamView* s) {
    // With fewer than two bytes the form is unknown; 2 is the least a header takes, so comparing
    // it with the bytes present still shows the shortage.
    if (Stream_Left(s) < 2)
        return 2;
    return (Stream_Pointer(s)[1] & 0x80) ? 3 : 2;
}

uint16_t fastpath_read_header(wStreamView* s) {
    // The action byte, then a PER length (X.691 10.9): one byte, or two
    // with the high bit of the first set.
    if (Stream_Left(s) < 2)
        return 0;
    const uint8_t* p = Stream_Pointer(s);
    if (p[1] & 0x80) {
        if (Stream_Left(s) < 3)
            return 0;
        // Only the position moves; `p` still points at the action byte. The answer counts the
        // skipped header: 300 announced leave 297 to read.
        Stream_Skip(s, 3);
        return static_cast<uint16_t>(((p[1] & 0x7F) << 8) | p[2]);
    }
    Stream_Skip(s, 2);
    return p[1];
}
