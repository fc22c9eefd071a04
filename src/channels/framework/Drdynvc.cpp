/*
 * Turns the messages of one static channel into dynamic channel work and writes the answers and
 * outgoing data. A message goes from drdynvc_process_receive to the PDU reader, which fills a
 * record, and then to the handler for its command, which passes it to the channel manager. The
 * manager is made in onConnect and freed in onTerminate or the destructor, so handlers test for it
 * first. Writers share m_errorState: a failed data send sets it and later writes fail at once,
 * until a capability answer goes out or the channel connects again.
 */
#include "channels/framework/Drdynvc.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelEvents.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/Dvcman.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/RdpApiProtocol.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"
#include "channels/framework/DrdynvcClientContext.h"
#include "channels/framework/DvcmanChannel.h"

#include <algorithm>
#include <cstring>

// ---- the PDUs -----------------------------------------------------------------------------

size_t drdynvc_field_size(uint8_t code) {
    // Just the low two bits count, so bits above them do no harm: 0x35 gives code 1 and so two
    // bytes.
    switch (code & 0x03) {
    case 0:
        return 1;
    case 1:
        return 2;
    default:
        return 4;
    }
}

uint8_t drdynvc_size_code(uint32_t value) {
    // Code 3 is read as four bytes but never produced here. A channel id of 300 gives code 1,
    // which drdynvc_field_size turns back into two bytes.
    if (value < 0x100)
        return 0;
    if (value < 0x10000)
        return 1;
    return 2;
}

namespace {

bool read_field(wStreamView* s, uint8_t code, uint32_t* value) {
    // The reads are not tested one by one; the stream's failure state is asked once at the end.
    // After false the value must not be used.
    switch (drdynvc_field_size(code)) {
    case 1: {
        uint8_t v = 0;
        Stream_Read_U8(s, v);
        *value = v;
        break;
    }
    case 2: {
        uint16_t v = 0;
        Stream_Read_U16(s, v);
        *value = v;
        break;
    }
    default:
        Stream_Read_U32(s, *value);
        break;
    }
    return !Stream_ReadFailed(s);
}

void write_field(wStream* s, uint8_t code, uint32_t value) {
    // The code must be wide enough for the value, because the casts cut off the higher bits: 300
    // under code 0 would go out as 44.
    switch (drdynvc_field_size(code)) {
    case 1:
        Stream_Put_U8(s, static_cast<uint8_t>(value));
        break;
    case 2:
        Stream_Put_U16(s, static_cast<uint16_t>(value));
        break;
    default:
        Stream_Put_U32(s, value);
        break;
    }
}

// The rest of the PDU as its data.
void take_rest(wStreamView* s, DrdynvcPdu* pdu) {
    // Nothing is copied: the record points into the stream's memory and must not outlive it. The
    // size is taken before the skip, which leaves nothing to read.
    pdu->data = Stream_Pointer(s);
    pdu->size = Stream_Left(s);
    Stream_Skip(s, pdu->size);
}

}  // namespace

