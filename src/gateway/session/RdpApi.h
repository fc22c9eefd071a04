#pragma once

// The one object through which the browser protocol meets the rest of the
// server: inbound operations (named after the browser's instruction, prefix
// On) and encoders (named after the outgoing instruction). Every family holds
// the browser session weakly and locks it for each call.

#include "gateway/session/RdpSide.h"
#include "runtime/ByteArray.h"

#include <QByteArray>
#include <QChar>
#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <type_traits>

class PortavoSession;
class IBrowserSocket;
// Graphics decoding's image with the quality it is sent at
// (graphics/RemoteImage.h); the forms below that take one are written for
// it at the caller, where it is complete.
class RemoteImage;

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

        // Inbound, where the family checks or converts before it acts; the
        // session binds the protocol's other inbound operations straight
        // to the parts that act on them (InboundOperations).
        void OnHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                     unsigned long revision, const QString& userAgent, ClientType type, NativeRdpProtocol level,
                     const QString& features);
        void OnGoodbye(const QString& text);
        void OnNativeRdp(const QByteArray& bytes);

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
        // A frame marker of the host's surface commands: its action (begin or
        // end of the frame) and the frame's number.
        void SurfaceFrameMarker(unsigned int frameAction, unsigned int frameId);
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

        // The control family's inbound operations only hand on what the
        // browser asks for: the session binds them straight to the parts
        // that act on it (InboundOperations).

        // Encoders.
        void Title(const QString& title);
        void ServerSettings(int osMajorType, int osMinorType);
        void Message(const QString& text, bool error);
        void Error(const QString& text) { Message(text, true); }
        void Warning(const QString& text) { Message(text, false); }
        // The RDP connection's state: its name, the host as shown (with its
        // port when not the default) and the negotiated flags in decimal.
        void State(const QString& state, const QString& host, const QString& negotiationFlags);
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
        // The RDP side's sound family the confirmations go to.
        void setRdpSide(const RdpSide& side) { m_sound = side.sound; }

        // Encoders.
        void Async(bool on);
        void Training(unsigned short timestamp, unsigned short packSize);
        // One block of the host's PCM, as Opus packets or as 22050 Hz mono
        // WAV; the format number is not used.
        void Play(unsigned short timestamp, unsigned short formatNo, unsigned char blockNo, const QByteArray& pcm,
                  int samplesPerSec, int channels, int bitsPerSample);
        void Close();
        void Volume(unsigned short left, unsigned short right);

        // Length of a PCM block in 0.1 ms; 0 for a format without samples.
        static int playDuration(int bytes, int samplesPerSec, int channels, int bitsPerSample);
        // Appends the 44-byte RIFF header of 22050 Hz mono sound holding
        // dataLength bytes of samples.
        static void addWavHeader(QByteArray& out, unsigned int dataLength, int bitsPerSample);

        // Whether Play sends Opus packets (else WAV); the browser session
        // sets it when the browser asks for sound.
        void setUseOpus(bool on) { m_useOpus = on; }
        bool usesOpus() const { return m_useOpus; }

    private:
        bool m_useOpus = false;
        bool m_firstPacket = true;
        std::weak_ptr<PortavoSession> m_session;
        std::weak_ptr<IHostSound> m_sound;
    };

    class UserInput {
    public:
        explicit UserInput(std::shared_ptr<PortavoSession> session);
        // The RDP side's families the input goes to: the host keyboard and
        // pointer, and the session's parts (whose switches trace touch).
        void setRdpSide(const RdpSide& side)
        {
            m_keyboard = side.keyboard;
            m_pointer = side.pointer;
            m_parts = side.parts;
        }
        std::shared_ptr<IHostKeyboard> lockKeyboard() const { return m_keyboard.lock(); }
        std::shared_ptr<IHostPointer> lockPointer() const { return m_pointer.lock(); }

        // Inbound.
        void OnMouseMove(unsigned short x, unsigned short y);
        void OnMouseWheel(unsigned short x, unsigned short y, int delta);
        void OnMouseButton(unsigned short x, unsigned short y, unsigned short button, bool down);
        void OnKeyboardUnicode(unsigned short character);
        void OnKeyboardScanCode(unsigned long flags, unsigned short code, unsigned long location, bool inexact);
        void OnRdpSynchronize(unsigned int flags);
        void OnFocusIn(short toggleStates, unsigned short x, unsigned short y);
        void OnTouchBegin(short id, short x, short y);
        void OnTouchUpdate(short id, short x, short y);
        void OnTouchEnd(short id, short x, short y);

        // The F8 debug key sequence; false when it consumed the key.
        bool ProcessTestMode(unsigned long flags, unsigned short scanCode, unsigned short character);

        // Whether the user moved the mouse or typed in the last 200 ms.
        bool isDuringMouseOperation() const;
        bool isDuringTyping() const;
        bool isDuringUserInput() const { return isDuringMouseOperation() || isDuringTyping(); }
        bool shouldForceLargeBuffer() const;
        // -1 while unknown, else 0 or 1.
        int capsLockState() const { return m_capsLock; }

        // Pointer flags of a wheel rotation (MS-RDPBCGR 2.2.8.1.1.3.1.1.3).
        static unsigned short wheelFlags(int delta);
        // A comma-separated list of codes, each hexadecimal after "0x" and
        // decimal otherwise; items that are not 16-bit numbers are skipped.
        static QList<unsigned short> parseScancodesString(const QString& text);
        // The code list of a "SERVER Side" key of the server configuration.
        static QList<unsigned short> GetCodesFromRegistry(IBrowserSocket* socket, const char* key);

        // Tests only: one millisecond clock for both the input timers and
        // the session times (restarting the timers on it), a recorder of the
        // debug commands, and a fresh read of the process-wide switches.
        void setClock(std::function<qint64()> now);
        void setDebugCommandSink(std::function<void(unsigned char)> sink) { m_debugSink = std::move(sink); }
        static void forgetProcessSettings();

    private:
        // A QTime-like timer on the time of day: wraps at midnight (UTC), and
        // counts 0 ms while it was never started.
        struct DayTimer {
            int startMs = -1;
            int elapsed(int nowMs) const;
        };
        int timeOfDayMs() const;
        qint64 sessionTime(const PortavoSession& session) const;
        void mouseEventStarted();
        void recordMouseTime();
        // The RDP session for a touch event, traced when touch debugging is on.
        std::shared_ptr<IHostPointer> lockForTouch(const char* operation, const char* text, short id, short x,
                                                 short y) const;

        std::weak_ptr<PortavoSession> m_session;
        std::weak_ptr<IHostKeyboard> m_keyboard;
        std::weak_ptr<IHostPointer> m_pointer;
        std::weak_ptr<ISessionParts> m_parts;
        DayTimer m_keyboardTimer;
        DayTimer m_mouseTimer;
        bool m_largeBufferTyping = false;
        int m_debugState = 0;
        qint64 m_debugStart = 0;
        int m_capsLock = -1;
        std::function<qint64()> m_clock;
        std::function<void(unsigned char)> m_debugSink;
    };

    class Display {
    public:
        explicit Display(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}

        // An 8 x 8 pattern brush: byte 7 is the top row, the most
        // significant bit the leftmost pixel.
        using Pattern = unsigned char[8];

        // Caches of the browser.
        void SetCacheSize(int imageCacheIds, int imageCacheEntries, int brushEntries, int cursorEntries,
                          unsigned short colorPointerFlag, unsigned short colorPointerEntries);
        void SetCacheSize();
        void CacheBrushBitmap(unsigned char index, const Pattern& pattern);
        void CacheColorBrush(unsigned char index, const QImage& brush);
        template <typename Image, typename = std::enable_if_t<std::is_base_of<RemoteImage, Image>::value>>
        void CacheImage(unsigned char cacheId, unsigned short index, const Image& image)
        {
            CacheImage(int(cacheId), index, image, image.quality());
        }
        void CacheImage(int cacheId, unsigned short index, const QImage& image, int quality);

        // Drawing orders, in the frame buffer.
        void SetClipRect(const QRect& rect);
        void ResetClipRect();
        void DstBlt(unsigned char rop, const QRect& rect);
        void PatBlt(unsigned char rop, const QRect& rect, const QColor& colour);
        void PatBltWithBrushBitmap(unsigned char rop, const QRect& rect, const Pattern& pattern,
                                   const QColor& zeroBits, const QColor& oneBits);
        void PatBltWithCachedColorBrush(unsigned char rop, const QRect& rect, unsigned char brushIndex);
        void PatBltWithCachedBrushBitmap(unsigned char rop, const QRect& rect, unsigned char brushIndex,
                                         const QColor& oneBits, const QColor& zeroBits);
        void PatBltWithColorBrush(unsigned char rop, const QRect& rect, const QImage& brush);
        void MemBlt(unsigned char rop, const QRect& rect, int cacheId, unsigned short cacheIndex,
                    const QPoint& source);
        void ScrBlt(unsigned char rop, const QRect& rect, const QPoint& source);
        void DrawRect(const QRect& rect, const QColor& colour);
        void DrawLine(unsigned char rop, const QPoint& from, const QPoint& to, const QColor& colour);
        void DrawPolyline(unsigned char rop, const QVector<QPoint>& points, const QColor& colour);
        void DrawEllipse(unsigned char rop, const QRect& rect, QColor colour);
        void FillEllipse(unsigned char rop, const QRect& rect, QColor colour);
        void FillEllipse(unsigned char rop, const QRect& rect, const Pattern& pattern, const QColor& zeroBits,
                         const QColor& oneBits);
        void DesktopSave(unsigned int position, const QRect& rect);
        void DesktopRestore(unsigned int position, const QRect& rect);
        template <typename Image, typename = std::enable_if_t<std::is_base_of<RemoteImage, Image>::value>>
        void ImageBlt(const QRect& rect, const Image& image)
        {
            ImageBlt(rect, image, image.quality());
        }
        void ImageBlt(const QRect& rect, const QImage& image, int quality);

        // The caret of a published application, sent at once.
        void CaretPos(unsigned int id, const QRect& rect);

        // The pointer, sent at once.
        void SetCursor(unsigned short index);
        void SetNullCursor();
        void SetDefaultCursor();
        void MoveCursor(const QPoint& position);
        void CacheCursor(unsigned short index, const QImage& shape, unsigned int hotX, unsigned int hotY);
        void CacheCursor(unsigned short index, const QImage& plane1, const QImage& plane2, unsigned int hotX,
                         unsigned int hotY);

        // Hooks around painting; they send nothing.
        void EnablePaint() {}
        void DisablePaint() {}
        void BeginUpdate() {}
        void EndUpdate(bool);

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

        // Encoders.
        void FormatList(const QStringList& formats);
        void Data(const QByteArray& format, const QString& text);
        void FormatRequest(const QByteArray& format);

        // The text of the browser's clipboard data: a "data:text/plain,"
        // URL with percent-encoded UTF-8, read up to the first zero byte,
        // every line ended by CR LF. Empty for anything else.
        static QString textFromDataUrl(const QByteArray& data);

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
