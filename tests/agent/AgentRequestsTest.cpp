// Raw bytes written into a serving agent's FIFO: broken requests are turned
// away and the agent goes on serving.
#include "AgentFixture.h"

#include "agent/TransferData.h"

#include <cstring>

namespace agenttest {
namespace {

class AgentRequests : public AgentTest {};

// Copies the eight bytes in the machine's own order, which suits a reader on the same host.
std::string u64(std::uint64_t value)
{
    std::string out(8, '\0');
    std::memcpy(&out[0], &value, 8);
    return out;
}

int count(const std::string& text, const std::string& part)
{
    int n = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Needs at least the program path: front() on an empty list is undefined. The rest of the list
// becomes the arguments.
std::string encode(const std::vector<std::string>& program)
{
    TransferData request(program.front(), std::vector<std::string>(program.begin() + 1, program.end()));
    const auto bytes = request.encode();
    return std::string(bytes.begin(), bytes.end());
}

// The three numbers take 24 bytes, just what the first one declares, so the total is plausible and
// the huge count is what gets the request refused. The good request follows in the same write, so
// its marker shows that the agent found where the broken one ends.
TEST_F(AgentRequests, MalformedRequestIsRejectedAndTheNextOneServed)
{
    const std::string guid = newGuid();
    AgentProcess& agent = startServing(guid, path("first"));
    const std::string marker = path("after");
    // One write: a request whose argument count cannot fit its total, then a
    // good one.
    writeRaw(guid, u64(24) + u64(0) + u64(~0ull) + encode(markerProgram(marker)));
    ASSERT_TRUE(eventually([&] { return exists(marker); })) << logText();
    EXPECT_TRUE(logHas("] HandleIncomingRequests: rejected request: TransferData::Receive: readData failure\r\n"))
        << logText();
    EXPECT_TRUE(agent.running());
}

TEST_F(AgentRequests, ImpossibleTotalsAreRejectedWithoutEndingTheAgent)
{
    const std::string guid = newGuid();
    AgentProcess& agent = startServing(guid, path("first"));
    // The request for /bin/ls that declares a total of 20, a total far beyond
    // any request, and a total of 0.
    const struct {
        // The first case is 41 bytes long (8 + 8 + 7 + 8 + 8 + 2) but declares 20. In the second,
        // 1 << 40 is the 1099511627776 of the expected message.
        std::string bytes;
        const char* logged;
    } cases[] = {
        {u64(20) + u64(7) + "/bin/ls" + u64(1) + u64(2) + "-l", "declared request size 20 is outside"},
        {u64(1ull << 40) + u64(0) + u64(0), "declared request size 1099511627776 is outside"},
        {u64(0) + u64(0) + u64(0), "declared request size 0 is outside"},
    };
    int resumed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        writeRaw(guid, c.bytes);
        // Whatever shares the burst of an impossible size is lost; the agent
        // says when it reads again.
        ++resumed;
        // The log keeps the lines of earlier cases, so the number of matches must equal the number
        // of cases sent; a plain search would succeed at once from the second case on. Writing the
        // next request before this line appears could make it part of the discarded burst.
        ASSERT_TRUE(eventually([&] {
            return count(logText(), "] HandleIncomingRequests: resumed reading after discarding ") == resumed;
        })) << logText();
        EXPECT_TRUE(logHas(std::string("] HandleIncomingRequests: rejected request: ") + c.logged)) << logText();
    }
    const std::string marker = path("after");
    writeRaw(guid, encode(markerProgram(marker)));
    ASSERT_TRUE(eventually([&] { return exists(marker); })) << logText();
    EXPECT_TRUE(agent.running());
}

TEST_F(AgentRequests, TruncatedRequestDoesNotSwallowTheNext)
{
    const std::string guid = newGuid();
    AgentProcess& agent = startServing(guid, path("first"));
    const std::string whole = encode(markerProgram(path("never")));
    // The first cut ends inside the leading eight-byte number, the second halfway through the
    // request.
    for (std::size_t cut : {std::size_t(7), whole.size() / 2}) {
        writeRaw(guid, whole.substr(0, cut));
        // Waits until the fragment is dropped, so that the next write can't be taken for its
        // continuation. The byte count in the message tells the two cuts apart.
        ASSERT_TRUE(eventually([&] {
            return logHas("rejected request: incomplete request of " + std::to_string(cut) + " bytes dropped");
        })) << logText();
    }
    const std::string marker = path("after");
    writeRaw(guid, encode(markerProgram(marker)));
    ASSERT_TRUE(eventually([&] { return exists(marker); })) << logText();
    EXPECT_FALSE(exists(path("never")));
    EXPECT_TRUE(agent.running());
}

TEST_F(AgentRequests, SeveralRequestsInOneWriteAreServedInOrder)
{
    const std::string guid = newGuid();
    startServing(guid, path("first"));
    std::string bytes;
    for (int i = 0; i < 3; ++i)
        bytes += encode(markerProgram(path("m" + std::to_string(i))));
    writeRaw(guid, bytes);
    ASSERT_TRUE(eventually([&] { return exists(path("m0")) && exists(path("m1")) && exists(path("m2")); }));
    const std::string log = logText();
    // The marker is the program's last argument, so with the line end it matches the end of a log
    // line. The order is taken from the log because the programs run side by side and may write
    // their markers in any order.
    const std::size_t first = log.find(path("m0") + "\r\n");
    const std::size_t second = log.find(path("m1") + "\r\n");
    const std::size_t third = log.find(path("m2") + "\r\n");
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // npos is the largest value, so with the two comparisons above this proves that all three
    // lines were found.
    EXPECT_NE(third, std::string::npos) << log;
}

} // namespace
} // namespace agenttest
