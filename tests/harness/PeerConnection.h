// Client side of the peer tests: where the test peer listens, and a blocking
// loopback TCP connection whose every step is bounded by a timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo::test {

// Environment variables a peer test is started with.
inline constexpr const char* kPeerDirVariable = "PORTAVO_XRDP_DIR";    // the peer's folder
inline constexpr const char* kPeerPortVariable = "PORTAVO_XRDP_PORT";  // optional override

// Outcomes of a socket step, kept apart so that a test can tell "the peer
// hung up" from "nothing arrived in time" from "the call itself failed".
enum class IoResult { Ok, Timeout, Closed, Error };
const char* toString(IoResult result);

// "key=value" lines as the peer's start writes them to run/peer.env; lines
// without '=' are skipped, a later key wins.
std::map<std::string, std::string> parsePeerSettings(std::string_view text);

// Decimal 1..65535 with nothing around it.
std::optional<std::uint16_t> parsePort(std::string_view text);

// What the running peer recorded: reads $PORTAVO_XRDP_DIR/run/peer.env.
// Empty (with the reason in *error) when the variable or the file is missing.
std::map<std::string, std::string> peerSettings(std::string* error = nullptr);
std::optional<std::string> peerSetting(const std::string& key, std::string* error = nullptr);

// The peer's port: $PORTAVO_XRDP_PORT when set (a peer started by hand),
// otherwise the port the peer's start picked and recorded.
std::optional<std::uint16_t> peerPort(std::string* error = nullptr);

// A TCP connection to 127.0.0.1 only. Not thread-safe; move-only.
class TcpClient {
public:
    using Timeout = std::chrono::milliseconds;

    TcpClient() = default;
    ~TcpClient();
    TcpClient(TcpClient&& other) noexcept;
    TcpClient& operator=(TcpClient&& other) noexcept;
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    IoResult connect(std::uint16_t port, Timeout timeout);
    IoResult sendAll(const std::uint8_t* data, std::size_t size, Timeout timeout);
    IoResult sendAll(const std::vector<std::uint8_t>& bytes, Timeout timeout)
    {
        return sendAll(bytes.data(), bytes.size(), timeout);
    }
    // Reads exactly `count` bytes into `out` (replacing its contents). On any
    // result but Ok, `out` holds what did arrive, for the failure message.
    IoResult readExact(std::size_t count, std::vector<std::uint8_t>& out, Timeout timeout);
    // Waits for the peer to end the connection; bytes that arrive first are
    // appended to `discarded`. Ok means an orderly close was seen.
    IoResult waitForClose(std::vector<std::uint8_t>& discarded, Timeout timeout);

    void close();
    bool isOpen() const { return m_fd >= 0; }
    // Why the last step did not give Ok (empty after Ok).
    const std::string& lastError() const { return m_error; }

private:
    IoResult fail(IoResult result, std::string text);

    int m_fd = -1;
    std::string m_error;
};

// "03 00 00 13 ..." for failure messages.
std::string hexBytes(const std::vector<std::uint8_t>& bytes);

}  // namespace portavo::test
