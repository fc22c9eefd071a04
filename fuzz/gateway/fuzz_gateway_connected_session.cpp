// Browser messages and host events through a real browser session whose RDP
// session answers as a live connection does: a context in the active
// connection state, the clipboard and sound channels, a keyboard layout, a
// drawing surface with a small screen, a frame detector, a JPEG compressor
// that sometimes fails, sound coders and the seamless-window agent. Debug
// mode is on, so the F8 sequence queues debug commands, and the data pump
// runs after every record, applying them and sending the frames.
//
// Input: records of one kind byte, a 16-bit little-endian length, then that
// many bytes. Kind bit 0: a binary browser message; bit 1: a host event
// instead of a browser message, run by the RDP stack inside the pump (its
// first byte chooses an image, a sound block, clipboard text, a pointer
// shape, new connection settings, a message of the sound channel or of the
// connection); bit 2: no pump run after this record.
// Frame errors are exceptions the session closes on; anything else escaping,
// a session assertion included, is a fault. The browser session and its RDP
// side are kept from input to input (GatewayFuzzSupport.h); an input that
// closed the session gets the next one a new pair.
#include "gateway/session/PortavoSession.h"
#include "gateway/session/PortavoSessionManager.h"
#include "StandIns.h"
#include "gateway/session/Unconnected.h"
#include "shell/IHostLink.h"
#include "GatewayFuzzSupport.h"
#include "graphics/RemoteImage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>

namespace {


// Made on first use and deleted with its contents when statics are destroyed at a normal exit.
// Both the configuration file and the screen dumps live in it, so one run leaves nothing behind
// for another.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// Gives the path only and creates nothing. setUp() writes it into the configuration and the fuzz
// entry point empties it, so both must take it from here.
QString dumpFolder()
{
    return scratch().filePath(QStringLiteral("dumps"));
}

// Adds up the sizes of the packets it is given and keeps none of their bytes. A flush reports the
// whole sum as written at once, so a session on this socket sees a browser that takes everything
// at each flush.
class CountingSocket : public IBrowserSocket {
public:
    void AddTextPacket(const char*, int length, bool) override { m_pending += length; }
    void AddBinaryPacket(const QByteArray& bytes, bool) override { m_pending += bytes.size(); }
    void DoFlushDownstream() override
    {
        // The sum is moved out before the callback because the session may add packets or flush
        // again from inside it. With 300 text and 200 binary bytes pending, the callback gets 500
        // while pendingSize() already says 0. A flush with nothing pending makes no call, which
        // also ends such a recursion.
        const long written = m_pending;
        m_pending = 0;
        if (written > 0 && session)
            session->OnPendingSendCallback(written);
    }
    int pendingSize() const override { return int(std::min<long>(m_pending, 1 << 30)); }
    void DoEnableLZ4() override {}
    void StopTimer() override {}
    void OnGoodbye(const QByteArray&) override {}
    void DoSendUpstream(const QByteArray&) override {}
    void writeLog(const QString&) override {}
    QString GetWebSocketUserAgent() const override { return QStringLiteral("fuzz agent"); }
    QString GetClientID() const override { return QString(); }
    std::shared_ptr<ConnectionBudget> connectionBudget() const override { return nullptr; }

