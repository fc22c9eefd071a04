// The secured setup download against real HTTPS servers on loopback, the
// reading of its JSON replies and the per-setting merge.

#include "settings/Downloader.h"
#include "settings/FerrowfileDownloader.h"
#include "settings/RdpSetup.h"
#include "settings/SecuredDownloader.h"
#include "settings/SecuredSetupStep.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <ostream>

// Lets googletest print a QString as quoted text when a comparison fails. It is found by
// argument-dependent lookup, so it has to stay in the global namespace with QString and cannot
// move into the unnamed namespace below.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Returns the one QCoreApplication a process may have, taking over an existing instance or
// creating one on the first call. Tests that use timers, processes or sockets need it to exist
// first.
QCoreApplication* app()
{
    // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // have to be static and not locals of the first call.
    static int argc = 1;
    static char name[] = "settings_secured_download_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                      : new QCoreApplication(argc, argv);
    return instance;
}

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
struct TestCert {
    QSslCertificate cert;
    QSslKey key;
};

// Runs openssl to write a key and a certificate into `dir` and reads both back. The stem keeps
// several pairs apart in one directory. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value, so after a failure the caller still gets a TestCert, possibly
// with null members.
TestCert makeCert(const QTemporaryDir& dir, const QString& stem)
{
    const QString keyPath = dir.filePath(stem + QStringLiteral(".key"));
    const QString certPath = dir.filePath(stem + QStringLiteral(".pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    EXPECT_TRUE(openssl.waitForFinished(30000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    TestCert out;
    QFile c(certPath), k(keyPath);
    EXPECT_TRUE(c.open(QIODevice::ReadOnly));
    EXPECT_TRUE(k.open(QIODevice::ReadOnly));
    out.cert = QSslCertificate(c.readAll(), QSsl::Pem);
    // QSslKey does not detect the algorithm here; `QSsl::Ec` has to agree with the `-newkey ec`
    // argument above or the key comes back null.
    out.key = QSslKey(k.readAll(), QSsl::Ec, QSsl::Pem);
    EXPECT_FALSE(out.cert.isNull());
    EXPECT_FALSE(out.key.isNull());
    return out;
}

// A canned reply of the test web tier.
struct Route {
    int status = 200;
    QByteArray body;
    // Inserted as it stands just before the blank line that ends the headers, so a non-empty value
    // has to end in "\r\n".
    QByteArray extraHeaders; // e.g. "Location: ...\r\n"
    bool silent = false;     // accept the request and never answer
};

// A small HTTP(S) server on 127.0.0.1 running on its own thread, since the
// step blocks the thread that calls it.
class WebTier : public QThread {
public:
    // With a certificate it speaks HTTPS.
    explicit WebTier(const TestCert* cert = nullptr) : m_cert(cert) {}
    ~WebTier() override
    {
        // Ends the event loop in run() and joins the thread before the members go away, since the
        // server thread still uses the routes, the mutex and the request list. If begin() was
        // never called, wait() returns at once.
        quit();
        wait();
    }

    // Routes match the path without its query, or "*" for any path.
    void route(const QString& path, Route r) { m_routes.insert(path, std::move(r)); }

    // Starts the thread and blocks until run() has published its port, so a client may connect as
    // soon as this returns. Call it once per object, because a second get_future() on the same
    // promise throws.
    quint16 begin()
    {
        std::future<quint16> port = m_port.get_future();
        start();
        return port.get();
    }

    QStringList requests() const
    {
        // The server thread appends while the test reads, so the list is copied under the lock.
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

    // Valid only after begin(), because the port is 0 until run() has started listening. The
    // scheme follows from whether a certificate was given.
    QString base() const { return QStringLiteral("%1://127.0.0.1:%2").arg(m_cert ? "https" : "http").arg(m_listenPort); }

protected:
    void run() override
    {
        // The server is created here and not in the constructor so that it belongs to the new
        // thread, whose event loop then handles its connections. Port 0 lets the system pick a
        // free port.
        Server server(this);
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        m_listenPort = server.serverPort();
        // Published only after listen() and after m_listenPort is written; the future in begin()
        // therefore also makes m_listenPort visible to the test's thread.
        m_port.set_value(m_listenPort);
        exec();
    }

private:
    class Server : public QTcpServer {
    public:
        explicit Server(WebTier* owner) : m_owner(owner) {}

    protected:
        // Takes the raw descriptor instead of letting QTcpServer build a plain QTcpSocket, because
        // serve() needs a QSslSocket that can start a TLS handshake.
        void incomingConnection(qintptr descriptor) override { m_owner->serve(this, descriptor); }

    private:
        WebTier* m_owner;
    };

    // Runs on the server thread for each connection. The socket is a child of the server, so one
    // that is still open, such as that of a silent route, is deleted when run() ends.
    void serve(QObject* parent, qintptr descriptor)
    {
        auto* socket = new QSslSocket(parent);
        socket->setSocketDescriptor(descriptor);
        // Shared with the lambda below so that the bytes received so far survive between readyRead
        // signals; it is freed along with the connection.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer]() {
            buffer->append(socket->readAll());
            // A request may arrive in pieces, so nothing is answered until the blank line after
            // the headers is in the buffer. Request bodies are not read.
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The first line has the form "GET /path?query HTTP/1.1", so splitting at spaces puts
            // the target at index 1. A line without a space gives an empty target.
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QString target = requestLine.size() > 1 ? QString::fromLatin1(requestLine.at(1)) : QString();
            {
                // Recorded before the route is looked up, so requests that end in a 404 or in
                // silence are counted too. The query is kept for the tests to check.
                QMutexLocker lock(&m_mutex);
                m_requests.append(target);
            }
            const QString path = target.section(QLatin1Char('?'), 0, 0);
            // An exact path wins over "*". With neither present the reply is a 404 with an empty
            // JSON object.
            const auto it = m_routes.contains(path) ? m_routes.constFind(path) : m_routes.constFind(QStringLiteral("*"));
            Route r = it == m_routes.constEnd() ? Route{404, QByteArray("{}"), {}, false} : *it;
            if (r.silent)
                return;
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(r.status) + (r.status < 300 ? " OK" : " Other")
                + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(r.body.size())
                + "\r\nConnection: close\r\n" + r.extraHeaders + "\r\n" + r.body;
            socket->write(reply);
            // Closes only after the pending reply has been written, which matches the "Connection:
            // close" header. An abort() here could lose the reply.
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // A client that refuses the certificate closes the socket.
        QObject::connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket,
                         [socket](const QList<QSslError>&) { socket->abort(); });
        // The certificate and key have to be set before the handshake starts. Without a
        // certificate the socket stays unencrypted and the same handler serves plain HTTP.
        if (m_cert) {
            socket->setLocalCertificate(m_cert->cert);
            socket->setPrivateKey(m_cert->key);
            socket->startServerEncryption();
        }
    }

    // Not owned; it has to outlive the server thread. Null selects plain HTTP.
    const TestCert* m_cert;
    // Read by the server thread without a lock, so add the routes before begin() and leave them
    // alone afterwards.
    QMap<QString, Route> m_routes;
    mutable QMutex m_mutex;
    QStringList m_requests;
    std::promise<quint16> m_port;
    quint16 m_listenPort = 0;
};

// The step asks for the property path first and the setup path second. Routes are registered under
// these strings without the query.
const char kPropertyPath[] = "/CorvanVostra/action/GetSecuredFerrowFilePropertyInfo";
const char kSetupPath[] = "/CorvanVostra/action/GetSecuredFerrowFile";

// The property reply of the worked example.
const QByteArray kProperties = R"({"DATA":{"PropertyBehavior":{
    "desktopwidth":"settableByClient","full address":"hideFromClient","username":"readOnlyInClient"}}})";
