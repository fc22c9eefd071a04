/*
 * Times the browser's silence by comparing the last heartbeat with the time a check is given, and
 * passes a silence over the limit to the machine's current state.
 */
#include "session/SessionHeartbeat.h"

#include "gateway/session/IBrowserLink.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "session/SessionStateMachine.h"
#include "session/SessionState.h"

#include <QDebug>

void SessionHeartbeat::HeartbeatReceived()
{
    const std::shared_ptr<IBrowserLink> browser = m_view.browser.lock();
    if (!browser) {
        qDebug("HeartbeatReceived: the browser session is gone");
        return;
    }
    HeartbeatReceivedAt(static_cast<unsigned long long>(browser->ElapsedTime()));
}

void SessionHeartbeat::HeartbeatCheck(unsigned long long now)
{
    const std::shared_ptr<rdpContext>& context = m_view.context;
    const std::shared_ptr<rdpSettings> current = context && context->rdp() ? context->rdp()->settings() : nullptr;
    if (!current)
        return;
    const uint32_t seconds = current->SessionHeartbeatSeconds;
    const uint32_t probes = current->SessionHeartbeatProbes;
    if (seconds == 0 || probes == 0)
        return;
    // With the gate at 5000, a check at 5999 returns and one at 6000 goes on.
    if (now - m_heartbeatGateTime <= 999)
        return;
    m_heartbeatGateTime = now;
    // Zero means no heartbeat has come yet, so such a browser is not taken for lost.
    if (m_lastHeartbeatTime == 0)
        return;
    // In 64 bits: large settings must not wrap into a short limit that fails
    // a browser that keeps sending.
    const unsigned long long limit = static_cast<unsigned long long>(seconds) * probes * 1000ULL;
    // With 15 seconds and 3 probes the limit is 45000: a silence of 45000 ms passes, 45001 is
    // reported. An earlier now would wrap the unsigned difference into a huge silence.
    if (limit >= now - m_lastHeartbeatTime)
        return;
    qDebug().noquote() << "Browser heartbeat missing for" << (now - m_lastHeartbeatTime) << "ms";
    // What the silence means depends on where the session stands.
    if (SessionState* state = m_view.machine->currentState())
        state->HeartbeatLost();
}