DrdynvcRead drdynvc_read_pdu(wStreamView* s, DrdynvcPdu* pdu) {
    *pdu = DrdynvcPdu();
    // The record was reset, so fields a command does not carry keep their defaults. After Short,
    // the fields read before the cut stay filled, which lets the caller log the command; an empty
    // PDU reports command 0.
    if (!Stream_Read_U8(s, pdu->header))
        return DrdynvcRead::Short;
    // For example, 0x24 splits into command 2 (data first), Sp 1 and cbChId 0: a one-byte channel
    // id and a two-byte length follow.
    pdu->command = pdu->header >> 4;
    pdu->sp = (pdu->header >> 2) & 0x03;
    pdu->cbChId = pdu->header & 0x03;

    switch (pdu->command) {
    case DRDYNVC_CAPABILITY_REQUEST: {
        // MS-RDPEDYC 2.2.1.1: Pad, Version; versions 2 and 3 carry four
        // PriorityCharge values (2.2.1.1.2, 2.2.1.1.3).
        uint8_t pad = 0;
        // Read just to move past it; the value is not checked.
        Stream_Read_U8(s, pad);
        Stream_Read_U16(s, pdu->version);
        // Other versions end here with hasCharges false. A PDU cut inside the charges has the flag
        // set already, but is returned as Short, so the handler does not see it.
        if (!Stream_ReadFailed(s) && (pdu->version == 2 || pdu->version == 3)) {
            pdu->hasCharges = true;
            for (uint16_t& charge : pdu->charges)
                Stream_Read_U16(s, charge);
        }
        return Stream_ReadFailed(s) ? DrdynvcRead::Short : DrdynvcRead::Ok;
    }
    case DRDYNVC_CREATE_REQUEST: {
        // MS-RDPEDYC 2.2.2.1: ChannelId, then a NUL-terminated ChannelName
        // that must end inside the PDU.
        if (!read_field(s, pdu->cbChId, &pdu->channelId))
            return DrdynvcRead::Short;
        const uint8_t* name = Stream_Pointer(s);
        const size_t left = Stream_Left(s);
        // An empty rest is not searched and counts as a missing terminator. A terminator in first
        // place is accepted and gives an empty name.
        const void* end = left ? std::memchr(name, 0, left) : nullptr;
        if (!end)
            return DrdynvcRead::Short;
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - name);
        pdu->channelName = QByteArray(reinterpret_cast<const char*>(name), static_cast<int>(length));
        // Skips the whole rest, so bytes after the terminator are ignored.
        Stream_Skip(s, left);
        return DrdynvcRead::Ok;
    }
    case DRDYNVC_DATA_FIRST:
        // MS-RDPEDYC 2.2.3.1: ChannelId, Length (by Sp), Data.
        if (!read_field(s, pdu->cbChId, &pdu->channelId) || !read_field(s, pdu->sp, &pdu->length))
            return DrdynvcRead::Short;
        // The announced length is not compared with the bytes present; putting fragments together
        // is left to the manager.
        take_rest(s, pdu);
        return DrdynvcRead::Ok;
    case DRDYNVC_DATA:
        // MS-RDPEDYC 2.2.3.2: ChannelId, Data.
        if (!read_field(s, pdu->cbChId, &pdu->channelId))
            return DrdynvcRead::Short;
        take_rest(s, pdu);
        return DrdynvcRead::Ok;
    case DRDYNVC_CLOSE_REQUEST:
        // MS-RDPEDYC 2.2.4: ChannelId.
        return read_field(s, pdu->cbChId, &pdu->channelId) ? DrdynvcRead::Ok : DrdynvcRead::Short;
    default:
        return DrdynvcRead::Unknown;
    }
}

// ---- the plugin -----------------------------------------------------------------------------

int drdynvc_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints) {
    return svc_plugin_entry<drdynvcPlugin>(entryPoints);
}

drdynvcPlugin::drdynvcPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints)
    : rdpSvcPlugin(entryPoints, channel_name(STR_SVC_DRDYNVC),
                   CHANNEL_OPTION_INITIALIZED | CHANNEL_OPTION_ENCRYPT_RDP | CHANNEL_OPTION_COMPRESS_RDP),
      m_context(this, entryPoints ? entryPoints->channels : nullptr) {
    // The base takes plain function pointers, so these are static members that cast the base
    // pointer back to this class.
    connect_callback = &drdynvcPlugin::onConnect;
    receive_callback = &drdynvcPlugin::onReceive;
    event_callback = &drdynvcPlugin::onEvent;
    terminate_callback = &drdynvcPlugin::onTerminate;
    if (registered() && channels)
        channels->drdynvc = this;
}

drdynvcPlugin::~drdynvcPlugin() {
    // The manager goes first, while channels->drdynvc can still lead to this plugin. The pointer
    // is then cleared only if it names this object, so another plugin's entry is left alone.
    freeManager();
    if (channels && channels->drdynvc == this)
        channels->drdynvc = nullptr;
}

void drdynvcPlugin::freeManager() {
    // m_dvcman stays set while dvcman_free runs, and the object is destroyed after that. A second
    // call finds null and does nothing, so terminate followed by the destructor works.
    if (m_dvcman) {
        m_dvcman->dvcman_free();
        m_dvcman.reset();
    }
}

