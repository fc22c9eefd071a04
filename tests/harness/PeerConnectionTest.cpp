// The peer-test client against an in-process loopback listener, so that its
// framing and failure kinds are checked without xrdp.
#include "harness/PeerConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace portavo::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// One-connection server: accepts, runs `script` on the accepted socket,
// closes it; the destructor waits for that. The port is known before the
// thread starts.
class LoopbackServer {
public:
    // Binds port 0 so that the kernel picks a free port, and listens before the thread starts, so
    // a client may connect at once and wait in the backlog. When a setup step fails, the
    // constructor returns early with port() still 0 and no thread to join.
    explicit LoopbackServer(std::function<void(int)> script)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // getsockname overwrites addr, which is how the port the kernel chose gets back here.
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 1) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this, script = std::move(script)] {
            // Bounded, so that a test that fails before connecting still ends.
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return;
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            // Runs on the server thread, so whatever the script captures by reference must outlive
            // this object, whose destructor joins that thread.
            script(fd);
            ::close(fd);
        });
    }
    ~LoopbackServer()
    {
        // The client may be done before this thread even accepted: let it
        // accept and run its script on the queued connection.
        if (m_thread.joinable())
            m_thread.join();
        // Closed only after the join, because the thread still polls and accepts on this
        // descriptor.
        if (m_listen >= 0)
            ::close(m_listen);
    }
    std::uint16_t port() const { return m_port; }

