#pragma once

// The endpoint that receives the browser's instructions. The instruction
// processor hands it every decoded instruction (channel, name, arguments,
// with binary references already replaced by their bytes). The Send
// operations are the browser side's half of the protocol; the server's
// endpoint implements them only to refuse them.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

class NB_instructions {
public:
    // Runs one instruction; true when the endpoint wants EndUpdate once the
    // frame's instructions have all run.
    virtual bool ExecuteInstruction(const QString& channel, const QString& name, const QList<QVariant>& args) = 0;
    virtual void SendKeyboardEvent(unsigned short flags, unsigned short code, bool down) = 0;
    virtual void SendMouseEvent(unsigned short flags, unsigned short x, unsigned short y, bool extended) = 0;
    virtual void SendSynchronizeEvent(unsigned int flags) = 0;
    virtual void SendFocusInEvent(short toggleStates, unsigned short x, unsigned short y) = 0;
    virtual void SendResizeEvent(unsigned short width, unsigned short height) = 0;
    virtual void SendTouchUpdateEvent(short id, short x, short y) = 0;
    virtual void SendTouchBeginEvent(short id, short x, short y) = 0;
    virtual void SendTouchEndEvent(short id, short x, short y) = 0;
    virtual void SendNativeRdp(const QByteArray& bytes) = 0;
    virtual void SendChannelData(int channelId, const QByteArray& bytes) = 0;
    virtual void SendChannelData(const char* channelName, const QByteArray& bytes) = 0;
    virtual void SendPdu(int type, const QByteArray& bytes) = 0;
    virtual void SendDataPdu(int type, const QByteArray& bytes) = 0;
    virtual void SendDvcData(int channelId, const QByteArray& bytes) = 0;
    virtual void SendFastpathInputPdus(int count, const QByteArray& bytes) = 0;
    virtual void SendAudin(const QByteArray& bytes) = 0;
    virtual void SendClientState(const QByteArray& state) = 0;
    virtual void EndUpdate() = 0;
    virtual ~NB_instructions() = default;
};