    // Not owned: the session owns this socket, so a shared pointer here would keep both alive for
    // good. It is null until the session has been constructed, and a flush before that just clears
    // the sum.
    PortavoSession* session = nullptr;

private:
    long m_pending = 0;
};

// A layout where printable ASCII has scan codes, upper case with shift.
class AsciiLocaleMapper : public IKeyboardMapper {
public:
    explicit AsciiLocaleMapper(IHostKeyboard& rdp) : m_rdp(rdp) {}
    // Characters without a scan code go out as Unicode. For the others an extra 0x2A code is sent
    // first when the shift the character needs differs from the caps lock state: 'A' without caps
    // lock sends 0x2A and then 2, with caps lock only 2, and 'a' with caps lock sends 0x2A and
    // then 0x22.
    void sendUnicodeChar(unsigned short character, int flags, int capsLock) override
    {
        bool shift = false;
        int modifiers = 0;
        const int code = getScancode(character, shift, modifiers, false);
        if (code == 0) {
            m_rdp.rdp_send_unicode(character);
            return;
        }
        if (shift != (capsLock > 0))
            m_rdp.rdp_send_scancode(static_cast<unsigned short>(flags | 0x4000), 0x2A);
        m_rdp.rdp_send_scancode(static_cast<unsigned short>(flags), static_cast<unsigned char>(code));
    }
    int htmlToWinScanCode(unsigned short keyCode, unsigned int location) override
    {
        // Bit 0x100 keeps keys at location 3 apart from the same key elsewhere: key code 13 gives
        // 0x0D, but 0x10D at location 3.
        return (keyCode & 0x7F) | (location == 3 ? 0x100 : 0);
    }
    int getScancode(unsigned short character, bool& shift, int& modifiers, bool) override
    {
        modifiers = 0;
        shift = character >= 'A' && character <= 'Z';
        // Zero means "no key" to sendUnicodeChar(), so one is added after masking; otherwise '@'
        // (0x40, masked to 0) would count as unmapped. Codes run from 1 to 0x40 and are not
        // unique: '!' and 'a' both give 0x22.
        return character >= 0x20 && character < 0x7F ? (character & 0x3F) + 1 : 0;
    }

private:
    IHostKeyboard& m_rdp;
};

class ConnectedSession;

// Turns a flush request into a completed frame, but only if the browser output holds display data.
// The session is held weakly because its lifecycle object shares ownership of the RDP side that
// contains this detector, and a strong pointer back would close a cycle.
class CompletingFrameDetector : public FrameDetectionStandIn {
public:
    void flushAllFrames(int) override
    {
        if (std::shared_ptr<PortavoSession> browser = session.lock()) {
            if (browser->output().hasDisplayData())
                browser->frameCompleted(false);
        }
    }
    void beforeParse() override {}
    void afterParse() override {}
    void showCompressionRegions(std::shared_ptr<ISessionParts>, const QImage& image) override
    {
        // The frame is inset by two pixels on each side, so a 24 by 16 image gives a rectangle of
        // 20 by 12 at (2, 2). Images of four pixels or less in a direction give an empty or
        // negative extent there, which DrawRect() then receives.
        if (std::shared_ptr<PortavoSession> browser = session.lock())
            browser->rdpApi()->display.DrawRect(image.rect().adjusted(2, 2, -2, -2), QColor(Qt::yellow));
    }
    bool first() const override { return true; }
    std::weak_ptr<PortavoSession> session;
};

// A fixed 24 by 16 picture that stands for the host's screen. Repainting draws through the
// session's display API rather than into the image, so the pixels stay as the constructor filled
// them unless a user of screenImage() changes them.
class SmallScreen : public IDrawingSurface {
public:
    SmallScreen() : m_image(24, 16, QImage::Format_RGB32) { m_image.fill(0xFF204060u); }
    void paint_screen() override
    {
        if (std::shared_ptr<PortavoSession> browser = session.lock())
            browser->rdpApi()->display.DrawRect(m_image.rect(), QColor(Qt::gray));
    }
    void initFrameDetection(bool flushFirst, int) override
    {
        if (flushFirst && detector)
            detector->flushAllFrames(0);
    }
    QImage* screenImage() override { return &m_image; }
    std::weak_ptr<PortavoSession> session;
    // Points at a member of the ConnectedSession that holds this surface, so it must not be used
    // once that object is gone. It is set in that object's constructor.
    IFrameDetection* detector = nullptr;

private:
    QImage m_image;
};

class SilentAgent : public ISeamlessAgent {
public:
    void OpenUrls(const QString&) override {}
    void StartApp(const QString&, const QString&, const QString&, const QChar&, const QString&) override {}
    void FileTransfer(const QString&) override {}
};

// The host link of the connection: the bytes of the queued host events.
class QueuedLink : public IHostLink {
public:
    // No bytes are handed out here. ConnectedSession::parse() takes the queued events directly,
    // and the link only tells how many bytes of them are waiting.
    int read_bytes(char*, int) override { return 0; }
    int bytes_available() const override { return available; }
    qint64 Send(const QByteArray& data) override { return data.size(); }
    int writeUpstream(const char*, int length) override { return length; }
    void close() override {}
    int available = 0;
};

class ConnectedSession : public RdpSideStandIn {
public:
    // The mapper gets a reference to an object still under construction, which works because it
    // only stores it. It calls back into this object for each key, so it must not be used after
    // this object is destroyed.
    ConnectedSession() : m_mapper(std::make_shared<AsciiLocaleMapper>(*this))
    {
        m_gdi->detector = &m_detector;
    }

