#include "gateway/session/PortavoSession.h"

void RdpApi::Display::DrawRect(const QRect&, const QColor&) {}
