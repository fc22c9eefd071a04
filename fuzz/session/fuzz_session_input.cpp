// Browser input instructions through the real browser session (its
// instruction table and RdpApi::UserInput), the RDP session with its keyboard
// mapper and the real RDP core's input senders. The first byte picks the
// keyboard layout; then records of four bytes: an operation and three
// argument bytes. Operations: an exact scancode (flags by the first byte,
// code), a browser key code with its location, a typed character, a
// pointer move, a button, the browser's synchronize, a focus-in. The core's
// output goes to a recording layer below the main socket layer.
//
// Invariants: typing leaves no key newly held and every modifier as it was;
// once the browser released every key it pressed, no key is held at the host.
//
// The session of each layout is kept from input to input: every input ends
// with no key held (the second invariant), which is where the next one
// starts. It is made anew every 32 inputs, and for every input with
// PORTAVO_FUZZ_FRESH_SESSION set (a crash input then runs exactly as from
// the start).

#include "SessionFakes.h"

#include "gateway/session/PortavoSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "session/HostConnection.h"
#include "session/RdpSession.h"
#include "session/SessionStateMachine.h"
#include "shell/ServerConfiguration.h"
#include "shell/Translations.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

class RecordingLayer : public IComLayer {
public:
    RecordingLayer() : IComLayer(QStringLiteral("recording")) {}
    int Send(const QByteArray& data) override
    {
        bytes += data.size();
        return data.size();
    }
    bool DataReceived(const QByteArray&) override { return true; }
    void LowerLayerConnected() override {}
    qint64 bytes = 0;
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void send(PortavoSession& browser, const char* group, const char* verb, const QJsonArray& args)
{
    const QJsonArray instruction{QString::fromLatin1(group), QString::fromLatin1(verb), args};
    browser.processJSON(QJsonDocument(instruction).toJson(QJsonDocument::Compact));
}

using Table = std::array<bool, 256>;

Table pressed(const RdpSession& session)
{
    Table t{};
    for (int sc = 0; sc < 256; ++sc)
        t[size_t(sc)] = session.input().is_remote_key_pressed(static_cast<unsigned char>(sc));
    return t;
}

const unsigned kLayouts[] = {0x409, 0x407, 0x40C, 0x419, 0x411, 0x410, 0x40A, 0x809, 0x41D, 0x415};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_session_input";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    const QString path = dir.filePath(QStringLiteral("server.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write("[General]\nManagedModeOnly=false\nLocaleChangeWaitMs=0\n");
    file.close();
    ServerConfiguration::SetFilename(path);
    LanguageTranslation::activeLanguageTranslation().loadTranslations(true);
    qInstallMessageHandler(quiet);
    return 0;
}

namespace {

// One browser session of a layout, taken to the connected state with the
// recording layer under its main socket.
struct Kept {
    std::shared_ptr<PortavoSession> browser;
    std::shared_ptr<RdpSession> session;
    std::unique_ptr<RecordingLayer> recorder;
    int inputs = 0;

