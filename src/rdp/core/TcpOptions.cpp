// Socket options the session applies to its host socket right after it
// connects. They take a descriptor and do no I/O.

#include "rdp/core/Transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {
bool set_int_option(int sockfd, int level, int name, int value) {
    return setsockopt(sockfd, level, name, &value, sizeof value) == 0;
}
}  // namespace

bool tcp_set_nodelay(int sockfd) {
    return set_int_option(sockfd, IPPROTO_TCP, TCP_NODELAY, 1);
}

bool tcp_set_keepalive(int sockfd) {
    return set_int_option(sockfd, SOL_SOCKET, SO_KEEPALIVE, 1);
}

bool tcp_set_keepidle(int sockfd) {
    return set_int_option(sockfd, IPPROTO_TCP, TCP_KEEPIDLE, 5);
}

bool tcp_set_keepalive_values(int sockfd, int idleSeconds, int intervalSeconds) {
    // Best effort: a socket without keep-alive still works.
    set_int_option(sockfd, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_int_option(sockfd, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds);
    set_int_option(sockfd, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
    return true;
}

void tcp_ensure_min_rcv_buf_size(int sockfd) {
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(sockfd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return;
    if (size < kTcpMinReceiveBuffer)
        set_int_option(sockfd, SOL_SOCKET, SO_RCVBUF, kTcpMinReceiveBuffer);
}