void drdynvcPlugin::onConnect(rdpSvcPlugin* base) {
    auto* plugin = static_cast<drdynvcPlugin*>(base);
    // A repeated connect starts over: the old manager and its channels go, and an earlier send
    // failure no longer blocks writes.
    plugin->freeManager();
    plugin->m_dvcman = std::make_unique<DVCMAN>(plugin);
    plugin->m_errorState = 0;
    plugin->m_refused = WarningEpisode();
    // Without settings the new manager stays in place, but no add-in is loaded and dvcman_init is
    // not run.
    auto settings = plugin->channels ? plugin->channels->settings() : nullptr;
    if (!settings)
        return;
    // A copy: loading an add-in may touch the settings.
    const QList<QStringList> addins = settings->DynamicChannelArray;
    for (const QStringList& arguments : addins)
        plugin->m_dvcman->dvcman_load_addin(arguments, plugin->channels);
    plugin->m_dvcman->dvcman_init();
}

int drdynvcPlugin::onReceive(rdpSvcPlugin* base, wStreamView* message) {
    return static_cast<drdynvcPlugin*>(base)->drdynvc_process_receive(message);
}

void drdynvcPlugin::onEvent(rdpSvcPlugin*, wMessage* message) {
    // Events are not used here, but the handler has to free the message it is given.
    rdpc_event_free(message);
}

void drdynvcPlugin::onTerminate(rdpSvcPlugin* base) {
    static_cast<drdynvcPlugin*>(base)->freeManager();
}

unsigned int drdynvcPlugin::sendPdu(wStream* s) {
    return svc_plugin_send(s);
}

int drdynvcPlugin::drdynvc_process_receive(wStreamView* s) {
    DrdynvcPdu pdu;
    switch (drdynvc_read_pdu(s, &pdu)) {
    case DrdynvcRead::Short:
        if (m_refused.refused())
            CHANNEL_WARN() << "drdynvc PDU of command" << pdu.command << "is cut short or malformed: dropped";
        return 1;
    case DrdynvcRead::Unknown:
        if (m_refused.refused())
            qWarning("Warning %s (%d): unknown drdynvc cmd 0x%x\n", "drdynvc_process_receive", 344, pdu.command);
        return 1;
    case DrdynvcRead::Ok:
        m_refused.taken();
        break;
    }
    switch (pdu.command) {
    case DRDYNVC_CAPABILITY_REQUEST:
        drdynvc_process_capability_request(pdu);
        break;
    case DRDYNVC_CREATE_REQUEST:
        drdynvc_process_create_request(pdu);
        break;
    case DRDYNVC_DATA_FIRST:
        drdynvc_process_data_first(pdu);
        break;
    case DRDYNVC_DATA:
        drdynvc_process_data(pdu);
        break;
    case DRDYNVC_CLOSE_REQUEST:
        drdynvc_process_close_request(pdu);
        break;
    // Not reached: the reader returns Ok just for the five commands above.
    default:
        break;
    }
    return 1;
}

void drdynvcPlugin::drdynvc_process_capability_request(const DrdynvcPdu& pdu) {
    // A version without charges leaves those of an earlier request in place, and the browser is
    // then told these.
    if (pdu.hasCharges) {
        for (size_t i = 0; i < m_charges.size(); ++i)
            m_charges[i] = pdu.charges[i];
    }
    // A pass-through browser learns the host's own offer.
    if (channels && channels->passThrough() && channels->session()) {
        if (auto browser = channels->protocolLink()) {
            browser->DvcCaps(pdu.version, unsigned(m_charges[0]), unsigned(m_charges[1]),
                                      unsigned(m_charges[2]), unsigned(m_charges[3]));
        }
    }
    // MS-RDPEDYC 2.2.1.2: the answer names the version both sides speak.
    const uint16_t version = std::min<uint16_t>(pdu.version, kDrdynvcMaxVersion);
    // A host offering 3 is answered with 2, one offering 1 with 1. The value is stored before the
    // send, so it stays even if the send fails.
    m_version = version;
    wStream s(wStream::Stack, 4);
    // Command 5 in the high four bits with both size codes zero, then a pad byte and the version:
    // four bytes in all.
    Stream_Put_U8(&s, 0x50);
    Stream_Put_U8(&s, 0x00);
    Stream_Put_U16(&s, version);
    const unsigned int status = sendPdu(&s);
    if (status != CHANNEL_RC_OK) {
        qWarning("Warning %s (%d): VirtualChannelWrite failed %d\n", "drdynvc_process_capability_request", 222,
                 int(status));
        return;
    }
    m_errorState = 0;
}

