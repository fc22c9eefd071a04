// The receive loop's nesting guard belongs to one session: a call into a
// session's PDU loop from inside that loop returns at once, while another
// session's loop, on another thread or inside the first one's, runs its
// PDUs. Two sessions with real RDP cores in the active state take the
// host's bytes from their receive buffers; a channel manager whose check
// after each PDU holds the first session's loop open lets the test act
// while that loop is running, with latches instead of waits on time.

#include "SessionProgram.h"
#include "SessionTestSupport.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "session/HostConnection.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using session_program::app;

// A one-way latch: set once, waited for by anyone.
class Latch {
public:
    void set()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_set = true;
        }
        m_changed.notify_all();
    }
    // True once set; false if `bound` ran out first (a fault, never the
    // pace of the test).
    bool wait(std::chrono::seconds bound = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

// A channel manager that counts the loop's checks; the first check after
// `hold` is set runs it (once), inside the loop.
class HoldingChannels : public ChannelsStandIn {
public:
    bool rdpc_channels_check_fds() override
    {
        ++checks;
        std::function<void()> run;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            run.swap(hold);
        }
        if (run)
            run();
        return true;
    }
    void setHold(std::function<void()> f)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        hold = std::move(f);
    }

    std::atomic<int> checks{0};

private:
    std::mutex m_mutex;
    std::function<void()> hold;
};

// A fast-path Synchronize update (MS-RDPBCGR 2.2.9.1.2, 2.2.9.1.2.1.3):
// fpOutputHeader 0, length 5, updateHeader 3, size 0.
const QByteArray kSynchronize("\x00\x05\x03\x00\x00", 5);

// One session of its own state machine, its core active, its channel
// manager a HoldingChannels.
struct ActiveSession {
    std::shared_ptr<SessionStateMachine> machine;
    std::shared_ptr<HoldingChannels> channels;

    RdpSession& rdp() const { return *machine->session(); }
    std::shared_ptr<rdpContext> context() const { return rdp().context(); }
    SocketWrapper& socket() const { return *rdp().hostConnection().mainSocket(); }
    int buffered() const { return socket().receiveBuffer().count(); }
    void hostSends(const QByteArray& bytes) const
    {
        ASSERT_EQ(socket().appendReceived(bytes.constData(), bytes.size()), bytes.size());
    }
    // One turn of the PDU loop for one PDU's bytes.
    bool turn() const { return rdp().hostConnection().qt_thread_func(context(), kSynchronize.size()); }
};

class ReceiveGuardTest : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
    }

    ActiveSession makeActive(const QString& host)
    {
        ActiveSession a;
        auto made = std::make_shared<std::shared_ptr<HoldingChannels>>();
        RdpSessionServices services;
        services.channels.makeChannels = [made](SessionChannelsView) -> std::shared_ptr<IRdpChannels> {
            *made = std::make_shared<HoldingChannels>();
            return *made;
        };
        a.machine = makeMachine(services);
        EXPECT_TRUE(a.rdp().createContext(connectionArguments({QStringLiteral("/v:") + host})));
        a.channels = *made;
        const std::shared_ptr<rdpContext> context = a.context();
        EXPECT_TRUE(context && context->rdp() && a.channels);
        if (!context || !context->rdp())
            return a;
        rdpRdp& engine = *context->rdp();
        engine.rdp_set_blocking_mode(false);
        engine.rdp_install_routes(engine.rdp_default_routes());
        engine.SetConnectionState(CS_ACTIVE);
        return a;
    }
};

enum class Where { OtherThread, InsideTheFirstLoop };

struct GuardCase {
    const char* name;
    Where second;
};

void PrintTo(const GuardCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReceiveGuardCases : public ReceiveGuardTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(ReceiveGuardCases, TwoSessionsBothProgressWhileOneIsInsideItsLoop)
{
    ActiveSession first = makeActive(QStringLiteral("host1"));
    ActiveSession second = makeActive(QStringLiteral("host2"));
    ASSERT_TRUE(first.channels && second.channels);

    // Each core takes a lone PDU (the path works before the guard matters).
    first.hostSends(kSynchronize);
    ASSERT_TRUE(first.turn());
    ASSERT_EQ(first.buffered(), 0);
    ASSERT_EQ(first.channels->checks.load(), 2) << "checked after the PDU and at the end of the turn";

    first.hostSends(kSynchronize + kSynchronize);
    second.hostSends(kSynchronize);

    Latch inside;
    Latch release;
    bool nestedAnswer = false;
    int bufferedAfterNested = -1;
    bool secondAnswer = false;
    int secondBuffered = -1;
    const int secondChecksBefore = second.channels->checks.load();

    first.channels->setHold([&] {
        // The same session, called again from inside its own loop: refused
        // at once, its next PDU left for the running turn's caller.
        nestedAnswer = first.turn();
        bufferedAfterNested = first.buffered();
        if (GetParam().second == Where::InsideTheFirstLoop) {
            secondAnswer = second.turn();
            secondBuffered = second.buffered();
        }
        inside.set();
        release.wait();
    });

    bool firstAnswer = false;
    std::thread loop([&] { firstAnswer = first.turn(); });
    const bool reachedInside = inside.wait();
    if (reachedInside && GetParam().second == Where::OtherThread) {
        // The first session's loop is held open on its thread right now.
        secondAnswer = second.turn();
        secondBuffered = second.buffered();
    }
    release.set();
    loop.join();
    ASSERT_TRUE(reachedInside) << "the first session's loop never checked its channels";

    EXPECT_TRUE(nestedAnswer);
    EXPECT_EQ(bufferedAfterNested, kSynchronize.size()) << "a nested call into the same loop took a PDU";

    EXPECT_TRUE(secondAnswer);
    EXPECT_EQ(secondBuffered, 0) << "the other session's loop was turned away by the first one's";
    EXPECT_EQ(second.channels->checks.load(), secondChecksBefore + 2);

    EXPECT_TRUE(firstAnswer);
    EXPECT_EQ(first.buffered(), kSynchronize.size()) << "one PDU per turn of one PDU's bytes";
    // The guard is down again once the loop has left: the next turn runs.
    EXPECT_TRUE(first.turn());
    EXPECT_EQ(first.buffered(), 0);
}

INSTANTIATE_TEST_SUITE_P(Guard, ReceiveGuardCases,
                         ::testing::Values(GuardCase{"OnAnotherThread", Where::OtherThread},
                                           GuardCase{"InsideTheFirstLoopOnItsThread", Where::InsideTheFirstLoop}),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

} // namespace
