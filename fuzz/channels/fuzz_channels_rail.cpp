// The host's RemoteApp PDUs (MS-RDPERP) on "rail": every message the client
// sends in return must be its Handshake (build 7600), its Client
// Information (flags 1) or a whole Client Execute: orderLength the message's
// size, the three lengths adding up to it, each string ending in its NUL;
// when it starts the agent, the session name inside the arguments holds no
// double quote and no control character.
//
// Input: a byte choosing the program (even: the alias "||calc"; odd: a
// program that is no alias, so the agent starts), a byte n and n bytes of
// session name (Latin-1), then records of a 16-bit length and that many
// bytes, one PDU handed to the channel as one message.

#include "ChannelFuzzSupport.h"

#include "channels/rail/Rail.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fuzz_channels::fail;

uint16_t get16(const QByteArray& b, int at) {
    uint16_t v = 0;
    std::memcpy(&v, b.constData() + at, 2);
    return v;
}

uint32_t get32(const QByteArray& b, int at) {
    uint32_t v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

// `units` UTF-16LE code units from `start`, read byte by byte.
QString utf16At(const QByteArray& b, int start, int units) {
    QString text;
    for (int i = 0; i < units; ++i)
        text += QChar(ushort(uint8_t(b[start + 2 * i]) | uint8_t(b[start + 2 * i + 1]) << 8));
    return text;
}

bool endsInNul(const QByteArray& message, int start, int length) {
    return length >= 2 && (length % 2) == 0 && message[start + length - 2] == 0 && message[start + length - 1] == 0;
}

void checkExecute(const QByteArray& message) {
    if (message.size() < 12 || get16(message, 2) != message.size() || get16(message, 4) != 0)
        fail("Client Execute header differs from the PDU");
    const int exe = get16(message, 6), dir = get16(message, 8), args = get16(message, 10);
    if (12 + exe + dir + args != message.size())
        fail("Client Execute lengths do not add up to the PDU");
    if (!endsInNul(message, 12, exe) || !endsInNul(message, 12 + exe, dir) || !endsInNul(message, 12 + exe + dir, args))
        fail("a Client Execute string without its NUL");
    const QString program = utf16At(message, 12, exe / 2 - 1);
    if (program != kRailAgentAlias)
        return;
    const QString arguments = utf16At(message, 12 + exe + dir, args / 2 - 1);
    const QString head = QStringLiteral("-rdp6");
    if (!arguments.startsWith(head))
        fail("agent arguments without -rdp6");
    if (arguments == head)
        return;
    const QString tail = arguments.mid(head.size());
    if (!tail.startsWith(QStringLiteral(" -s \"")) || !tail.endsWith(QLatin1Char('"')))
        fail("session name not in its quotes");
    const QString name = tail.mid(5, tail.size() - 6);
    for (const QChar c : name)
        if (c == QLatin1Char('"') || c.category() == QChar::Other_Control)
            fail("a quote or control character in the agent's session name");
}

void checkSent(const QVector<QByteArray>& sent) {
    fuzz_channels::forEachSentMessage(sent, [&](const QByteArray& message) {
        if (message.size() < 4)
            fail("message shorter than the rail header");
        switch (get16(message, 0)) {
        case TS_RAIL_ORDER_HANDSHAKE:
            if (message.size() != 8 || get16(message, 2) != 8 || get32(message, 4) != 7600)
                fail("handshake differs");
            break;
        case TS_RAIL_ORDER_CLIENTSTATUS:
            if (message.size() != 8 || get16(message, 2) != 8 || get32(message, 4) != 1)
                fail("client status differs");
            break;
        case TS_RAIL_ORDER_EXEC:
            checkExecute(message);
            break;
        default:
            fail("a PDU the client does not send on its own");
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    fuzz_channels::Connection c;
    if (!c.context)
        return 0;
    const std::shared_ptr<rdpSettings> settings = c.context->rdp()->settings();
    settings->RemoteApplicationProgram = (data[0] & 1) ? QStringLiteral("notepad.exe") : QStringLiteral("||calc");
    settings->ShellWorkingDirectory = QStringLiteral("C:\\Temp");
    settings->RemoteApplicationCmdLine = QStringLiteral("-x");
    size_t at = 2 + std::min<size_t>(data[1], size - 2);
    settings->ConnectionName = QString::fromLatin1(reinterpret_cast<const char*>(data + 2), int(at - 2));
    c.manager->rdpc_client_load_static_channel_addin({QStringLiteral("rail")});
    c.connect();
    if (c.manager->channelCount() != 1)
        fail("no RemoteApp channel");

    while (at + 2 <= size) {
        const size_t length = data[at] | size_t(data[at + 1]) << 8;
        at += 2;
        const size_t take = std::min(length, size - at);
        std::vector<uint8_t> pdu(8 + take);
        const uint32_t total = uint32_t(take), flags = 0x03;
        std::memcpy(pdu.data(), &total, 4);
        std::memcpy(pdu.data() + 4, &flags, 4);
        std::memcpy(pdu.data() + 8, data + at, take);
        at += take;
        wStreamView s(pdu.data(), uint32_t(pdu.size()));
        if (take > 0 && !c.manager->rdpc_channel_process(&s, 1004))
            fail("the channel refused a message");
        checkSent(c.session->host.sent);
        c.dropSent();
    }
    c.manager->rdpc_channels_close();
    return 0;
}