// In this raw string the "\r\n" are JSON escapes, which become real line breaks only when the
// reply is parsed. `audiomode` has no entry in kProperties, which is why it is missing from
// kMerged.
const QByteArray kSecured =
    R"({"DATA":{"FerrowFile":"desktopwidth:i:1024\r\nfull address:s:host1\r\nusername:s:alice\r\naudiomode:i:0\r\n"}})";

// The BrokerData5 line supplies the connection id, conn-42, that the setup request carries. The
// empty username shows that a read-only setting is filled from the server.
const QStringList kClientLines = {QStringLiteral("desktopwidth:i:1280"), QStringLiteral("full address:s:host9"),
                                  QStringLiteral("username:s:"), QStringLiteral("keyboardhook:i:1"),
                                  QStringLiteral("BrokerData5:s:conn-42")};
// desktopwidth is settable by the client, so 1280 beats the server's 1024. full address is hidden
// and username read-only, so host1 and alice come from the server. The two client lines without a
// property follow unchanged.
const QStringList kMerged = {QStringLiteral("desktopwidth:i:1280"), QStringLiteral("full address:s:host1"),
                             QStringLiteral("username:s:alice"), QStringLiteral("keyboardhook:i:1"),
                             QStringLiteral("BrokerData5:s:conn-42")};

