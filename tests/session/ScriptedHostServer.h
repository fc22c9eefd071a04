#pragma once

// A scripted RDP host on a loopback address, for the session as the server
// runs it: every connection it accepts is answered PDU by PDU the way a
// host under standard RDP security answers a client (the host's half of
// that security, its PDUs and their encryption are ScriptedHost's). Each
// connection follows a plan: the whole sequence, or the host closing after
// one of its steps, or a Server Redirection in place of the Demand Active.
// A connection's plan can also hand it to a relay towards another host
// (the peer tests' xrdp). Once a connection is active, the test sends it
// further PDUs.

#include "ScriptedHost.h"

#include "rdp/core/Redirection.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <vector>

namespace scripted {

// MS-RDPBCGR 2.2.13.1: an RDP_SERVER_REDIRECTION_PACKET naming a target
// address and a user, with the load-balance information when given.
inline QByteArray redirectionPacket(const QString& target, const QString& user, const QByteArray& token = {})
{
    uint32_t flags = LB_TARGET_NET_ADDRESS | LB_USERNAME;
    if (!token.isEmpty())
        flags |= LB_LOAD_BALANCE_INFO;
    const QByteArray address = utf16z(target);
    const QByteArray name = utf16z(user);
    QByteArray fields = le32(7) + le32(flags) + le32(uint32_t(address.size())) + address;
    if (!token.isEmpty())
        fields += le32(uint32_t(token.size())) + token;
    fields += le32(uint32_t(name.size())) + name + zeros(8);
    return le16(0x0400) + le16(uint32_t(fields.size() + 4)) + fields;
}

// The two forms a host sends it in: behind a security header flagged
// SEC_REDIRECTION_PKT (MS-RDPBCGR 2.2.13.2.1), or as the share control PDU
// of type 10 (MS-RDPBCGR 2.2.13.3.1), both encrypted.
enum class RedirectForm { Standard, Enhanced };
inline HostPdu redirection(RedirectForm form, const QByteArray& packet)
{
    if (form == RedirectForm::Enhanced)
        return HostPdu::secured(shareControl(10, zeros(2) + packet + zeros(1)));
    HostPdu pdu = HostPdu::secured(packet + zeros(1));
    pdu.extraFlags = 0x0400; // SEC_REDIRECTION_PKT
    return pdu;
}

enum class Plan {
    Whole,              // up to the host's last finalization PDU
    CloseAfterX224,     // the Connection Confirm, then the close
    CloseAfterMcs,      // the MCS Connect Response, then the close
    CloseAfterLicensing, // the licensing PDU after the Client Info, then the close
    RedirectInstead,    // the licensing PDU, then what setRedirect gave in place of the Demand Active
    Relay,              // every byte both ways to 127.0.0.1:relayPort
};

class ScriptedHostServer {
public:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QPointer<QTcpSocket> relay;
        ScriptedHost host;
        Plan plan = Plan::Whole;
        QByteArray buffer;
        QVector<QByteArray> clientPdus;
        QByteArray connectionRequest; // the client's X.224 Connection Request
        bool active = false;          // the host's finalization went out
        bool closed = false;
    };

