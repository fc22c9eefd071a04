#pragma once

// The browser session's endpoint of the inbound instructions: each decoded
// instruction becomes a call of the session's RdpApi. The channel is chosen
// by its first letter, case-sensitive; an unknown instruction is ignored.

#include "gateway/instructions/InstructionEndpoint.h"

class PortavoSession;

class SessionEndpoint : public NB_instructions {
public:
    explicit SessionEndpoint(PortavoSession* session) : m_session(session) {}

    bool ExecuteInstruction(const QString& channel, const QString& name, const QList<QVariant>& args) override;

    // The browser's half of the protocol: never called on the server side.
    void SendKeyboardEvent(unsigned short, unsigned short, bool) override { refuse("SendKeyboardEvent"); }
    void SendMouseEvent(unsigned short, unsigned short, unsigned short, bool) override { refuse("SendMouseEvent"); }
    void SendSynchronizeEvent(unsigned int) override { refuse("SendSynchronizeEvent"); }
    void SendFocusInEvent(short, unsigned short, unsigned short) override { refuse("SendFocusInEvent"); }
    void SendResizeEvent(unsigned short, unsigned short) override { refuse("SendResizeEvent"); }
    void SendTouchUpdateEvent(short, short, short) override { refuse("SendTouchUpdateEvent"); }
    void SendTouchBeginEvent(short, short, short) override { refuse("SendTouchBeginEvent"); }
    void SendTouchEndEvent(short, short, short) override { refuse("SendTouchEndEvent"); }
    void SendNativeRdp(const QByteArray&) override { refuse("SendNativeRdp"); }
    void SendChannelData(int, const QByteArray&) override { refuse("SendChannelData"); }
    void SendChannelData(const char*, const QByteArray&) override { refuse("SendChannelData"); }
    void SendPdu(int, const QByteArray&) override { refuse("SendPdu"); }
    void SendDataPdu(int, const QByteArray&) override { refuse("SendDataPdu"); }
    void SendDvcData(int, const QByteArray&) override { refuse("SendDvcData"); }
    void SendFastpathInputPdus(int, const QByteArray&) override { refuse("SendFastpathInputPdus"); }
    void SendAudin(const QByteArray&) override { refuse("SendAudin"); }
    void SendClientState(const QByteArray&) override { refuse("SendClientState"); }
    void EndUpdate() override {}

private:
    [[noreturn]] static void refuse(const char* operation);
    PortavoSession* m_session;
};
