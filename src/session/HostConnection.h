#pragma once

// The connection of one RDP session to its host: a stack of layers over one
// TCP socket. The top layer, SocketWrapper, is what the rest of the system
// sees (the RDP core reads and writes through it as the session's IHostLink;
// the states ask it to connect; its dataReceived slot hands the host's bytes
// to SessionHostConnection, their one driver). The bottom layer,
// FerrowSocket, owns the TCP socket, counts the bytes and reports connect
// and disconnect. Between them, only while a connection is
// opened and only when the session is recorded, sits RecordSession, which
// writes the 43-byte recording header as the first bytes on the connection.
//
// Everything runs on the connection thread of the owning browser session.
//
// Each layer has its own header; this one gathers them for the session's
// outside users.

#include "session/FerrowSocket.h"
#include "session/IComLayer.h"
#include "session/ISessionComLayer.h"
#include "session/RecordSession.h"
#include "session/SocketHostLink.h"
#include "session/SocketWrapper.h"
