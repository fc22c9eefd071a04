// The agent's request format and the reader that cuts the FIFO stream into
// requests.
#include "agent/RequestReader.h"
#include "agent/TransferData.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes u64(std::uint64_t value)
{
    // Copies the value in the machine's own byte order, the order the request format uses.
    Bytes out(8);
    std::memcpy(out.data(), &value, 8);
    return out;
}

Bytes text(const std::string& s)
{
    // Building from iterators keeps zero bytes inside the string.
    return Bytes(s.begin(), s.end());
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Feeds bytes in chunks of the given size and returns every event.
std::vector<RequestReader::Event> feedInChunks(RequestReader& reader, const Bytes& bytes, std::size_t chunk)
{
    // The last chunk may be shorter. The chunk size must not be 0, or the offset would never
    // advance.
    std::vector<RequestReader::Event> events;
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk)
        reader.feed(bytes.data() + offset, std::min(chunk, bytes.size() - offset), events);
    return events;
}

TEST(AgentTransferData, EncodesTheDocumentedExample)
{
    // /bin/ls with the argument -l: 41 bytes, every integer native 64-bit.
    const Bytes expected = cat({u64(41), u64(7), text("/bin/ls"), u64(1), u64(2), text("-l")});
    EXPECT_EQ(TransferData("/bin/ls", {"-l"}).encode(), expected);
    EXPECT_EQ(TransferData().encode(), cat({u64(24), u64(0), u64(0)}));
}

TEST(AgentTransferData, RoundTripsArbitraryBytes)
{
    // Zero bytes, an empty argument and 0xff bytes come back intact only if the lengths alone mark
    // the fields, with no terminator or text encoding involved.
    const std::vector<TransferData> cases = {
        TransferData("", {}),
        TransferData("/bin/sh", {"-c", "echo hi", ""}),
        TransferData(std::string("a\0b", 3), {std::string(1, '\0'), std::string(300, '\xff')}),
        TransferData("/usr/bin/env", {std::string(100000, 'x')}),
    };
    for (const auto& original : cases) {
        const Bytes bytes = original.encode();
        TransferData copy;
        ASSERT_EQ(copy.Receive(bytes.data(), bytes.size()), bytes.size());
        EXPECT_EQ(copy.m_Program, original.m_Program);
        EXPECT_EQ(copy.m_Arguments, original.m_Arguments);
    }
}

TEST(AgentTransferData, ReceiveWaitsForTheDeclaredTotal)
{
    const Bytes bytes = TransferData("/bin/ls", {"-l"}).encode();
    // Every proper prefix returns 0 without throwing, including those under 8 bytes, where even
    // the total is not complete. So 0 means "wait for more", while a malformed request throws.
    for (std::size_t available = 0; available < bytes.size(); ++available) {
        TransferData request;
        EXPECT_EQ(request.Receive(bytes.data(), available), 0u) << available;
    }
    // Bytes after the request are left alone.
    Bytes two = cat({bytes, bytes});
    TransferData request;
    EXPECT_EQ(request.Receive(two.data(), two.size()), bytes.size());
}