    explicit ScriptedHostServer(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
        m_listening = m_server.listen(address, port);
    }
    ~ScriptedHostServer()
    {
        for (const auto& c : m_connections) {
            if (c->socket)
                c->socket->abort();
            delete c->socket;
            if (c->relay)
                c->relay->abort();
            delete c->relay;
        }
    }
    bool listening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }

    // The plan of the connection of that number (0 is the first); later
    // connections follow the last plan given.
    void setPlans(std::vector<Plan> plans) { m_plans = std::move(plans); }
    // What RedirectInstead sends in place of the Demand Active.
    void setRedirect(QVector<HostPdu> pdus) { m_redirect = std::move(pdus); }
    // The capability sets of every connection's Demand Active (empty: the
    // minimal ones at 1024 x 768).
    void setDemandSets(QVector<QByteArray> sets) { m_demandSets = std::move(sets); }
    void setRelayPort(quint16 port) { m_relayPort = port; }

    int accepted() const { return int(m_connections.size()); }
    Connection& connection(int index) { return *m_connections.at(size_t(index)); }
    Connection& last() { return *m_connections.back(); }

    // Sends a PDU on an active connection, protected as the host does.
    bool send(Connection& c, const HostPdu& pdu)
    {
        if (!c.socket || !c.host.ready(pdu))
            return false;
        return c.socket->write(c.host.wire(pdu)) > 0;
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(nullptr);
            auto c = std::make_unique<Connection>();
            c->socket = socket;
            const size_t index = m_connections.size();
            c->plan = m_plans.empty() ? Plan::Whole : m_plans[std::min(index, m_plans.size() - 1)];
            Connection* raw = c.get();
            m_connections.push_back(std::move(c));
            if (raw->plan == Plan::Relay) {
                relay(*raw);
                continue;
            }
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, raw] { received(*raw); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [raw] { raw->closed = true; });
            received(*raw);
        }
    }

    void relay(Connection& c)
    {
        QTcpSocket* client = c.socket;
        auto* host = new QTcpSocket;
        c.relay = host;
        QObject::connect(client, &QTcpSocket::readyRead, host, [client, host] {
            if (host->state() == QAbstractSocket::ConnectedState)
                host->write(client->readAll());
        });
        QObject::connect(host, &QTcpSocket::connected, client, [client, host] { host->write(client->readAll()); });
        QObject::connect(host, &QTcpSocket::readyRead, client, [client, host] { client->write(host->readAll()); });
        QObject::connect(host, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, host, [host] { host->disconnectFromHost(); });
        host->connectToHost(QHostAddress::LocalHost, m_relayPort);
    }

    // The length of the PDU at the start of the buffer (TPKT or fast-path
    // input); 0 when its header is not complete.
    static int pduLength(const QByteArray& b)
    {
        if (b.size() < 4)
            return 0;
        const auto at = [&](int i) { return int(uint8_t(b[i])); };
        if (at(0) == 3)
            return (at(2) << 8) | at(3);
        return (at(1) & 0x80) ? ((at(1) & 0x7F) << 8) | at(2) : at(1);
    }

    // The static channels the client asks for in its Client Network Data
    // (MS-RDPBCGR 2.2.1.3.4: type 0xC003, length, channelCount, 12 bytes
    // each), found in the Connect Initial by its consistent length.
    static int requestedChannels(const QByteArray& pdu)
    {
        for (int i = 0; i + 8 <= pdu.size(); ++i) {
            if (uint8_t(pdu[i]) != 0x03 || uint8_t(pdu[i + 1]) != 0xC0)
                continue;
            const uint32_t length = get16(pdu, i + 2);
            const uint32_t count = get32(pdu, i + 4);
            if (count <= 31 && length == 8 + 12 * count)
                return int(count);
        }
        return 0;
    }

    void write(Connection& c, const HostPdu& pdu) { c.socket->write(c.host.wire(pdu)); }
    void close(Connection& c)
    {
        c.socket->flush();
        c.socket->disconnectFromHost();
    }

    void received(Connection& c)
    {
        if (!c.socket)
            return;
        c.buffer += c.socket->readAll();
        for (;;) {
            const int length = pduLength(c.buffer);
            if (length <= 0 || length > c.buffer.size())
                return;
            const QByteArray pdu = c.buffer.left(length);
            c.buffer.remove(0, length);
            c.clientPdus.append(pdu);
            c.host.observe(c.clientPdus);
            answer(c, pdu);
            if (c.socket->state() != QAbstractSocket::ConnectedState)
                return;
        }
    }

    void answer(Connection& c, const QByteArray& pdu)
    {
        if (uint8_t(pdu[0]) != 3 || pdu.size() < 8)
            return;
        if (uint8_t(pdu[5]) == 0xE0) {
            c.connectionRequest = pdu;
            write(c, host::connectionConfirm());
            if (c.plan == Plan::CloseAfterX224)
                close(c);
            return;
        }
        if (uint8_t(pdu[5]) != 0xF0)
            return;
        if (uint8_t(pdu[7]) == 0x7F && pdu.size() > 8 && uint8_t(pdu[8]) == 0x65) {
            QVector<int> ids;
            for (int i = 0; i < requestedChannels(pdu); ++i)
                ids.append(1004 + i);
            write(c, c.host.connectResponse(ids));
            if (c.plan == Plan::CloseAfterMcs)
                close(c);
            return;
        }
        switch (uint8_t(pdu[7]) >> 2) {
        case 10: // Attach User Request
            write(c, host::attachUserConfirm());
            return;
        case 14: // Channel Join Request: initiator, then the channel id
            if (pdu.size() >= 12)
                write(c, host::channelJoinConfirm((uint8_t(pdu[10]) << 8) | uint8_t(pdu[11])));
            return;
        case 25: // Send Data Request
            break;
        default:
            return;
        }
        const ClientPdu& sent = c.host.clientPdus().last();
        if (sent.securityFlags & 0x0040) { // SEC_INFO_PKT: the Client Info
            write(c, ScriptedHost::licenseValidClient());
            if (c.plan == Plan::CloseAfterLicensing) {
                close(c);
            } else if (c.plan == Plan::RedirectInstead) {
                for (const HostPdu& p : m_redirect)
                    write(c, p);
            } else {
                write(c, m_demandSets.isEmpty() ? c.host.demandActive() : c.host.demandActive(m_demandSets));
            }
            return;
        }
        // The client's Font List (share data PDU type 39) ends its
        // finalization; the host answers with its own.
        const QByteArray& body = sent.body;
        if (body.size() > 14 && (get16(body, 2) & 0x0F) == 7 && uint8_t(body[14]) == 39) {
            for (const HostPdu& p : ScriptedHost::serverFinalization())
                write(c, p);
            c.active = true;
        }
    }

    QTcpServer m_server;
    bool m_listening = false;
    std::vector<Plan> m_plans;
    QVector<HostPdu> m_redirect;
    QVector<QByteArray> m_demandSets;
    quint16 m_relayPort = 0;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace scripted
