/*
 * Supplies the callbacks the plugin registers with the channel framework, the codec for the
 * four-byte PDU header, and the argument text for the agent. Connecting builds a fresh order
 * record, which the plugin's readers and senders then share. A received stream goes straight to
 * the plugin's dispatcher.
 */
#include "channels/rail/Rail.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelEvents.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"
#include "channels/rail/RailPlugin.h"

const QString kRailAgentAlias = QStringLiteral("||ZvTSAgent");

namespace {

railPlugin* railOf(rdpSvcPlugin* plugin) {
    return static_cast<railPlugin*>(plugin);
}

bool controlOrQuote(QChar c) {
    return c == QLatin1Char('"') || c.category() == QChar::Other_Control;
}

}  // namespace

// ---- the order record

rdpRailOrder* rail_order_new() {
    return new rdpRailOrder();
}

void rail_order_free(rdpRailOrder* order) {
    delete order;
}

// ---- the plugin

int rail_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints) {
    return svc_plugin_entry<railPlugin>(entryPoints);
}

// Nothing kept from an earlier connect survives, because the record is replaced. Without channels
// the record's settings stay empty, and rail_client_execute then fails its lock and starts no
// program.
void rail_process_connect(rdpSvcPlugin* plugin) {
    railPlugin* rail = railOf(plugin);
    rail->order.reset(rail_order_new());
    if (rail->channels)
        rail->order->settings = rail->channels->settings();
    rail->order->plugin = rail;
}

int rail_process_receive(rdpSvcPlugin* plugin, wStreamView* s) {
    railOf(plugin)->rail_order_recv(s);
    return 1;
}

// The message is released here, so the caller must not use it afterwards.
void rail_process_event(rdpSvcPlugin*, wMessage* message) {
    rdpc_event_free(message);
}

void rail_process_terminate(rdpSvcPlugin*) {}

// ---- framing

bool rail_read_pdu_header(wStreamView* s, uint16_t* orderType, uint16_t* orderLength) {
    if (Stream_Left(s) < kRailPduHeaderLength)
        return false;
    *orderType = Stream_Get_U16(s);
    *orderLength = Stream_Get_U16(s);
    return true;
}

void rail_write_pdu_header(wStreamView* s, uint16_t orderType, uint16_t orderLength) {
    Stream_Put_U16(s, orderType);
    Stream_Put_U16(s, orderLength);
}

// ---- starting the remote program

QString rail_agent_arguments(const QString& sessionName) {
    QString arguments = QStringLiteral("-rdp6");
    if (sessionName.isEmpty())
        return arguments;
    // One bad character drops the whole name instead of being stripped: Sales gives -rdp6 -s
    // "Sales", while a name with a tab in it gives -rdp6 alone.
    for (const QChar c : sessionName) {
        if (controlOrQuote(c)) {
            CHANNEL_WARN() << "session name left out of the agent's arguments: it holds a double quote or a "
                              "control character";
            return arguments;
        }
    }
    return arguments + QStringLiteral(" -s \"%1\"").arg(sessionName);
}
