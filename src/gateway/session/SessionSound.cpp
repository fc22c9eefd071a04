#include "gateway/session/PortavoSession.h"