TEST(AgentTransferData, ReceiveRejectsFieldsThatDoNotFillTheTotal)
{
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // Traces of the others: a total of 24 with a program length of 1 leaves 7 bytes for the 8-byte
    // argument count. A count of ~0 fails at the first argument because nothing is left for its
    // length. In the 33-byte case one byte remains for a length of ~0, so the comparison must not
    // wrap around. A total of 26 is 2 more than the fields use.
    const Case cases[] = {
        // The example of a request for /bin/ls that declares 20 bytes: the
        // program's 7 bytes do not fit.
        {"total 20", cat({u64(20), u64(7), text("/bin/ls"), u64(1), u64(2), text("-l")}),
         "TransferData::Receive: readData failure m_Program="},
        {"total smaller than its own field", cat({u64(3), u64(0), u64(0)}),
         "TransferData::Receive: Incorrect number of uint8_ts read"},
        {"program length beyond the total", cat({u64(24), u64(1) , u64(0)}),
         "TransferData::Receive: readData failure"},
        {"argument count beyond the total", cat({u64(24), u64(0), u64(~0ull)}),
         "TransferData::Receive: readData failure"},
        {"argument length beyond the total", cat({u64(33), u64(0), u64(1), u64(~0ull), text("x")}),
         "TransferData::Receive: readData failure"},
        {"bytes left over", cat({u64(26), u64(0), u64(0), text("zz")}),
         "TransferData::Receive: Incorrect number of uint8_ts read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferData request;
        // The text is compared as well as the type, because it tells a field that overran the
        // total from fields that do not add up to it.
        try {
            request.Receive(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << "accepted";
        } catch (const MalformedRequest& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST(AgentRequestReader, TakesRequestsWhateverTheReadSizes)
{
    const TransferData first("/bin/ls", {"-l"});
    const TransferData second("/bin/sh", {"-c", std::string(5000, 'y')});
    const TransferData third("", {});
    const Bytes stream = cat({first.encode(), second.encode(), third.encode()});
    // The requests take 41, 5049 and 24 bytes. Chunks of 7 end inside the first total, 8 end right
    // after it, 41 holds exactly the first request, and the whole stream must yield all three
    // events from one feed.
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(41), std::size_t(4096),
                              stream.size()}) {
        SCOPED_TRACE(chunk);
        RequestReader reader;
        const auto events = feedInChunks(reader, stream, chunk);
        ASSERT_EQ(events.size(), 3u);
        for (const auto& event : events)
            EXPECT_FALSE(event.rejected) << event.error;
        EXPECT_EQ(events[0].request.m_Arguments, first.m_Arguments);
        EXPECT_EQ(events[1].request.m_Program, "/bin/sh");
        EXPECT_EQ(events[1].request.m_Arguments, second.m_Arguments);
        EXPECT_EQ(events[2].request.m_Program, "");
        // Nothing may stay buffered once the last request has been taken.
        EXPECT_EQ(reader.pending(), 0u);
    }
}

TEST(AgentRequestReader, DropsAMalformedRequestByItsTotalAndKeepsTheNext)
{
    // The contents are bad but the total of 24 is possible, so it still tells where the next
    // request starts and only these 24 bytes are lost.
    const Bytes bad = cat({u64(24), u64(0), u64(~0ull)});
    const Bytes good = TransferData("/bin/true", {}).encode();
    RequestReader reader;
    const auto events = feedInChunks(reader, cat({bad, good}), 1000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].rejected);
    EXPECT_EQ(events[0].error, "rejected request: TransferData::Receive: readData failure");
    EXPECT_FALSE(events[1].rejected);
    EXPECT_EQ(events[1].request.m_Program, "/bin/true");
}

TEST(AgentRequestReader, ImpossibleTotalDiscardsTheBurstThenRecovers)
{
    const Bytes good = TransferData("/bin/true", {}).encode();
    // The first three are below the 24-byte minimum and the others above the limit. Unlike a bad
    // field inside a possible total, such a value gives no place at which to continue.
    for (std::uint64_t total : {std::uint64_t(0), std::uint64_t(8), std::uint64_t(20), kMaxRequestSize + 1,
                                std::uint64_t(1) << 40, ~std::uint64_t(0)}) {
        SCOPED_TRACE(total);
        RequestReader reader;
        std::vector<RequestReader::Event> events;
        // Whatever follows in the same burst has no trustworthy boundary.
        const Bytes burst = cat({u64(total), good, good});
        reader.feed(burst.data(), burst.size(), events);
        // The two good requests behind the bad total are discarded without events of their own.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].rejected);
        EXPECT_NE(events[0].error.find("declared request size " + std::to_string(total)), std::string::npos);
        EXPECT_TRUE(reader.discarding());
        // Data fed before the burst ends is lost as well, even when it starts on a real request
        // boundary.
        reader.feed(good.data(), good.size(), events);
        EXPECT_EQ(events.size(), 1u);
        EXPECT_EQ(reader.pending(), 0u) << "nothing was kept for the impossible total";

        // Reading resumes once the burst has ended, and says how much it lost.
        reader.endOfBurst(events);
        ASSERT_EQ(events.size(), 2u);
        // The count covers the 8-byte bad total, the two requests in the burst and the one fed
        // afterwards. A good request takes 33 bytes, so this is 8 + 99 = 107.
        EXPECT_EQ(events[1].error,
                  "resumed reading after discarding " + std::to_string(8 + 3 * good.size()) + " bytes");
        reader.feed(good.data(), good.size(), events);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_FALSE(events[2].rejected);
        // Once reading has resumed, a further pause has nothing to report.
        reader.endOfBurst(events);
        EXPECT_EQ(events.size(), 3u);
    }
    // The end of input also ends the discarding.
    RequestReader reader;
    std::vector<RequestReader::Event> events;
    const Bytes burst = cat({u64(1), good});
    reader.feed(burst.data(), burst.size(), events);
    reader.endOfInput(events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].error, "resumed reading after discarding " + std::to_string(8 + good.size()) + " bytes");
    EXPECT_FALSE(reader.discarding());
}

TEST(AgentRequestReader, GrowsForALargeRequestWithoutTakingItEarly)
{
    const TransferData big("/bin/echo", {std::string(100000, 'a')});
    const Bytes bytes = big.encode();
    RequestReader reader;
    std::vector<RequestReader::Event> events;
    // All but the last byte arrive, so the reader has to hold 100040 bytes without giving out a
    // request.
    reader.feed(bytes.data(), bytes.size() - 1, events);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(reader.pending(), bytes.size() - 1);
    reader.endOfBurst(events); // a pause inside a request is no boundary
    EXPECT_TRUE(events.empty());
    reader.feed(bytes.data() + bytes.size() - 1, 1, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].request.m_Arguments, big.m_Arguments);
}

