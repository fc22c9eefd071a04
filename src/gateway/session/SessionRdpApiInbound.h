/*
 * Adapts the RdpApiInbound interface to one PortavoSession, so a caller that holds the interface
 * need not know the session type. The calls cover protocol and channel traffic, desktop and file
 * requests, keyboard, pointer and touch input, sound timing, and the clipboard. The one field is
 * the session pointer given at construction; the RdpApi is not stored here but obtained through
 * api().
 */
#pragma once

#include "gateway/session/RdpApiInbound.h"

#include <memory>

class PortavoSession;
class RdpApi;

// The operations of one browser session's RdpApi. Each call holds a strong
// reference to the RdpApi object while it runs; once the session has let it
// go, calls do nothing.
class SessionRdpApiInbound : public RdpApiInbound {
public:
    // Takes no ownership, so whoever creates this object has to keep it from being used after the
    // session is destroyed.
    explicit SessionRdpApiInbound(PortavoSession* session) : m_session(session) {}

    void OnHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                 unsigned long revision, const QString& userAgent, RdpApi::Protocol::ClientType type,
                 RdpApi::Protocol::NativeRdpProtocol level, const QString& features) override;
    void OnGoodbye(const QString& text) override;
    void OnNativeRdp(const QByteArray& bytes) override;
    void OnChannelData(int id, const QByteArray& bytes) override;
    // Overload resolution picks the id or the name form from the argument type: a literal 0 is an
    // id, while nullptr selects this one.
    void OnChannelData(const char* name, const QByteArray& bytes) override;
    void OnPdu(int type, const QByteArray& bytes) override;
    void OnDataPdu(int type, const QByteArray& bytes) override;
    void OnDvcData(int id, const QByteArray& bytes) override;
    void OnFastpathInputPdus(int count, const QByteArray& bytes) override;
    void OnClientLoggedIn() override;
    void OnClientStartDisplay(int depth, int width, int height) override;
    void OnClientRedirectAudio(int mode, const QByteArray& codec) override;
    void OnClientRedirectAudin(int format, const QByteArray& codec) override;
    void OnAudin(const ByteArray& bytes) override;
    void OnKeepAlive1() override;
    void OnSurfaceFrameAcknowledge(unsigned int frameId) override;
    void OnHeartbeat() override;

    void OnPacketSize(unsigned long packetNumber, unsigned long logicalSize, unsigned long physicalSize,
                      unsigned long long sentTime) override;
    void OnResizeDesktop(unsigned int width, unsigned int height) override;
    void OnConfig(const QByteArray& setup) override;
    void OnUploadFile(const QString& id, unsigned long size, const QString& name) override;
    void OnDownloadFile() override;
    void OnUploadToFolder(const QString& id, unsigned long size) override;
    void OnOpenUrls(const QString& urls) override;
    void OnStartApp(const QString& program, const QString& arguments, const QString& workingDirectory,
                    const QChar& showWindow) override;

    // Coordinates are unsigned 16-bit, so a caller must bound them first: -1 would arrive here as
    // 65535.
    void OnMouseMove(unsigned short x, unsigned short y) override;
    void OnMouseWheel(unsigned short x, unsigned short y, int delta) override;
    void OnMouseButton(unsigned short x, unsigned short y, unsigned short button, bool down) override;
    void OnKeyboardUnicode(unsigned short code) override;
    void OnKeyboardScanCode(unsigned long flags, unsigned short code, unsigned long location, bool inexact) override;
    void OnRdpSynchronize(unsigned int flags) override;
    void OnFocusIn(short toggleStates, unsigned short x, unsigned short y) override;
    // Unlike the mouse calls, touch positions are signed, with 32767 as the largest value.
    void OnTouchUpdate(short id, short x, short y) override;
    void OnTouchBegin(short id, short x, short y) override;
    void OnTouchEnd(short id, short x, short y) override;

    void OnTraining(unsigned long timestamp, unsigned long packSize) override;
    void OnPlay(unsigned long timestamp, unsigned long blockNo) override;

    void OnFormatList(const QString& formats) override;
    void OnFormatRequest(const QString& format) override;
    void OnData(const QByteArray& data) override;

private:
    // Returns the pointer by value: the caller's copy keeps the RdpApi alive even if the session
    // drops its own reference during the call.
    std::shared_ptr<RdpApi> api() const;
    // A plain pointer that neither extends the session's life nor notices its end.
    PortavoSession* m_session;
};
