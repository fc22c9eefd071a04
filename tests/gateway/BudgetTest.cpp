/*
 * Checks the limits on memory, connections and log lines at their exact edges: the last value that
 * fits and the first that does not. The budget tests charge ConnectionBudget objects against a
 * shared BrowserBudget and compare what both report as held. The log tests pass times in or move a
 * fake clock, so no test sleeps.
 */
#include "gateway/BrowserBudget.h"
#include "gateway/ConnectionBudget.h"
#include "gateway/LogRateLimit.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// hold() sets a holder's total and does not add to it: 600 and 400 fill the limit of 1000, and 401
// would make 1001. Once configured, 9400 replaces the 400, and 600 + 9400 is exactly the process's
// 10000. A refused call leaves the held amounts as they were.
TEST(BrowserBudget, AConnectionWithoutASessionHoldsLittleAndAConfiguredOneTheRest)
{
    const auto process = std::make_shared<BrowserBudget>(10000, 10, 1000);
    ConnectionBudget connection(process);
    EXPECT_TRUE(connection.hold(ConnectionBudget::ReceivedMessages, 600));
    EXPECT_TRUE(connection.hold(ConnectionBudget::BinaryItems, 400));
    // Both holders together count against the small budget.
    EXPECT_FALSE(connection.hold(ConnectionBudget::BinaryItems, 401));
    EXPECT_TRUE(connection.refusalText().contains(QLatin1String("UnconfiguredConnectionBudgetKiB")));
    EXPECT_EQ(connection.held(), 1000);
    EXPECT_EQ(process->held(), 1000);

    connection.markConfigured();
    EXPECT_TRUE(connection.hold(ConnectionBudget::BinaryItems, 9400));
    EXPECT_FALSE(connection.hold(ConnectionBudget::BinaryItems, 9401));
    EXPECT_TRUE(connection.refusalText().contains(QLatin1String("BrowserMemoryBudgetMiB")));
    EXPECT_EQ(process->held(), 10000);

    // Shrinking always works and gives the bytes back.
    EXPECT_TRUE(connection.hold(ConnectionBudget::ReceivedMessages, 0));
    // A negative size counts as zero; otherwise the process total below would not come back to 0.
    EXPECT_TRUE(connection.hold(ConnectionBudget::BinaryItems, -5));
    EXPECT_EQ(process->held(), 0);
}

// The first connection holds 3000 of 5000, so 2001 more would make 5001 and is refused, while 2000
// fits. It lives in a unique_ptr so that it can be destroyed mid-test, which must return its 3000.
TEST(BrowserBudget, ConnectionsShareTheProcessBudgetAndGiveBackWhenTheyEnd)
{
    const auto process = std::make_shared<BrowserBudget>(5000, 10, 4000);
    auto first = std::make_unique<ConnectionBudget>(process);
    ConnectionBudget second(process);
    EXPECT_TRUE(first->hold(ConnectionBudget::ReceivedMessages, 3000));
    // Within its own budget, but not within what is left of the server's.
    EXPECT_FALSE(second.hold(ConnectionBudget::ReceivedMessages, 2001));
    EXPECT_TRUE(second.hold(ConnectionBudget::ReceivedMessages, 2000));
    first.reset();
    EXPECT_EQ(process->held(), 2000);
    EXPECT_TRUE(second.hold(ConnectionBudget::BinaryItems, 2000));
}

// A refused connection must not be counted, so the total stays at 3 and a single release makes
// room for one more.
TEST(BrowserBudget, ConnectionsAreAdmittedUpToTheMaximum)
{
    BrowserBudget process(1, 3, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(process.admitConnection());
    EXPECT_FALSE(process.admitConnection());
    EXPECT_EQ(process.connections(), 3);
    process.releaseConnection();
    EXPECT_TRUE(process.admitConnection());
}

// The interval runs from the last allowed line and its end is inclusive: after 5000, 5999 is
// refused and 6000 passes, reporting the two refusals between. That report resets the count, so
// 9000 gives 0.
TEST(LogRateLimit, OneLinePerIntervalWithTheCountOfTheOthers)
{
    LogRateLimit limit(1000);
    int suppressed = -1;
    EXPECT_TRUE(limit.allow(5000, suppressed));
    EXPECT_EQ(suppressed, 0);
    EXPECT_FALSE(limit.allow(5000, suppressed));
    EXPECT_FALSE(limit.allow(5999, suppressed));
    EXPECT_TRUE(limit.allow(6000, suppressed));
    EXPECT_EQ(suppressed, 2);
    EXPECT_TRUE(limit.allow(9000, suppressed));
    EXPECT_EQ(suppressed, 0);
}

// Each peer has its own budget: one peer's flood neither hides another's
// first line nor is counted against it.
TEST(PeerLogRateLimit, OneLinePerPeerPerIntervalWithThatPeersCount)
{
    // The limiter reads this variable through the lambda, so it has to be set before each allow()
    // call.
    qint64 now = 5000;
    PeerLogRateLimit limit(1000, [&] { return now; });
    const struct {
        qint64 at;
        const char* peer;
        bool allowed;
        int suppressed;
    } steps[] = {
        {5000, "10.0.0.1", true, 0},
        {5000, "10.0.0.1", false, 0},
        {5500, "10.0.0.1", false, 0},
        {5500, "10.0.0.2", true, 0},
        {5999, "10.0.0.1", false, 0},
        {6000, "10.0.0.1", true, 3},
        {6000, "10.0.0.2", false, 0},
        {6500, "10.0.0.2", true, 1},
        {9000, "10.0.0.1", true, 0},
    };
    for (const auto& step : steps) {
        now = step.at;
        int suppressed = -1;
        EXPECT_EQ(limit.allow(QLatin1String(step.peer), suppressed), step.allowed) << step.at << " " << step.peer;
        // The count is compared for allowed lines alone; the 0 in the refused rows is a filler.
        if (step.allowed)
            EXPECT_EQ(suppressed, step.suppressed) << step.at << " " << step.peer;
    }
}

// A flood from more addresses than the table holds: those beyond it share
// one line per interval, and the table frees the places of peers whose
// interval is over.
TEST(PeerLogRateLimit, PeersBeyondTheTableShareOneLine)
{
    qint64 now = 0;
    PeerLogRateLimit limit(1000, [&] { return now; });
    int suppressed = 0;
    int lines = 0;
    for (int i = 0; i < PeerLogRateLimit::kMaxPeers + 100; ++i)
        lines += limit.allow(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256), suppressed) ? 1 : 0;
    // One line for each peer in the table, plus one shared by the 100 addresses beyond it; the
    // other 99 are suppressed.
    EXPECT_EQ(lines, PeerLogRateLimit::kMaxPeers + 1);
    now = 1000;
    // A new peer gets a freed place and starts with a count of 0, not with the 99 suppressed on
    // the shared line.
    EXPECT_TRUE(limit.allow(QStringLiteral("192.0.2.1"), suppressed));
    EXPECT_EQ(suppressed, 0);
    EXPECT_TRUE(limit.allow(QStringLiteral("10.1.0.0"), suppressed));
}

} // namespace
