#pragma once

// The client side of MS-RDPEDYC on the static channel "drdynvc": the
// capability exchange, the host's create and close requests, received data
// (fragmented data put back together) and sent data (cut into PDUs of at
// most 1600 bytes). The channels themselves live in the dynamic channel
// manager (Dvcman.h), made when the static channel connects.
//
// The PDU reader is sans-I/O: one PDU's bytes in, a record or a refusal
// out, every field bounded by the PDU.

#include "runtime/WarningEpisode.h"
#include "channels/framework/SvcPlugin.h"
#include "channels/framework/DrdynvcClientContext.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class DVCMAN;
class drdynvcPlugin;
struct wStream;
struct wStreamView;

// ---- the PDUs (MS-RDPEDYC 2.2) ----------------------------------------------------------

enum : uint8_t {
    DRDYNVC_CREATE_REQUEST = 0x01,
    DRDYNVC_DATA_FIRST = 0x02,
    DRDYNVC_DATA = 0x03,
    DRDYNVC_CLOSE_REQUEST = 0x04,
    DRDYNVC_CAPABILITY_REQUEST = 0x05,
};

// The version this client speaks: compressed data (commands 6 and 7, version
// 3) and soft-sync (command 8) are not implemented, so a host that offers
// more is answered with this.
constexpr uint16_t kDrdynvcMaxVersion = 2;

// One received PDU. The header byte holds the command (high 4 bits), Sp
// (bits 2-3, the size code of a data-first Length) and cbChId (bits 0-1,
// the size code of the channel id).
struct DrdynvcPdu {
    uint8_t header = 0;
    uint8_t command = 0;
    uint8_t sp = 0;
    uint8_t cbChId = 0;
    uint32_t channelId = 0;
    // Capability request.
    uint16_t version = 0;
    bool hasCharges = false;
    std::array<uint16_t, 4> charges{};
    // Create request: the name without its terminating zero.
    QByteArray channelName;
    // Data first: the message's total length.
    uint32_t length = 0;
    // Data first and data: the rest of the PDU.
    const uint8_t* data = nullptr;
    size_t size = 0;
};

enum class DrdynvcRead {
    Ok,
    Short,    // a field runs past the PDU, or a name has no terminating zero
    Unknown,  // a command this client does not take
};

// Size of a variable-size field by its code: 0 -> 1, 1 -> 2, 2 or 3 -> 4.
size_t drdynvc_field_size(uint8_t code);
// The smallest code that holds the value (< 256 -> 0, < 65536 -> 1, else 2).
uint8_t drdynvc_size_code(uint32_t value);
DrdynvcRead drdynvc_read_pdu(wStreamView* s, DrdynvcPdu* pdu);

// ---- the plugin -----------------------------------------------------------------------------

class drdynvcPlugin final : public rdpSvcPlugin {
public:
    explicit drdynvcPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints);
    ~drdynvcPlugin() override;

    // Sends data on a dynamic channel: 0 sent, 1 failed (also at once while
    // an earlier send failed). 0 bytes go out as a close of that channel;
    // up to 1600 bytes as one data PDU; more as a data-first PDU and data
    // PDUs of at most 1600 bytes.
    int drdynvc_write_data(uint32_t channelId, const uint8_t* data, uint32_t size);

    // The receive handler: one complete message of the static channel.
    // Always 1 (a PDU it cannot use is logged and dropped).
    int drdynvc_process_receive(wStreamView* s);
    void drdynvc_process_capability_request(const DrdynvcPdu& pdu);
    void drdynvc_process_create_request(const DrdynvcPdu& pdu);
    void drdynvc_process_data_first(const DrdynvcPdu& pdu);
    void drdynvc_process_data(const DrdynvcPdu& pdu);
    void drdynvc_process_close_request(const DrdynvcPdu& pdu);

    // Operations nothing in this server calls.
    void SetCaps(int version, int charge0, int charge1, int charge2, int charge3);
    bool CreateChannel(uint32_t channelId, const QByteArray& name);
    int CloseChannel(uint32_t channelId);
    int RecvData(uint32_t channelId, const QByteArray& data);

    DrdynvcClientContext* context() { return &m_context; }
    DVCMAN* dvcman() const { return m_dvcman.get(); }
    int version() const { return m_version; }
    const std::array<int, 4>& charges() const { return m_charges; }
    unsigned int errorState() const { return m_errorState; }

private:
    static void onConnect(rdpSvcPlugin* plugin);
    static int onReceive(rdpSvcPlugin* plugin, wStreamView* message);
    static void onEvent(rdpSvcPlugin* plugin, wMessage* message);
    static void onTerminate(rdpSvcPlugin* plugin);
    // Sends one PDU the stream holds (start to position); the status.
    unsigned int sendPdu(wStream* s);
    void freeManager();

    DrdynvcClientContext m_context;
    int m_version = 0;
    std::array<int, 4> m_charges{};
    // 0, or the status of the last failed send: then every write fails
    // until a capability response goes out again.
    unsigned int m_errorState = 0;
    std::unique_ptr<DVCMAN> m_dvcman;
    std::mutex m_writeMutex;
    // PDUs refused as cut short or of an unknown command: one warning a
    // run of them, ended by a PDU that reads.
    WarningEpisode m_refused;
};

// Row "drdynvc" of the add-in table: builds the plugin; 1.
int drdynvc_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints);
