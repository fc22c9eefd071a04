#pragma once

// The lines the server writes to the seamless-window agent on its sending
// channel. Requests made before the agent has said hello wait in a
// pending queue; once the agent's hello starts the applications they are
// written at once. Lines of the protocol itself (hello, caret query,
// variable answers) are written directly.

#include "channels/agent/IAgentSession.h"
#include "channels/seamless/AsciiOutStream.h"

#include <QByteArray>

class AgentRequestQueue {
public:
    explicit AgentRequestQueue(AgentSessionLock session);

    // Queues the line (or writes it once apps started); a line with a field
    // that would break the line is logged and neither queued nor sent.
    void add(CAsciiOutStream& out, const char* request);
    // From now on requests are written at once.
    void setAppsStarted() { m_appsStarted = true; }
    bool appsStarted() const { return m_appsStarted; }
    // Writes the queue; it is kept until it has gone out: without a
    // sending channel it waits for the agent's next hello.
    void releasePending();
    const QByteArray& pending() const { return m_pending; }

    bool write(const CAsciiOutStream& out);
    // The array's bytes and the NUL that follows them.
    bool write(const QByteArray& bytes);

private:
    // True only when the bytes went out on the sending channel.
    bool send(const char* data, unsigned int length);

    AgentSessionLock m_session;
    bool m_appsStarted = false;
    QByteArray m_pending;
};
