// Bitmap updates from xrdp into the session image: the client announces no
// drawing orders, so xrdp paints everything as bitmap updates, interleaved
// RLE up to 24 bpp, planar at 32 bpp, raw with bitmap compression off. A
// known picture is shown on the peer's desktop and, after a Refresh Rect,
// the session image over it is compared with a grab of the X framebuffer:
// exactly at 24 and 32 bpp, within the depth's step at 15 and 16 bpp, and
// through the palette xrdp sent at 8 bpp. Every bitmap xrdp sends must
// decode whole.
//
// Built with PEER_ORDERS, the client announces the drawing orders of a
// session (destination, pattern, screen and memory blits, lines, save
// bitmap, polylines) and bulk compression instead: the picture then comes
// as cache bitmap orders and memory blits through compressed PDUs, and the
// session image over it must still equal the framebuffer.
//
// With PORTAVO_CAPTURE_SEEDS naming a folder, the update bodies of the
// connection are also written there as inputs of the update fuzz target.

#include "GdiFakes.h"
#include "KnownPicture.h"
#include "XwdImage.h"

#include "graphics/codec/ColorConverter.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/Graphics.h"
#include "graphics/update/GraphicsFactory.h"
#include "graphics/update/Update.h"
#include "harness/HarnessStep.h"
#include "harness/PeerConnection.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Routing.h"
#include "rdp/sequence/HostSocket.h"
#include "rdp/sequence/PeerLogin.h"
#include "rdp/settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace {

using namespace std::chrono_literals;

// The connection's real dispatcher, with what passed through it noted:
// the rectangles' depths and compression, and (for seeds) the bodies.
class NotingUpdate : public IRdpUpdate {
public:
    explicit NotingUpdate(rdpUpdate& real) : m_real(real) {}

    void update_register_client_callbacks() override { m_real.update_register_client_callbacks(); }
    void DesktopResize() override { m_real.DesktopResize(); }
    void update_post_connect() override { m_real.update_post_connect(); }
    void update_set_glyph_v2_support(bool v2) override { m_real.update_set_glyph_v2_support(v2); }
    bool update_recv(wStreamView* s) override
    {
        keep(0, s);
        const uint8_t type = Stream_Left(s) >= 2 && Stream_Pointer(s)[1] == 0 ? Stream_Pointer(s)[0] : 0xFF;
        const bool bitmap = type == 1;
        if (type == 2)
            ++palettes;
        const bool ok = m_real.update_recv(s);
        if (!ok)
            ++failures;
        else if (bitmap)
            note();
        return ok;
    }
    bool update_recv_play_sound(wStreamView* s) override { return m_real.update_recv_play_sound(s); }
    void update_reset_state() override { m_real.update_reset_state(); }
    bool update_recv_orders(wStreamView* s, int count) override
    {
        ++orders;
        return m_real.update_recv_orders(s, count);
    }
    bool update_read_bitmap(wStreamView* s) override
    {
        keep(1, s);
        const bool ok = m_real.update_read_bitmap(s);
        if (ok)
            note();
        else
            ++failures;
        return ok;
    }
    void BitmapUpdate() override { m_real.BitmapUpdate(); }
    bool update_read_palette(wStreamView* s) override
    {
        keep(2, s);
        ++palettes;
        return m_real.update_read_palette(s);
    }
    void Palette() override { m_real.Palette(); }
    void Synchronize() override { m_real.Synchronize(); }
    int update_recv_surfcmds(uint32_t size, wStreamView* s) override { return m_real.update_recv_surfcmds(size, s); }
    void BeginPaint() override { m_real.BeginPaint(); }
    void EndPaint() override { m_real.EndPaint(); }
    void SurfaceFrameAcknowledge(uint32_t frameId) override { m_real.SurfaceFrameAcknowledge(frameId); }

