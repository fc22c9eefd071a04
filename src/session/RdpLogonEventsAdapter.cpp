/*
 * Passes the host's logon notice on to the browser reports.
 */
#include "session/RdpLogonEventsAdapter.h"

#include "session/RdpSession.h"

namespace sessionadapters {

void RdpLogonEventsAdapter::mark_logged_in()
{
    m_session.reports().mark_logged_in();
}

} // namespace sessionadapters
