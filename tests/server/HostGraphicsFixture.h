#pragma once

// Host messages for the host-fault fixture that draw: slow-path orders and
// bitmap updates, and the graphics pipeline opened over drdynvc with its
// painting PDUs, each channel message carried as a host sends a large one
// (ZGFX segments of at most 64 KiB, a DYNVC_DATA_FIRST and DYNVC_DATA
// pieces, each in a static channel PDU of its own). HostGraphicsTest opens
// the pipeline on a connected session and waits for what it sent to be
// handled.

#include "HostFaultFixture.h"
#include "RfxTestEncoder.h"

#include <cstdlib>
#include <vector>

namespace hostgraphics {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// ---- slow-path orders (MS-RDPEGDI 2.2.2.2.1.1.2.1: DstBlt) ---------------

// A DstBlt of every field: control flags TS_STANDARD | TS_TYPE_CHANGE,
// type 0, field flags 0x1F, four 16-bit coordinates and the ROP3.
inline QByteArray dstBlt(int left, int top, int width, int height, uint8_t rop)
{
    return bytes({0x09, 0x00, 0x1F}) + le16(uint32_t(left)) + le16(uint32_t(top)) + le16(uint32_t(width)) +
           le16(uint32_t(height)) + bytes({rop});
}
// The last order again: TS_STANDARD with no field bytes.
inline QByteArray sameOrderAgain()
{
    return bytes({0x41});
}
// A slow-path orders update (TS_UPDATE_ORDERS_PDU_DATA) of `count` orders.
inline QByteArray ordersUpdate(int count, const QByteArray& orders)
{
    return host::dataPdu(2, le16(0) + le16(0) + le16(uint32_t(count)) + le16(0) + orders);
}

// A bitmap update of `count` announced rectangles over `rects`.
inline QByteArray bitmapUpdate(int count, const QByteArray& rects)
{
    return host::dataPdu(2, le16(1) + le16(uint32_t(count)) + rects);
}
// One uncompressed 32 bpp rectangle of one colour (TS_BITMAP_DATA).
inline QByteArray bitmapRect(int left, int top, int width, int height, uint32_t rgb)
{
    QByteArray pixels;
    for (int i = 0; i < width * height; ++i)
        pixels += le32(rgb | 0xFF000000u);
    return le16(uint32_t(left)) + le16(uint32_t(top)) + le16(uint32_t(left + width - 1)) +
           le16(uint32_t(top + height - 1)) + le16(uint32_t(width)) + le16(uint32_t(height)) + le16(32) + le16(0) +
           le16(uint32_t(pixels.size())) + pixels;
}

// ---- the graphics pipeline over drdynvc ------------------------------------

inline const QByteArray kGfxName("Microsoft::Windows::RDS::Graphics");
constexpr uint8_t kGfxChannel = 7;

// One graphics pipeline PDU: cmdId, flags, pduLength (MS-RDPEGFX 2.2.1.5).
inline QByteArray gfxPdu(uint16_t cmdId, const QByteArray& body)
{
    return le16(cmdId) + le16(0) + le32(uint32_t(8 + body.size())) + body;
}
inline QByteArray rect16(int left, int top, int right, int bottom)
{
    return le16(uint32_t(left)) + le16(uint32_t(top)) + le16(uint32_t(right)) + le16(uint32_t(bottom));
}
inline QByteArray createSurface(int id, int width, int height)
{
    return gfxPdu(0x0009, le16(uint32_t(id)) + le16(uint32_t(width)) + le16(uint32_t(height)) + bytes({0x20}));
}
inline QByteArray mapSurfaceToOutput(int id)
{
    return gfxPdu(0x000F, le16(uint32_t(id)) + le16(0) + le32(0) + le32(0));
}
// A SolidFill of `count` copies of one rectangle (right, bottom exclusive).
inline QByteArray solidFill(uint32_t rgb, const QByteArray& rect, int count = 1)
{
    QByteArray body = le16(1) + bytes({int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF), 0xFF}) +
                      le16(uint32_t(count));
    for (int i = 0; i < count; ++i)
        body += rect;
    return gfxPdu(0x0004, body);
}
inline QByteArray points(int count, int x, int y)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += le16(uint32_t(x)) + le16(uint32_t(y));
    return out;
}
inline QByteArray surfaceToSurface(const QByteArray& rectSrc, int count)
{
    return gfxPdu(0x0005, le16(1) + le16(1) + rectSrc + le16(uint32_t(count)) + points(count, 0, 0));
}
inline QByteArray surfaceToCache(int slot, const QByteArray& rectSrc)
{
    return gfxPdu(0x0006, le16(1) + le32(0x1234) + le32(0) + le16(uint32_t(slot)) + rectSrc);
}
inline QByteArray cacheToSurface(int slot, int count)
{
    return gfxPdu(0x0007, le16(uint32_t(slot)) + le16(1) + le16(uint32_t(count)) + points(count, 0, 0));
}
// A ClearCodec wire-to-surface-1 PDU (codec 8) at rect with these bytes.
inline QByteArray clearCodecCommand(const QByteArray& rect, const QByteArray& bitmap)
{
    return gfxPdu(0x0001, le16(1) + le16(8) + bytes({0x20}) + rect + le32(uint32_t(bitmap.size())) + bitmap);
}

