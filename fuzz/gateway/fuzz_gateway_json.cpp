// The JSON reader of the browser's text frames, and the masking walk that
// the traces run over the same bytes: no input may crash either, read
// outside the given range, or recurse without bound.
#include "gateway/instructions/InstructionLogText.h"
#include "gateway/instructions/JsonReader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size > (1 << 16))
        return 0;
    // An exact-size copy without a terminator: any read at or past the end
    // is an out-of-bounds read that the sanitizer reports.
    std::unique_ptr<char[]> exact(new char[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    for (const bool requireEof : {false, true}) {
        try {
            CrvJson::JsonLexer lexer(exact.get(), exact.get() + size, false);
            CrvJson::JsonParser parser(lexer);
            parser.Parse(requireEof);
        } catch (const std::exception&) {
        }
    }
    const QByteArray frame(reinterpret_cast<const char*>(data), int(size));
    const QString logged = frameForLog(frame);
    if (logged.contains(QLatin1Char('\n')) || logged.contains(QLatin1Char('\r')))
        std::abort();
    return 0;
}
