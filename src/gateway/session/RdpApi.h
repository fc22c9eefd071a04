#pragma once

// The one object through which the browser protocol meets the rest of the
// server: inbound operations (named after the browser's instruction, prefix
// On) and encoders (named after the outgoing instruction). Every family holds
// the browser session weakly and locks it for each call.

#include "runtime/ByteArray.h"

#include <QByteArray>
#include <QChar>
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

class PortavoSession;
class RdpSession;

class RdpApi {
public:
    struct tWAVEFORMATEX;

    class Protocol {
    public:
        using ClientType = int;
        using NativeRdpProtocol = int;
        static constexpr ClientType kWebBrowser = 0;
        static constexpr ClientType kNativeClient = 1;

        explicit Protocol(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}

        // Inbound.
        void OnHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                     unsigned long revision, const QString& userAgent, ClientType type, NativeRdpProtocol level,
                     const QString& features);
        void OnGoodbye(const QString& text);
        void OnNativeRdp(const QByteArray& bytes);
        void OnChannelData(int id, const QByteArray& bytes);
        void OnChannelData(const char* name, const QByteArray& bytes);
        void OnPdu(int type, const QByteArray& bytes);
        void OnDataPdu(int type, const QByteArray& bytes);
        void OnDvcData(int id, const QByteArray& bytes);
        void OnFastpathInputPdus(int count, const QByteArray& bytes);
        void OnClientLoggedIn();
        void OnClientStartDisplay(int a, int b, int c);
        void OnClientRedirectAudio(int mode, const QByteArray& codec);
        void OnClientRedirectAudin(int format, const QByteArray& codec);
        void OnAudin(const ByteArray& bytes);
        void OnKeepAlive1();
        void OnSurfaceFrameAcknowledge(unsigned int frameId);
        void OnHeartbeat();

        // Encoders.
        void NativeRdp(const QByteArray& pdu);
        void NativeRdpOrders(const QByteArray& orders);
        void SvcData(int channelId, const QByteArray& data);
        void DvcCaps(unsigned int version, unsigned int charge0, unsigned int charge1, unsigned int charge2,
                     unsigned int charge3);
        void DvcCreate(int channelId, const QByteArray& name);
        void DvcData(int channelId, const QByteArray& data);
        void DvcClose(int channelId);
        void MultiTouchSupported();
        void MultiTouchSuspend();
        void MultiTouchResume();
        void ServerDataBlocks(const QByteArray& blocks);
        void AutoReconnectCookie(const QByteArray& cookie);
        void Hello(ClientType type, NativeRdpProtocol level);
        void FramesPerSecond(int fps);
        void SurfaceFrameMarker(unsigned int a, unsigned int b);
        void Close(const QString& reason);
        void Keepalive();
        void Redirect(unsigned int sessionId, const QString& host, const QString& loadBalanceInfo,
                      const QString& user, const QString& domain, const QString& password);

        // The version check of a browser's hello.
        static bool isClientVersionSupported(unsigned long major, unsigned long minor, unsigned long build,
                                             unsigned long revision);

