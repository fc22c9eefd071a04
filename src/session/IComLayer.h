#pragma once

// One layer of the stack of layers over the TCP socket of an RDP session's
// connection to its host (session/HostConnection.h tells the stack).

#include <QByteArray>
#include <QString>

#include <vector>

class IComLayer {
public:
    explicit IComLayer(const QString& name) : m_name(name) {}
    virtual ~IComLayer() = default;
    IComLayer(const IComLayer&) = delete;
    IComLayer& operator=(const IComLayer&) = delete;

    // Bytes going down towards the host: how many were taken, negative on
    // failure.
    virtual int Send(const QByteArray& data) = 0;
    // Bytes coming up from the host.
    virtual bool DataReceived(const QByteArray& data) = 0;
    virtual int SendText(const QByteArray& data) { return Send(data); }
    virtual bool TextDataReceived(const QByteArray& data) { return DataReceived(data); }
    // The layer below has connected.
    virtual void LowerLayerConnected() = 0;
    virtual void ClearBuffers();

    // Links this unlinked layer in below `above`; answers this layer.
    IComLayer* AddBelowComLayer(IComLayer* above);
    // Joins the layers above and below each other; answers the former
    // lower layer. This layer keeps its own links.
    IComLayer* RemoveComLayer();
    void unlink() { m_upper = m_lower = nullptr; }

    const QString& name() const { return m_name; }
    IComLayer* upper() const { return m_upper; }
    IComLayer* lower() const { return m_lower; }

protected:
    QString m_name;
    IComLayer* m_upper = nullptr;
    IComLayer* m_lower = nullptr;
    // The layer's byte buffer and the scratch buffer the top layer reads
    // socket data into, with their used lengths.
    std::vector<char> m_buffer;
    int m_bufferUsed = 0;
    std::vector<char> m_scratch;
    int m_scratchUsed = 0;
};
