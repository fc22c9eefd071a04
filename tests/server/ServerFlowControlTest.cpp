// The flow control the server's own services give every browser session.

#include "SessionTestSupport.h"

#include "display/flow/WebSocketFlowControlThroughput_V1.h"
#include "display/flow/WebSocketsFlowControl.h"
#include "server/ServerContext.h"

// Calls the flow control factory from the server's own context directly on a browser session, then
// checks the concrete type it returns and the configured byte cap.
class ServerFlowControl : public SessionTest {};

TEST_F(ServerFlowControl, EveryBrowserSessionIsPacedByTheThroughputFlowControl)
{
    // Set before fromConfiguration() reads it below: 3 MiB must come back as 3 << 20 = 3145728
    // bytes.
    useConfiguration(QStringLiteral("[Server]\nFlowControlMaxOutstandingMiB=3\n"));
    const ServerContext context = makeServerContext();
    ASSERT_TRUE(context.sessions.makeFlowControl);
    makeBrowserSession();
    const std::unique_ptr<IOutputPacing> flow = context.sessions.makeFlowControl(browser.get());
    EXPECT_NE(nullptr, dynamic_cast<WebSocketFlowControlThroughput_V1*>(flow.get()));
    EXPECT_EQ(3ull << 20, WebSocketsFlowControl::Limits::fromConfiguration().hardCapBytes);
}