    // Called once the browser session exists. Until then the three weak pointers are empty, so
    // host events, flushes and repaints do nothing, also while the session's init() runs.
    void attach(const std::shared_ptr<PortavoSession>& browser)
    {
        m_browser = browser;
        m_detector.session = browser;
        m_gdi->session = browser;
    }

    IHostLink* hostLink() override { return &m_link; }

    // The RDP side
    IDebugSwitches& debugFlags() override { return m_flags; }
    IFrameDetection* frameDetector() override { return &m_detector; }
    // True from the start, and false for the rest of this object's life once
    // clearBrowserReported() has been called; only a new RDP side brings it back.
    bool isBrowserReported() const override { return m_connected; }
    void clearBrowserReported() override { m_connected = false; }
    void markXorCursor() override {}
    RdpSetupView setupView() const override { return m_setup; }
    bool connectionImageSettings(int& quality, int& losslessType) const override
    {
        quality = m_quality;
        losslessType = m_lossless;
        return true;
    }
    bool sendTrainingConfirm(unsigned short, unsigned short) override { return true; }
    bool sendWaveConfirm(unsigned short, unsigned char) override { return true; }
    bool fileUploadAllowed() const override { return true; }
    bool fileDownloadAllowed() const override { return true; }

    // Imaging: a JPEG-shaped result after reading every pixel given, or a
    // failure for some shapes and qualities.
    int turbo_jpeg_compress(unsigned char* destination, int capacity, int width, int height,
                            const unsigned int* pixels, int bytesPerPixel, int bytesPerLine, int quality,
                            std::string& error) override
    {
        // Every row is read before any outcome is chosen, so a buffer that is too short shows up
        // under the sanitizers for failing calls as well. Only width times bytesPerPixel bytes of
        // a row are touched, since the last row need not have padding after it.
        unsigned sum = 0;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pixels);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * bytesPerPixel; ++x)
                sum += bytes[size_t(y) * size_t(bytesPerLine) + size_t(x)];
        // Quality 0, 13, 26 and so on fail with -3, and an area divisible by 17 returns 0, so the
        // caller meets both kinds of failure. The default quality 80 with a 24 by 16 image (384
        // pixels, remainder 10) succeeds.
        if (quality % 13 == 0) {
            error = "compression failed";
            return -3;
        }
        if ((width * height) % 17 == 0) {
            error = "compressor not set up";
            return 0;
        }
        // The result is 8 to 31 bytes long, or less if the capacity is smaller. A sum of 50 gives
        // 10 bytes: two for the start marker, six of filling and two for the end marker. Below
        // four bytes the markers do not fit, and length - 4 would become a huge size in the
        // memset.
        const int length = std::min(capacity, 8 + int(sum % 24));
        if (length < 4) {
            error = "no room";
            return -3;
        }
        destination[0] = 0xFF;
        destination[1] = 0xD8;
        std::memset(destination + 2, 0xAB, size_t(length - 4));
        destination[length - 2] = 0xFF;
        destination[length - 1] = 0xD9;
        return length;
    }

    // Input
    void rdp_send_scancode(unsigned short, unsigned char) override { ++m_events; }
    void rdp_send_unicode(unsigned short) override { ++m_events; }
    QList<unsigned short> unicodesToIgnore() const override { return {0xFFFF}; }
    QList<unsigned short> scancodesToIgnore() const override { return {0x7F}; }
    std::shared_ptr<IKeyboardMapper> keyboardMapper() const override { return m_mapper; }

    // Channels
    bool hasClipboardChannel() const override { return true; }
    // A null, empty or longer than 0x1FFFFFF byte response leaves the previous one in place. The
    // upper bound also keeps the length within an int.
    void cliprdr_send_format_data_response(const void* data, unsigned int length) override
    {
        // The channel copies what it is given.
        if (data && length >= 1 && length <= 0x1FFFFFF)
            m_lastResponse = QByteArray(static_cast<const char*>(data), int(length));
    }
    bool audin_receive_wave_data(int, const QByteArray& wave) override { return !wave.isEmpty(); }

    // Operations
    bool hasConnectionContext() const override { return true; }
    // The state starts as Active and setEngineActive() can only set it to that again, so the
    // session never sees this connection in another state.
    EngineState engineState() const override { return m_state; }
    void setEngineActive() override { m_state = EngineState::Active; }
    bool rdp_send_pdu(unsigned short, const ByteArray&) override { return true; }
    bool rdp_send_data_pdu(unsigned short, const ByteArray&) override { return true; }
    bool rdp_send_channel_data(int, const unsigned char*, int) override { return true; }
    bool rdp_send_channel_data(const char*, const unsigned char*, int) override { return true; }
    bool drdynvc_write_data(unsigned int, const unsigned char*, unsigned int) override { return true; }
    void parse();
    std::shared_ptr<IDrawingSurface> drawingSurface() const override { return m_gdi; }
    std::shared_ptr<ISeamlessAgent> seamlessAgent() const override { return m_agent; }

    void dropHostEvents()
    {
        m_hostEvents.clear();
        m_link.available = 0;
    }

    // The link's count must equal the summed sizes of the queued events, so every change to the
    // queue changes both. An empty event is queued too, but adds nothing to the count and is
    // ignored when it runs.
    void queueHostEvent(const QByteArray& bytes)
    {
        m_hostEvents.push_back(bytes);
        m_link.available += bytes.size();
    }