void drdynvcPlugin::drdynvc_process_create_request(const DrdynvcPdu& pdu) {
    // A missing manager counts as a refusal, so the host still gets an answer.
    const bool created = m_dvcman && m_dvcman->dvcman_create_channel(pdu.channelId, pdu.channelName);
    // MS-RDPEDYC 2.2.2.2: the channel id as the request carried it, then
    // CreationStatus.
    wStream s(wStream::Stack, 9);
    // The id goes back in the width the host chose, even if a smaller one would do: id 5 sent with
    // cbChId 2 returns as four bytes. The longest answer is 1 + 4 + 4 = 9 bytes, the size of the
    // stream.
    Stream_Put_U8(&s, static_cast<uint8_t>(0x10 | pdu.cbChId));
    write_field(&s, pdu.cbChId, pdu.channelId);
    Stream_Put_U32(&s, created ? 0 : 0xFFFFFFFF);
    const unsigned int status = sendPdu(&s);
    // Opening comes after the answer, so whatever it sets off follows the creation status on the
    // wire. If the send fails, the channel is created but not opened.
    if (status == CHANNEL_RC_OK && created)
        m_dvcman->dvcman_open_channel(pdu.channelId);
}

void drdynvcPlugin::drdynvc_process_data_first(const DrdynvcPdu& pdu) {
    // The data pointer borrows from the received message, so it is good only during this call.
    if (m_dvcman)
        m_dvcman->dvcman_receive_channel_data_first(pdu.channelId, pdu.length, pdu.data, pdu.size);
}

void drdynvcPlugin::drdynvc_process_data(const DrdynvcPdu& pdu) {
    if (m_dvcman)
        m_dvcman->dvcman_receive_channel_data(pdu.channelId, pdu.data, pdu.size);
}

void drdynvcPlugin::drdynvc_process_close_request(const DrdynvcPdu& pdu) {
    if (channels && channels->passThrough() && channels->session()) {
        if (auto browser = channels->protocolLink())
            browser->DvcClose(int(pdu.channelId));
    }
    if (m_dvcman)
        m_dvcman->dvcman_close_channel(pdu.channelId);
}