    int failures = 0;
    int orders = 0;
    int palettes = 0;
    int compressed = 0;
    int uncompressed = 0;
    std::set<uint32_t> depths;
    // Record kind (0 slow-path update, 1 fast-path bitmap, 2 fast-path
    // palette) and body.
    std::vector<std::pair<uint8_t, QByteArray>> bodies;

private:
    void note()
    {
        for (uint32_t i = 0; i < m_real.bitmapRectangleCount(); ++i) {
            const BITMAP_DATA& r = m_real.bitmapRectangles()[i];
            ++(r.compressed ? compressed : uncompressed);
            depths.insert(r.bitsPerPixel);
        }
    }
    void keep(uint8_t kind, wStreamView* s)
    {
        // Small bodies make quick fuzz inputs; a few of each kind suffice.
        const size_t n = Stream_Left(s);
        if (n < 16 || n > 12000 || bodies.size() >= 24)
            return;
        bodies.emplace_back(kind, QByteArray(reinterpret_cast<const char*>(Stream_Pointer(s)), int(n)));
    }

    rdpUpdate& m_real;
};

#ifdef PEER_ORDERS
constexpr bool kOrders = true;
#else
constexpr bool kOrders = false;
#endif

constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;

std::string peerDir()
{
    const char* dir = std::getenv(portavo::test::kPeerDirVariable);
    return dir ? dir : "";
}

int peerDepth()
{
    return std::atoi(portavo::test::peerSetting("max_bpp").value_or("32").c_str());
}

// One logged-in connection to the peer whose updates go through the real
// graphics factory onto a desktop-sized session image.
struct PeerDesktop : SocketSequence {
    PeerDesktop()
    {
        rdpReceivers wiring = session->wiring();
        wiring.graphics = factory;
        rdpContext::New(wiring, {QStringLiteral("prog")});
        context = session->context.get();
        rdp = context->rdp();
        real = static_cast<rdpUpdate*>(rdp->update());
        real->connection().cache_new(rdp->settings());
        noting = std::make_shared<NotingUpdate>(*real);
        rdpRoutes routes = rdp->rdp_default_routes();
        routes.update = noting;
        rdp->rdp_install_routes(std::move(routes));
    }

    bool open()
    {
        auto settings = rdp->settings();
        settings->ServerHostname = QStringLiteral("127.0.0.1");
        const auto port = usePeerLogin(*settings);
        if (!port)
            return false;
        settings->DesktopWidth = kDesktopWidth;
        settings->DesktopHeight = kDesktopHeight;
        settings->ColorDepth = uint32_t(peerDepth());
        session->state.ColorDepth = peerDepth();
        settings->OrderSupport.fill(false);
        if (kOrders) {
            for (int order : {0, 1, 2, 3, 8, 11, 22})
                settings->OrderSupport[size_t(order)] = true;
            settings->CompressionEnabled = true;
        }
        // Otherwise no drawing orders: every paint comes as a bitmap update.
        addChannels({"rdpsnd", "cliprdr"});
        return connectAndStart(*port);
    }

    // Every call on the drawing surface so far.
    int paints() const { return int(surface->calls.size()); }

    // Serves the connection until painting has paused for `quiet`.
    void settle(std::chrono::milliseconds quiet = 800ms, std::chrono::milliseconds bound = 20s)
    {
        const auto deadline = Clock::now() + bound;
        while (Clock::now() < deadline && !ended()) {
            const int before = paints();
            pumpUntil([] { return false; }, quiet);
            if (paints() == before)
                return;
        }
    }

    // Runs a harness step while serving the connection.
    bool step(const std::vector<std::string>& args, std::string* output, std::chrono::seconds bound = 60s)
    {
        portavo::test::HarnessStep child(HARNESS_SCRIPT, args, logs.filePath(QStringLiteral("step.log")));
        const auto deadline = Clock::now() + bound;
        // Woken only by the host's bytes or by the step's end.
        while (!child.finished() && child.exitDescriptor() >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd fds[2] = {{child.exitDescriptor(), POLLIN, 0}, {ended() ? -1 : socket.descriptor(), POLLIN, 0}};
            if (::poll(fds, 2, int(left.count())) <= 0)
                continue;
            if (fds[1].revents != 0) {
                const int before = received;
                pumpUntil([&] { return received != before || ended(); }, left);
            }
        }
        *output = child.output();
        if (child.exitDescriptor() < 0)
            *output += "\nthe step's end could not be watched (pidfd_open failed)";
        return child.succeeded();
    }