private:
    void runHostEvent(const QByteArray& event);

    std::weak_ptr<PortavoSession> m_browser;
    UnconnectedDebugSwitches m_flags;
    CompletingFrameDetector m_detector;
    std::shared_ptr<SmallScreen> m_gdi = std::make_shared<SmallScreen>();
    std::shared_ptr<SilentAgent> m_agent = std::make_shared<SilentAgent>();
    std::shared_ptr<AsciiLocaleMapper> m_mapper;
    bool m_connected = true;
    EngineState m_state = EngineState::Active;
    RdpSetupView m_setup;
    int m_quality = 80;
    int m_lossless = 0;
    QueuedLink m_link;
    int m_events = 0;
    QByteArray m_lastResponse;
    std::deque<QByteArray> m_hostEvents;
};

// Reading past the end gives 0, so an event of any length is valid and its missing parameters are
// zero. The cast keeps bytes from 0x80 up positive, which the remainders and table indexes built
// on this need. The index must not be negative.
unsigned char byteAt(const QByteArray& bytes, int index)
{
    return index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0;
}

// A small image of one of the formats the drawing surface makes, its
// pixels taken from the bytes after the header, repeated.
QImage imageFrom(const QByteArray& event, int header)
{
    static const QImage::Format formats[] = {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_RGB888,
                                             QImage::Format_Indexed8, QImage::Format_RGB16, QImage::Format_Mono,
                                             QImage::Format_ARGB32_Premultiplied};
    // Widths run from 0 to 47 and heights from 0 to 39. A zero in either makes a null image, which
    // is returned as it is so that the display code meets that case too.
    const int width = byteAt(event, 1) % 48;
    const int height = byteAt(event, 2) % 40;
    QImage image(width, height, formats[byteAt(event, 3) % 7]);
    if (image.isNull())
        return image;
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono) {
        QVector<QRgb> colours;
        for (int i = 0; i < image.colorCount() || i < 2; ++i)
            colours << qRgb(i * 37, 255 - i, i * 5);
        image.setColorTable(colours);
        // Pixel bytes come straight from the input and may have any value, so the table is
        // extended to 256 entries to make each of them a valid index.
        if (image.format() == QImage::Format_Indexed8)
            image.setColorCount(256);
    }
    const QByteArray pixels = event.mid(header);
    // Whole scan lines are filled, alignment padding included, so no byte of the image is left
    // uninitialized. The input bytes repeat across rows: with 12 bytes per line and 5 input bytes,
    // the first byte of row 1 is number 12 % 5 = 2. Without input bytes a simple gradient is used.
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.bytesPerLine(); ++x)
            row[x] = pixels.isEmpty() ? uchar(x + y) : uchar(pixels[(y * image.bytesPerLine() + x) % pixels.size()]);
    }
    return image;
}

