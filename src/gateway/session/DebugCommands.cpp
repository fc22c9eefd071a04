#include "gateway/session/PortavoSession.h"

void PortavoSession::debugCommand(unsigned char) {}
