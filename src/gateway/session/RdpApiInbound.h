#pragma once

// The inbound operations of RdpApi as the instruction table calls them: one
// virtual per operation, with the operation's own parameter types. The
// table's handlers convert and narrow the browser's arguments and call
// exactly one of these; SessionRdpApiInbound forwards each call to the
// operation of the same name on the right family of the session's RdpApi.
// Keeping the table apart from RdpApi this way lets a test record what each
// instruction turns into.

#include "gateway/session/RdpApi.h"
#include "runtime/ByteArray.h"

#include <QByteArray>
#include <QChar>
#include <QString>

class RdpApiInbound {
public:
    virtual ~RdpApiInbound() = default;

    // RdpApi::Protocol
    virtual void OnHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                         unsigned long revision, const QString& userAgent, RdpApi::Protocol::ClientType type,
                         RdpApi::Protocol::NativeRdpProtocol level, const QString& features) = 0;
    virtual void OnGoodbye(const QString& text) = 0;
    virtual void OnNativeRdp(const QByteArray& bytes) = 0;
    virtual void OnChannelData(int id, const QByteArray& bytes) = 0;
    virtual void OnChannelData(const char* name, const QByteArray& bytes) = 0;
    virtual void OnPdu(int type, const QByteArray& bytes) = 0;
    virtual void OnDataPdu(int type, const QByteArray& bytes) = 0;
    virtual void OnDvcData(int id, const QByteArray& bytes) = 0;
    virtual void OnFastpathInputPdus(int count, const QByteArray& bytes) = 0;
    virtual void OnClientLoggedIn() = 0;
    virtual void OnClientStartDisplay(int depth, int width, int height) = 0;
    virtual void OnClientRedirectAudio(int mode, const QByteArray& codec) = 0;
    virtual void OnClientRedirectAudin(int format, const QByteArray& codec) = 0;
    virtual void OnAudin(const ByteArray& bytes) = 0;
    virtual void OnKeepAlive1() = 0;
    virtual void OnSurfaceFrameAcknowledge(unsigned int frameId) = 0;
    virtual void OnHeartbeat() = 0;

    // RdpApi::Control
    virtual void OnPacketSize(unsigned long packetNumber, unsigned long logicalSize, unsigned long physicalSize,
                              unsigned long long sentTime) = 0;
    virtual void OnResizeDesktop(unsigned int width, unsigned int height) = 0;
    virtual void OnConfig(const QByteArray& setup) = 0;
    virtual void OnUploadFile(const QString& id, unsigned long size, const QString& name) = 0;
    virtual void OnDownloadFile() = 0;
    virtual void OnUploadToFolder(const QString& id, unsigned long size) = 0;
    virtual void OnOpenUrls(const QString& urls) = 0;
    virtual void OnStartApp(const QString& program, const QString& arguments, const QString& workingDirectory,
                            const QChar& showWindow) = 0;

    // RdpApi::UserInput
    virtual void OnMouseMove(unsigned short x, unsigned short y) = 0;
    virtual void OnMouseWheel(unsigned short x, unsigned short y, int delta) = 0;
    virtual void OnMouseButton(unsigned short x, unsigned short y, unsigned short button, bool down) = 0;
    virtual void OnKeyboardUnicode(unsigned short code) = 0;
    virtual void OnKeyboardScanCode(unsigned long flags, unsigned short code, unsigned long location, bool inexact) = 0;
    virtual void OnRdpSynchronize(unsigned int flags) = 0;
    virtual void OnFocusIn(short toggleStates, unsigned short x, unsigned short y) = 0;
    virtual void OnTouchUpdate(short id, short x, short y) = 0;
    virtual void OnTouchBegin(short id, short x, short y) = 0;
    virtual void OnTouchEnd(short id, short x, short y) = 0;

    // RdpApi::Audio
    virtual void OnTraining(unsigned long timestamp, unsigned long packSize) = 0;
    virtual void OnPlay(unsigned long timestamp, unsigned long blockNo) = 0;

    // RdpApi::Clipboard
    virtual void OnFormatList(const QString& formats) = 0;
    virtual void OnFormatRequest(const QString& format) = 0;
    virtual void OnData(const QByteArray& data) = 0;
};