void ConnectedSession::runHostEvent(const QByteArray& event)
{
    // The lock keeps the browser session alive until the event is done, even if the event closes
    // it.
    std::shared_ptr<PortavoSession> browser = m_browser.lock();
    if (!browser || !browser->rdpApi() || event.isEmpty())
        return;
    RdpApi& api = *browser->rdpApi();
    // Runs from 0 to 101, so one value above 100 is included. Byte 4 serves as this quality for
    // the image events and has other meanings in other events.
    const int quality = byteAt(event, 4) % 102;
    switch (byteAt(event, 0) % 8) {
    case 0:
        api.display.CacheImage(byteAt(event, 5), byteAt(event, 6), imageFrom(event, 7), quality);
        break;
    case 1:
        api.display.ImageBlt(QRect(byteAt(event, 5), byteAt(event, 6), 16, 16),
                             RemoteImage(imageFrom(event, 7), quality));
        break;
    case 2: {
        // Rates 0 and 1 are there to reach the handling of unusable sound formats, as are 0 and 3
        // channels. Event bytes 2, 5, 2, 1 give rate 0, two channels and 16 bits.
        static const int rates[] = {44100, 22050, 48000, 8000, 11025, 0, 96000, 1};
        const int rate = rates[byteAt(event, 1) % 8];
        const int channels = byteAt(event, 2) % 4;
        const int bits = (byteAt(event, 3) % 3 + 1) * 8;
        api.audio.Play(byteAt(event, 4), 0, byteAt(event, 5), event.mid(6), rate, channels, bits);
        break;
    }
    case 3:
        if (byteAt(event, 1) & 1)
            api.clipboard.FormatList(QString::fromUtf8(event.mid(2)).split(QLatin1Char(',')));
        else
            api.clipboard.Data(byteAt(event, 2) & 1 ? "text/plain" : "text/html", QString::fromUtf8(event.mid(3)));
        break;
    case 4:
        api.display.CacheCursor(byteAt(event, 5), imageFrom(event, 7), byteAt(event, 4), byteAt(event, 6));
        break;
    case 5:
        // New connection settings: quality, lossless type and setup.
        m_quality = byteAt(event, 1) % 102;
        // Byte 3 holds the setup as bits: 0x0B means text only, "lz4" for images, no bulk
        // compression and render mode 1. All the values are stored before SetInfo(), so what it
        // asks of this object is already new.
        m_lossless = byteAt(event, 2) % 4;
        m_setup.textOnly = byteAt(event, 3) & 1;
        m_setup.imageCompression = byteAt(event, 3) & 2 ? QStringLiteral("lz4") : QString();
        m_setup.bulkCompression = byteAt(event, 3) & 4 ? QStringLiteral("lz4") : QString();
        m_setup.renderMode = byteAt(event, 3) >> 3 & 1;
        browser->SetInfo();
        break;
    case 6: {
        // The sound channel's and the connection's own messages.
        const QByteArray text = event.mid(3);
        std::shared_ptr<PortavoSession> self = browser;
        // Byte 1 picks the message, bytes 2 and 3 are its numbers, and the text starts at byte 3,
        // so the last number and the first character share a byte. Where the text is passed as a C
        // string it ends at its first zero byte.
        switch (byteAt(event, 1) % 10) {
        case 0:
            api.audio.Training(byteAt(event, 2), byteAt(event, 3));
            break;
        case 1:
            api.audio.Volume(byteAt(event, 2) << 8, byteAt(event, 3));
            break;
        case 2:
            api.audio.Close();
            break;
        case 3:
            api.audio.Async(byteAt(event, 2) & 1);
            break;
        case 4:
            api.clipboard.FormatRequest(text);
            break;
        case 5:
            PortavoSessionManager::OnAudioTraining(self, byteAt(event, 2), byteAt(event, 3));
            PortavoSessionManager::OnAudioPlay(self, byteAt(event, 3), byteAt(event, 2));
            break;
        case 6:
            PortavoSessionManager::UserMessage(self, text.constData(), byteAt(event, 2) & 1);
            break;
        case 7:
            PortavoSessionManager::OnKeepAlive(self);
            break;
        case 8:
            browser->hostRequests().OnSoftReconnect(text.constData());
            break;
        default:
            PortavoSessionManager::OnRdpServerLost(self);
            break;
        }
        break;
    }
    default:
        api.display.DrawRect(QRect(byteAt(event, 1), byteAt(event, 2), byteAt(event, 3), byteAt(event, 4)),
                             QColor::fromRgb(byteAt(event, 5), byteAt(event, 6), 0));
        break;
    }
}

// Each event leaves the queue and the count before it runs. With events of 10 and 4 bytes the link
// reports 4 while the first one runs, and a nested call goes on with the second instead of
// repeating the first. If an event throws, the later ones stay queued and counted for the next
// pump.
void ConnectedSession::parse()
{
    while (!m_hostEvents.empty()) {
        const QByteArray event = m_hostEvents.front();
        m_hostEvents.pop_front();
        m_link.available -= event.size();
        runHostEvent(event);
    }
    m_link.available = 0;
}

