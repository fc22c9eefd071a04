#pragma once

// The transport: turns the host's byte stream into whole PDUs and sends
// finished PDUs back. It owns no socket. Its TCP end pulls received bytes
// from the session's first connection layer, which has already buffered
// them, and hands sends to that layer. Reading is incremental and never
// waits: a PDU that has not fully arrived stays in the current receive
// stream until the next call.

#include "rdp/core/Tcp.h"
#include "runtime/ReadFault.h"
#include "runtime/Stream.h"

#include <QString>

#include <cstdint>
#include <memory>

class rdpSettings;
class rdpContext;

// The smallest and largest PDU lengths the framing accepts. A PDU is never
// shorter than its 4-byte prefix plus one byte of content; the length
// fields are 16 bits (TPKT, fast-path) or a DER length of at most two
// bytes, so nothing above this can be announced.
constexpr int kTransportMinPduLength = 5;
constexpr int kTransportMaxPduLength = 0xFFFF + 4;

enum TRANSPORT_LAYER : uint32_t {
    TRANSPORT_LAYER_TCP = 0,
    TRANSPORT_LAYER_TLS = 1,
};

class rdpTransport {
public:
    // Receives one complete PDU; answers an RDP_PROCESS_RESULTS value.
    using RecvCallback = int (*)(wStreamView* s, void* extra);

    explicit rdpTransport(std::shared_ptr<rdpSettings> settings);
    rdpTransport(const rdpTransport&) = delete;
    rdpTransport& operator=(const rdpTransport&) = delete;

    bool connect(const QString& host, unsigned short port);
    bool disconnect();

    // The send stream with room for `size` bytes and its position at 0.
    wStream* init_send_stream(int size);
    // Sends the bytes from the stream's start to its position; the stream
    // is rewound. The length, or -1 without an output end.
    int write(wStream* s);

    int read_layer(uint8_t* data, int count);
    // Incremental read of exactly one PDU into `s`, whose position counts
    // the bytes already read: the PDU length when complete, 0 while
    // incomplete, negative on error (a broken length prefix included).
    int read(wStream* s);
    // read() into the current receive stream.
    int read();
    // Reads and delivers at most one PDU: its length, 0 when none is
    // complete (or a step parked), negative on error.
    int check_fds();

    void setRecvCallback(RecvCallback callback, void* extra) {
        m_recvCallback = callback;
        m_recvExtra = extra;
    }
    RecvCallback recvCallback() const { return m_recvCallback; }
    void* recvExtra() const { return m_recvExtra; }
    void setBlocking(bool blocking) { m_blocking = blocking; }
    bool blocking() const { return m_blocking; }

    std::weak_ptr<rdpSettings> settings() const { return m_settings; }
    rdpTcp* tcpIn() const { return m_tcpIn.get(); }
    rdpTcp* tcpOut() const { return m_tcpOut; }
    void clearOutput() { m_tcpOut = nullptr; }  // for the no-output-end path
    wStream* currentReceiveStream() { return m_recv[m_currentRecv].get(); }
    wStream* decompressionStream() { return m_decompress.get(); }

    // Why the PDU being received could not be used, in words for the
    // session's end report: the first cause noted since the last clear (by
    // the transport itself, or by whoever reads the PDU); empty when none.
    // A lower reader's cause noted in readFault() goes behind it, where it
    // says more than the reader above it could.
    void noteFailure(const QString& cause) {
        if (!m_failureCause.isEmpty())
            return;
        m_failureCause = cause;
        if (!m_readFault.cause().isEmpty())
            m_failureCause += QStringLiteral(": ") + m_readFault.cause();
    }
    const QString& failureCause() const { return m_failureCause; }
    void clearFailure() {
        m_failureCause.clear();
        m_readFault.clear();
    }
    // Where the lower readers of the PDU being received (the X.224, PER,
    // BER and certificate readers, the licensing fields) note why they
    // refused it, while its failure is reported with its step.
    ReadFault& readFault() { return m_readFault; }
    // The host's byte stream can no longer be cut into PDUs (a length that
    // can never complete or that belongs to no PDU): every later read
    // would meet the same bytes. It stays broken for this transport. The
    // end of the connection names the cause with its step, so whoever
    // notes it writes its own line at debug level only.
    void noteBrokenStream(const QString& cause) {
        noteFailure(cause);
        m_streamBroken = true;
    }
    bool streamBroken() const { return m_streamBroken; }
    // PDUs read whole so far, and the bytes of the one begun and not yet
    // complete in the current receive stream: how the session sees that
    // the host goes on.
    uint64_t framedPdus() const { return m_framedPdus; }
    size_t pendingBytes() const;

