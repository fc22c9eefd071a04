// RFC 6455 frame reader: the events must not depend on how the bytes are
// split into reads, and no message may exceed the limit.
#include "gateway/websocket/WebSocketFrame.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
// Decodes the same bytes twice, in one append and in pieces of 1 to 16 bytes, and aborts unless
// both runs give the same events in the same order, each payload within kLimit.
constexpr qint64 kLimit = 1 << 16;

std::vector<WsEvent> run(const QByteArray& bytes, int piece)
{
    Rfc6455FrameReader reader(kLimit);
    std::vector<WsEvent> events;
    for (int i = 0; i < bytes.size() && !reader.failed(); i += piece) {
        reader.append(bytes.mid(i, piece));
        // One append can complete several frames, so events are drained until the reader asks for
        // more. The event that comes with a failure is still recorded before the loop ends.
        for (;;) {
            WsEvent e = reader.next();
            if (e.kind == WsEvent::NeedMore)
                break;
            if (e.payload.size() > kLimit)
                std::abort();
            events.push_back(e);
            if (reader.failed())
                break;
        }
    }
    return events;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 18))
        return 0;
    // A first byte of 31 gives 1 + 31 % 16 = 16 bytes per append.
    const int piece = 1 + data[0] % 16;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const std::vector<WsEvent> whole = run(bytes, bytes.size() + 1);
    const std::vector<WsEvent> split = run(bytes, piece);
    if (whole.size() != split.size())
        std::abort();
    for (size_t i = 0; i < whole.size(); ++i)
        if (whole[i].kind != split[i].kind || whole[i].payload != split[i].payload
            || whole[i].opcode != split[i].opcode || whole[i].closeCode != split[i].closeCode)
            std::abort();
    return 0;
}
