// The connections of bench_connection_burst_server: each with the browser
// session the server wires for it.

#include "gateway/Listener.h"
#include "server/ServerContext.h"

ConnectionFactory burstConnectionFactory()
{
    // Kept for the whole run: the listener's connections use what it wires.
    static const ServerContext context = makeServerContext();
    return context.connectionFactory();
}