void serveExample(WebTier& tier)
{
    tier.route(QString::fromLatin1(kPropertyPath), Route{200, kProperties, {}, false});
    tier.route(QString::fromLatin1(kSetupPath), Route{200, kSecured, {}, false});
}

// Every log message, from whichever thread writes it.
class LogCapture {
public:
    LogCapture()
    {
        // Set before the handler is installed, so the first message already has a list to go to.
        // The pointer is static, so only one capture may be alive at a time.
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QString all() const
    {
        QMutexLocker lock(&s_mutex);
        return m_lines.join(QLatin1Char('\n'));
    }

private:
    // Qt accepts only a plain function pointer, so the handler reaches the current capture through
    // statics. It does not pass messages on to the previous handler, so they are not printed while
    // a capture is alive.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&s_mutex);
        if (s_lines)
            s_lines->append(message);
    }
    QStringList m_lines;
    QtMessageHandler m_previous;
    static QMutex s_mutex;
    static QStringList* s_lines;
};
QMutex LogCapture::s_mutex;
QStringList* LogCapture::s_lines = nullptr;

// The certificates are shared by the whole suite because making them runs openssl; the server-list
// directory is new for each test.
class SecuredDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        app();
        s_dir = new QTemporaryDir();
        // Both pairs are made in the same way. What sets them apart is that step() hands only
        // s_trusted to the downloader.
        s_trusted = new TestCert(makeCert(*s_dir, QStringLiteral("trusted")));
        s_untrusted = new TestCert(makeCert(*s_dir, QStringLiteral("untrusted")));
    }
    static void TearDownTestSuite()
    {
        delete s_trusted;
        delete s_untrusted;
        delete s_dir;
    }

    // The server-list file naming `urls`.
    QString writeServerList(const QString& urls)
    {
        // Each call overwrites the same file. The URLs are escaped so that characters such as "&"
        // leave the XML well formed, and the QFile destructor flushes the text before the path is
        // used by the caller.
        const QString path = m_dir.filePath(QStringLiteral("PortavoConfig.xml"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("<?xml version=\"1.0\"?>\n<Config><General><WebServerAddressList>" + urls.toHtmlEscaped().toUtf8()
                + "</WebServerAddressList></General></Config>\n");
        return path;
    }

    SecuredSetupStep step(const QString& urls)
    {
        SecuredSetupStep::Options options;
        options.serverListPath = writeServerList(urls);
        options.extraTrustedCertificates = {s_trusted->cert};
        return SecuredSetupStep(options);
    }

    // A port on which nothing listens.
    static quint16 closedPort()
    {
        // Binds a port chosen by the system and releases it again, which gives a number where a
        // connection is refused.
        QTcpServer probe;
        probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    QTemporaryDir m_dir;
    static QTemporaryDir* s_dir;
    static TestCert* s_trusted;
    static TestCert* s_untrusted;
};
QTemporaryDir* SecuredDownloadTest::s_dir = nullptr;
TestCert* SecuredDownloadTest::s_trusted = nullptr;
TestCert* SecuredDownloadTest::s_untrusted = nullptr;

TEST_F(SecuredDownloadTest, MergesTheWorkedExampleOverHttps)
{
    WebTier tier(s_trusted);
    serveExample(tier);
    tier.begin();
    QStringList merged;
    EXPECT_TRUE(step(tier.base()).fetchAndMerge(kClientLines, 5, false, merged));
    EXPECT_EQ(merged, kMerged);
    const QStringList requests = tier.requests();
    // An ASSERT, because the next lines index into the list.
    ASSERT_EQ(requests.size(), 2);
    // The full targets are compared to pin the order and the queries: the connection id goes out
    // with the setup request and not with the property request.
    EXPECT_EQ(requests.at(0), QString::fromLatin1(kPropertyPath) + QStringLiteral("?requestVersion=1.0"));
    EXPECT_EQ(requests.at(1),
              QString::fromLatin1(kSetupPath) + QStringLiteral("?requestVersion=1.0&connectionId=conn-42"));
}

TEST_F(SecuredDownloadTest, SetupParserLoadsTheMergedLines)
{
    WebTier tier(s_trusted);
    serveExample(tier);
    tier.begin();
    RdpSetup setup;
    setup.setSecuredDownload(std::make_shared<SecuredSetupStep>(step(tier.base())));
    EXPECT_TRUE(setup.loadData(kClientLines.join(QStringLiteral("\r\n")).toUtf8(), 5, false));
    // loadData() returning true would not show that the download took place; the two requests do.
    EXPECT_EQ(tier.requests().size(), 2);
}

TEST_F(SecuredDownloadTest, ConnectionIdIsPercentEncoded)
{
    WebTier tier(s_trusted);
    serveExample(tier);
    tier.begin();
    QStringList lines = kClientLines;
    // The last client line is the BrokerData5 one. Its space has to arrive as %20 and its slash as
    // %2F, or the id would break the request line or the query.
    lines.last() = QStringLiteral("BrokerData5:s:a b/c");
    QStringList merged;
    EXPECT_TRUE(step(tier.base()).fetchAndMerge(lines, 5, false, merged));
    ASSERT_EQ(tier.requests().size(), 2);
    EXPECT_TRUE(tier.requests().at(1).endsWith(QStringLiteral("&connectionId=a%20b%2Fc"))) << tier.requests().at(1).toStdString();
}

// Whatever order the shuffle gives, a refused URL, an empty list entry and a
// server with an untrusted certificate are passed over for the good one, and
// the setup request is served after the property request.
TEST_F(SecuredDownloadTest, FailsOverToTheUrlThatAnswers)
{
    WebTier good(s_trusted);
    serveExample(good);
    good.begin();
    WebTier untrusted(s_untrusted);
    // This server would give perfectly good replies, so only its certificate can keep the step
    // away from it.
    serveExample(untrusted);
    untrusted.begin();
    const QString refused = QStringLiteral("https://127.0.0.1:%1").arg(closedPort());
    // The trailing semicolon produces the empty list entry.
    const QString urls = refused + QLatin1Char(';') + untrusted.base() + QLatin1Char(';') + good.base() + QLatin1Char(';');
    // Repeated because the order of the URLs is shuffled on each download. Three rounds of two
    // requests make the six counted below.
    for (int round = 0; round < 3; ++round) {
        QStringList merged;
        EXPECT_TRUE(step(urls).fetchAndMerge(kClientLines, 5, false, merged));
        EXPECT_EQ(merged, kMerged);
    }
    EXPECT_EQ(good.requests().size(), 6);
    // The TLS handshake fails, so no request ever reaches the untrusted server.
    EXPECT_TRUE(untrusted.requests().isEmpty());
}

TEST_F(SecuredDownloadTest, FailingUrlsRefuseTheSetup)
{
    struct Case {
        const char* name;
        std::function<void(WebTier&)> serve;
        bool tls;
        bool trusted;
    };
    // Each row gives the step a single URL, so there is nothing to fail over to. `trusted` has no
    // effect when `tls` is false, and the "not found" row adds no route and so gets the default
    // 404.
    const std::vector<Case> cases = {
        {"untrusted certificate", serveExample, true, false},
        {"plain http answers too", serveExample, false, true}, // the positive control of the table
        {"not found", [](WebTier&) {}, true, true},
        {"server error on setup",
         [](WebTier& t) {
             t.route(QString::fromLatin1(kPropertyPath), Route{200, kProperties, {}, false});
             // The body is the valid setup, so the status 500 alone has to cause the refusal.
             t.route(QString::fromLatin1(kSetupPath), Route{500, kSecured, {}, false});
         },
         true, true},
        {"setup reply lacks the text",
         [](WebTier& t) {
             t.route(QString::fromLatin1(kPropertyPath), Route{200, kProperties, {}, false});
             t.route(QString::fromLatin1(kSetupPath), Route{200, R"({"DATA":{"FerrowFile":""}})", {}, false});
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebTier tier(c.tls ? (c.trusted ? s_trusted : s_untrusted) : nullptr);
        c.serve(tier);
        tier.begin();
        // A marker that shows a refused download leaves the caller's list as it was.
        QStringList merged = {QStringLiteral("untouched")};
        const bool ok = step(tier.base()).fetchAndMerge(kClientLines, 5, false, merged);
        // The same replies succeed over plain HTTP, so the failures in the other rows come from
        // what those rows change and not from the test server.
        if (std::string(c.name) == "plain http answers too") {
            EXPECT_TRUE(ok);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(merged, QStringList{QStringLiteral("untouched")});
    }
}

TEST_F(SecuredDownloadTest, RedirectsAreNotFollowed)
{
    WebTier target(s_trusted);
    // The target could answer fully, so a followed redirect would show up as a request there.
    serveExample(target);
    target.begin();
    WebTier redirecting(s_trusted);
    redirecting.route(QStringLiteral("*"),
                      Route{302, QByteArray(), "Location: " + target.base().toLatin1() + kPropertyPath + "\r\n", false});
    redirecting.begin();
    QStringList merged;
    EXPECT_FALSE(step(redirecting.base()).fetchAndMerge(kClientLines, 5, false, merged));
    // One request means the step gave up after the property reply and did not go on to ask for the
    // setup.
    EXPECT_EQ(redirecting.requests().size(), 1);
    EXPECT_TRUE(target.requests().isEmpty());
}

TEST_F(SecuredDownloadTest, ServerThatNeverAnswersEndsAtTheTimeout)
{
    WebTier silent(s_trusted);
    silent.route(QStringLiteral("*"), Route{200, QByteArray(), {}, true});
    silent.begin();
    QElapsedTimer clock;
    clock.start();
    QStringList merged;
    // The second argument is the timeout in seconds, here 1. The lower bound of 900 ms leaves some
    // room for timer precision, the upper one for a slow machine.
    EXPECT_FALSE(step(silent.base()).fetchAndMerge(kClientLines, 1, false, merged));
    EXPECT_GE(clock.elapsed(), 900); // ended by the timer, not by a failure
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(silent.requests().size(), 1);
}

// An event of the caller's thread that would free the session (for example
// a close of the browser's WebSocket) is not delivered while the download
// waits, only after the step has returned.
TEST_F(SecuredDownloadTest, CallerEventsWaitUntilTheStepReturns)
{
    WebTier tier(s_trusted);
    serveExample(tier);
    tier.begin();
    // Held by pointer so that the timer callback can destroy it, as a closing session would.
    auto setup = std::make_unique<RdpSetup>();
    setup->setSecuredDownload(std::make_shared<SecuredSetupStep>(step(tier.base())));
    bool closed = false;
    // Due at once, but it runs only when this thread processes events. If the step ran an event
    // loop on the caller's thread, the setup would be deleted in the middle of its own loadData().
    QTimer::singleShot(0, [&]() {
        setup.reset();
        closed = true;
    });
    EXPECT_TRUE(setup->loadData(kClientLines.join(QLatin1Char('\n')).toUtf8(), 5, false));
    EXPECT_FALSE(closed);
    // Delivers the waiting timer, which shows it had really been held back. It also has to fire
    // before the test ends, because the lambda refers to locals.
    QCoreApplication::processEvents();
    EXPECT_TRUE(closed);
}

TEST_F(SecuredDownloadTest, ContentLogHidesSecrets)
{
    WebTier tier(s_trusted);
    tier.route(QString::fromLatin1(kPropertyPath),
               Route{200, R"({"DATA":{"PropertyBehavior":{"password":"hideFromClient","username":"settableByClient"}}})",
                     {}, false});
    tier.route(QString::fromLatin1(kSetupPath),
               Route{200, R"({"DATA":{"FerrowFile":"password:s:serverS3cret\ncookie:s:choc0late\nusername:s:bob"}})",
                     {}, false});
    tier.begin();
    // Secrets appear under several names here, including the connection id, and the server's reply
    // adds a password and a cookie.
    const QStringList lines = {QStringLiteral("username:s:alice"), QStringLiteral("html password:s:clientS3cret"),
                               QStringLiteral("gwpassword:s:gwS3cret"), QStringLiteral("BrokerData5:s:brokerId77")};
    LogCapture capture;
    QStringList merged;
    // The third argument is true only in this test; it turns on logging of the content, the case
    // in which secrets could reach the log.
    ASSERT_TRUE(step(tier.base()).fetchAndMerge(lines, 5, true, merged));
    // The merged result keeps the real password; only the log hides it.
    EXPECT_TRUE(merged.contains(QStringLiteral("password:s:serverS3cret")));
    const QString log = capture.all();
    // These two checks show that the capture received messages. With an empty log the checks for
    // secrets below would pass without proving anything.
    EXPECT_TRUE(log.contains(QStringLiteral("ferrow file download succeeded")));
    EXPECT_TRUE(log.contains(QStringLiteral("Trying URL: ")));
    for (const char* secret : {"serverS3cret", "choc0late", "clientS3cret", "gwS3cret", "brokerId77"})
        EXPECT_FALSE(log.contains(QLatin1String(secret))) << secret << "\n" << log.toStdString();
}

// ---------------------------------------------------------------------------
// Reading the replies and the merge, without a network.

TEST(SecuredReply, ReadsOrRejectsEachForm)
{
    struct Case {
        const char* body;
        const char* kind;
        bool accepted;
        QStringList out;
    };
    const QStringList none;
    // The wanted key has to come first in sorted order: "Zzz" beside PropertyBehavior is accepted,
    // "Aaa" is not. Properties come out sorted by name, and the number 7 becomes an empty
    // behaviour, "a:". Setup text is split at \r\n, \r or \n without blank lines. An empty
    // property object is accepted, an empty setup text is not.
    const std::vector<Case> cases = {
        {"not json", "PropertyBehavior", false, none},
        {"[1,2]", "PropertyBehavior", false, none},
        {R"({"DATA":null})", "PropertyBehavior", false, none},
        {R"({"DATA":{}})", "PropertyBehavior", false, none},
        {R"({"DATA":"text"})", "PropertyBehavior", false, none},
        {R"({"OTHER":1})", "PropertyBehavior", false, none},
        {R"({"DATA":{"Aaa":1,"PropertyBehavior":{}}})", "PropertyBehavior", false, none},
        {R"({"DATA":{"PropertyBehavior":{},"Zzz":1}})", "PropertyBehavior", true, none},
        {R"({"DATA":{"PropertyBehavior":{"b":"x","a":7}}})", "PropertyBehavior", true,
         {QStringLiteral("a:"), QStringLiteral("b:x")}},
        {R"({"DATA":{"FerrowFile":"a:i:1\r\n\r\nb:s:x:y\rc:i:2\n"}})", "FerrowFile", true,
         {QStringLiteral("a:i:1"), QStringLiteral("b:s:x:y"), QStringLiteral("c:i:2")}},
        {R"({"DATA":{"FerrowFile":""}})", "FerrowFile", false, none},
        {R"({"DATA":{"FerrowFile":5}})", "FerrowFile", false, none},
        {R"({"DATA":{"Early":1,"FerrowFile":"a:i:1"}})", "FerrowFile", false, none},
        {R"({"DATA":{"PropertyBehavior":{}}})", "FerrowFile", false, none},
        {R"({"DATA":{"FerrowFile":"a:i:1"}})", "Other", false, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        QStringList out;
        EXPECT_EQ(readSecuredReply(QByteArray(c.body), QString::fromLatin1(c.kind), out, false), c.accepted);
        // The list is compared only for accepted replies; what a rejected one leaves in `out` is
        // not fixed by this test.
        if (c.accepted) {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(SecuredMerge, TakesEachSettingByItsBehaviour)
{
    struct Case {
        const char* name;
        QStringList properties, client, server, result;
    };
    // Builds the lists from plain literals to keep the table readable; a bare {} in a row is an
    // empty list.
    auto L = [](std::initializer_list<const char*> items) {
        QStringList out;
        for (const char* s : items)
            out.append(QString::fromUtf8(s));
        return out;
    };
    // Results list the settings named by the properties first, in property order, then the
    // remaining client lines that have a value. So hidden "user" gives "user:s:srv" ahead of
    // "username:s:bob" and "User:s:x", which it does not match. Server lines without a property
    // are dropped, as "z:i:0" is.
    const std::vector<Case> cases = {
        {"worked example",
         L({"desktopwidth:settableByClient", "full address:hideFromClient", "username:readOnlyInClient"}), kClientLines,
         L({"desktopwidth:i:1024", "full address:s:host1", "username:s:alice", "audiomode:i:0"}), kMerged},
        {"empty property list keeps client lines with a value",
         {}, L({"a:i:1", "b:s:", "c:i:3"}), L({"b:s:srv"}), L({"a:i:1", "c:i:3"})},
        {"hidden setting missing on the server is left out", L({"full address:hideFromClient"}),
         L({"full address:s:host9", "x:i:1"}), {}, L({"x:i:1"})},
        {"numeric or empty behaviour is client-settable", L({"a:", "b:settableByClient"}), L({"a:i:1", "b:i:2"}),
         L({"a:i:9", "b:i:9"}), L({"a:i:1", "b:i:2"})},
        {"empty client value without server line is dropped", L({"a:settableByClient"}), L({"a:s:"}), {}, {}},
        {"value holding a colon is kept whole", L({"full address:settableByClient"}),
         L({"full address:s:host:3390"}), L({"full address:s:other"}), L({"full address:s:host:3390"})},
        {"setting only on the server", L({"a:settableByClient"}), {}, L({"a:i:5", "z:i:0"}), L({"a:i:5"})},
        {"malformed property entry is skipped", L({"a", "b:c:d", "e:settableByClient"}), L({"e:i:1"}), {},
         L({"e:i:1"})},
        {"name is matched whole and case-sensitively", L({"user:hideFromClient"}),
         L({"username:s:bob", "User:s:x"}), L({"user:s:srv"}), L({"user:s:srv", "username:s:bob", "User:s:x"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mergeSecuredSetup(c.properties, c.client, c.server, false), c.result);
    }
}

TEST(SecuredServerList, ReadsTheFirstElement)
{
    QTemporaryDir dir;
    struct Case {
        const char* content;
        QString expected;
    };
    // The first row expects the element that comes first in the document, although the second one
    // is nested less deeply. An element that is never closed gives an empty string, as do a
    // missing element and empty content.
    const std::vector<Case> cases = {
        {"<a><b><WebServerAddressList>https://x;https://y;</WebServerAddressList></b>"
         "<WebServerAddressList>https://z</WebServerAddressList></a>",
         QStringLiteral("https://x;https://y;")},
        {"<a><Other>https://x</Other></a>", QString()},
        {"<a><WebServerAddressList>", QString()},
        {"", QString()},
    };
    FerrowfileDownloader download(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const QString path = dir.filePath(QStringLiteral("list.xml"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        // Closed before reading, since the text may otherwise still sit in the QFile buffer.
        f.close();
        EXPECT_EQ(download.ReadServerListFromFile(path, "WebServerAddressList"), c.expected);
    }
    // A file that does not exist gives the same empty result as one without the element.
    EXPECT_EQ(download.ReadServerListFromFile(dir.filePath(QStringLiteral("missing.xml")), "WebServerAddressList"),
              QString());
}

TEST(SecuredServerList, ShuffleKeepsEveryEntry)
{
    app();
    Downloader downloader(nullptr, nullptr);
    downloader.arrangeList(QStringLiteral("https://a;https://b;"));
    // Sorted because the shuffle makes the order unpredictable. Two URLs with a trailing semicolon
    // make three entries, and the empty one sorts first.
    QStringList sorted = downloader.urlList();
    sorted.sort();
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(sorted, (QStringList{QString(), QStringLiteral("https://a"), QStringLiteral("https://b")}));
}

TEST(SecuredStep, TextWithoutOneConnectionIdIsNotDownloaded)
{
    app();
    // RdpSetup processes such texts as they stand and never calls the step;
    // called anyway, the step refuses without touching the network.
    SecuredSetupStep::Options options;
    options.serverListPath = QStringLiteral("/nonexistent/list.xml");
    SecuredSetupStep step(options);
    QStringList merged;
    // The first text has a BrokerData5 line with an empty id, the second has two such lines, so
    // neither yields exactly one id.
    EXPECT_FALSE(step.fetchAndMerge({QStringLiteral("BrokerData5:s:")}, 5, false, merged));
    EXPECT_FALSE(step.fetchAndMerge({QStringLiteral("BrokerData5:s:a"), QStringLiteral("x BrokerData5:s:b")}, 5,
                                    false, merged));
    RdpSetup setup;
    // This setup was given no step, and a text with two ids still loads.
    EXPECT_TRUE(setup.loadData("BrokerData5:s:a\nBrokerData5:s:b\n", 5, false));
}

} // namespace