    // MS-RDPBCGR 2.2.11.2: Refresh Rect of the whole desktop.
    bool refresh()
    {
        wStream* s = rdp_data_pdu_init(*rdp);
        Stream_EnsureRemainingCapacity(s, 12);
        Stream_Put_U8(s, 1);
        Stream_Put_U8(s, 0);
        Stream_Put_U16(s, 0);
        Stream_Put_U16(s, 0);
        Stream_Put_U16(s, 0);
        Stream_Put_U16(s, uint16_t(kDesktopWidth - 1));
        Stream_Put_U16(s, uint16_t(kDesktopHeight - 1));
        return rdp_send_data_pdu(*rdp, s, DATA_PDU_TYPE_REFRESH_RECT);
    }

    std::string counts() const
    {
        const BitmapDecodeCounts& c = real->connection().graphics->counts;
        std::string depths;
        for (uint32_t d : noting->depths)
            depths += " " + std::to_string(d);
        std::string calls;
        for (const char* name : {"ui_memblt", "ui_dstblt", "ui_patblt", "ui_scrblt", "ui_lineto", "ui_polyline",
                                 "ui_save_bitmap", "ui_opaque_rect"})
            if (const int n = surface->count(name))
                calls += std::string(" ") + name + " " + std::to_string(n);
        return "orders updates " + std::to_string(noting->orders) + calls + "; decoded " + std::to_string(c.decoded) + ", failed " + std::to_string(c.failed) + ", not decoded " +
               std::to_string(c.notDecoded) + ", refused " + std::to_string(c.refused) + "; compressed " +
               std::to_string(noting->compressed) + ", raw " + std::to_string(noting->uncompressed) +
               "; depths" + depths + "; update failures " + std::to_string(noting->failures) + "; " + report();
    }

    // The bodies as update fuzz inputs: the session depth, then records of
    // kind, 16-bit length and body. A palette first, where there is one.
    void writeSeeds() const
    {
        const char* dir = std::getenv("PORTAVO_CAPTURE_SEEDS");
        if (!dir)
            return;
        static const int depths[] = {8, 15, 16, 24, 32};
        uint8_t depth = 4;
        for (uint8_t i = 0; i < 5; ++i)
            if (depths[i] == peerDepth())
                depth = i;
        QByteArray palette;
        for (const auto& body : noting->bodies)
            if (body.first == 2 || (body.first == 0 && body.second.startsWith(QByteArray("\x02\x00", 2))))
                palette = QByteArray(1, char(body.first)) + char(body.second.size()) +
                          char(body.second.size() >> 8) + body.second;
        int n = 0;
        for (const auto& body : noting->bodies) {
            if (body.first == 2)
                continue;
            QByteArray seed(1, char(depth));
            seed += palette;
            seed += char(body.first);
            seed += char(body.second.size());
            seed += char(body.second.size() >> 8);
            seed += body.second;
            QFile f(QDir(QString::fromLocal8Bit(dir))
                        .filePath(QStringLiteral("xrdp-%1-%2").arg(peerSetting()).arg(n++)));
            if (f.open(QIODevice::WriteOnly))
                f.write(seed);
        }
    }
    static QString peerSetting()
    {
        return QString::fromStdString(portavo::test::peerSetting("max_bpp").value_or("32") + "bpp-" +
                                      portavo::test::peerSetting("bitmap_compression").value_or("true") + "-" +
                                      portavo::test::peerSetting("use_fastpath").value_or("both"));
    }

