#pragma once

// The browser gateway's listeners, for the folders that wire them: the
// connection factory, the connection threads, the listener with its thread
// pool and the owner of the two listeners. Code in src/gateway includes the
// header it needs.

#include "gateway/ConnectionFactory.h"
#include "gateway/FerrowSessionManager.h"
#include "gateway/TcpServer.h"
#include "gateway/WebSocketRdpThread.h"
