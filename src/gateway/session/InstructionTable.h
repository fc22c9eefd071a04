#pragma once

// The server's end of the inbound instruction protocol. One static table,
// filled before main, names every instruction a browser may send: its
// channel, its name and the handler that runs it. Each browser session's
// endpoint indexes that table by the channel's first letter and the name;
// a handler converts its arguments from QVariant by position (a missing one
// is 0, false or empty; extra ones are ignored), narrows them to the
// operation's parameter types and calls exactly one inbound operation of the
// table of operations the endpoint was made with. Unknown channels and names
// are ignored silently.

#include "gateway/instructions/InstructionEndpoint.h"
#include "gateway/session/InstructionTableBase.h"
#include "gateway/session/InboundOperations.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

class NB_instructions_server : public NB_instructionsImplBase<NB_instructions_server> {
public:
    // Runs the instructions on the given operations.
    explicit NB_instructions_server(InboundOperations operations);
    ~NB_instructions_server() override;
    NB_instructions_server(const NB_instructions_server&) = delete;
    NB_instructions_server& operator=(const NB_instructions_server&) = delete;

    // Adds a row unless one with byte-wise equal channel, long name and short
    // name exists; returns the row kept.
    static NB_InstructionInfo* RegisterInstruction(const char* channel, const char* longName, const char* shortName,
                                                   Handler handler);
    static NB_InstructionInfo* RegisterInstruction(const char* channel, const char* name, Handler handler);
    static const QList<NB_InstructionInfo*>& AllInstructions();

    // The table of a channel by its first character alone, case-sensitive:
    // "p" protocol, "c" control, "u" user input, "a" audio, "C" clipboard.
    // So "protocol" and "p" both select the protocol table, and "clipboard"
    // selects the control table. Null for any other channel.
    QHash<QString, NB_InstructionInfo*>* GetChannelTable(const QString& channel);

    // The browser side's half of the protocol: refused on the server.
    void SendKeyboardEvent(unsigned short, unsigned short, bool) override;
    void SendMouseEvent(unsigned short, unsigned short, unsigned short, bool) override;
    void SendSynchronizeEvent(unsigned int) override;
    void SendFocusInEvent(short, unsigned short, unsigned short) override;
    void SendResizeEvent(unsigned short, unsigned short) override;
    void SendTouchUpdateEvent(short, short, short) override;
    void SendTouchBeginEvent(short, short, short) override;
    void SendTouchEndEvent(short, short, short) override;
    void SendNativeRdp(const QByteArray&) override;
    void SendChannelData(int, const QByteArray&) override;
    void SendChannelData(const char*, const QByteArray&) override;
    void SendPdu(int, const QByteArray&) override;
    void SendDataPdu(int, const QByteArray&) override;
    void SendDvcData(int, const QByteArray&) override;
    void SendFastpathInputPdus(int, const QByteArray&) override;
    void SendAudin(const QByteArray&) override;
    void SendClientState(const QByteArray&) override;
    void EndUpdate() override {}

    // Handlers, one per row.
    void ChProtocolHello(const QList<QVariant>& args);
    void ChProtocolGoodbye(const QList<QVariant>& args);
    void ChProtocolNativeRdp(const QList<QVariant>& args);
    void ChProtocolChannelDataById(const QList<QVariant>& args);
    void ChProtocolChannelDataByName(const QList<QVariant>& args);
    void ChProtocolPdu(const QList<QVariant>& args);
    void ChProtocolDataPdu(const QList<QVariant>& args);
    void ChProtocolDvcData(const QList<QVariant>& args);
    void ChProtocolFastpathInputPdus(const QList<QVariant>& args);
    void ChProtocolClientState(const QList<QVariant>& args);
    void ChProtocolKeepAlive(const QList<QVariant>& args);
    void ChProtocolSurfaceFrameAcknowledge(const QList<QVariant>& args);
    void ChProtocolHeartbeat(const QList<QVariant>& args);
    void ChControlPacketSize(const QList<QVariant>& args);
    void ChControlResizeDesktop(const QList<QVariant>& args);
    void ChControlConfigure(const QList<QVariant>& args);
    void ChControlPong(const QList<QVariant>& args);
    void ChControlUploadFile(const QList<QVariant>& args);
    void ChControlDownloadFile(const QList<QVariant>& args);
    void ChControlUploadMultipleFiles(const QList<QVariant>& args);
    void ChControlOpenUrl(const QList<QVariant>& args);
    void ChControlStartApp(const QList<QVariant>& args);
    void ChUserInputMouseMove(const QList<QVariant>& args);
    void ChUserInputMouseWheel(const QList<QVariant>& args);
    void ChUserInputMouseButton(const QList<QVariant>& args);
    void ChUserInputKeyboardUnicode(const QList<QVariant>& args);
    void ChUserInputKeyboardExactScanCode(const QList<QVariant>& args);
    void ChUserInputKeyboardInexactScanCode(const QList<QVariant>& args);
    void ChUserInputSynchronize(const QList<QVariant>& args);
    void ChUserInputFocusIn(const QList<QVariant>& args);
    void ChUserInputTouchUpdate(const QList<QVariant>& args);
    void ChUserInputTouchBegin(const QList<QVariant>& args);
    void ChUserInputTouchEnd(const QList<QVariant>& args);
    void ChAudioTraining(const QList<QVariant>& args);
    void ChAudioPlay(const QList<QVariant>& args);
    void ChAudioInput(const QList<QVariant>& args);
    void ChClipboardFormatList(const QList<QVariant>& args);
    void ChClipboardFormatRequest(const QList<QVariant>& args);
    void ChClipboardData(const QList<QVariant>& args);

private:
    static bool registerTable();
    [[noreturn]] static void refuse(const char* operation);

    // Written only during static initialisation, read afterwards.
    static QList<NB_InstructionInfo*>* sm_AllInstructions;
    static const bool sm_registered;

    // Bound by the session that owns this endpoint through its processor.
    InboundOperations m_operations;
    QHash<QString, NB_InstructionInfo*> m_userInput;
    QHash<QString, NB_InstructionInfo*> m_protocol;
    QHash<QString, NB_InstructionInfo*> m_control;
    QHash<QString, NB_InstructionInfo*> m_audio;
    QHash<QString, NB_InstructionInfo*> m_clipboard;
};
