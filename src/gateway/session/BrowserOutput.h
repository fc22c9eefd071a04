#pragma once

// The two output buffers through which every instruction for the browser
// leaves: the immediate buffer, sent as soon as an urgent instruction is
// complete, and the frame buffer, sent when a frame ends. Each display packet
// is numbered and followed by its "PacketSize" instruction; the flow control
// is told of every packet the socket writes and the browser acknowledges.
// The image encoders' work buffers live here too, so that they keep their
// room from one image to the next.

#include "gateway/session/IBrowserOutput.h"
#include "gateway/session/IOutputPacing.h"

#include <QByteArray>
#include <QMutex>
#include <QRecursiveMutex>

#include <memory>

class PortavoSession;

// The buffers of an ended session, kept for the next one: a program that
// makes one session after another on one thread (a fuzz target) hands the
// same stock to each, so that a session does not map and fault in room
// for its buffers anew. A session takes the buffers at its start, emptied
// but with their room, and puts them back at its end.
struct BrowserOutputStock {
    QByteArray immediate;
    QByteArray jpeg;
    QByteArray lz4;
    QByteArray pixelScratch;
};

class BrowserOutput final : public IBrowserOutput {
public:
    // The output of `session`, which sends through its socket; its buffers
    // come from `stock` when one is given (and go back to it at the end).
    explicit BrowserOutput(PortavoSession& session, std::shared_ptr<BrowserOutputStock> stock = nullptr);
    ~BrowserOutput();
    BrowserOutput(const BrowserOutput&) = delete;
    BrowserOutput& operator=(const BrowserOutput&) = delete;

    // The flow control of the browser stream; none: the output is not paced.
    void setFlowControl(std::unique_ptr<IOutputPacing> flowControl) { m_flowControl = std::move(flowControl); }
    IOutputPacing* flowControl() const { return m_flowControl.get(); }
    void releaseFlowControl() { m_flowControl.reset(); }

    QRecursiveMutex& sessionMutex() { return m_sessionMutex; }
    QMutex& flowControlMutex() { return m_flowControlMutex; }
    QByteArray& immediateBuffer() { return m_immediate; }
    QByteArray& frameBuffer() { return m_displayData; }
    QByteArray& jpegBuffer() { return m_jpegBuffer; }
    // The LZ4 image payload and the packed copy of padded pixel rows; like
    // the JPEG/PNG buffer they keep their capacity from image to image.
    QByteArray& lz4Buffer() { return m_lz4Buffer; }
    QByteArray& pixelScratch() { return m_pixelScratch; }
    int displayDataToSendLen() const { return m_displayDataToSendLen; }
    int packetCounter() const { return m_packetCounter; }
    bool hasDisplayData() const { return !m_displayData.isEmpty(); }
    bool hasDisplayDataToSend() const { return m_displayDataToSendLen > 0; }

    void AddJsonWsPacket(bool urgent, QByteArray& buffer, int size);
    bool AddUrgentWsPacket();
    bool AddDisplayWsPacket();
    void AddBinaryWsPacket(bool urgent, const QByteArray& bytes);
    void MessageAdded(bool urgent, const char* who);
    void frameCompleted(bool isMovieFrame) override;
    bool SendCurrentData(const char* who) override;
    // The socket wrote `bytes` to the browser.
    void OnPendingSendCallback(long bytes);
    // The browser acknowledged the packet of this number.
    void packetAcknowledged(unsigned int packetNumber);

private:
    PortavoSession& m_session;
    QRecursiveMutex m_sessionMutex;
    QMutex m_flowControlMutex;
    QByteArray m_displayData;
    int m_displayDataToSendLen = 0;
    QByteArray m_immediate;
    QByteArray m_jpegBuffer;
    std::unique_ptr<IOutputPacing> m_flowControl;
    int m_packetCounter = 0;
    // The packet being flushed, while the socket writes it.
    PacketCreationInfo* m_CurrentPacketCreationInfo = nullptr;
    // Image payload work buffers.
    QByteArray m_lz4Buffer;
    QByteArray m_pixelScratch;
    std::shared_ptr<BrowserOutputStock> m_stock;
};
