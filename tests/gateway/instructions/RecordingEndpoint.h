/*
 * Stands in for the endpoint that receives decoded instructions and input events, and does nothing
 * with them but keep them as text. Each override passes its arguments to record() or, for
 * instructions, to canonical(), and a test then compares calls with the lines it expects.
 * EndUpdate is only counted, so calls does not show where it fell between the others.
 */
#pragma once

#include "InstrTestSupport.h"

#include "gateway/instructions/InstructionEndpoint.h"

// Records every call as one line of text: "channel name [args]" for
// instructions (arguments in the canonical form), the operation's name and
// arguments for the rest.
class RecordingEndpoint : public NB_instructions {
public:
    // The flag belongs to the caller and must outlive this object, whose destructor sets it; that
    // lets a test see when the endpoint is deleted. With null nothing is reported.
    explicit RecordingEndpoint(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~RecordingEndpoint() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    bool ExecuteInstruction(const QString& channel, const QString& name, const QList<QVariant>& args) override
    {
        calls << channel + QLatin1Char(' ') + name + QLatin1Char(' ') + canonical(QVariant(args));
        // The answer depends on the name alone, whatever the channel. With updateFor left empty it
        // is false for every instruction.
        return updateFor.contains(name);
    }
    void SendKeyboardEvent(unsigned short a, unsigned short b, bool c) override { record("Keyboard", {a, b, c}); }
    void SendMouseEvent(unsigned short a, unsigned short b, unsigned short c, bool d) override
    {
        record("Mouse", {a, b, c, d});
    }
    void SendSynchronizeEvent(unsigned int a) override { record("Synchronize", {a}); }
    void SendFocusInEvent(short a, unsigned short b, unsigned short c) override { record("FocusIn", {a, b, c}); }
    void SendResizeEvent(unsigned short a, unsigned short b) override { record("Resize", {a, b}); }
    void SendTouchUpdateEvent(short a, short b, short c) override { record("TouchUpdate", {a, b, c}); }
    void SendTouchBeginEvent(short a, short b, short c) override { record("TouchBegin", {a, b, c}); }
    void SendTouchEndEvent(short a, short b, short c) override { record("TouchEnd", {a, b, c}); }
    void SendNativeRdp(const QByteArray& a) override { record("NativeRdp", {a}); }
    // The two overloads get different labels, so a test can tell whether a channel was addressed
    // by number or by name.
    void SendChannelData(int a, const QByteArray& b) override { record("ChannelDataById", {a, b}); }
    void SendChannelData(const char* a, const QByteArray& b) override
    {
        record("ChannelDataByName", {QString::fromUtf8(a), b});
    }
    void SendPdu(int a, const QByteArray& b) override { record("Pdu", {a, b}); }
    void SendDataPdu(int a, const QByteArray& b) override { record("DataPdu", {a, b}); }
    void SendDvcData(int a, const QByteArray& b) override { record("DvcData", {a, b}); }
    void SendFastpathInputPdus(int a, const QByteArray& b) override { record("FastpathInputPdus", {a, b}); }
    void SendAudin(const QByteArray& a) override { record("Audin", {a}); }
    void SendClientState(const QByteArray& a) override { record("ClientState", {a}); }
    void EndUpdate() override { ++endUpdates; }

    QStringList calls;
    QStringList updateFor; // instruction names whose execution asks for EndUpdate
    int endUpdates = 0;

private:
    // Joins the arguments with commas: SendKeyboardEvent(1, 30, true) becomes
    // "Keyboard(1,30,true)". Byte arrays are read as Latin-1, which maps each byte to one
    // character, so payloads that are not valid UTF-8 can still be compared.
    void record(const char* what, const QList<QVariant>& args)
    {
        QStringList items;
        for (const QVariant& a : args)
            items << (a.userType() == QMetaType::QByteArray ? QString::fromLatin1(a.toByteArray())
                                                            : a.toString());
        calls << QString::fromLatin1(what) + QLatin1Char('(') + items.join(QLatin1Char(',')) + QLatin1Char(')');
    }

    bool* m_destroyed;
};
