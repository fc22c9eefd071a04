/*
 * Creates the unconnected RDP side together with the life cycle that holds it.
 */
#include "gateway/session/UnconnectedLifecycle.h"

#include "gateway/session/UnconnectedRdpSide.h"

UnconnectedLifecycle::UnconnectedLifecycle() : m_rdp(std::make_shared<UnconnectedRdpSide>()) {}