    private:
        void binaryOnly(const char* longName, const char* shortName, const QByteArray& data);
        void noArguments(const char* longName, const char* shortName);
        std::weak_ptr<PortavoSession> m_session;
    };

    class Control {
    public:
        enum JobType { UrlRedirection = 3 };

        explicit Control(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}

        // Inbound.
        void OnPacketSize(unsigned long a, unsigned long b, unsigned long c, unsigned long long d);
        void OnResizeDesktop(unsigned int width, unsigned int height);
        void OnConfig(const QByteArray& setup);
        void OnUploadFile(const QString& id, unsigned long size, const QString& name);
        void OnUploadToFolder(const QString& id, unsigned long size);
        void OnDownloadFile();
        void OnOpenUrls(const QString& urls);
        void OnStartApp(const QString& a, const QString& b, const QString& c, const QChar& d);

        // Encoders.
        void Title(const QString& title);
        void ServerSettings(int osMajorType, int osMinorType);
        void Message(const QString& text, bool error);
        void Error(const QString& text) { Message(text, true); }
        void Warning(const QString& text) { Message(text, false); }
        void State(const QString& a, const QString& b, const QString& c);
        void Config(const QByteArray& key, bool value);
        void Config(const QByteArray& key, int value);
        void Config(const QByteArray& key, const char* value);
        void Config(const QByteArray& setup);
        void EnableClipboard(bool on) { Config(QByteArray("clipboard"), on); }
        void _EnableClipboard(bool on) { EnableClipboard(on); }
        void Codec(const char* name) { Config(QByteArray("codec"), name); }
        void DesktopSize(const QSize& size);
        void Open(int type, const QString& url, const QString& id);
        void RedirectUrl(const QString& url) { Open(UrlRedirection, url, QString()); }
        void DisableUpload();
        void DisableDownload();

        // The setup text as it may be shown back to the browser: lines whose
        // name holds a user name, a domain or any credential are dropped.
        static QString configEcho(const QByteArray& setup);

    private:
        void configLiteral(const QByteArray& object);
        std::weak_ptr<PortavoSession> m_session;
    };

    class Audio {
    public:
        explicit Audio(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}
        void OnTraining(unsigned long timestamp, unsigned long packSize);
        void OnPlay(unsigned long timestamp, unsigned long blockNo);
        void OnFormats() {}
        void Formats(unsigned short, tWAVEFORMATEX*) {}
        void setRdpSession(std::weak_ptr<RdpSession> session) { m_rdpSession = std::move(session); }
        bool m_useOpus = false;
        bool m_firstPacket = true;

    private:
        std::weak_ptr<PortavoSession> m_session;
        std::weak_ptr<RdpSession> m_rdpSession;
    };

    class UserInput {
    public:
        explicit UserInput(std::shared_ptr<PortavoSession> session) : m_session(session) {}
        void setRdpSession(std::weak_ptr<RdpSession> session) { m_rdpSession = std::move(session); }
        std::shared_ptr<RdpSession> lockRdpSession() const { return m_rdpSession.lock(); }

        // Inbound.
        void OnMouseMove(unsigned short x, unsigned short y);
        void OnMouseWheel(unsigned short a, unsigned short b, int c);
        void OnMouseButton(unsigned short a, unsigned short b, unsigned short c, bool d);
        void OnKeyboardUnicode(unsigned short code);
        void OnKeyboardScanCode(unsigned long a, unsigned short b, unsigned long c, bool inexact);
        void OnRdpSynchronize(unsigned int flags);
        void OnFocusIn(short toggleStates, unsigned short x, unsigned short y);
        void OnTouchBegin(short id, short x, short y);
        void OnTouchUpdate(short id, short x, short y);
        void OnTouchEnd(short id, short x, short y);

    private:
        std::weak_ptr<PortavoSession> m_session;
        std::weak_ptr<RdpSession> m_rdpSession;
    };

    class Display {
    public:
        explicit Display(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}

        void DrawRect(const QRect& rect, const QColor& colour);

    private:
        std::weak_ptr<PortavoSession> m_session;
    };

    class Clipboard {
    public:
        explicit Clipboard(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}

        // Inbound.
        void OnFormatList(const QString& formats);
        void OnFormatRequest(const QString& format);
        void OnData(const QByteArray& data);

    private:
        std::weak_ptr<PortavoSession> m_session;
    };

    explicit RdpApi(const std::shared_ptr<PortavoSession>& session)
        : m_session(session), protocol(session), control(session), display(session), audio(session),
          userInput(session), clipboard(session)
    {
    }

    std::weak_ptr<PortavoSession> m_session;
    Protocol protocol;
    Control control;
    Display display;
    Audio audio;
    UserInput userInput;
    Clipboard clipboard;
};
