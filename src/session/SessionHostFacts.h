#pragma once

// Who the client is and where a session connects, as the session's parts
// ask: the product name, the RDP host and the address and port connected
// to (the gateway's in gateway mode), the agent's variable queries and the
// per-user data folders.

#include "session/SessionSeamlessParts.h"

#include <QString>

#include <memory>

class SessionHostConnection;
class rdpContext;
struct SessionConnectionRecord;
class rdpSettings;

class SessionHostFacts {
public:
    struct View {
        const std::shared_ptr<rdpContext>& context;
        // The browser session only as its life.
        const std::weak_ptr<const void>& browser;
        const SessionConnectionRecord& record;
        // Made in the session's init(); read per use.
        const SessionSeamlessParts& seamless;
        const SessionHostConnection& hostConnection;
    };

    explicit SessionHostFacts(const View& view) : m_view(view) {}
    SessionHostFacts(const SessionHostFacts&) = delete;
    SessionHostFacts& operator=(const SessionHostFacts&) = delete;

    QString CorvanFerrowClient() const;
    // The agent's variable query: "$client_full_name", "%USERDOMAIN",
    // "$client_ip" and "$client_os" are the session's own facts, any other
    // name the setup's variable ("#NULL#" when there is none); the answer
    // goes to the agent at once through the seamless protocol.
    void QueryLvVar(const QString& name);
    // The browser session's shared client UUID; empty.
    QString SharedUUID() const;
    QString HostType() const { return QStringLiteral("host"); }
    // The RDP host name of the current connection; empty without one.
    QString hostName() const;
    // Where the session connects: the gateway in gateway mode, else the
    // RDP host; empty and -1 without a context.
    QString GetFerrowConnectAddress() const;
    int GetFerrowConnectPort() const;
    // "<home>/Corvan/.<name>", made when missing; empty when it cannot be.
    QString GetDataFolder(const QString& name);
    // GetDataFolder("Ferrow"), kept once made.
    QString GetFerrowFolder();

private:
    std::shared_ptr<rdpSettings> settings() const;

    View m_view;
    QString m_homeFolder;
    QString m_ferrowFolder;
};
