// The browser's messages into a connected session, wired as the server
// wires it, and on through the real RDP core to the host: channel data for
// static and dynamic channels, the clipboard's format list, request and
// data, touch contacts, pointer and keys, and a native client's whole PDUs.
//
// A scripted prefix takes every session to the active state first
// (SessionHostPrefix.h), with the clipboard and touch input asked for; then
// the host opens the clipboard channel (capabilities and Monitor Ready) and,
// over drdynvc, the touch input channel (its SC_READY), so that their
// senders are live from the first record on.
//
// The input's first byte is the browser's hello: bit 0 makes it the native
// client (client type 1, native RDP level 3: the server runs the RDP
// connection, not the client), which alone may send whole
// PDUs. Then records of an operation byte, a 16-bit little-endian length
// and that many bytes:
//   0  the bytes as one text message (instructions as the browser writes),
//      when they are JSON;
//   1  the bytes as one binary message (an item later instructions name);
//   2  channel data by id: the first byte picks the static channel, the
//      rest is the data (p/i);
//   3  channel data by name: the first byte picks the static channel's
//      name, the rest is the data (p/n);
//   4  dynamic channel data: the first byte is the channel id (p/y);
//   5  clipboard: the first byte picks the format list (C/f), the format
//      request (C/r) or the data as a text data URL (C/d);
//   6  touch: 7 bytes a contact, its kind (begin, update, end), id, x, y;
//   7  a whole PDU: the first byte is its type, bit 7 of the second makes
//      it a data PDU (p/p, p/d);
//   8  the host's bytes as one whole chunk on a static channel (the first
//      byte picks which): the host's answers and channels it opens;
//   9  pointer and keys: 5 bytes an event (move, button, wheel, Unicode
//      character, scan code).
//
// The active session of each kind of browser is kept from input to input
// (KeptSession); an input that ends it, or whose message the session
// refuses by throwing, gets the next one a new session, and so does every
// 32nd input. PORTAVO_FUZZ_FRESH_SESSION=1 gives each input a new session,
// for reproducing a crash exactly as from the start.
#include "SessionHostPrefix.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace sessionfuzz;

// The reference to the newest binary item, as the browser writes it.
const QString kItem = QStringLiteral("$application/octet-stream");

int staticIndex(const Run& run, const char* name)
{
    if (const QVector<rdpChannelDef>* list = run.statics()) {
        for (int i = 0; i < list->size(); ++i)
            if (list->at(i).name == name)
                return i;
    }
    return -1;
}

// CLIPRDR_HEADER (MS-RDPECLIP 2.2.1): type, flags, data length.
QByteArray clipboardPdu(uint16_t type, const QByteArray& body)
{
    return le16(type) + le16(0) + le32(uint32_t(body.size())) + body;
}

// The host's side of opening the clipboard and touch input channels.
void openChannels(Run& run)
{
    const int clipboard = staticIndex(run, "cliprdr");
    if (clipboard >= 0) {
        // One general capability set (MS-RDPECLIP 2.2.2.1): version 2, long
        // format names.
        run.onStatic(clipboard, clipboardPdu(0x0007, le16(1) + le16(0) + le16(1) + le16(12) + le32(2) + le32(0x02)));
        run.onStatic(clipboard, clipboardPdu(0x0001, QByteArray()));
    }
    const int dynamic = staticIndex(run, "drdynvc");
    if (dynamic >= 0) {
        // Capabilities version 1 and a create for channel 1 (MS-RDPEDYC
        // 2.2.1.1.1, 2.2.2.1), then the touch channel's SC_READY (MS-RDPEI
        // 2.2.3.1) as DYNVC_DATA on it.
        run.onStatic(dynamic, bytes({0x50, 0x00, 0x01, 0x00}));
        run.onStatic(dynamic, bytes({0x10, 0x01}) + QByteArray("Microsoft::Windows::RDS::Input", 31));
        run.onStatic(dynamic, bytes({0x30, 0x01}) + le16(0x0001) + le32(10) + le32(0x00010000));
    }
    run.drain();
}