// A RemoteFX wire-to-surface-1 PDU (codec 3) over the whole desktop:
// the header blocks, `rects` as the region, then `sets` tile sets of
// `tiles` tiles each, every tile one colour, laid over the desktop's tile
// positions from the top left, again and again.
inline QByteArray remoteFxCommand(const QSize& desktop, uint32_t rgb, const std::vector<RFX_RECT>& rects, int sets,
                                  int tiles)
{
    std::vector<uint32_t> pixels(64 * 64, rgb | 0xFF000000u);
    rfx_test::Tile tile = rfx_test::encodeTile(pixels.data(), 64, 64, 64, rfx_test::QuantSet(), RLGR3);
    const int columns = desktop.width() / 64, rows = desktop.height() / 64;
    std::vector<rfx_test::Tile> set;
    for (int i = 0; i < tiles; ++i) {
        tile.xIdx = uint16_t(i % columns);
        tile.yIdx = uint16_t((i / columns) % rows);
        set.push_back(tile);
    }
    rfx_test::MessageWriter w;
    w.sync().context(RLGR3).codecVersions().channels(uint16_t(desktop.width()), uint16_t(desktop.height()));
    w.frameBegin(1).region(rects);
    for (int i = 0; i < sets; ++i)
        w.tileset({rfx_test::QuantSet()}, set);
    w.frameEnd();
    const QByteArray message(reinterpret_cast<const char*>(w.bytes().data()), int(w.bytes().size()));
    return gfxPdu(0x0001, le16(1) + le16(3) + bytes({0x20}) + rect16(0, 0, desktop.width(), desktop.height()) +
                              le32(uint32_t(message.size())) + message);
}

// A static channel PDU in one chunk (CHANNEL_FLAG_FIRST | LAST).
inline QByteArray channelChunk(const QByteArray& message)
{
    return le32(uint32_t(message.size())) + le32(0x03) + message;
}

class HostGraphicsTest : public hostfault::HostFaultTest {
protected:
    void SetUp() override
    {
        hostfault::HostFaultTest::SetUp();
        // The pipeline is offered only when the server's settings enable it.
        useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\nGFXEnabled=1\n"));
    }