// Reports a connection that is never cancelled and accepts every configuration. It owns the RDP
// side strongly, which is why that side may refer to the browser session only weakly.
class ConnectedStateMachine : public ISessionLifecycle {
public:
    explicit ConnectedStateMachine(std::shared_ptr<ConnectedSession> rdp) : m_rdp(std::move(rdp)) {}
    void Cancel(SessionMessageType, const QString&, int) override {}
    void SetStateMessage(SessionMessageType, const QString&, int) override {}
    void ClearStateMessage() override {}
    bool Configure(const QByteArray&) override { return true; }
    void Resize() override {}
    RdpSide rdpSide() const override { return RdpSide::of(m_rdp); }
    bool isCancelled() const override { return false; }

private:
    std::shared_ptr<ConnectedSession> m_rdp;
};

using PacingNothing = UnconnectedOutputPacing;

// Opus stand-ins keep the packet framing (4-byte little-endian length,
// then the packet); each packet decodes to one 20 ms stereo frame.
class FramingEncoder : public IOpusSoundEncoder {
public:
    bool encode(const QByteArray& pcm, QByteArray& out, int frameSize, int, int channels, QByteArray& leftover,
                QByteArray&, QByteArray&, QByteArray&) override
    {
        if (channels < 1 || channels > 2)
            return false;
        leftover.append(pcm);
        // Samples are 16 bits wide. With a frame size of 960 and two channels a frame is 3840
        // bytes, so 10000 bytes make two packets and 2320 stay in leftover for the next call. The
        // frame size must be positive, because the loop ends only by shrinking leftover.
        const int frameBytes = frameSize * channels * 2;
        while (leftover.size() >= frameBytes) {
            const char packet[7] = {3, 0, 0, 0, 'o', 'p', char(leftover[0])};
            out.append(packet, sizeof packet);
            leftover.remove(0, frameBytes);
        }
        return true;
    }
};

class FramingDecoder : public IOpusSoundDecoder {
public:
    bool decode(QByteArray& out, const QByteArray& in, QByteArray& area) override
    {
        int at = 0;
        while (at < in.size()) {
            if (in.size() - at < 4)
                return false;
            quint32 length = 0;
            std::memcpy(&length, in.constData() + at, 4);
            at += 4;
            // The length is compared unsigned and against what follows the header, so a huge value
            // cannot overflow the position. Refusing zero guarantees that the packet has a first
            // byte to fill the frame with. Frames decoded before a bad packet remain in out.
            if (length == 0 || length > quint32(in.size() - at))
                return false;
            constexpr int kFrameBytes = 960 * 2 * 2;
            // The area only grows and is reused for every packet, so its old content must not be
            // relied on.
            if (area.size() < kFrameBytes)
                area.resize(kFrameBytes);
            std::memset(area.data(), in[at], kFrameBytes);
            out.append(area.constData(), kFrameBytes);
            at += int(length);
        }
        return true;
    }
};

class PickingSoundCoding : public ISoundCoding {
public:
    std::unique_ptr<IOpusSoundEncoder> makeOpusEncoder(const OpusEncoderSettings&) override
    {
        return std::make_unique<FramingEncoder>();
    }
    std::unique_ptr<IOpusSoundDecoder> makeOpusDecoder(int, int) override
    {
        return std::make_unique<FramingDecoder>();
    }
    bool encodeWav(const QByteArray& pcm, QByteArray& out, int samplesPerSec, int channels, int outRate,
                   int outChannels) override
    {
        // Cleared first, so a refused conversion leaves an empty result and not that of an earlier
        // call.
        out.clear();
        if (samplesPerSec <= 0 || channels <= 0 || outRate <= 0 || outChannels <= 0)
            return false;
        const qint64 inFrames = pcm.size() / (2 * channels);
        const qint64 outFrames = inFrames * outRate / samplesPerSec;
        // Upsampling from a tiny rate can multiply the data: 2000 frames at rate 1 turned into
        // mono at 22050 would take 88 million bytes. The limit of 64 MiB refuses that and keeps
        // the size within an int.
        if (outFrames * 2 * outChannels > (1 << 26))
            return false;
        out.resize(int(outFrames * 2 * outChannels));
        for (qint64 i = 0; i < outFrames; ++i) {
            // Picks the input frame at or before the output time: from 44100 to 22050, output
            // frame 100 takes input frame 200. Because outFrames is rounded down, the frame is
            // always inside the input. Every output channel gets the sample of the first input
            // channel.
            const qint64 from = (i * samplesPerSec / outRate) * 2 * channels;
            for (int c = 0; c < outChannels; ++c)
                std::memcpy(out.data() + (i * outChannels + c) * 2, pcm.constData() + from, 2);
        }
        return true;
    }
};