    std::shared_ptr<gdi_fakes::FakeGdi> surface = std::make_shared<gdi_fakes::FakeGdi>(kDesktopWidth, kDesktopHeight);
    std::shared_ptr<IRdpGraphicsFactory> factory = makeRdpGraphicsFactory(surface);
    rdpUpdate* real = nullptr;
    std::shared_ptr<NotingUpdate> noting;
    QTemporaryDir logs;
};

// Where the picture lies in the grab, exactly; false when it is not there.
bool locate(const xwd::Picture& grab, const xwd::Picture& picture, QPoint* at)
{
    for (int y = 0; y + picture.height <= grab.height; ++y)
        for (int x = 0; x + picture.width <= grab.width; ++x) {
            bool same = true;
            for (int py = 0; py < picture.height && same; ++py)
                for (int px = 0; px < picture.width && same; ++px)
                    same = grab.at(x + px, y + py) == picture.at(px, py);
            if (same) {
                *at = QPoint(x, y);
                return true;
            }
        }
    return false;
}

int channelDifference(uint32_t a, uint32_t b, int shift)
{
    return std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
}

TEST(BitmapPeer, TheSessionImageOverAKnownPictureEqualsTheFramebuffer)
{
    PeerDesktop peer;
    ASSERT_TRUE(peer.logs.isValid());
    ASSERT_TRUE(peer.open()) << peer.report();
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.active(); }, 15s)) << peer.report();
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.paints() > 0; }, 15s)) << peer.counts();
    EXPECT_EQ(peer.rdp->settings()->DesktopWidth, uint32_t(kDesktopWidth));

    const xwd::Picture picture = knownPicture(96, 160);
    const QString picturePath = peer.logs.filePath(QStringLiteral("picture.xwd"));
    {
        QFile f(picturePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xwd::write(picture, "portavo-known-picture"));
    }
    std::string output;
    ASSERT_TRUE(peer.step({"show", "--dir", peerDir(), "--picture", picturePath.toStdString(), "--at", "+300+200"},
                          &output))
        << output << peer.counts();
    peer.settle();

    // The framebuffer once the picture's window has been painted.
    const QString grabPath = peer.logs.filePath(QStringLiteral("grab.xwd"));
    xwd::Picture grab;
    QPoint at;
    // The window shows before the picture is drawn into it; on a loaded
    // machine that takes a while, so the search is bounded by time, and it
    // stops early only when the session ends.
    bool found = false;
    const auto searchEnd = std::chrono::steady_clock::now() + 30s;
    while (!found && !peer.ended() && std::chrono::steady_clock::now() < searchEnd) {
        ASSERT_TRUE(peer.step({"grab", "--dir", peerDir(), "--out", grabPath.toStdString()}, &output)) << output;
        QFile f(grabPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString error;
        ASSERT_TRUE(xwd::read(f.readAll(), grab, &error)) << error.toStdString();
        found = locate(grab, picture, &at);
        if (!found)
            peer.settle(300ms, 2s);
    }
    ASSERT_FALSE(!found && peer.ended()) << "the session ended before the picture was found: " << peer.counts();
    ASSERT_TRUE(found) << "the picture is not on the peer's desktop within 30 s (the last grab is "
                       << grab.width << "x" << grab.height << ")";
    ASSERT_EQ(grab.width, kDesktopWidth);
    ASSERT_EQ(grab.height, kDesktopHeight);

    const int before = peer.paints();
    ASSERT_TRUE(peer.refresh());
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.paints() > before; }, 15s)) << peer.counts();
    peer.settle();

    // The whole desktop, the picture in it.
    const int depth = peerDepth();
    const QRect area(at, QSize(picture.width, picture.height));
    const uint32_t* palette = peer.real->connection().graphics->clrconv()->palette;
    const std::set<uint32_t> paletteColours(palette, palette + 256);
    int wrong = 0, wrongInPicture = 0;
    std::string first;
    std::map<uint32_t, std::set<uint32_t>> mapping;  // 8 bpp: framebuffer colour -> session colours
    for (int y = 0; y < grab.height; ++y)
        for (int x = 0; x < grab.width; ++x) {
            const uint32_t session = peer.surface->pixel(x, y) | 0xFF000000u;
            const uint32_t expected = grab.at(x, y);
            bool ok = false;
            switch (depth) {
            case 8:
                // Through the palette xrdp sent: a palette colour, the same
                // one for every pixel of one framebuffer colour.
                mapping[expected].insert(session);
                ok = paletteColours.count(session) != 0;
                break;
            case 15:
            case 16: {
                // The depth's step: 5 bits a channel (6 for green at 16 bpp).
                const int greenStep = depth == 16 ? 4 : 8;
                ok = channelDifference(session, expected, 16) < 8 &&
                     channelDifference(session, expected, 8) < greenStep &&
                     channelDifference(session, expected, 0) < 8;
                break;
            }
            default:
                ok = session == expected;
                break;
            }
            if (ok)
                continue;
            wrongInPicture += area.contains(x, y);
            if (wrong++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): session %08X, framebuffer %08X", x, y, session,
                              expected);
                first = text;
            }
        }
    EXPECT_EQ(wrongInPicture, 0) << "at " << depth << " bpp; first wrong pixel " << first;
    // Lines and the raster operations beyond copies and solid fills are
    // the display's; with orders only the picture is sure to be all copies.
    if (!kOrders)
        EXPECT_EQ(wrong, 0) << "of the whole desktop at " << depth << " bpp; first " << first;
    if (depth == 8) {
        EXPECT_GT(peer.noting->palettes, 0) << "xrdp sent no palette";
        int ambiguous = 0;
        for (const auto& m : mapping)
            ambiguous += m.second.size() > 1;
        EXPECT_EQ(ambiguous, 0) << "framebuffer colours shown in more than one palette colour";
    }

    // Every bitmap of the connection decoded whole, by the peer's encoding.
    const BitmapDecodeCounts& counts = peer.real->connection().graphics->counts;
    EXPECT_GT(counts.decoded, 0u) << peer.counts();
    EXPECT_EQ(counts.failed, 0u) << peer.counts();
    EXPECT_EQ(counts.notDecoded, 0u) << peer.counts();
    EXPECT_EQ(counts.refused, 0u) << peer.counts();
    EXPECT_EQ(peer.noting->failures, 0) << peer.counts();
    // Every paint a bitmap update; at 8 bpp xrdp sends its colour table
    // as a cache order as well.
    static const std::set<std::string> notPainting = {
        "ui_paint_bitmap", "ui_set_null_cursor", "ui_set_default_cursor", "ui_set_cursor", "ui_create_cursor",
        "ui_move_pointer", "ui_bell", "ui_resize_window", "set_in_frame"};
    std::set<std::string> otherPaints;
    for (const std::string& name : peer.surface->names())
        if (!notPainting.count(name))
            otherPaints.insert(name);
    if (kOrders) {
        EXPECT_GT(peer.noting->orders, 0) << peer.counts();
        EXPECT_GT(peer.surface->count("ui_memblt"), 0) << peer.counts();
    } else {
        EXPECT_TRUE(otherPaints.empty()) << *otherPaints.begin() << "; " << peer.counts();
        if (depth != 8)
            EXPECT_EQ(peer.noting->orders, 0) << peer.counts();
        if (portavo::test::peerSetting("bitmap_compression").value_or("true") == "true")
            EXPECT_EQ(peer.noting->uncompressed, 0) << peer.counts();
        else
            EXPECT_EQ(peer.noting->compressed, 0) << peer.counts();
        EXPECT_EQ(peer.noting->depths, std::set<uint32_t>{uint32_t(depth)}) << peer.counts();
    }
    EXPECT_EQ(peer.surface->mismatchedBrackets, 0);
    EXPECT_TRUE(peer.failures.isEmpty() && peer.session->cancels.isEmpty()) << peer.counts();
    std::printf("%s\n", peer.counts().c_str());
    peer.writeSeeds();
}

} // namespace
