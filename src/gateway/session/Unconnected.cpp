/*
 * Gives each UnconnectedLifecycle an UnconnectedRdpSide of its own at construction.
 */
#include "gateway/session/Unconnected.h"

UnconnectedLifecycle::UnconnectedLifecycle() : m_rdp(std::make_shared<UnconnectedRdpSide>()) {}