private:
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// Returns void because ASSERT_EQ needs that; a failure leaves only this helper, and the calling
// script carries on. MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a
// SIGPIPE that would end the test program.
void sendRaw(int fd, const Bytes& bytes)
{
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads until the client closes, so the server never ends first unless asked.
void drainUntilClosed(int fd)
{
    char buffer[256];
    // recv gives 0 on an orderly close and -1 on an error; either ends the loop.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

TEST(TcpClient, ReadExactTakesOnlyWhatWasAskedAcrossSegments)
{
    // Two sends of 10 and 5 bytes: reading 12 has to cross from the first into the second and
    // leave exactly 3 for the next read. The result is the same if TCP merges both sends into one
    // segment.
    LoopbackServer server([](int fd) {
        sendRaw(fd, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        sendRaw(fd, {11, 12, 13, 14, 15});
        drainUntilClosed(fd);
    });
    ASSERT_NE(server.port(), 0);
    // Declared after the server and so destroyed before it: the server's join waits for
    // drainUntilClosed, which returns only once the connection ends.
    TcpClient client;
    ASSERT_EQ(client.connect(server.port(), 2s), IoResult::Ok) << client.lastError();
    Bytes first, second;
    ASSERT_EQ(client.readExact(12, first, 2s), IoResult::Ok) << client.lastError();
    EXPECT_EQ(first, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    ASSERT_EQ(client.readExact(3, second, 2s), IoResult::Ok) << client.lastError();
    EXPECT_EQ(second, (Bytes{13, 14, 15}));
}

TEST(TcpClient, SendAllDeliversEveryByte)
{
    // Lives outside the inner block because the server thread appends to it; it may be compared
    // only after the join at the end of that block.
    Bytes received;
    // 1 MiB, far more than the server's 64 KiB buffer takes in one recv. The values i * 7 modulo
    // 256 repeat only every 256 bytes (index 37 gives 259, stored as 3), so most lost or shifted
    // pieces show up in the comparison.
    Bytes payload(1 << 20);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    {
        LoopbackServer server([&received](int fd) {
            std::uint8_t buffer[65536];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                received.insert(received.end(), buffer, buffer + n);
        });
        TcpClient client;
        ASSERT_EQ(client.connect(server.port(), 2s), IoResult::Ok) << client.lastError();
        ASSERT_EQ(client.sendAll(payload, 10s), IoResult::Ok) << client.lastError();
        // Gives the server's recv loop its end of stream; the bytes already sent are still
        // delivered first.
        client.close();
    }  // joins the server thread
    EXPECT_EQ(received, payload);
}

TEST(TcpClient, EarlyCloseIsReportedWithThePartialBytes)
{
    // The script returns right after 3 bytes and the server then closes the socket, so a read of 8
    // meets the end of the stream partway.
    LoopbackServer server([](int fd) { sendRaw(fd, {0x03, 0x00, 0x00}); });
    TcpClient client;
    ASSERT_EQ(client.connect(server.port(), 2s), IoResult::Ok) << client.lastError();
    Bytes got;
    EXPECT_EQ(client.readExact(8, got, 2s), IoResult::Closed);
    EXPECT_EQ(got, (Bytes{0x03, 0x00, 0x00}));
    EXPECT_NE(client.lastError().find("3 of 8"), std::string::npos) << client.lastError();
}

TEST(TcpClient, SilentPeerTimesOutWithinTheBound)
{
    LoopbackServer server(drainUntilClosed);
    TcpClient client;
    ASSERT_EQ(client.connect(server.port(), 2s), IoResult::Ok) << client.lastError();
    Bytes got;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readExact(1, got, 100ms), IoResult::Timeout);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 5s);  // a failure guard only: it must not hang
    EXPECT_TRUE(got.empty());
    // Ends the server's drain loop, which the server's destructor waits for.
    client.close();
}

TEST(TcpClient, WaitForCloseCollectsTrailingBytes)
{
    LoopbackServer server([](int fd) { sendRaw(fd, {0x03, 0x00, 0x00, 0x09, 0x02, 0xf0, 0x80, 0x21, 0x80}); });
    TcpClient client;
    ASSERT_EQ(client.connect(server.port(), 2s), IoResult::Ok) << client.lastError();
    Bytes tail;
    EXPECT_EQ(client.waitForClose(tail, 2s), IoResult::Ok) << client.lastError();
    EXPECT_EQ(tail.size(), 9u);
}

TEST(TcpClient, RefusedPortAndClosedClientAreErrors)
{
    // A bound but never listening socket: its port refuses connections.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Fetches the port the kernel assigned. The descriptor stays open until after the connect
    // attempt, so that no other process can be given that port and start listening on it.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    TcpClient client;
    EXPECT_EQ(client.connect(ntohs(addr.sin_port), 2s), IoResult::Error);
    EXPECT_NE(client.lastError().find("refused"), std::string::npos) << client.lastError();
    EXPECT_FALSE(client.isOpen());
    ::close(fd);

    Bytes got;
    // After the failed connect there is no open socket, so both calls must report Error, not
    // Timeout.
    EXPECT_EQ(client.readExact(1, got, 10ms), IoResult::Error);
    EXPECT_EQ(client.sendAll(Bytes{1}, 10ms), IoResult::Error);
}

TEST(PeerSettings, PortTextIsStrict)
{
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    // Leading zeros pass, while signs, spaces and trailing letters do not. The values above 65535
    // guard against 16-bit wrapping: 123456 would otherwise turn into the plausible port 57920.
    const Case cases[] = {
        {"3389", 3389}, {"1", 1}, {"65535", 65535}, {"00080", 80},
        {"", std::nullopt}, {"0", std::nullopt}, {"65536", std::nullopt}, {"123456", std::nullopt},
        {"-1", std::nullopt}, {" 80", std::nullopt}, {"80 ", std::nullopt}, {"8o", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsePort(c.text), c.port) << "'" << c.text << "'";
}

TEST(PeerSettings, RecordLinesParse)
{
    auto settings = parsePeerSettings("port=21377\r\npassword=a=b\nnoequals\n=x\nport=21378\nempty=\n");
    EXPECT_EQ(settings.at("port"), "21378");      // the later line wins
    EXPECT_EQ(settings.at("password"), "a=b");    // only the first '=' splits
    EXPECT_EQ(settings.at("empty"), "");
    EXPECT_EQ(settings.count("noequals"), 0u);
    // Just port, password and empty remain, so "=x" with its empty key adds no entry either.
    EXPECT_EQ(settings.size(), 3u);
}

TEST(PeerSettings, PortComesFromOverrideOrTheRecord)
{
    namespace fs = std::filesystem;
    // The process id keeps test programs running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("portavo-peer-settings-" + std::to_string(::getpid()));
    fs::create_directories(dir / "run");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before peerPort reads it.
    std::ofstream(dir / "run" / "peer.env") << "host=127.0.0.1\nport=24680\ncrypt_level=fips\n";

    ::unsetenv(kPeerPortVariable);
    ::unsetenv(kPeerDirVariable);
    std::string error;
    EXPECT_FALSE(peerPort(&error));
    EXPECT_NE(error.find(kPeerDirVariable), std::string::npos) << error;

    ::setenv(kPeerDirVariable, dir.c_str(), 1);
    EXPECT_EQ(peerPort(&error), 24680);
    EXPECT_EQ(peerSetting("crypt_level"), "fips");
    EXPECT_FALSE(peerSetting("user", &error));
    EXPECT_NE(error.find("user"), std::string::npos) << error;

    ::setenv(kPeerPortVariable, "33890", 1);
    // The override wins although the folder variable still leads to a record with 24680.
    EXPECT_EQ(peerPort(), 33890);
    ::setenv(kPeerPortVariable, "33890x", 1);
    // A malformed override is an error; it must not fall back to the port in the record.
    EXPECT_FALSE(peerPort(&error));
    EXPECT_NE(error.find("33890x"), std::string::npos) << error;

    ::unsetenv(kPeerPortVariable);
    // The folder variable stays set, so the lookup now fails on the missing file and not on the
    // variable. It also shows that the 24680 read earlier is not remembered.
    fs::remove_all(dir);
    EXPECT_FALSE(peerPort(&error));
    EXPECT_NE(error.find("peer.env"), std::string::npos) << error;
    ::unsetenv(kPeerDirVariable);
}

}  // namespace
}  // namespace portavo::test