    TRANSPORT_LAYER layer = TRANSPORT_LAYER_TCP;
    bool asyncTransport = false;  // copied from the settings; nothing reads it

private:
    std::weak_ptr<rdpSettings> m_settings;
    std::unique_ptr<rdpTcp> m_tcpIn;
    rdpTcp* m_tcpOut = nullptr;
    void* m_recvExtra = nullptr;
    std::unique_ptr<wStream> m_recv[2];
    uint32_t m_currentRecv = 0;
    std::unique_ptr<wStream> m_send;
    std::unique_ptr<wStream> m_decompress;
    RecvCallback m_recvCallback = nullptr;
    bool m_blocking = true;
    QString m_failureCause;
    ReadFault m_readFault;
    bool m_streamBroken = false;
    uint64_t m_framedPdus = 0;
};

// Runs the session's client start on a connected host socket; false (and
// "Failed to start RDP session." in the log) when it fails.
bool StartRdp(std::shared_ptr<rdpContext> context);

// ---- TPKT (RFC 1006) ------------------------------------------------------
constexpr int TPKT_HEADER_LENGTH = 4;
bool tpkt_verify_header(wStreamView* s);
// The 16-bit length, the position past the header; 0 (position unchanged)
// when the version is not 3 or the header is short.
uint16_t tpkt_read_header(wStreamView* s);
void tpkt_write_header(wStream* s, uint16_t length);

// ---- X.224 (ITU-T X.224 class 0) ----------------------------------------
enum : uint8_t {
    X224_TPDU_CONNECTION_REQUEST = 0xE0,
    X224_TPDU_CONNECTION_CONFIRM = 0xD0,
    X224_TPDU_DISCONNECT_REQUEST = 0x80,
    X224_TPDU_DATA = 0xF0,
    X224_TPDU_ERROR = 0x70,
};
constexpr int TPDU_DATA_HEADER_LENGTH = 3;
constexpr int TPDU_CONNECTION_REQUEST_HEADER_LENGTH = 7;
constexpr int TPDU_CONNECTION_CONFIRM_HEADER_LENGTH = 7;
constexpr int TPDU_DISCONNECT_REQUEST_HEADER_LENGTH = 7;

// The TPDU's header; false when it is cut short (logged, or, handed a
// ReadFault, noted there).
bool tpdu_read_header(wStreamView* s, uint8_t* code, uint8_t* li, ReadFault* fault = nullptr);
void tpdu_write_header(wStream* s, uint16_t length, uint8_t code);
bool tpdu_read_connection_request(wStreamView* s);
void tpdu_write_connection_request(wStream* s, uint16_t length);
bool tpdu_read_connection_confirm(wStreamView* s, ReadFault* fault = nullptr);
void tpdu_write_connection_confirm(wStream* s, uint16_t length);
void tpdu_write_disconnect_request(wStream* s, uint16_t length);
// The length indicator of a Data TPDU, 0 when the header is not one.
uint16_t tpdu_read_data(wStreamView* s, ReadFault* fault = nullptr);
void tpdu_write_data(wStream* s);

// ---- TSRequest (DER) framing --------------------------------------------
bool nla_verify_header(wStreamView* s);
// 2, 3 or 4 for the supported DER length forms, else 0.
int nla_header_length(wStreamView* s);
// The PDU length, the position past the header; 0 on error.
int nla_read_header(wStreamView* s);

// ---- Fast-path output header framing (MS-RDPBCGR 2.2.9.1.2) -----------------
// 3 when the length takes two bytes, else 2; the position does not move.
int fastpath_header_length(wStreamView* s);
// Skips the action byte and answers the PDU length; 0 when short.
uint16_t fastpath_read_header(wStreamView* s);

// ---- TCP socket options ---------------------------------------------------
bool tcp_set_nodelay(int sockfd);
bool tcp_set_keepalive(int sockfd);
bool tcp_set_keepidle(int sockfd);
bool tcp_set_keepalive_values(int sockfd, int idleSeconds, int intervalSeconds);
constexpr int kTcpMinReceiveBuffer = 524288;
void tcp_ensure_min_rcv_buf_size(int sockfd);
