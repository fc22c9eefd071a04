/*
 * Holds the agent's request lines back until the applications may start, then writes each one as
 * it comes. Queued lines are joined in one byte array in the order they were added, and
 * releasePending sends that array with a single call. Both write overloads end in send, which
 * locks the session for each use.
 */
#include "channels/agent/AgentRequestQueue.h"

#include "channels/framework/ChannelLog.h"

#include <QDebug>

namespace {

const char* const kLockSource = "rv_seamless";

}  // namespace

AgentRequestQueue::AgentRequestQueue(AgentSessionLock session) : m_session(std::move(session)) {}

void AgentRequestQueue::add(CAsciiOutStream& out, const char* request)
{
    if (out.HasRefusedField()) {
        // A CR or NUL in a field would end the line early at the agent and
        // let the rest pass as a line of its own.
        qWarning("Agent request %s not sent: a field holds a line break or NUL", request);
        return;
    }
    if (m_appsStarted) {
        write(out);
        return;
    }
    if (out.GetBuffer())
        m_pending.append(out.GetBuffer(), int(out.GetLength()));
}

void AgentRequestQueue::releasePending()
{
    if (m_pending.isEmpty())
        return;
    // Cleared only after a successful send, so a failed one leaves every line in place and in
    // order for the next call.
    if (write(m_pending))
        m_pending.clear();
}

bool AgentRequestQueue::write(const CAsciiOutStream& out)
{
    if (!out.GetBuffer() || out.GetLength() == 0)
        return false;
    return send(out.GetBuffer(), out.GetLength());
}

bool AgentRequestQueue::write(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    // The extra byte is the NUL that QByteArray keeps behind its data: 10 queued bytes go out as
    // 11.
    return send(bytes.constData(), unsigned(bytes.size()) + 1);
}

bool AgentRequestQueue::send(const char* data, unsigned int length)
{
    auto session = m_session();
    if (!session) {
        CHANNEL_LOG_LOCK_FAILED(kLockSource, "SendOnVirtualChannel");
        return false;
    }
    return session->sendOnAgentChannel(data, length);
}
