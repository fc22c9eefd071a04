// xrdp's pointers through the connection's real pointer parser, over a real
// loopback socket, fast path and slow path: every pointer the desktop sends
// arrives at the drawing surface with masks of MS-RDPBCGR's sizes and its
// hot spot inside it, and moving the mouse from the root window onto the
// xterm changes the pointer shown.

#include "rdp/sequence/HostSocket.h"
#include "rdp/sequence/PeerLogin.h"

#include "GdiFakes.h"

#include "graphics/update/Pointer.h"
#include "harness/PeerConnection.h"
#include "rdp/core/Input.h"
#include "rdp/core/Routing.h"
#include "rdp/settings/Settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace std::chrono_literals;

// The shapes the surface was given, by cache index, and the one shown.
class CursorSurface : public gdi_fakes::FakeGdi {
public:
    using FakeGdi::FakeGdi;
    struct Shape {
        uint32_t width, height, xorBpp, hotX, hotY;
        QByteArray xorMask, andMask;
        bool operator==(const Shape& o) const
        {
            return width == o.width && height == o.height && xorBpp == o.xorBpp && hotX == o.hotX &&
                   hotY == o.hotY && xorMask == o.xorMask && andMask == o.andMask;
        }
    };
    void ui_create_cursor(const POINTER_NEW_UPDATE& pointer) override
    {
        FakeGdi::ui_create_cursor(pointer);
        const POINTER_COLOR_UPDATE& p = pointer.colorPtrAttr;
        Shape shape{p.width, p.height, pointer.xorBpp, p.xPos, p.yPos,
                    QByteArray(reinterpret_cast<const char*>(p.xorMaskData), int(p.lengthXorMask)),
                    QByteArray(reinterpret_cast<const char*>(p.andMaskData), int(p.lengthAndMask))};
        shapes[p.cacheIndex] = shape;
        created.push_back(shape);
        shown = shape;
        hasShown = true;
        ++changes;
    }
    void ui_set_cursor(uint16_t cacheIndex) override
    {
        FakeGdi::ui_set_cursor(cacheIndex);
        const auto it = shapes.find(cacheIndex);
        if (it != shapes.end()) {
            shown = it->second;
            hasShown = true;
        }
        ++changes;
    }
    std::map<uint32_t, Shape> shapes;
    std::vector<Shape> created;
    Shape shown{};
    bool hasShown = false;
    int changes = 0;
};

class CursorSession : public SequenceSession {
public:
    std::shared_ptr<CursorSurface> surface = std::make_shared<CursorSurface>(1024, 768);
};

struct PointerPeer : SocketSequence {
    PointerPeer()
    {
        // The driver's connection again, over a session with a surface.
        cursorSession = std::make_shared<CursorSession>();
        session = cursorSession;
        session->graphics->update = updates;
        session->graphics->pointer = updates;
        session->channels = channels;
        session->makeContext();
        context = session->context.get();
        rdp = context->rdp();
        rdp->settings()->ServerHostname = QStringLiteral("127.0.0.1");
        // The real pointer parser in place of the recording one.
        rdpRoutes routes = rdp->rdp_default_routes();
        routes.pointer = std::make_shared<rdpPointerUpdate>(cursorSession->surface);
        rdp->rdp_install_routes(std::move(routes));
    }

    bool open()
    {
        auto settings = rdp->settings();
        const auto port = usePeerLogin(*settings);
        if (!port)
            return false;
        addChannels({"rdpsnd", "cliprdr"});
        return connectAndStart(*port);
    }

    CursorSurface& surface() const { return *cursorSession->surface; }
    std::string cursorReport() const
    {
        return "pointer calls " + std::to_string(surface().changes) + ", shapes " +
               std::to_string(surface().created.size()) + "; " + report();
    }

    std::shared_ptr<CursorSession> cursorSession;
};

TEST(PointerPeer, PointersArriveWithTheirMasksAndFollowTheWindowUnderTheMouse)
{
    PointerPeer peer;
    ASSERT_TRUE(peer.open()) << peer.cursorReport();
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.active(); }, 10s)) << peer.cursorReport();
    ASSERT_TRUE(peer.pumpUntil([&] { return peer.updates->bitmapUpdates >= 1; }, 10s)) << peer.cursorReport();
    rdpInput* input = peer.rdp->input();
    ASSERT_NE(input, nullptr);

    // The desktop session starts after the log-in screen; until twm and the
    // xterm are up the pointer may not change, so each try moves from the
    // root window (bottom right) onto the xterm (top left) and back.
    CursorSurface::Shape root{}, xterm{};
    bool seen = false;
    for (int attempt = 0; attempt < 20 && !peer.ended(); ++attempt) {
        rdpc_input_send_mouse_event(input, PTR_FLAGS_MOVE, 900, 700);
        const int beforeRoot = peer.surface().changes;
        peer.pumpUntil([&] { return peer.surface().changes > beforeRoot; }, 1500ms);
        root = peer.surface().shown;
        rdpc_input_send_mouse_event(input, PTR_FLAGS_MOVE, 150, 120);
        const int beforeXterm = peer.surface().changes;
        peer.pumpUntil([&] { return peer.surface().changes > beforeXterm; }, 1500ms);
        xterm = peer.surface().shown;
        seen = peer.surface().hasShown;
        if (seen && !(root == xterm))
            break;
    }
    ASSERT_FALSE(peer.surface().created.empty()) << peer.cursorReport();
    ASSERT_TRUE(seen) << peer.cursorReport();
    EXPECT_FALSE(root == xterm) << "root window and xterm show the same pointer; " << peer.cursorReport();

    for (const CursorSurface::Shape& s : peer.surface().created) {
        EXPECT_TRUE(s.xorBpp == 24 || s.xorBpp == 32) << s.xorBpp;
        EXPECT_GT(s.width, 0u);
        EXPECT_LE(s.width, kMaxPointerSize);
        EXPECT_GT(s.height, 0u);
        EXPECT_LE(s.height, kMaxPointerSize);
        EXPECT_LT(s.hotX, s.width);
        EXPECT_LT(s.hotY, s.height);
        // Rows padded to 2 bytes: width x depth / 8 for these widths.
        EXPECT_GE(uint64_t(s.xorMask.size()), uint64_t((s.width * s.xorBpp + 15) / 16 * 2) * s.height);
        EXPECT_GE(uint64_t(s.andMask.size()), uint64_t((s.width + 15) / 16 * 2) * s.height);
    }
    EXPECT_TRUE(peer.failures.isEmpty() && peer.session->cancels.isEmpty()) << peer.cursorReport();
    std::printf("%s; shapes:", peer.cursorReport().c_str());
    for (const CursorSurface::Shape& s : peer.surface().created)
        std::printf(" %ux%u@%u hot (%u,%u) masks %d/%d", s.width, s.height, s.xorBpp, s.hotX, s.hotY,
                    s.xorMask.size(), s.andMask.size());
    std::printf("\n");
}

} // namespace