    ~Kept()
    {
        if (recorder) {
            recorder->RemoveComLayer();
            recorder->unlink();
        }
    }
};

constexpr int kInputsPerSession = 32;

std::unique_ptr<Kept> makeSession(unsigned layout)
{
    auto log = std::make_shared<sessiontest::SocketLog>();
    SessionServices gateway;
    gateway.makeStateMachine = [](std::shared_ptr<PortavoSession> s) -> std::shared_ptr<ISessionLifecycle> {
        return std::make_shared<SessionStateMachine>(s->browserSide(), RdpSessionServices{});
    };
    auto socket = std::make_unique<sessiontest::FakeSocket>(log);
    sessiontest::FakeSocket* fake = socket.get();
    auto browser = std::make_shared<PortavoSession>(std::move(socket), gateway);
    fake->session = browser.get();
    browser->init();
    send(*browser, "p", "h", {QStringLiteral("Nimbrel"), 8, 0, 0, 0, QStringLiteral("Mozilla/5.0 (X11)"), 0, 0,
                              QString()});
    // A small window: the session's screen image of the desktop size is
    // made and cleared for every run, and input needs no picture (a full
    // screen of 1024 x 768 took a third of each run).
    send(*browser, "c", "c",
         {QStringLiteral("full address:s:127.0.0.1:1\nusername:s:bob\nkbd:x:%1\n"
                         "screen mode id:i:1\ndesktopwidth:i:200\ndesktopheight:i:200\n")
              .arg(layout, 0, 16)});
    auto& machine = static_cast<SessionStateMachine&>(*browser->stateMachine());
    std::shared_ptr<RdpSession> session = machine.session();
    if (machine.isCancelled() || !session || !session->context() || !session->context()->rdp())
        return nullptr;
    rdpRdp* engine = session->context()->rdp();
    if (!engine->routesInstalled())
        engine->rdp_install_routes(engine->rdp_default_routes());
    engine->registerInputCallbacks();
    auto kept = std::make_unique<Kept>();
    kept->recorder = std::make_unique<RecordingLayer>();
    kept->recorder->AddBelowComLayer(session->hostConnection().mainSocket());
    session->input().setSleep([](int) {});
    session->record().connectionState = SessionConnectionRecord::Connected;
    session->record().browserReported = true;
    kept->browser = browser;
    kept->session = session;
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static const bool fresh = std::getenv("PORTAVO_FUZZ_FRESH_SESSION") != nullptr;
    constexpr size_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];
    static std::unique_ptr<Kept> sessions[kLayoutCount];
    std::unique_ptr<Kept>& kept = sessions[data[0] % kLayoutCount];
    if (kept && (fresh || kept->inputs >= kInputsPerSession ||
                 static_cast<SessionStateMachine&>(*kept->browser->stateMachine()).isCancelled()))
        kept.reset();
    if (!kept)
        kept = makeSession(kLayouts[data[0] % kLayoutCount]);
    if (!kept)
        return 0;
    ++kept->inputs;
    PortavoSession* browser = kept->browser.get();
    RdpSession* session = kept->session.get();

    static const int kFlags[] = {0, 0x4000, 0x8000, 0xC000, 0x0100, 0x8100, 0x4100, 0x0200};
    Table byBrowser{};
    for (size_t at = 1; at + 4 <= size; at += 4) {
        const uint8_t op = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
        const Table before = pressed(*session);
        switch (op % 7) {
        case 0:
        case 1: {
            const int flags = kFlags[a & 7];
            const int code = op % 7 == 0 ? b : (b & 0x7F) | ((c & 0x80) ? 0x80 : 0);
            send(*browser, "u", op % 7 == 0 ? "S" : "s", {flags, code, int(c & 3)});
            const Table after = pressed(*session);
            for (size_t sc = 0; sc < 256; ++sc)
                if (after[sc] && !before[sc])
                    byBrowser[sc] = true;
            break;
        }
        case 2: {
            send(*browser, "u", "u", {int(a | (b << 8))});
            // A typed character leaves no key newly held and every modifier
            // as the user holds it. (A key the character itself needs is
            // pressed and released, so a browser-held copy of it is let go.)
            const Table after = pressed(*session);
            for (size_t sc = 0; sc < 256; ++sc)
                if (after[sc] && !before[sc])
                    std::abort();
            for (unsigned char modifier : {0x2A, 0x36, 0x1D, 0x9D, 0x38, 0xB8})
                if (after[modifier] != before[modifier])
                    std::abort();
            break;
        }
        case 3:
            send(*browser, "u", "m", {int(a | (c << 8)), int(b | (c << 8))});
            break;
        case 4:
            send(*browser, "u", "b", {int(a), int(b), int(c % 6), bool(c & 0x80)});
            break;
        case 5:
            send(*browser, "u", "syn", {int(a & 0x0F)});
            break;
        case 6:
            send(*browser, "u", "fi", {int(a & 0x0F), int(b), int(c)});
            break;
        }
    }
    // The browser lets go of every key it pressed.
    for (int sc = 0; sc < 256; ++sc)
        if (byBrowser[size_t(sc)])
            send(*browser, "u", "S", {0x8000, sc, 0});
    for (int sc = 0; sc < 256; ++sc)
        if (session->input().is_remote_key_pressed(static_cast<unsigned char>(sc)))
            std::abort();
    return 0;
}
