#pragma once

// How a session's seamless-window agent protocol meets its RDP session:
// the session's protocol object (made once per session, living as long as
// it) sees the session through an IAgentSession view made anew for every
// lock; the channel manager of every connection hands the agent's messages
// to the session's protocol, makes the "RIRUZAD" plugin the session's
// sending channel and writes the channels' log lines to the browser
// session's log.

#include "channels/agent/IAgentSession.h"
#include "session/ChannelContract.h"

struct rdpChannelsLinks;

// Locks the session: its IAgentSession view while it lives, else null.
AgentSessionLock agentSessionLock(SessionSeamlessView session);

// The session's seamless protocol under both its contracts.
SessionSeamlessParts makeSessionSeamless(SessionSeamlessView session);

// Fills the agent's and the channels' log links of a connection's manager.
void addAgentChannelLinks(rdpChannelsLinks& links, const SessionChannelsView& session);
