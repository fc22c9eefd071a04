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