TEST(AgentRequestReader, IncompleteRequestIsDroppedWhenTheWritersAreGone)
{
    const Bytes good = TransferData("/bin/true", {}).encode();
    // The cuts fall inside the total, right after it, and one byte before the end. Even 7 bytes,
    // whose total is unknown, are reported with their count.
    for (std::size_t cut : {std::size_t(7), std::size_t(8), good.size() - 1}) {
        SCOPED_TRACE(cut);
        RequestReader reader;
        std::vector<RequestReader::Event> events;
        reader.feed(good.data(), cut, events);
        EXPECT_TRUE(events.empty());
        reader.endOfInput(events);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].rejected);
        EXPECT_EQ(events[0].error, "rejected request: incomplete request of " + std::to_string(cut) +
                                       " bytes dropped after its writer closed the FIFO");
        // The next writer's request is not glued to the remains.
        reader.feed(good.data(), good.size(), events);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_FALSE(events[1].rejected);
    }
    // With nothing pending, the end of input is normal and gives no event.
    RequestReader idle;
    std::vector<RequestReader::Event> none;
    idle.endOfInput(none);
    EXPECT_TRUE(none.empty());
}

TEST(AgentTransferData, SendWritesOneWholeRequestAndReportsFailures)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const TransferData request("/bin/ls", {"-l"});
    request.send(pipeFds[1]);
    // The buffer is larger than the request, so any extra bytes sent would show in the count.
    Bytes received(100);
    const ssize_t n = ::read(pipeFds[0], received.data(), received.size());
    ASSERT_EQ(n, 41);
    received.resize(41);
    EXPECT_EQ(received, request.encode());

    // A pipe that cannot take the whole request: the failure is reported,
    // never passed off as success.
    ASSERT_EQ(::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK), 0);
    const TransferData big("/bin/echo", {std::string(1 << 20, 'b')});
    EXPECT_THROW(big.send(pipeFds[1]), std::runtime_error);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    const TransferData tooBig("/bin/echo", {std::string(kMaxRequestSize, 'c')});
    try {
        // The descriptor is invalid on purpose: an error about the limit shows that the size is
        // checked before anything is written.
        tooBig.send(-1);
        ADD_FAILURE() << "sent";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("exceeds the limit"), std::string::npos);
    }
}

} // namespace
