#pragma once

// The layer that, only while a connection is opened and only when the
// session is recorded, writes the recording header as the first bytes on
// the connection.

#include "session/ISessionComLayer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// The session recording header (option "record" or "play"): 43 bytes, no
// length prefix: "Frw"; "Rec" (mode 1) or "Play", NUL-padded to 4; the name
// in UTF-8, NUL-padded or cut to 32; the timeout in decimal, NUL-padded or
// cut to 4.
QByteArray sessionRecordingHeader(uint32_t mode, const QString& name, uint32_t timeout);

class RecordSession : public ISessionComLayer {
public:
    explicit RecordSession(std::weak_ptr<RdpSession> session)
        : ISessionComLayer(QStringLiteral("RecordSession"), std::move(session))
    {
    }

    void InitSessionRecordingData();
    bool IsInRecordSessionMode();
    // Writes the header through the layer below and leaves the stack, so
    // that it is the first data on the connection and the first PDU that
    // follows passes straight down. Answers whether a header was written.
    bool writeHeaderAndLeave();

    int Send(const QByteArray&) override { return 0; }
    bool DataReceived(const QByteArray&) override { return true; }
    void LowerLayerConnected() override;

    const QByteArray& header() const { return m_header; }

private:
    QByteArray m_header;
};
