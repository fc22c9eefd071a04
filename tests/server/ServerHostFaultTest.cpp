// Host faults through the running server's wiring: a scripted host drives
// the real RDP session and browser session over loopback, and each test
// looks at what the browser is told, what the log holds at the default
// level, and whether the connection ends or the PDU is refused.

#include "HostFaultFixture.h"

namespace {

using hostfault::HostFaultTest;

class HostFaults : public HostFaultTest {};

TEST_F(HostFaults, ASessionActivatesAndDrawsTheHostsBitmap)
{
    connect();
    ASSERT_TRUE(activate()) << report().toStdString();
    hostSends(ScriptedHost::io(hostfault::solidBitmapUpdate(8, 8, 16, 16, 0x3366CC)));
    ASSERT_TRUE(spin([&] {
        tick();
        return picture().screen().pixel(12, 12) == 0xFF3366CCu;
    })) << report().toStdString();
}

} // namespace

// Deactivate All, then the host activates the connection again (a new
// Demand Active and its finalization): the browser's picture follows the
// host's bitmaps after it as before. Also with a Deactivate All whose
// source descriptor length runs far past the PDU.
TEST_F(HostFaults, AReactivatedSessionDrawsAgain)
{
    const struct {
        const char* name;
        QByteArray deactivate;
    } cases[] = {
        {"Deactivate All", host::deactivateAllData()},
        {"huge source descriptor length", shareControl(6, le32(host::kShareId) + le16(0xFFF0) + bytes({0}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        ASSERT_TRUE(activate()) << report().toStdString();
        hostSends(ScriptedHost::io(hostfault::solidBitmapUpdate(8, 8, 16, 16, 0x3366CC)));
        ASSERT_TRUE(spin([&] {
            tick();
            return picture().screen().pixel(12, 12) == 0xFF3366CCu;
        })) << report().toStdString();

        const int confirms = clientPdus().size();
        // Each PDU in its own turn: the re-activation parks between them.
        hostSends(ScriptedHost::io(c.deactivate));
        settle();
        hostSends(script.demandActive(sets()));
        settle();
        hostSends(ScriptedHost::serverFinalization());
        settle();
        hostSends(ScriptedHost::io(hostfault::solidBitmapUpdate(40, 40, 16, 16, 0xCC6633)));
        EXPECT_TRUE(spin([&] {
            tick();
            return picture().screen().pixel(44, 44) == 0xFFCC6633u;
        })) << report().toStdString();
        EXPECT_GT(clientPdus().size(), confirms) << "the client answered the second activation";
        EXPECT_EQ(state(), QStringLiteral("Connected"));
        EXPECT_EQ(picture().screen().pixel(12, 12), 0xFF3366CCu) << "what the host drew before stays";
        EXPECT_TRUE(picture().errors().isEmpty()) << picture().errors().join('\n').toStdString();
        int sizes = 0;
        for (const QByteArray& t : browserTexts())
            sizes += t.startsWith("[\"C\",\"DS\",") ? 1 : 0;
        EXPECT_EQ(sizes, 1) << "the desktop size is told once, at the first activation";
        browser.reset();
    }
}
