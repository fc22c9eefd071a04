#pragma once

#include "shell/IHostLink.h"

#include <QByteArray>

class SocketWrapper;

// The main socket layer as the RDP core and the browser gateway reach it.
class SocketHostLink final : public IHostLink {
public:
    explicit SocketHostLink(SocketWrapper& wrapper) : m_wrapper(wrapper) {}
    int read_bytes(char* data, int count) override;
    int bytes_available() const override;
    qint64 Send(const QByteArray& data) override;
    int writeUpstream(const char* bytes, int length) override;
    void close() override;
    void turnFailed(std::exception_ptr failure) override;
    bool runHostPass(bool fromHost) override;

private:
    SocketWrapper& m_wrapper;
};