int drdynvcPlugin::drdynvc_write_data(uint32_t channelId, const uint8_t* data, uint32_t size) {
    // Held until the last fragment is out: continuation PDUs carry just the channel id, so
    // fragments of two messages on one channel could not be told apart if mixed. The mutex is not
    // recursive, so nothing below may call back into this method on the same thread.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    // Tested under the lock, so a writer that waited behind a failing one sees the failure.
    if (m_errorState != 0)
        return 1;
    // Data belongs only on a channel the host created and this side
    // accepted (MS-RDPEDYC 3.1.5.1.2). A pass-through browser runs the
    // dynamic channels itself, so their ids are not known here.
    const bool passThrough = channels && channels->passThrough();
    if (!passThrough && !(m_dvcman && m_dvcman->dvcman_find_channel_by_id(channelId))) {
        // An unknown id fails this call alone: m_errorState is untouched and other channels can
        // still write.
        CHANNEL_WARN() << QStringLiteral("no open channel %1: nothing written").arg(channelId);
        return 1;
    }
    const uint8_t cbChId = drdynvc_size_code(channelId);
    const size_t idSize = drdynvc_field_size(cbChId);
    unsigned int status = CHANNEL_RC_OK;

    if (size == 0) {
        // MS-RDPEDYC 2.2.4: DYNVC_CLOSE.
        wStream s(wStream::Stack, 5);
        // Command 4 and the id, at most 1 + 4 = 5 bytes.
        Stream_Put_U8(&s, static_cast<uint8_t>(0x40 | cbChId));
        write_field(&s, cbChId, channelId);
        status = sendPdu(&s);
    } else if (size <= kDvcChunkLength) {
        // MS-RDPEDYC 2.2.3.2: DYNVC_DATA.
        wStream s(wStream::Stack, static_cast<uint32_t>(1 + idSize + size));
        Stream_Put_U8(&s, static_cast<uint8_t>(0x30 | cbChId));
        write_field(&s, cbChId, channelId);
        Stream_Put_Bytes(&s, data, size);
        status = sendPdu(&s);
    } else {
        // MS-RDPEDYC 2.2.3.1, 3.1.5.1.4: a DYNVC_DATA_FIRST filled to 1600
        // bytes, then DYNVC_DATA PDUs of at most 1600 bytes.
        const uint8_t lengthCode = drdynvc_size_code(size);
        // For 4000 bytes on channel 7 the head is 1 + 1 + 2 = 4 bytes, so the first PDU takes
        // 1596. The others have a head of 2 and take 1598 and 806.
        const size_t firstHead = 1 + idSize + drdynvc_field_size(lengthCode);
        wStream s(wStream::Stack, static_cast<uint32_t>(kDvcChunkLength));
        // The size is above kDvcChunkLength in this branch, so the first chunk cannot run past the
        // data.
        size_t chunk = kDvcChunkLength - firstHead;
        Stream_Put_U8(&s, static_cast<uint8_t>(0x20 | (lengthCode << 2) | cbChId));
        write_field(&s, cbChId, channelId);
        // The length field announces the whole message, not this chunk.
        write_field(&s, lengthCode, size);
        Stream_Put_Bytes(&s, data, chunk);
        status = sendPdu(&s);
        size_t sent = chunk;
        const size_t dataHead = 1 + idSize;
        // The first failed send ends the loop, and the rest of the message is not sent.
        while (status == CHANNEL_RC_OK && sent < size) {
            chunk = std::min<size_t>(kDvcChunkLength - dataHead, size - sent);
            // The stream is reused, and sendPdu sends from its start to the position; without the
            // rewind each PDU would be appended to the one before.
            Stream_SetOffset(&s, 0);
            Stream_Put_U8(&s, static_cast<uint8_t>(0x30 | cbChId));
            write_field(&s, cbChId, channelId);
            Stream_Put_Bytes(&s, data + sent, chunk);
            status = sendPdu(&s);
            sent += chunk;
        }
    }
    if (status != CHANNEL_RC_OK) {
        // Blocks later writes on every dynamic channel, not just this one.
        m_errorState = status;
        CHANNEL_WARN() << "failed" << status;
        return 1;
    }
    return 0;
}

void drdynvcPlugin::SetCaps(int version, int charge0, int charge1, int charge2, int charge3) {
    // Stores the values as given: the version is not limited to kDrdynvcMaxVersion and nothing is
    // sent to the host.
    m_version = version;
    m_charges = {charge0, charge1, charge2, charge3};
}

bool drdynvcPlugin::CreateChannel(uint32_t channelId, const QByteArray& name) {
    // Works on the manager alone: unlike a host's create request, it sends no answer and does not
    // open the channel.
    return m_dvcman && m_dvcman->dvcman_create_channel(channelId, name);
}

int drdynvcPlugin::CloseChannel(uint32_t channelId) {
    return m_dvcman ? m_dvcman->dvcman_close_channel(channelId) : 1;
}

int drdynvcPlugin::RecvData(uint32_t channelId, const QByteArray& data) {
    // Takes the data as one whole message and hands it straight to the channel's callback, past
    // the manager's receive methods.
    DVCMAN_CHANNEL* channel = m_dvcman ? m_dvcman->dvcman_find_channel_by_id(channelId) : nullptr;
    if (!channel) {
        CHANNEL_WARN() << "channelIdIn:" << channelId << "not found!";
        return 0;
    }
    if (!channel->callback || !channel->callback->OnDataReceived)
        return 0;
    // The callback reports success as 0, while this method returns 1 for it, so the result is
    // turned round.
    return channel->callback->OnDataReceived(channel->callback, static_cast<uint32_t>(data.size()),
                                             reinterpret_cast<const uint8_t*>(data.constData())) == 0
               ? 1
               : 0;
}