uint16_t u16At(const QByteArray& b, int at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

// One record: the browser's message or the host's chunk.
void apply(Run& run, uint8_t op, const QByteArray& bytes)
{
    PortavoSession& browser = *run.browser;
    const QVector<rdpChannelDef>* statics = run.statics();
    switch (op % 10) {
    case 0:
        // A text that is not JSON ends the session at once (the gateway's
        // targets try those): only texts that parse are sent, so that what
        // a mutation changes in an instruction reaches the session.
        if (QJsonDocument::fromJson(bytes).isNull())
            break;
        browser.processJSON(bytes);
        break;
    case 1:
        browser.processBinary(bytes);
        break;
    case 2:
    case 3:
        if (!statics || statics->isEmpty() || bytes.isEmpty())
            break;
        browser.processBinary(bytes.mid(1));
        if (op % 10 == 2) {
            send(browser, "p", "i", {1004 + uint8_t(bytes[0]) % statics->size(), kItem});
        } else {
            const QByteArray& name = statics->at(uint8_t(bytes[0]) % statics->size()).name;
            send(browser, "p", "n", {QString::fromLatin1(name), kItem});
        }
        break;
    case 4:
        if (bytes.isEmpty())
            break;
        browser.processBinary(bytes.mid(1));
        send(browser, "p", "y", {int(uint8_t(bytes[0])), kItem});
        break;
    case 5: {
        if (bytes.isEmpty())
            break;
        const QString text = QString::fromLatin1(bytes.mid(1));
        switch (uint8_t(bytes[0]) % 3) {
        case 0:
            send(browser, "C", "f", {text});
            break;
        case 1:
            send(browser, "C", "r", {text});
            break;
        default:
            send(browser, "C", "d", {QStringLiteral("data:text/plain,") + text});
            break;
        }
        break;
    }
    case 6: {
        static const char* const kinds[] = {"tb", "tu", "te"};
        for (int i = 0; i + 7 <= bytes.size(); i += 7) {
            send(browser, "u", kinds[uint8_t(bytes[i]) % 3],
                 {int(int16_t(u16At(bytes, i + 1))), int(int16_t(u16At(bytes, i + 3))),
                  int(int16_t(u16At(bytes, i + 5)))});
        }
        break;
    }
    case 7:
        if (bytes.size() < 2)
            break;
        browser.processBinary(bytes.mid(2));
        send(browser, "p", (uint8_t(bytes[1]) & 0x80) ? "d" : "p", {int(uint8_t(bytes[0])), kItem});
        break;
    case 8:
        if (!statics || statics->isEmpty() || bytes.isEmpty())
            break;
        run.onStatic(uint8_t(bytes[0]) % statics->size(), bytes.mid(1));
        break;
    case 9:
        for (int i = 0; i + 5 <= bytes.size(); i += 5) {
            const int a = u16At(bytes, i + 1);
            const int b = u16At(bytes, i + 3);
            switch (uint8_t(bytes[i]) % 5) {
            case 0:
                send(browser, "u", "m", {a, b});
                break;
            case 1:
                send(browser, "u", "b", {a, b, int(uint8_t(bytes[i]) >> 3 & 7), bool(bytes[i] & 0x40)});
                break;
            case 2:
                send(browser, "u", "w", {a, b, int(int8_t(bytes[i]))});
                break;
            case 3:
                send(browser, "u", "u", {a});
                break;
            default:
                send(browser, "u", "s", {int(uint8_t(bytes[i]) >> 3), a & 0x1FF, b & 1});
                break;
            }
        }
        break;
    }
}

// The kept session of the web browser (false) or the native client (true).
KeptSession& kept(bool native)
{
    static KeptSession* sessions[2] = {nullptr, nullptr};
    KeptSession*& session = sessions[native ? 1 : 0];
    if (!session) {
        BrowserSetup setup;
        if (native) {
            setup.clientType = 1;
            setup.nativeRdp = 3;
            setup.text = QStringLiteral("/u:bob\n/bpp:32\n/w:320\n/h:240\n/audio:off\n/clipboard:1\n/multitouch:1\n"
                                        "/v:127.0.0.1:%1");
        } else {
            setup.text = webSetup(QStringLiteral("redirectclipboard:i:1\nmulti touch enable:i:1\n"));
        }
        session = new KeptSession(&openChannels, setup);
    }
    return *session;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    initialize("fuzz_session_browser_to_host");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    KeptSession& session = kept(data[0] & 1);
    Run& run = session.next();

    size_t at = 1;
    while (at + 3 <= size && !run.ended()) {
        const uint8_t op = data[at];
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        const QByteArray bytes(reinterpret_cast<const char*>(data + at), int(length));
        at += length;
        // A message the session cannot handle throws; the browser's socket
        // then closes its connection, and so does this input.
        try {
            apply(run, op, bytes);
        } catch (...) {
            session.spoil();
            break;
        }
        run.drain();
    }
    run.settle();
    return 0;
}
