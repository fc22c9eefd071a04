#include "gateway/BrowserBudget.h"
#include "gateway/ConnectionBudget.h"
#include "gateway/LogRateLimit.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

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
    EXPECT_TRUE(connection.hold(ConnectionBudget::BinaryItems, -5));
    EXPECT_EQ(process->held(), 0);
}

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

} // namespace