// Returns a value only so that it can initialize a static and thus run once, before the first
// session is made.
bool setUp()
{
    gateway_fuzz::useQuietConfiguration(scratch().filePath(QStringLiteral("fuzz.ini")),
                                        "[Debug]\nDebugModeEnabled=1\nScreenDumpFolder=" + dumpFolder().toUtf8()
                                            + "\n");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    static unsigned runs = 0;
    if (size > (1 << 18))
        return 0;
    // Screen dumps are numbered across runs; the folder is emptied now and
    // then so a long run does not fill the disk.
    if (++runs % 512 == 0)
        QDir(dumpFolder()).removeRecursively();

    // The kept session and its RDP side (GatewayFuzzSupport.h); host events
    // an input left queued do not reach the next one.
    static std::shared_ptr<ConnectedSession>& rdp = *new std::shared_ptr<ConnectedSession>;
    // Both pointers live on the heap and are never deleted, so no session is torn down at exit
    // among statics that may already be gone. The static references keep them reachable for the
    // leak check.
    static std::shared_ptr<PortavoSession>& session = *new std::shared_ptr<PortavoSession>;
    static gateway_fuzz::KeptSessionAge age;
    // Must be called once per input, since it also does the counting. If no input closes its
    // session, inputs 1, 33 and 65 get a new pair.
    if (age.renew(!session || session->isClosed())) {
        if (session)
            session->CloseHTML5Session();
        // The browser session goes before the RDP side it calls into, and both are gone before
        // their successors are made.
        session.reset();
        rdp.reset();
        rdp = std::make_shared<ConnectedSession>();
        SessionServices services;
        // The factories are stored in the services the session receives, so they hold the RDP side
        // weakly and do not prolong its life. The static pointer above keeps it alive for as long
        // as the session is in use.
        std::weak_ptr<ConnectedSession> weakRdp = rdp;
        services.makeStateMachine = [weakRdp](std::shared_ptr<PortavoSession>) {
            return std::make_shared<ConnectedStateMachine>(weakRdp.lock());
        };
        services.makeImageCompressor = compressorOf(weakRdp);
        services.makeFlowControl = [](PortavoSession*) { return std::make_unique<PacingNothing>(); };
        services.soundCoding = std::make_shared<PickingSoundCoding>();
        services.outputStock = gateway_fuzz::outputStock();
        auto socket = std::make_unique<CountingSocket>();
        // Taken before the move, after which the unique pointer is empty.
        CountingSocket* socketView = socket.get();
        session = std::make_shared<PortavoSession>(std::move(socket), services);
        socketView->session = session.get();
        session->init();
        rdp->attach(session);
        // The same values a new ConnectedSession starts with (quality 80, lossless type 0), so the
        // two sides agree until a settings event changes them.
        session->profile().setImageQuality(80, 0);
    }
    rdp->dropHostEvents();

    gateway_fuzz::forEachRecord(data, size, [&](unsigned kind, const QByteArray& bytes) {
        // This bit wins over bit 0, so kinds 2 and 3 both queue a host event.
        const bool host = kind & 2;
        // Only the delivery of the message is covered. An exception that leaves the pump below is
        // not caught and ends the run as a fault. A session closed by one record still gets the
        // remaining records of the input.
        try {
            if (host)
                rdp->queueHostEvent(bytes);
            else if (kind & 1)
                session->processBinary(bytes);
            else
                session->processJSON(bytes);
        } catch (const std::exception&) {
        }
        // A host event runs only inside the pump, so bit 2 is ignored for it: kind 6 still pumps,
        // kinds 4 and 5 do not.
        if (!(kind & 4) || host)
            session->OnRdpData(host, host ? int(bytes.size()) : 0);
    });
    // Dropped now rather than by the next input: an input that leaves more
    // allocated than it freed is run again for the leak check.
    rdp->dropHostEvents();
    return 0;
}