    // Connected with these setup lines, with the first picture drawn.
    void activated(const QString& more = QString())
    {
        connect(more);
        ASSERT_TRUE(activate()) << report().toStdString();
        drawn(ScriptedHost::io(hostfault::solidBitmapUpdate(0, 0, 8, 8, 0x102030)), 4, 4, 0xFF102030u);
    }
    // Sends `pdus` and waits until the browser's picture has `rgb` at (x, y).
    void drawn(const QVector<HostPdu>& pdus, int x, int y, uint32_t rgb)
    {
        hostSends(pdus);
        EXPECT_TRUE(spin([&] {
            tick();
            return picture().screen().pixel(x, y) == rgb;
        })) << "pixel " << x << "," << y << "\n"
            << report().toStdString();
    }
    // Waits until what the host sent so far has been handled: the session
    // reads the host's PDUs in order, so once a bitmap sent after them is
    // drawn they are done. Each call draws a colour of its own at (300, 4).
    void handled()
    {
        const uint32_t rgb = 0x400000u + uint32_t(++m_marks) * 0x010203u;
        drawn(ScriptedHost::io(hostfault::solidBitmapUpdate(300, 0, 8, 8, rgb)), 304, 4, 0xFF000000u | rgb);
    }
    void drawn(const HostPdu& pdu, int x, int y, uint32_t rgb) { drawn(QVector<HostPdu>{pdu}, x, y, rgb); }
    // The picture at (x, y) is rgb within a few steps a channel (RemoteFX
    // is lossy).
    bool near(int x, int y, uint32_t rgb) const
    {
        const uint32_t p = pixel(x, y);
        for (int c = 0; c < 24; c += 8)
            if (std::abs(int((p >> c) & 0xFF) - int((rgb >> c) & 0xFF)) > 8)
                return false;
        return true;
    }
    uint32_t pixel(int x, int y) const { return picture().screen().pixel(x, y); }

    int staticChannelId(const char* name)
    {
        const QVector<rdpChannelDef>& list = rdp().context()->channels->staticChannels();
        for (int i = 0; i < list.size(); ++i)
            if (list[i].name == QByteArray(name))
                return 1004 + i;
        return -1;
    }
    HostPdu onDrdynvc(const QByteArray& message) { return HostPdu::secured(channelChunk(message), m_drdynvc); }
    // The graphics pipeline opened by the host, one surface of the whole
    // desktop mapped at (0, 0).
    void openPipeline()
    {
        m_drdynvc = staticChannelId("drdynvc");
        ASSERT_GT(m_drdynvc, 0) << "the client announced no dynamic channels";
        hostSends(onDrdynvc(QByteArray::fromHex("50000100")));
        settle();
        hostSends(onDrdynvc(bytes({0x10, kGfxChannel}) + kGfxName + QByteArray(1, '\0')));
        settle();
        hostSends(gfx(createSurface(1, desktop.width(), desktop.height()) + mapSurfaceToOutput(1)));
        settle();
    }
    // One channel message of the pipeline: its PDUs in uncompressed ZGFX
    // segments (MS-RDPEGFX 2.2.5.1), one when they fit, and the message in
    // drdynvc pieces (MS-RDPEDYC 2.2.3) of at most kPiece bytes (within the
    // scripted host's 15-bit MCS length, and few PDUs: it does not change
    // its keys after 4096).
    QVector<HostPdu> gfx(const QByteArray& pdus)
    {
        constexpr int kSegment = 65535;
        constexpr int kPiece = 30000;
        QByteArray message;
        if (pdus.size() <= kSegment) {
            message = bytes({0xE0, 0x04}) + pdus;
        } else {
            const int segments = (pdus.size() + kSegment - 1) / kSegment;
            message = bytes({0xE1}) + le16(uint32_t(segments)) + le32(uint32_t(pdus.size()));
            for (int at = 0; at < pdus.size(); at += kSegment) {
                const QByteArray part = pdus.mid(at, kSegment);
                message += le32(uint32_t(part.size() + 1)) + bytes({0x04}) + part;
            }
        }
        if (message.size() <= kPiece)
            return {onDrdynvc(bytes({0x30, kGfxChannel}) + message)};
        // DYNVC_DATA_FIRST with a four-byte length, then DYNVC_DATA.
        QVector<HostPdu> out{onDrdynvc(bytes({0x28, kGfxChannel}) + le32(uint32_t(message.size())) +
                                       message.left(kPiece))};
        for (int at = kPiece; at < message.size(); at += kPiece)
            out << onDrdynvc(bytes({0x30, kGfxChannel}) + message.mid(at, kPiece));
        return out;
    }

    int m_drdynvc = -1;
    int m_marks = 0;
};

} // namespace hostgraphics
