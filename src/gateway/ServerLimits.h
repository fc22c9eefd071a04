#pragma once

#include <QtGlobal>

// The capacity and abuse limits of the gateway, settings of section "Server"
// of the server configuration file, each read with its default on first use.
namespace ServerLimits {

// "ListenBacklog": connections the system may queue for a listener before
// it accepts them. A burst of browsers (a class logging in at once) must not
// be dropped; the default is the system's maximum.
int listenBacklog();
// The system's maximum backlog (/proc/sys/net/core/somaxconn).
int systemMaxBacklog();

// "MaxConnections": open connections of both listeners together. Each
// connection holds a thread and a descriptor; beyond this a new connection
// is closed at once.
int maxConnections();

// "BrowserMemoryBudgetMiB": bytes that all connections together may hold of
// what browsers sent (messages being received, binary items waiting, their
// decoded forms).
qint64 processBudgetBytes();

// "UnconfiguredConnectionBudgetKiB": the same for one connection that has not
// configured a session yet. Its hello and setup are a few kilobytes; anyone
// can open such a connection, so it may hold little.
qint64 unconfiguredBudgetBytes();

} // namespace ServerLimits
